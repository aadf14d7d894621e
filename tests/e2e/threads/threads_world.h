// The private world of the threads tests: a kyvekserver on loopback, in the
// mode a test asks for (threads or MultiProcess), with the SQLite data source
// "vekdb" and a private PostgreSQL cluster as "pgdsn"; and the two targets as
// the tests meet them, directly and through the bridge.
#ifndef KYVEK_TESTS_E2E_THREADS_WORLD_H
#define KYVEK_TESTS_E2E_THREADS_WORLD_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "e2e_fixture.h"

namespace kyvek::e2e {

struct Target {
  const char* name;
  std::string direct, bridge;
  std::string long_query;   // runs for seconds unless cancelled
  std::string short_query;  // a few tens of milliseconds, one row
};

class ThreadsWorld {
 public:
  // The world, made on first use; the failure says what is missing.
  static ThreadsWorld& get();
  const std::string& failure() const { return failure_; }
  // The server running in the mode asked (restarted when it changes).
  bool serve(bool multi_process);
  Fixture& fixture() { return *fx_; }
  static Target postgres();
  static Target sqlite();

 private:
  ThreadsWorld();
  Fixture* fx_ = nullptr;
  std::string failure_;
  bool started_ = false, multi_ = false;
};

// A test run in each server mode against each target: the parameter is
// (MultiProcess, PostgreSQL); the server is serving in that mode.
class ModesAndTargetsTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    ThreadsWorld& w = ThreadsWorld::get();
    ASSERT_TRUE(w.failure().empty()) << w.failure();
    ASSERT_TRUE(w.serve(multi_process())) << w.failure();
  }
  bool multi_process() const { return std::get<0>(GetParam()); }
  Target target() const { return std::get<1>(GetParam()) ? ThreadsWorld::postgres() : ThreadsWorld::sqlite(); }
};

// The parameters of ModesAndTargetsTest and their names.
inline auto modes_and_targets() { return ::testing::Combine(::testing::Bool(), ::testing::Bool()); }
inline std::string mode_and_target_name(const ::testing::TestParamInfo<std::tuple<bool, bool>>& p) {
  return std::string(std::get<0>(p.param) ? "MultiProcess" : "Threads") +
         (std::get<1>(p.param) ? "PostgreSQL" : "SQLite");
}

}  // namespace kyvek::e2e

#endif
