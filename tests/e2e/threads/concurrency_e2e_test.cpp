// Eight threads through the bridge, on one shared connection and with a
// connection each, both targets, both server modes: prepare, execute and
// fetch in a loop, every value checked; then the server killed under them,
// and every thread gets 08S01 and frees what it holds; and a stop of the
// server with links behind it, which joins every worker thread. Built with
// ThreadSanitizer too (scripts/run-tests), where any race of the driver or
// the RPC library on the shared connection fails the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "threads_world.h"

namespace kyvek::e2e {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40;

// One thread's work on its own statement: each round prepares a statement
// with two parameters, executes it and fetches the row, which must carry
// exactly this thread's values of this round. Returns the first thing that
// went wrong ("" when nothing did); stops early when told to.
std::string rounds(SQLHDBC dbc, int thread, int count, const std::atomic<bool>* stop = nullptr,
                   std::string* failed_state = nullptr) {
  SQLHSTMT h = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) {
    // On a loaded machine the server may be gone before a thread's first call.
    if (failed_state) {
      auto records = kytest::diag_records(SQL_HANDLE_DBC, dbc);
      *failed_state = records.empty() ? "none" : records.front().state;
    }
    return "alloc " + outcome(SQL_ERROR, SQL_HANDLE_DBC, dbc);
  }
  std::string wrong;
  auto failed = [&](int round, const char* step, SQLRETURN rc) {
    wrong = "round " + std::to_string(round) + " " + step + " " + outcome(rc, SQL_HANDLE_STMT, h);
    if (failed_state) {
      auto records = kytest::diag_records(SQL_HANDLE_STMT, h);
      *failed_state = records.empty() ? "none" : records.front().state;
    }
  };
  for (int i = 0; i < count && wrong.empty() && !(stop && *stop); ++i) {
    SQLINTEGER number = thread * 100000 + i;
    std::string text = "t" + std::to_string(thread) + "-" + std::to_string(i);
    SQLLEN text_len = SQLLEN(text.size());
    SQLINTEGER doubled = -1;
    char back[64] = {};
    SQLLEN ind1 = 0, ind2 = 0;
    SQLRETURN rc = SQLPrepare(h, (SQLCHAR*)"SELECT CAST(? AS INTEGER) * 2, CAST(? AS VARCHAR(40))", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      failed(i, "prepare", rc);
      break;
    }
    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, nullptr);
    SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text.data(), 0, &text_len);
    SQLBindCol(h, 1, SQL_C_SLONG, &doubled, 0, &ind1);
    SQLBindCol(h, 2, SQL_C_CHAR, back, sizeof back, &ind2);
    if (!SQL_SUCCEEDED(rc = SQLExecute(h))) {
      failed(i, "execute", rc);
    } else if (!SQL_SUCCEEDED(rc = SQLFetch(h))) {
      failed(i, "fetch", rc);
    } else if (doubled != 2 * number || text != back) {
      wrong = "round " + std::to_string(i) + ": " + std::to_string(doubled) + " " + back;
    } else if ((rc = SQLFetch(h)) != SQL_NO_DATA) {
      failed(i, "end", rc);
    }
    // A close that fails is the thread's failure too: the Driver Manager
    // would refuse the next prepare on a cursor it still takes for open.
    if (const SQLRETURN closed = SQLFreeStmt(h, SQL_CLOSE); wrong.empty() && !SQL_SUCCEEDED(closed))
      failed(i, "close", closed);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  return wrong;
}

// The processes a process has started (each of its threads' children).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) out.push_back(child);
  }
  return out;
}

class Concurrency : public ModesAndTargetsTest {
 protected:
  // kThreads threads run work(thread, dbc) on one shared connection, or on
  // a connection each; what each reported.
  // started runs once the threads are under way.
  template <class Work>
  std::vector<std::string> in_threads(bool shared, Work work, const std::function<void()>& started = [] {},
                                      bool direct = false) {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::string> out(kThreads);
    for (int t = 0; t < (shared ? 1 : kThreads); ++t) {
      conns.push_back(std::make_unique<Conn>(direct ? target().direct : target().bridge));
      if (!conns.back()->ok()) {
        out.assign(kThreads, "connect " + conns.back()->error());
        return out;
      }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] { out[size_t(t)] = work(t, conns[shared ? 0 : size_t(t)]->dbc()); });
    started();
    for (auto& th : threads) th.join();
    return out;
  }
};

