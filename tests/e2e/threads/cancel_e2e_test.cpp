// SQLCancel from another thread, directly and through the bridge, with
// psqlODBC and SQLite as targets and kyvekserver in both of its modes: a
// cancel stops the running statement with the target's own state, returns
// at once and leaves the connection usable; a cancel with nothing running, a
// cancel of data at execution and a cancel that races the statement's own
// end behave as directly.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "threads_world.h"

namespace kyvek::e2e {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string first_state(SQLHSTMT h) {
  auto records = kytest::diag_records(SQL_HANDLE_STMT, h);
  return records.empty() ? "" : records.front().state;
}

// The one value of a statement's first row, or what went wrong.
std::string fetch_value(SQLHSTMT h) {
  SQLRETURN rc = SQLFetch(h);
  if (!SQL_SUCCEEDED(rc)) return "fetch " + outcome(rc, SQL_HANDLE_STMT, h);
  char buf[64] = {};
  SQLLEN ind = 0;
  rc = SQLGetData(h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
  return SQL_SUCCEEDED(rc) ? std::string(buf) : "getdata " + outcome(rc, SQL_HANDLE_STMT, h);
}

// The statement runs again after whatever happened to it: the link and the
// target's session are sound.
std::string run_again(SQLHSTMT h) {
  SQLFreeStmt(h, SQL_CLOSE);
  SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)"SELECT 3", SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) return "exec " + outcome(rc, SQL_HANDLE_STMT, h);
  std::string v = fetch_value(h);
  SQLFreeStmt(h, SQL_CLOSE);
  return v;
}

struct Cancelled {
  SQLRETURN exec_rc = 0;
  std::string state;
  double exec_seconds = 0, cancel_seconds = 0;
  SQLRETURN cancel_rc = 0;
  std::string again;
};

