// The private world of the threads tests: a kyvekserver on loopback, in the
// mode a test asks for (threads or MultiProcess), with the SQLite data source
// "vekdb" and a private PostgreSQL cluster as "pgdsn"; and the two targets as
// the tests meet them, directly and through the bridge.
#ifndef KYVEK_TESTS_E2E_THREADS_WORLD_H
#define KYVEK_TESTS_E2E_THREADS_WORLD_H

#include <string>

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

}  // namespace kyvek::e2e

#endif