// KYVEK_SHOW_THROUGHPUT=<rounds> runs that many rounds per thread, directly
// too, and prints the rounds per second of each way (docs/performance.md).
TEST_P(Concurrency, EveryValueRightOnASharedConnectionAndOnOwnConnections) {
  const char* show = std::getenv("KYVEK_SHOW_THROUGHPUT");
  const int count = show ? std::atoi(show) : kRounds;
  for (bool direct : {false, true}) {
    if (direct && !show) break;
    for (bool shared : {true, false}) {
      const auto started = std::chrono::steady_clock::now();
      auto results = in_threads(
          shared, [&](int t, SQLHDBC dbc) { return rounds(dbc, t, count); }, [] {}, direct);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[size_t(t)], "") << (shared ? "shared" : "own") << " connection, thread " << t;
      if (show)
        std::fprintf(stderr, "%s %s, %s connection: %.0f rounds/s\n", target().name, direct ? "direct" : "bridge",
                     shared ? "one shared" : "each its own", kThreads * count / seconds);
    }
  }
}

// The server killed while the threads run: each thread's next call (or the
// one in flight) fails with 08S01, and every thread frees its statement and
// its connection while the others do the same.
TEST_P(Concurrency, ServerKilledUnderThreadsGivesEachOne08S01) {
  ThreadsWorld& w = ThreadsWorld::get();
  for (bool shared : {true, false}) {
    ASSERT_TRUE(w.serve(multi_process())) << w.failure();
    std::vector<std::string> states(kThreads);
    auto results = in_threads(
        shared, [&](int t, SQLHDBC dbc) { return rounds(dbc, t, 1 << 30, nullptr, &states[size_t(t)]); },
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // In MultiProcess mode the connections' own processes go with it.
          const pid_t server = w.fixture().server().pid;
          for (pid_t child : children_of(server)) ::kill(child, SIGKILL);
          ::kill(server, SIGKILL);
        });
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_NE(results[size_t(t)], "") << "thread " << t << " never failed";
      EXPECT_EQ(states[size_t(t)], "08S01") << (shared ? "shared" : "own") << " connection, thread " << t << ": "
                                            << results[size_t(t)];
    }
    Fixture::wait(w.fixture().server(), 5000);
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndTargets, Concurrency, modes_and_targets(), mode_and_target_name);

size_t threads_of(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A server in threads mode stopped with two links behind it: one whose client
// is still connected (its worker waits for the next call) and one whose
// client has gone (its worker ended, not yet reaped). The stop ends the waiting
// worker's link and joins both: the server exits with 0 long before the
// fixture would kill it, and a ThreadSanitizer build reports no thread leaked.
TEST(ServerStop, JoinsEveryWorkerThread) {
  ThreadsWorld& w = ThreadsWorld::get();
  ASSERT_TRUE(w.failure().empty()) << w.failure();
  for (const Target& target : {ThreadsWorld::sqlite(), ThreadsWorld::postgres()}) {
    SCOPED_TRACE(target.name);
    ASSERT_TRUE(w.serve(false)) << w.failure();
    const pid_t server = w.fixture().server().pid;
    Conn connected(target.bridge);
    ASSERT_TRUE(connected.ok()) << connected.error();
    EXPECT_EQ(connected.exec(target.short_query), SQL_SUCCESS);
    // The second link is the last accepted, so no new link reaps its worker.
    size_t serving = 0;  // the server's threads while it serves both links
    {
      Conn gone(target.bridge);
      ASSERT_TRUE(gone.ok()) << gone.error();
      EXPECT_EQ(gone.exec(target.short_query), SQL_SUCCESS);
      serving = threads_of(server);
    }
    for (int i = 0; i < 1000 && threads_of(server) >= serving; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_LT(threads_of(server), serving) << "the worker of the client gone has not ended";

    const std::string err = w.fixture().server().err;
    const size_t before = Fixture::read_file(err).size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(w.fixture().stop_server(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    const std::string said = Fixture::read_file(err).substr(before);
    EXPECT_EQ(said.find("ThreadSanitizer"), std::string::npos) << said;
    // The client still connected learns at its next call that the link ended.
    SQLHSTMT h = nullptr;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connected.dbc(), &h);
    if (SQL_SUCCEEDED(rc)) rc = SQLExecDirect(h, (SQLCHAR*)target.short_query.c_str(), SQL_NTS);
    EXPECT_EQ(rc, SQL_ERROR);
    const auto records =
        h ? kytest::diag_records(SQL_HANDLE_STMT, h) : kytest::diag_records(SQL_HANDLE_DBC, connected.dbc());
    EXPECT_EQ(records.empty() ? "none" : records.front().state, "08S01");
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

}  // namespace
}  // namespace kyvek::e2e
