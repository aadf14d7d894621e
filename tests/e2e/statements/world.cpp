/*
 * Builds one World lazily on the first get(): it checks the PostgreSQL cluster, makes a Fixture,
 * appends psqlODBC driver and data source sections to the fixture's ini files, sets optional
 * logging, starts the server and applies the fixture's environment. A global test environment
 * deletes it after the last test. run() spawns a program in that world with a file as stdin and
 * returns its stdout.
 */
#include "world.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "pg_fixture.h"
#include "client_side.h"

namespace kyvek::e2e {

namespace fs = std::filesystem;

namespace {
// Made by get() and deleted only by destroy(), so every test in the process shares one World.
World* g_world = nullptr;

// Tears the world down after the last test.
class WorldEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { World::destroy(); }
};
// Registering during static initialisation makes gtest, which owns the environment, call TearDown
// once after all tests.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);
}  // namespace

World::World() {
  // The fixture's server gets the cluster's data source section.
  std::string pg_ini;
  if (kytest::PgCluster::get().ok()) {
    pg_ini = kytest::PgCluster::get().odbc_ini_section();
    pg_ok_ = true;
  } else {
    pg_error_ = "PostgreSQL is needed: " + kytest::PgCluster::get().error();
  }
  fx_ = new Fixture();
  if (pg_ok_) {
    std::ofstream(fx_->dir() / "odbc" / "odbcinst.ini", std::ios::app)
        << "\n[PostgreSQL]\nDriver=" << kytest::kPsqlDriver << "\n";
    // The same database as "pgdsna" through psqlODBC's ANSI driver.
    std::string ansi = pg_ini;
    const std::string head = "[pgdsn]\nDriver=PostgreSQL\n";
    // Only a section that starts exactly with the [pgdsn] header and Driver line is renamed to
    // [pgdsna] with the ANSI driver; otherwise ansi stays a copy of pg_ini.
    if (ansi.compare(0, head.size(), head) == 0)
      ansi.replace(0, head.size(), std::string("[pgdsna]\nDriver=") + kytest::kPsqlAnsiDriver + "\n");
    std::ofstream(fx_->dir() / "odbc" / "odbc.ini", std::ios::app) << "\n" << pg_ini << "\n" << ansi;
  }
  preload_sanitizers(*fx_);
  // The server's and the driver's trace, for a look at a failing case:
  // KYVEK_E2E_LOGGING=0xff KYVEK_E2E_LOGDIR=/tmp/log.
  if (const char* bits = std::getenv("KYVEK_E2E_LOGGING")) {
    fx_->set_setting("Logging", bits);
    if (const char* dir = std::getenv("KYVEK_E2E_LOGDIR")) fx_->set_setting("LogDir", dir);
  }
  up_ = fx_->start_server();
  fx_->apply_env();
}

World::~World() { delete fx_; }

World* World::get() {
  if (!g_world) g_world = new World();
  // The World is kept even when the server did not start, so later calls never retry and return
  // null each time.
  return g_world->up_ ? g_world : nullptr;
}

void World::destroy() {
  delete g_world;
  g_world = nullptr;
}

std::string World::run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                       const std::string& tag, int timeout_ms) {
  Fixture& fx = get()->fixture();
  const std::string in_path = (fx.dir() / (tag + ".in")).string();
  // The temporary stream is flushed and closed at the end of this statement, so the open below
  // sees the whole input.
  std::ofstream(in_path) << input;
  const int fd = ::open(in_path.c_str(), O_RDONLY);
  Process p = fx.spawn(program, args, fd, tag);
  ::close(fd);
  const int status = Fixture::wait(p, timeout_ms);
  std::string out = Fixture::read_file(p.out);
  // A nonzero status adds a nonfatal failure showing stdout and stderr, but the output is still
  // returned.
  EXPECT_EQ(status, 0) << out << Fixture::read_file(p.err);
  return out;
}

}  // namespace kyvek::e2e
