/*
 * Builds one shared test world and keeps it for the whole run. Construction makes a fixture,
 * appends a PostgreSQL driver entry and the cluster's data source section to its ODBC files, then
 * preloads sanitizers and applies the fixture environment. serve() then starts the server, or
 * restarts it, with the flags for the mode asked. postgres() and sqlite() describe each target's
 * direct and bridged connection strings and its long and short queries. Problems are kept in
 * failure_ instead of being thrown, so callers check failure() first.
 */
#include "threads_world.h"

#include <fstream>

#include "client_side.h"
#include "pg_fixture.h"

namespace kyvek::e2e {

namespace {
constexpr uint32_t kFlags = 0x8001;  // no logon, data source browsing
constexpr uint32_t kMultiProcess = 0x4;
}  // namespace

ThreadsWorld::ThreadsWorld() {
  // The fixture's odbc.ini gets the cluster's data source section.
  std::string pg_ini;
  if (kytest::PgCluster::get().ok()) {
    pg_ini = kytest::PgCluster::get().odbc_ini_section();
  } else {
    // pg_ini stays empty here, so odbc.ini below only gains blank lines; the fixture is still
    // built and the failure waits for the caller.
    failure_ = "PostgreSQL is needed: " + kytest::PgCluster::get().error();
  }
  fx_ = new Fixture();
  std::ofstream(fx_->dir() / "odbc" / "odbcinst.ini", std::ios::app)
      << "\n[PostgreSQL]\nDriver=" << kytest::kPsqlDriver << "\n";
  std::ofstream(fx_->dir() / "odbc" / "odbc.ini", std::ios::app) << "\n" << pg_ini << "\n";
  preload_sanitizers(*fx_);
  fx_->apply_env();
}

ThreadsWorld& ThreadsWorld::get() {
  // Never deleted, so no ThreadsWorld or Fixture destructor runs at exit; initialising a
  // function-local static happens once, even across threads.
  static ThreadsWorld* world = new ThreadsWorld();  // the server ends with the test program
  return *world;
}

bool ThreadsWorld::serve(bool multi_process) {
  // A running server is reused only in the same mode; any other case stops it before restarting
  // with new flags.
  if (started_ && multi_ == multi_process && fx_->server_running()) return true;
  if (started_) fx_->stop_server();
  fx_->set_flags(kFlags | (multi_process ? kMultiProcess : 0));
  started_ = fx_->start_server();
  multi_ = multi_process;
  if (!started_) failure_ = "kyvekserver did not start: " + Fixture::read_file(fx_->server().err);
  return started_;
}

Target ThreadsWorld::postgres() {
  return {"PostgreSQL", "DSN=pgdsn;", std::string("DSN=") + Fixture::kClientDsn + ";TARGETDSN=pgdsn;",
          "SELECT pg_sleep(5)", "SELECT 7 FROM pg_sleep(0.03)"};
}

Target ThreadsWorld::sqlite() {
  auto count_to = [](const char* n) {
    return std::string("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ") + n +
           ") SELECT count(*) % 10 FROM c";
  };
  // count_to("200007") yields one row, 200007 % 10 = 7, matching the PostgreSQL short query's
  // single 7.
  return {"SQLite", std::string("DSN=") + Fixture::kServerDsn + ";", std::string("DSN=") + Fixture::kClientDsn + ";",
          count_to("50000000"), count_to("200007")};
}

}  // namespace kyvek::e2e