// Thread A runs the statement; this thread cancels it after delay_ms.
Cancelled cancel_during(Conn& c, const std::string& sql, int delay_ms) {
  Stmt s(c);
  Cancelled out;
  const auto started = Clock::now();
  std::thread running([&] {
    out.exec_rc = SQLExecDirect(s.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    out.exec_seconds = seconds_since(started);
    if (out.exec_rc == SQL_ERROR) out.state = first_state(s.h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  const auto asked = Clock::now();
  out.cancel_rc = SQLCancel(s.h);
  out.cancel_seconds = seconds_since(asked);
  running.join();
  out.again = run_again(s.h);
  return out;
}

class Cancel : public ModesAndTargetsTest {};

// A long statement cancelled half a second in: SQL_ERROR with the target's
// cancel state, the cancel back at once, the statement usable again.
TEST_P(Cancel, StopsTheRunningStatementAsDirectly) {
  const Target t = target();
  Cancelled direct, bridge;
  {
    Conn c(t.direct);
    ASSERT_TRUE(c.ok()) << c.error();
    direct = cancel_during(c, t.long_query, 500);
  }
  {
    Conn c(t.bridge);
    ASSERT_TRUE(c.ok()) << c.error();
    bridge = cancel_during(c, t.long_query, 500);
  }
  for (const Cancelled* r : {&direct, &bridge}) {
    const char* road = r == &direct ? "direct" : "bridge";
    EXPECT_EQ(r->exec_rc, SQL_ERROR) << road << " " << t.name;
    EXPECT_EQ(r->cancel_rc, SQL_SUCCESS) << road;
    EXPECT_LT(r->cancel_seconds, 1.0) << road;
    EXPECT_LT(r->exec_seconds, 2.5) << road;
    EXPECT_EQ(r->again, "3") << road;
  }
  EXPECT_FALSE(direct.state.empty());
  EXPECT_EQ(bridge.state, direct.state);
}

// A cancel that comes as the statement ends by itself: the statement either
// completed (its row is there) or failed with the cancel state, the cancel
// succeeded, and the next statement is never hit by a cancel meant for the
// one before.
TEST_P(Cancel, RacingTheStatementsOwnEnd) {
  const Target t = target();
  std::string cancel_state;
  {
    Conn c(t.direct);
    ASSERT_TRUE(c.ok()) << c.error();
    cancel_state = cancel_during(c, t.long_query, 100).state;
  }
  for (const std::string& road : {t.direct, t.bridge}) {
    Conn c(road);
    ASSERT_TRUE(c.ok()) << c.error();
    Stmt s(c);
    int completed = 0, cancelled = 0;
    // The last cancel comes after the end, whatever the machine's load
    // (-1: once the statement's thread is done).
    std::vector<int> delays;
    for (int d = 0; d <= 90; d += 6) delays.push_back(d);
    delays.push_back(-1);
    for (int delay_ms : delays) {
      std::string value;
      SQLRETURN rc = 0;
      std::thread running([&] {
        rc = SQLExecDirect(s.h, (SQLCHAR*)t.short_query.c_str(), SQL_NTS);
        value = SQL_SUCCEEDED(rc) ? fetch_value(s.h) : "exec " + outcome(rc, SQL_HANDLE_STMT, s.h);
      });
      if (delay_ms < 0) running.join();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(delay_ms, 0)));
      SQLRETURN cancel_rc = SQLCancel(s.h);
      if (delay_ms >= 0) running.join();
      EXPECT_EQ(cancel_rc, SQL_SUCCESS) << road << " delay " << delay_ms;
      // A cancel that comes between two calls, with nothing running, closes
      // the cursor: the next call meets it, as directly.
      const bool closed = (value.rfind("fetch ", 0) == 0 || value.rfind("getdata ", 0) == 0) &&
                          (value.find(" HY010") != std::string::npos || value.find(" 24000") != std::string::npos);
      if (value == "7")
        ++completed;
      else if (value.find(cancel_state) != std::string::npos || closed)
        ++cancelled;
      else
        ADD_FAILURE() << road << " delay " << delay_ms << ": " << value;
      EXPECT_EQ(run_again(s.h), "3") << road << " delay " << delay_ms;
    }
    EXPECT_GT(completed, 0) << road;
  }
}

// With nothing running: on a fresh statement, and on one with an open result
// set that is then fetched from.
std::string idle_transcript(Conn& c, const std::string&) {
  Stmt s(c);
  std::string t = "fresh " + outcome(SQLCancel(s.h), SQL_HANDLE_STMT, s.h) + "\n";
  t += "exec " + s.run("SELECT 3") + "\n";
  t += "open " + outcome(SQLCancel(s.h), SQL_HANDLE_STMT, s.h) + "\n";
  t += "fetch " + fetch_value(s.h) + "\n";
  t += "again " + run_again(s.h) + "\n";
  return t;
}

// Data at execution: the cancel ends the wait for the value; the statement
// no longer asks for it and runs again from the start.
std::string cancel_dae_transcript(Conn& c, const std::string&) {
  Stmt s(c);
  std::string t = "prepare " + outcome(SQLPrepare(s.h, (SQLCHAR*)"SELECT ?", SQL_NTS), SQL_HANDLE_STMT, s.h) + "\n";
  SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(0);
  SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                   &at_exec);
  SQLPOINTER token = nullptr;
  t += "execute " + outcome(SQLExecute(s.h), SQL_HANDLE_STMT, s.h) + "\n";
  t += "paramdata " + outcome(SQLParamData(s.h, &token), SQL_HANDLE_STMT, s.h) + "\n";
  t += "cancel " + outcome(SQLCancel(s.h), SQL_HANDLE_STMT, s.h) + "\n";
  t += "paramdata " + outcome(SQLParamData(s.h, &token), SQL_HANDLE_STMT, s.h) + "\n";
  t += "putdata " + outcome(SQLPutData(s.h, (SQLPOINTER) "abc", 3), SQL_HANDLE_STMT, s.h) + "\n";
  t += "execute " + outcome(SQLExecute(s.h), SQL_HANDLE_STMT, s.h) + "\n";
  t += "paramdata " + outcome(SQLParamData(s.h, &token), SQL_HANDLE_STMT, s.h) + "\n";
  t += "putdata " + outcome(SQLPutData(s.h, (SQLPOINTER) "xyz", 3), SQL_HANDLE_STMT, s.h) + "\n";
  t += "paramdata " + outcome(SQLParamData(s.h, &token), SQL_HANDLE_STMT, s.h) + "\n";
  t += "value " + fetch_value(s.h) + "\n";
  return t;
}

TEST_P(Cancel, WithNothingRunningAsDirectly) {
  compare_direct_and_bridge(target().direct, target().bridge, idle_transcript, "idle");
}

TEST_P(Cancel, OfDataAtExecutionAsDirectly) {
  compare_direct_and_bridge(target().direct, target().bridge, cancel_dae_transcript, "dae");
}

INSTANTIATE_TEST_SUITE_P(ModesAndTargets, Cancel, modes_and_targets(), mode_and_target_name);

}  // namespace
}  // namespace kyvek::e2e
