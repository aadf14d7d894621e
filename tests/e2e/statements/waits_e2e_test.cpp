// Waits per rowset: the fetch and its follow-ups (rows processed, row status,
// bound columns) leave in one send and cost one wait (and the rowsets after
// a forward-only one's first are asked before they are needed), through a relay that
// counts the turns between the driver's bytes and the server's. What the
// application sees must equal direct access: the rows, the counts and
// statuses, the end of the result set with the buffers left alone, and a
// fetch that fails part way. The same for an execution and the parameter
// values that go with it, a prepared point SELECT, values the server refuses
// and a pyodbc point query.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "turn_relay.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

constexpr SQLULEN kRowset = 100;
constexpr int kExtended = 1000;  // added to an orientation: SQLExtendedFetch
constexpr SQLLEN kSentinel = -77;

// A bound rowset with every array the fetch fills, set to sentinels before
// each fetch so that a fetch that writes nothing shows it.
struct Rowset {
  SQLINTEGER id[kRowset];
  SQLLEN id_ind[kRowset];
  SQLCHAR name[kRowset][16];
  SQLLEN name_ind[kRowset];
  SQLUSMALLINT status[kRowset];
  SQLULEN fetched = 0;

  // extended: for SQLExtendedFetch, which takes the count and the statuses
  // as its arguments and the rowset size from SQL_ROWSET_SIZE.
  void bind(SQLHSTMT h, bool extended) {
    if (extended) {
      SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
    } else {
      SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0);
      SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
      SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    }
    SQLBindCol(h, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(h, 2, SQL_C_CHAR, name, sizeof name[0], name_ind);
  }
  void mark() {
    for (SQLULEN r = 0; r < kRowset; ++r) {
      id[r] = -1;
      id_ind[r] = name_ind[r] = kSentinel;
      std::memcpy(name[r], "untouched", 10);
      status[r] = 99;
    }
    fetched = 12345;
  }
  // The rows the fetch reported; after a fetch that brought none, whether
  // every buffer kept its sentinel (rows past a short rowset are undefined,
  // and so is the count after a failed fetch).
  std::string describe(SQLRETURN rc) const {
    std::string out = rc == SQL_ERROR ? "" : " fetched=" + std::to_string(fetched);
    SQLULEN shown = fetched <= kRowset ? fetched : 0;
    if (shown > 0 && rc != SQL_ERROR) {
      for (SQLULEN r = 0; r < shown; ++r)
        out += " [" + std::to_string(status[r]) + ":" + std::to_string(id[r]) + "/" + std::to_string(id_ind[r]) + ":" +
               reinterpret_cast<const char*>(name[r]) + "/" + std::to_string(name_ind[r]) + "]";
      return out;
    }
    bool untouched = true;
    for (SQLULEN r = 0; r < kRowset; ++r)
      untouched = untouched && id[r] == -1 && id_ind[r] == kSentinel && name_ind[r] == kSentinel &&
                  std::strcmp(reinterpret_cast<const char*>(name[r]), "untouched") == 0;
    return out + (untouched ? " buffers untouched" : " buffers WRITTEN");
  }
};

// Every diagnostic record of a statement after a call, with its native
// code and message.
std::string messages(SQLHSTMT h) {
  std::string out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, text, sizeof text, &len))) break;
    out += std::string(" ") + reinterpret_cast<char*>(state) + " " + std::to_string(native) + " " +
           reinterpret_cast<char*>(text);
  }
  return out;
}

// Every diagnostic record of a statement after a call.
std::string records(SQLHSTMT h) {
  std::string out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, text, sizeof text, &len))) break;
    out += std::string(" ") + reinterpret_cast<char*>(state);
  }
  return out;
}

// pyodbc's description of a result of cols columns: SQLDescribeCol of each
// (and SQL_DESC_UNSIGNED of an integer column), then SQLDescribeColW of each.
// Adds the names, types and sizes to t; returns the columns' SQL types.
template <class Step>
std::vector<SQLSMALLINT> describe_like_pyodbc(SQLHSTMT h, SQLSMALLINT cols, const Step& step, std::string& t) {
  std::vector<SQLSMALLINT> types(static_cast<size_t>(cols));
  for (SQLSMALLINT i = 1; i <= cols; ++i) {
    SQLCHAR name[200];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    step("describe", SQLDescribeCol(h, i, name, 200, &len, &type, &size, &digits, &nullable));
    t += std::string(" ") + reinterpret_cast<char*>(name) + ":" + std::to_string(type) + ":" + std::to_string(size);
    types[static_cast<size_t>(i - 1)] = type;
    if (type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT) {
      SQLLEN unsigned_ = -1;
      step("unsigned", SQLColAttribute(h, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsigned_));
      t += std::to_string(unsigned_);
    }
  }
  for (SQLSMALLINT i = 1; i <= cols; ++i) {
    SQLWCHAR name[300];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    step("describe wide", SQLDescribeColW(h, i, name, 300, &len, &type, &size, &digits, &nullable));
  }
  return types;
}

class WaitsE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }

  // Runs the rowsets of a query straight and through the relay; both
  // transcripts must agree. orientations: one per fetch (0: SQLFetch, else
  // SQLFetchScroll with it, or SQLExtendedFetch with it plus kExtended);
  // turns[i]: the waits of the i-th fetch.
  void compare_rowsets(const std::string& table, const std::string& query, const std::vector<int>& orientations,
                       std::vector<long>* turns) {
    auto transcript = [&](Conn& c, TurnRelay* relay) {
      std::string t;
      Stmt s(c);
      Rowset rs;
      const bool extended = !orientations.empty() && orientations[0] > kExtended;
      rs.bind(s.h, extended);
      SQLSetStmtAttr(s.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
      t += "exec " + s.run(query) + "\n";
      for (int o : orientations) {
        rs.mark();
        long before = relay ? relay->turns() : 0;
        SQLRETURN rc = extended
                           ? SQLExtendedFetch(s.h, static_cast<SQLUSMALLINT>(o - kExtended), 0, &rs.fetched, rs.status)
                       : o ? SQLFetchScroll(s.h, static_cast<SQLSMALLINT>(o), 0)
                           : SQLFetch(s.h);
        if (relay) turns->push_back(relay->turns() - before);
        t += "fetch rc=" + std::to_string(rc) + records(s.h) + rs.describe(rc) + "\n";
      }
      // The statement and the link go on working.
      SQLCloseCursor(s.h);
      t += "again " + s.run("SELECT COUNT(*) FROM " + table) + "\n";
      return t;
    };
    std::string direct, bridge;
    {
      Conn c(World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      make_table(c, table);
      direct = transcript(c, nullptr);
    }
    TurnRelay relay(World::get()->fixture().port());
    {
      Conn c(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"));
      ASSERT_TRUE(c.ok()) << c.error();
      bridge = transcript(c, &relay);
    }
    EXPECT_EQ(direct, bridge);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", direct.c_str());
  }

  // The same transcript straight and through the relay (null when straight).
  // postgres: on the PostgreSQL data source, else on SQLite.
  template <class F>
  static void compare(bool postgres, F&& transcript) {
    compare_on(postgres ? World::pg_direct() : World::direct(), postgres ? World::pg_bridge() : "",
               std::forward<F>(transcript));
  }
  // The same with the data sources named (bridge: empty for SQLite's).
  // older_server: the server announces no sql_get_diag_all, as one of an
  // earlier release, and the driver reads the records one by one.
  template <class F>
  static void compare_on(const std::string& direct_dsn, const std::string& bridge_dsn, F&& transcript,
                         bool older_server = false) {
    std::string direct, bridge;
    {
      Conn c(direct_dsn);
      ASSERT_TRUE(c.ok()) << c.error();
      direct = transcript(c, nullptr);
    }
    TurnRelay relay(World::get()->fixture().port());
    if (older_server) relay.hide_procedure("sql_get_diag_all");
    {
      const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
      Conn c(bridge_dsn.empty() ? World::bridge(port) : bridge_dsn + port);
      ASSERT_TRUE(c.ok()) << c.error();
      bridge = transcript(c, &relay);
    }
    EXPECT_EQ(direct, bridge);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", direct.c_str());
  }

  static void make_table(Conn& c, const std::string& table) {
    c.exec("DROP TABLE " + table);
    ASSERT_EQ(c.exec("CREATE TABLE " + table + " (id INTEGER, name VARCHAR(10))"), SQL_SUCCESS);
    std::string values;
    for (int i = 0; i < 250; ++i)
      values += (i ? "," : "") + std::string("(") + std::to_string(i) + ",'n" + std::to_string(i) + "')";
    ASSERT_EQ(c.exec("INSERT INTO " + table + " VALUES " + values), SQL_SUCCESS);
  }
};

TEST_F(WaitsE2e, RowsetsAfterTheFirstStreamAndTheEndWritesNothing) {
  for (int next : {0, int(SQL_FETCH_NEXT)}) {
    SCOPED_TRACE(next ? "SQLFetchScroll" : "SQLFetch");
    std::vector<long> turns;
    compare_rowsets("wait_rows", "SELECT id, name FROM wait_rows", {next, next, next, next}, &turns);
    // Three rowsets (100, 100, 50), then the end: the first and the second
    // are one wait each (nothing is asked ahead before the application's
    // second fetch), and the next rowsets are asked in one send right after
    // the second (a turn the relay counts), so the third and the end come
    // without one; a loaded machine may see the driver ask more once (it
    // waited for the third rowset). Row by row they were four.
    long all = 0;
    for (long t : turns) all += t;
    EXPECT_GE(turns[0], 1);
    EXPECT_LE(all, 4) << turns[0] << " " << turns[1] << " " << turns[2] << " " << turns[3];
  }
}

TEST_F(WaitsE2e, AFetchTheTargetRefusesWritesNothingAndTheNextGoesOn) {
  // A forward-only cursor: the target driver refuses PRIOR, with the
  // follow-ups (and the rowsets asked ahead) already sent; their replies are
  // dropped and the next rowset is the one after the first, from those
  // asked ahead.
  std::vector<long> turns;
  compare_rowsets("wait_fail", "SELECT id, name FROM wait_fail", {0, SQL_FETCH_PRIOR, 0, SQL_FETCH_NEXT}, &turns);
  // The first rowset, the refused PRIOR (which leaves nothing asked ahead on
  // that result set: no rowset was asked before the second fetch) and the
  // last two rowsets, one wait each.
  long all = 0;
  for (long t : turns) all += t;
  EXPECT_LE(all, 4) << turns[0] << " " << turns[1] << " " << turns[2] << " " << turns[3];
}

TEST_F(WaitsE2e, AnExtendedFetchRowsetIsOneWaitAndItsFailureWritesNothing) {
  std::vector<long> turns;
  const int next = kExtended + SQL_FETCH_NEXT;
  compare_rowsets("wait_ext", "SELECT id, name FROM wait_ext", {next, next, next, next}, &turns);
  EXPECT_EQ(turns, (std::vector<long>{1, 1, 1, 1}));
  turns.clear();
  compare_rowsets("wait_ext_fail", "SELECT id, name FROM wait_ext_fail",
                  {next, kExtended + SQL_FETCH_PRIOR, next, next}, &turns);
  EXPECT_EQ(turns, (std::vector<long>{1, 1, 1, 1}));
}

// An execution with parameter arrays and the parameters' processed count
// and status array: the values, and the reads of both, leave with the
// execution and cost no wait of their own. When the execution fails their replies are dropped: the
// error is the execution's, the buffers stay as they were, and the next
// execution goes on.
TEST_F(WaitsE2e, AnExecutionBringsItsParameterCountsAndStatusesInItsOwnWait) {
  constexpr SQLULEN kSets = 3;
  constexpr SQLUSMALLINT kUntouched = 99;
  constexpr SQLULEN kUnset = 12345;
  // Each step: the key of the first row (the others follow it), whether
  // through SQLExecDirect; the waits of a step through the bridge.
  struct Step {
    SQLINTEGER first;
    bool direct;
  };
  const Step steps[] = {{1, false}, {4, false}, {5, false}, {10, false}, {20, true}, {21, true}, {30, true}};
  // SQLite's driver leaves the status array as it was, and so does the
  // bridge: its statuses are compared too.
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    std::vector<long> turns;
    compare(postgres, [&](Conn& c, TurnRelay* relay) {
      c.exec("DROP TABLE wait_params");
      EXPECT_EQ(c.exec("CREATE TABLE wait_params (id INTEGER PRIMARY KEY, name VARCHAR(10))"), SQL_SUCCESS);
      std::string t;
      Stmt s(c);
      SQLINTEGER id[kSets];
      SQLCHAR name[kSets][8];
      SQLLEN id_ind[kSets], name_ind[kSets];
      SQLUSMALLINT status[kSets];
      SQLULEN processed = 0;
      SQLSetStmtAttr(s.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
      SQLSetStmtAttr(s.h, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
      SQLSetStmtAttr(s.h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
      const char* insert = "INSERT INTO wait_params VALUES (?, ?)";
      t += "prepare " + outcome(SQLPrepare(s.h, (SQLCHAR*)insert, SQL_NTS), SQL_HANDLE_STMT, s.h) + "\n";
      SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, id_ind);
      SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, name, sizeof name[0], name_ind);
      for (const Step& step : steps) {
        for (SQLULEN r = 0; r < kSets; ++r) {
          id[r] = step.first + static_cast<SQLINTEGER>(r);
          std::snprintf(reinterpret_cast<char*>(name[r]), sizeof name[r], "n%d", static_cast<int>(id[r]));
          id_ind[r] = 0;
          name_ind[r] = SQL_NTS;
          status[r] = kUntouched;
        }
        processed = kUnset;
        long before = relay ? relay->turns() : 0;
        SQLRETURN rc = step.direct ? SQLExecDirect(s.h, (SQLCHAR*)insert, SQL_NTS) : SQLExecute(s.h);
        if (relay) turns.push_back(relay->turns() - before);
        t += std::string(step.direct ? "exec direct " : "execute ") + outcome(rc, SQL_HANDLE_STMT, s.h);
        // After a failure as after a success: what the target wrote there.
        t += " processed=" + std::to_string(processed) + " status=";
        for (SQLULEN r = 0; r < kSets; ++r) t += std::to_string(status[r]) + ",";
        t += "\n";
      }
      t += "rows " + Stmt(c).run("SELECT id FROM wait_params") + "\n";
      return t;
    });
    // The first execution learns the parameter count; the others send the
    // values, the execution and its two reads in one send: one wait each. A
    // failed one (the keys 5 and 21 are taken already) brings the error's
    // records in the same wait, read right behind the execution.
    ASSERT_EQ(turns.size(), std::size(steps));
    EXPECT_EQ(std::vector<long>(turns.begin() + 1, turns.end()), (std::vector<long>{1, 1, 1, 1, 1, 1}));
  }
}

// A prepared single-row SELECT as a C program makes it: prepared once, one
// integer parameter, every column bound; per query the execution, SQLFetch
// until it fails, and the close. From the second query on the execution
// brings the row and the end of the result set with it, and the close goes
// with the next one: one wait a query.
TEST_F(WaitsE2e, APreparedPointSelectIsOneWaitAQuery) {
  constexpr SQLINTEGER kKeys[] = {7, 1, 250, 999, 42, 3};  // 999: no such row
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    std::vector<long> turns;
    compare(postgres, [&](Conn& c, TurnRelay* relay) {
      c.exec("DROP TABLE bench_rows");
      EXPECT_EQ(c.exec("CREATE TABLE bench_rows (id INTEGER, name VARCHAR(20), amount FLOAT, ts TIMESTAMP)"),
                SQL_SUCCESS);
      std::string values;
      for (int i = 1; i <= 250; ++i)
        values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'n" + std::to_string(i) + "'," +
                  std::to_string(i) + ".25,'2026-01-02 03:04:" + std::to_string(10 + i % 50) + "')";
      EXPECT_EQ(c.exec("INSERT INTO bench_rows VALUES " + values), SQL_SUCCESS);
      std::string t;
      Stmt s(c);
      SQLINTEGER key = 0, id = 0;
      SQLLEN key_ind = 0, ind[4] = {};
      char name[24] = {};
      double amount = 0;
      SQL_TIMESTAMP_STRUCT ts{};
      t += "prepare " +
           outcome(SQLPrepare(s.h, (SQLCHAR*)"SELECT id, name, amount, ts FROM bench_rows WHERE id = ?", SQL_NTS),
                   SQL_HANDLE_STMT, s.h) +
           "\n";
      SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
      SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &ind[0]);
      SQLBindCol(s.h, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
      SQLBindCol(s.h, 3, SQL_C_DOUBLE, &amount, 0, &ind[2]);
      SQLBindCol(s.h, 4, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind[3]);
      for (SQLINTEGER k : kKeys) {
        key = k;
        long before = relay ? relay->turns() : 0;
        t += "key " + std::to_string(k) + " execute " + std::to_string(SQLExecute(s.h));
        for (;;) {
          const SQLRETURN row = SQLFetch(s.h);
          t += " fetch " + std::to_string(row);
          if (!SQL_SUCCEEDED(row)) break;
          t += " " + std::to_string(id) + " " + name + " " + std::to_string(amount) + " " + std::to_string(ts.minute) +
               ":" + std::to_string(ts.second);
        }
        t += " close " + std::to_string(SQLFreeStmt(s.h, SQL_CLOSE)) + "\n";
        if (relay) turns.push_back(relay->turns() - before);
      }
      return t;
    });
    // The first query asks the parameter count (once per prepared
    // statement) and whether the target has SQLNumParams (once per
    // connection), and fetches the row and the end itself: four waits more.
    EXPECT_EQ(turns, (std::vector<long>{5, 1, 1, 1, 1, 1}));
  }
}

// Point SELECTs whose application asks more of each: a column past the last
// (the target's refusal), the column count (known from the execution, so the
// driver answers it), a field of the first record after that (the target's:
// none on psqlODBC, SQLite's last state without its text, as directly, since
// the driver has the target make a call that succeeds first) and the row's
// number. The target's call travels with the first field's: each field costs
// one wait.
TEST_F(WaitsE2e, AFieldAskedAfterACountTheDriverAnsweredIsOneWait) {
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    std::vector<long> turns;
    compare(postgres, [&](Conn& c, TurnRelay* relay) {
      make_table(c, "asked_rows");
      std::string t;
      Stmt s(c);
      for (int key : {7, 1, 42}) {
        const std::string sql = "SELECT id, name FROM asked_rows WHERE id = " + std::to_string(key);
        t += "key " + std::to_string(key) + " execute " +
             std::to_string(SQLExecDirect(s.h, (SQLCHAR*)sql.c_str(), SQL_NTS));
        t += " fetch " + std::to_string(SQLFetch(s.h));
        long before = relay ? relay->turns() : 0;
        SQLINTEGER v = 0;
        SQLLEN ind = 0;
        const SQLRETURN past = SQLGetData(s.h, 5, SQL_C_SLONG, &v, 0, &ind);
        t += " column 5 " + std::to_string(past) + records(s.h);
        SQLSMALLINT columns = 0;
        const SQLRETURN counted = SQLNumResultCols(s.h, &columns);
        t += " columns " + std::to_string(counted) + " " + std::to_string(columns);
        if (relay) turns.push_back(relay->turns() - before);
        before = relay ? relay->turns() : 0;
        for (SQLSMALLINT id : {SQLSMALLINT{SQL_DIAG_SQLSTATE}, SQLSMALLINT{SQL_DIAG_MESSAGE_TEXT}}) {
          SQLCHAR text[256] = {};
          SQLSMALLINT len = -77;
          const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, s.h, 1, id, text, sizeof text, &len);
          t += " field " + std::to_string(id) + " " + std::to_string(rc);
          if (SQL_SUCCEEDED(rc)) t += " " + std::to_string(len) + " " + reinterpret_cast<char*>(text);
        }
        if (relay) turns.push_back(relay->turns() - before);
        before = relay ? relay->turns() : 0;
        SQLULEN number = 0;
        const SQLRETURN numbered = SQLGetStmtAttr(s.h, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
        t += " row " + std::to_string(numbered) + " " + std::to_string(number);
        if (relay) turns.push_back(relay->turns() - before);
        t += " close " + std::to_string(SQLFreeStmt(s.h, SQL_CLOSE)) + "\n";
      }
      return t;
    });
    // Per query: the column refused and the count (the target's refusal and
    // its records), one wait for each field, one for the row number.
    EXPECT_EQ(turns, (std::vector<long>{5, 2, 1, 5, 2, 1, 5, 2, 1}));
  }
}

// The rows a prepared point SELECT reads ahead, where something fails: a
// value cut in its bound buffer (a warning on the fetch), a value the bound
// type cannot take (an error on the fetch of the first row), an execution
// the target refuses (an integer overflow), a key with no row. Every call
// gives what direct access gives, with the same records, and the next query
// goes on; each query is one wait once the driver has seen the first.
TEST_F(WaitsE2e, WhatFailsInARowReadAheadIsWhatDirectAccessGives) {
  // Rows low to high. guard: abs(guard) on row 22 overflows (SQLite, as the
  // row is read; PostgreSQL, at the execution); divisor: 1 / 0 fails on
  // PostgreSQL (SQLite gives NULL, so no row).
  struct Step {
    SQLINTEGER low, high;
    SQLBIGINT guard;
    SQLINTEGER divisor;
  };
  constexpr SQLBIGINT kLeast = -9223372036854775807LL - 1;
  const Step steps[] = {{1, 1, 1, 1},           {2, 2, 1, 1}, {21, 21, 1, 1},   {3, 3, 1, 1},
                        {21, 22, kLeast, 1},    {4, 4, 1, 1}, {22, 22, kLeast, 1}, {6, 6, 1, 1},
                        {22, 22, 1, 1},         {8, 8, 1, 0}, {999, 999, 1, 1}, {7, 7, 1, 1}};
  // The third target, psqlODBC's ANSI driver, refuses the name bound as
  // wide text: every first fetch fails there (07006).
  // The records read behind each call come in one reply, or one by one
  // from a server that does not answer them all at once (older).
  enum Target { kSqlite, kPostgres, kPostgresAnsi, kSqliteOlder, kPostgresOlder };
  for (Target target : {kSqlite, kPostgres, kPostgresAnsi, kSqliteOlder, kPostgresOlder}) {
    const bool older = target == kSqliteOlder || target == kPostgresOlder;
    if (target == kSqliteOlder) target = kSqlite;
    if (target == kPostgresOlder) target = kPostgres;
    if (target != kSqlite) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(std::string(target == kSqlite ? "SQLite" : target == kPostgres ? "PostgreSQL" : "PostgreSQL ANSI") +
                 (older ? ", an older server" : ""));
    const bool wide = target == kPostgresAnsi;
    std::vector<long> turns;
    compare_on(target == kSqlite ? World::direct() : wide ? World::pg_ansi_direct() : World::pg_direct(),
               target == kSqlite ? "" : wide ? World::pg_ansi_bridge() : World::pg_bridge(),
               [&](Conn& c, TurnRelay* relay) {
      c.exec("DROP TABLE wait_ahead");
      EXPECT_EQ(c.exec("CREATE TABLE wait_ahead (id INTEGER, name VARCHAR(40), stamp VARCHAR(30))"), SQL_SUCCESS);
      for (int i = 1; i <= 20; ++i)
        c.exec("INSERT INTO wait_ahead VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) +
               "', '2026-01-02 03:04:" + std::to_string(10 + i) + "')");
      c.exec("INSERT INTO wait_ahead VALUES (21, 'a name far longer than its buffer', '2026-01-02 03:04:05')");
      c.exec("INSERT INTO wait_ahead VALUES (22, 'n22', 'no time at all')");
      std::string t;
      Stmt s(c);
      SQLINTEGER low = 0, high = 0, id = 0, divisor = 1;
      SQLBIGINT guard = 1;
      SQLLEN low_ind = 0, high_ind = 0, guard_ind = 0, divisor_ind = 0, ind[3] = {};
      char name[16] = {};
      SQL_TIMESTAMP_STRUCT stamp{};
      const char* query =
          "SELECT id, name, stamp FROM wait_ahead WHERE id BETWEEN ? AND ? AND "
          "abs(CASE WHEN id = 22 THEN ? ELSE 1 END) >= 0 AND 1 / ? = 1";
      t += "prepare " + outcome(SQLPrepare(s.h, (SQLCHAR*)query, SQL_NTS), SQL_HANDLE_STMT, s.h) + "\n";
      SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &low, 0, &low_ind);
      SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &high, 0, &high_ind);
      SQLBindParameter(s.h, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &guard, 0, &guard_ind);
      SQLBindParameter(s.h, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &divisor, 0, &divisor_ind);
      SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &ind[0]);
      SQLBindCol(s.h, 2, wide ? SQL_C_WCHAR : SQL_C_CHAR, name, sizeof name, &ind[1]);
      SQLBindCol(s.h, 3, SQL_C_TYPE_TIMESTAMP, &stamp, 0, &ind[2]);
      for (const Step& step : steps) {
        low = step.low;
        high = step.high;
        guard = step.guard;
        divisor = step.divisor;
        long before = relay ? relay->turns() : 0;
        SQLRETURN rc = SQLExecute(s.h);
        t += "rows " + std::to_string(low) + "-" + std::to_string(high) + " execute " + std::to_string(rc) +
             messages(s.h);
        for (int fetches = 0; SQL_SUCCEEDED(rc) && fetches < 3; ++fetches) {
          rc = SQLFetch(s.h);
          t += "\n  fetch " + std::to_string(rc) + messages(s.h);
          if (SQL_SUCCEEDED(rc))
            t += " " + std::to_string(id) + " " + (wide ? "" : name) + "/" + std::to_string(ind[1]) + " " +
                 std::to_string(stamp.second) + "/" + std::to_string(ind[2]);
        }
        t += "\n  close " + std::to_string(SQLFreeStmt(s.h, SQL_CLOSE)) + "\n";
        if (relay) turns.push_back(relay->turns() - before);
      }
      return t;
    }, older);
    ASSERT_EQ(turns.size(), std::size(steps));
    EXPECT_EQ(std::vector<long>(turns.begin() + 1, turns.end()), std::vector<long>(std::size(steps) - 1, 1));
  }
}

// Where a row read ahead waits, the server's cursor is a row ahead: a call
// that would see it (here SQLGetData) is refused, the row still comes with
// the next SQLFetch, and the driver stops reading ahead on the statement
// (the next query fetches its rows itself: more waits, the same rows).
TEST_F(WaitsE2e, ACallThatWouldSeeTheCursorAheadIsRefusedAndReadingAheadStops) {
  TurnRelay relay(World::get()->fixture().port());
  Conn c(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"));
  ASSERT_TRUE(c.ok()) << c.error();
  c.exec("DROP TABLE wait_seen");
  ASSERT_EQ(c.exec("CREATE TABLE wait_seen (id INTEGER, name VARCHAR(10))"), SQL_SUCCESS);
  ASSERT_EQ(c.exec("INSERT INTO wait_seen VALUES (1, 'one'), (2, 'two')"), SQL_SUCCESS);
  Stmt s(c);
  SQLINTEGER key = 0, id = 0;
  SQLLEN key_ind = 0, id_ind = 0, name_ind = 0;
  char name[16] = {};
  ASSERT_EQ(SQLPrepare(s.h, (SQLCHAR*)"SELECT id, name FROM wait_seen WHERE id = ?", SQL_NTS), SQL_SUCCESS);
  SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
  SQLBindCol(s.h, 1, SQL_C_SLONG, &id, 0, &id_ind);
  SQLBindCol(s.h, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
  std::string t;
  std::vector<long> turns;
  for (SQLINTEGER k : {1, 2, 1, 2}) {
    key = k;
    const long before = relay.turns();
    t += "execute " + std::to_string(SQLExecute(s.h));
    const SQLRETURN row = SQLFetch(s.h);
    t += " fetch " + std::to_string(row) + " " + std::to_string(id) + " " + name;
    if (k == 2 && turns.size() == 1) {
      SQLINTEGER got = 0;
      SQLLEN got_ind = 0;
      const SQLRETURN rc = SQLGetData(s.h, 1, SQL_C_SLONG, &got, 0, &got_ind);
      t += " getdata " + std::to_string(rc) + messages(s.h);
    }
    const SQLRETURN end = SQLFetch(s.h);
    t += " end " + std::to_string(end);
    t += " close " + std::to_string(SQLFreeStmt(s.h, SQL_CLOSE)) + "\n";
    turns.push_back(relay.turns() - before);
  }
  EXPECT_EQ(t,
            "execute 0 fetch 0 1 one end 100 close 0\n"
            "execute 0 fetch 0 2 two getdata -1 HY000 0 [Kyronde ODBC (Client)]General error: The driver read rows "
            "ahead on this statement (SQLGetData) end 100 close 0\n"
            "execute 0 fetch 0 1 one end 100 close 0\n"
            "execute 0 fetch 0 2 two end 100 close 0\n");
  // The first query reads its own rows (and learns the parameter count);
  // the second reads ahead (its two waits more are the reads of the
  // refusal's records); the third fetches its rows itself, and the fourth
  // reads ahead again.
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(std::vector<long>(turns.begin() + 1, turns.end()), (std::vector<long>{3, 3, 1}));
}

// Values the server refuses in their transfer travel with the execution: a
// text bound with SQL_NTS and a buffer length of 0 goes whole, and the
// server's array for it (the column size, at least 64 bytes, and a
// terminator) cannot take 100 bytes. The server refuses the execution,
// nothing is inserted, and the application sees the transfer's SQLSTATE and
// message as when the values went alone. The next execution with good
// values goes on. The same where the parameters are reset after each
// execution and bound again before the next, as pyodbc does: the bindings
// leave with the execution and cost no wait.
TEST_F(WaitsE2e, ValuesTheServerRefusesStopTheirExecutionAndTheNextGoesOn) {
  const char* insert = "INSERT INTO wait_refuse VALUES (?, ?)";
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    // 2: SQLExecute as pyodbc makes it, the parameters reset after each
    // execution and bound again (sent with the next execution).
    for (int mode : {0, 1, 2}) {
      const bool direct = mode == 1, rebinds = mode == 2;
      SCOPED_TRACE(std::string(postgres ? "PostgreSQL" : "SQLite") +
                   (direct ? " SQLExecDirect" : rebinds ? " SQLExecute, bound again each time" : " SQLExecute"));
      TurnRelay relay(World::get()->fixture().port());
      const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
      Conn c(postgres ? World::pg_bridge() + port : World::bridge(port));
      ASSERT_TRUE(c.ok()) << c.error();
      c.exec("DROP TABLE wait_refuse");
      ASSERT_EQ(c.exec("CREATE TABLE wait_refuse (id INTEGER, name VARCHAR(10))"), SQL_SUCCESS);
      Stmt s(c);
      SQLINTEGER id = 0;
      char name[128] = {};
      SQLLEN id_ind = 0, name_ind = SQL_NTS;
      if (!direct) {
        ASSERT_EQ(SQLPrepare(s.h, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS);
      }
      SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind);
      SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, name, 0, &name_ind);
      std::string seen;
      std::vector<long> turns;
      for (const std::string& value : {std::string("ab"), std::string(100, 'x'), std::string("cd")}) {
        id += 1;
        std::snprintf(name, sizeof name, "%s", value.c_str());
        long before = relay.turns();
        if (rebinds && id > 1) {
          SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind);
          SQLBindParameter(s.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, name, 0, &name_ind);
        }
        const SQLRETURN rc = direct ? SQLExecDirect(s.h, (SQLCHAR*)insert, SQL_NTS) : SQLExecute(s.h);
        seen += std::to_string(rc) + messages(s.h) + "\n";
        if (rebinds) SQLFreeStmt(s.h, SQL_RESET_PARAMS);
        turns.push_back(relay.turns() - before);
      }
      EXPECT_EQ(seen,
                "0\n"
                "-1 HY000 35 [Kyronde ODBC (Server)]General error: Internal server error, Parameter buffer too small "
                "(65/101)\n"
                "0\n");
      // One wait each, the values with the execution and the records read
      // behind it; the first SQLExecute learns the parameter count too.
      EXPECT_EQ(turns, direct ? (std::vector<long>{1, 1, 1}) : (std::vector<long>{3, 1, 1}));
      Stmt rows(c);
      EXPECT_EQ(rows.run("SELECT id, name FROM wait_refuse ORDER BY id"), "rc=0");
      std::string got;
      SQLINTEGER rid = 0;
      char rname[16] = {};
      SQLLEN a = 0, b = 0;
      SQLBindCol(rows.h, 1, SQL_C_SLONG, &rid, 0, &a);
      SQLBindCol(rows.h, 2, SQL_C_CHAR, rname, sizeof rname, &b);
      while (SQL_SUCCEEDED(SQLFetch(rows.h))) got += std::to_string(rid) + ":" + rname + " ";
      EXPECT_EQ(got, "1:ab 3:cd ");
    }
  }
}

// pyodbc's point query: execute with a parameter, fetchone, with autocommit
// on and off. The waits of a query are those of a run of twelve less those
// of a run of two (the connect's, the first execution's and what the driver
// learns once a connection are in both): the execution with the parameter's
// binding (sent again after pyodbc's reset, the same as the target took
// before), which brings the row count, the column count, the descriptions
// and the SQLColAttribute fields asked on the last result set, and the
// first rows in the C types the last result set's first row was read in, for
// the fetch and the SQLGetData calls to take: one wait, on a target cursor
// that cannot go back (psqlODBC's) and on one that can (SQLite's).
TEST_F(WaitsE2e, APyodbcPointQueryIsOneWait) {
  static const char* kScript = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=sys.argv[3] == "on")
cur = c.cursor()
for k in range(int(sys.argv[2])):
    cur.execute("SELECT id, name, amount FROM wait_py WHERE id = ?", k * 7 % 20 + 1)
    print(cur.fetchone())
c.close()
)PY";
  auto run = [](const std::string& connect, int queries, const char* autocommit) {
    return World::run("/usr/bin/python3", {"-c", kScript, connect, std::to_string(queries), autocommit}, "",
                      "py_waits");
  };
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    {
      Conn c(postgres ? World::pg_direct() : World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      c.exec("DROP TABLE wait_py");
      ASSERT_EQ(c.exec("CREATE TABLE wait_py (id INTEGER, name VARCHAR(10), amount INTEGER)"), SQL_SUCCESS);
      for (int i = 1; i <= 20; ++i)
        c.exec("INSERT INTO wait_py VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "', " +
               std::to_string(i * 3) + ")");
    }
    for (const char* autocommit : {"on", "off"}) {
      SCOPED_TRACE(std::string(postgres ? "PostgreSQL" : "SQLite") + ", autocommit " + autocommit);
      const std::string want = run(postgres ? World::pg_direct() : World::direct(), 12, autocommit);
      EXPECT_NE(want.find("(8, 'n8', 24)"), std::string::npos) << want;
      long waits[2] = {};
      for (int queries : {2, 12}) {
        TurnRelay relay(World::get()->fixture().port());
        const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
        const std::string got = run(postgres ? World::pg_bridge() + port : World::bridge(port), queries, autocommit);
        if (queries == 12) {
          EXPECT_EQ(got, want);
        }
        waits[queries == 12] = relay.turns();
      }
      const long per_query = (waits[1] - waits[0]) / 10;
      EXPECT_EQ((waits[1] - waits[0]) % 10, 0) << waits[0] << " " << waits[1];
      EXPECT_EQ(per_query, 1);
      std::fprintf(stderr, "pyodbc point query, %s, autocommit %s: %ld waits\n", postgres ? "PostgreSQL" : "SQLite",
                   autocommit, per_query);
    }
  }
}

// pyodbc's fetchall() of a process's first query with the driver's defaults,
// with autocommit on and off, each client send held 30 ms as over a link:
// the waits of a run that connects, executes and reads, less those of a run
// that only connects and closes (and of one that executes and closes, for
// the execution's own). The execution waits for itself (the row count and
// the column count behind it), for the description, which brings
// SQL_DESC_UNSIGNED of every column with it (pyodbc asks it of the integer
// column), and for the close of the cursor left open; the read for the
// first row and a SQLGetData per column at the target, the first block, and
// the blocks asked ahead of the rest.
TEST_F(WaitsE2e, APyodbcFetchallOfAProcesssFirstQuery) {
  static const char* kScript = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=sys.argv[2] == "on")
if sys.argv[3] != "connect":
    cur = c.cursor()
    cur.execute("SELECT id, name, amount, ts FROM wait_all ORDER BY id")
    if sys.argv[3] == "read":
        rows = cur.fetchall()
        print(len(rows), rows[0], rows[1], rows[-1])
    cur.close()
c.close()
)PY";
  Fixture& fx = World::get()->fixture();
  auto run = [](const std::string& connect, const char* autocommit, const char* mode) {
    return World::run("/usr/bin/python3", {"-c", kScript, connect, autocommit, mode}, "", "py_fetchall");
  };
  constexpr int kRows = 3000;
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    {
      Conn c(postgres ? World::pg_direct() : World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      c.exec("DROP TABLE wait_all");
      ASSERT_EQ(c.exec("CREATE TABLE wait_all (id INTEGER, name VARCHAR(20), amount FLOAT, ts TIMESTAMP)"),
                SQL_SUCCESS);
      for (int from = 1; from <= kRows; from += 500) {
        std::string values;
        for (int i = from; i < from + 500; ++i)
          values += (i > from ? "," : "") + std::string("(") + std::to_string(i) + ",'row " + std::to_string(i) +
                    "'," + std::to_string(i) + ".25,'2026-01-02 03:04:" + std::to_string(10 + i % 50) + "')";
        ASSERT_EQ(c.exec("INSERT INTO wait_all VALUES " + values), SQL_SUCCESS);
      }
    }
    for (const char* autocommit : {"on", "off"}) {
      SCOPED_TRACE(std::string(postgres ? "PostgreSQL" : "SQLite") + ", autocommit " + autocommit);
      const std::string want = run(postgres ? World::pg_direct() : World::direct(), autocommit, "read");
      EXPECT_EQ(want.rfind(std::to_string(kRows) + " (1, 'row 1', 1.25", 0), 0u) << want;
      long waits[3] = {};
      const char* const modes[] = {"connect", "execute", "read"};
      for (int m = 0; m < 3; ++m) {
        TurnRelay relay(fx.port());
        relay.delay_requests(30);
        const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
        const std::string got = run(postgres ? World::pg_bridge() + port : World::bridge(port), autocommit, modes[m]);
        if (m == 2) {
          EXPECT_EQ(got, want);
        }
        waits[m] = relay.turns();
      }
      const long execution = waits[1] - waits[0], read = waits[2] - waits[0];
      std::fprintf(stderr, "pyodbc fetchall of %d rows, %s, autocommit %s: %ld waits, the execution %ld\n", kRows,
                   postgres ? "PostgreSQL" : "SQLite", autocommit, read, execution);
      // The execution, the description (with the signs) and the close.
      EXPECT_EQ(execution, 3);
      // And the first row (five), the first block and the blocks ahead:
      // SQLite's driver tells no row count, so its blocks ahead take one or
      // two sends more, as they come.
      EXPECT_LE(read, postgres ? 10 : 13);
    }
  }
}

// pyodbc 4's calls for cursor.execute(sql, key) and fetchone(), replayed
// call by call with its arguments: the statement closed, the parameter bound
// in a buffer of its own (new at every execute), executed, the parameters
// reset, the row count, the column count, each column described (and
// SQL_DESC_UNSIGNED asked of integer columns), each described again wide
// (pyodbc's column names), one fetch, and one SQLGetData per column in the C
// type pyodbc reads the column's SQL type in. The query finds the key's row
// and the next. Every call's result, records and values must be what direct
// access gives, where something fails too: a row whose value the target
// cannot compute, first (key 22) or second (key 21; both targets read the
// whole result set at the execution and refuse it there), a key with no
// row, a text the ANSI driver refuses as wide text (on every row), and the
// table made again with other column types between two queries. From the
// third query on, one of a good key costs at most two waits.
class PyodbcReplay {
 public:
  // SQLGetData's C type and buffer length for a described SQL type, as pyodbc
  // chooses them.
  static std::pair<SQLSMALLINT, SQLLEN> read_as(SQLSMALLINT sql_type) {
    switch (sql_type) {
      case SQL_INTEGER:
      case SQL_SMALLINT:
      case SQL_TINYINT:
      case SQL_BIT: return {SQL_C_LONG, 4};
      case SQL_BIGINT: return {SQL_C_SBIGINT, 8};
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: return {SQL_C_DOUBLE, 8};
      case SQL_TYPE_TIMESTAMP: return {SQL_C_TYPE_TIMESTAMP, 16};
      default: return {SQL_C_WCHAR, 4096};
    }
  }

  // One execute + fetchone; what each call gave.
  struct Param {
    SQLINTEGER value;
    SQLLEN ind;
  };
  static std::string query(SQLHSTMT h, bool first, SQLINTEGER key, Param* param) {
    std::string t;
    auto step = [&](const char* name, SQLRETURN rc) { t += std::string(" ") + name + " " + std::to_string(rc) + messages(h); };
    step("close", SQLFreeStmt(h, SQL_CLOSE));
    if (first) {
      static const char16_t kSql[] = u"SELECT id, name, amount, ts FROM py_rows WHERE id - ? IN (0, 1) AND abs(big) >= 0";
      step("prepare", SQLPrepareW(h, (SQLWCHAR*)kSql, SQL_NTS));
      SQLSMALLINT params = 0;
      step("params", SQLNumParams(h, &params));
    }
    // pyodbc's parameter buffer and indicator, made for this execute (the
    // last one's is still held: this one is elsewhere).
    param->value = key;
    param->ind = 0;
    step("bind", SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param->value, 0, &param->ind));
    const SQLRETURN executed = SQLExecute(h);
    step("execute", executed);
    step("reset", SQLFreeStmt(h, SQL_RESET_PARAMS));
    if (!SQL_SUCCEEDED(executed)) return t;
    SQLLEN rows = -2;
    step("rowcount", SQLRowCount(h, &rows));
    SQLSMALLINT cols = 0;
    step("cols", SQLNumResultCols(h, &cols));
    t += " " + std::to_string(cols);
    const std::vector<SQLSMALLINT> types = describe_like_pyodbc(h, cols, step, t);
    const SQLRETURN fetched = SQLFetch(h);
    step("fetch", fetched);
    if (!SQL_SUCCEEDED(fetched)) return t;
    for (SQLSMALLINT i = 1; i <= cols; ++i) {
      const auto [c_type, length] = read_as(types[static_cast<size_t>(i - 1)]);
      std::vector<unsigned char> buf(static_cast<size_t>(length), 0xEE);
      SQLLEN got = -77;
      const SQLRETURN read = SQLGetData(h, static_cast<SQLUSMALLINT>(i), c_type, buf.data(), length, &got);
      step("getdata", read);
      // After a failure neither the buffer nor the length is defined.
      if (SQL_SUCCEEDED(read)) t += " " + std::to_string(got) + ":" + shown(c_type, buf, got);
    }
    return t;
  }

  // A value read as its C type gives it.
  static std::string shown(SQLSMALLINT c_type, const std::vector<unsigned char>& buf, SQLLEN got) {
    if (got == SQL_NULL_DATA || got < 0) return "-";
    std::string out;
    switch (c_type) {
      case SQL_C_LONG: {
        SQLINTEGER v;
        std::memcpy(&v, buf.data(), sizeof v);
        return std::to_string(v);
      }
      case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, buf.data(), sizeof v);
        return std::to_string(v);
      }
      case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT v;
        std::memcpy(&v, buf.data(), sizeof v);
        return std::to_string(v.year) + "-" + std::to_string(v.day) + " " + std::to_string(v.minute) + ":" +
               std::to_string(v.second);
      }
      default:
        for (size_t i = 0; i + 1 < buf.size() && (buf[i] || buf[i + 1]); i += 2) out += static_cast<char>(buf[i]);
        return out;
    }
  }

  static void fill(Conn& c, bool retyped) {
    c.exec("DROP TABLE py_rows");
    EXPECT_EQ(c.exec(retyped ? "CREATE TABLE py_rows (id INTEGER, name INTEGER, amount VARCHAR(20), ts VARCHAR(30), "
                               "big BIGINT)"
                             : "CREATE TABLE py_rows (id INTEGER, name VARCHAR(20), amount FLOAT, ts TIMESTAMP, "
                               "big BIGINT)"),
              SQL_SUCCESS);
    std::string values;
    for (int i = 1; i <= 22; ++i) {
      const std::string big = i == 22 ? "-9223372036854775807 - 1" : std::to_string(i);
      values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + "," +
                (retyped ? std::to_string(i * 100) : "'n" + std::to_string(i) + "'") + "," +
                (retyped ? "'" + std::to_string(i) + ".5'" : std::to_string(i) + ".25") +
                ",'2026-01-02 03:04:" + std::to_string(10 + i % 50) + "'," + big + ")";
    }
    EXPECT_EQ(c.exec("INSERT INTO py_rows VALUES " + values), SQL_SUCCESS);
  }
};

TEST_F(WaitsE2e, PyodbcsCallsForAPointQueryAreWhatDirectAccessGivesInTwoWaits) {
  // Keys in turn; 0: the table made again with other column types first.
  constexpr SQLINTEGER kKeys[] = {7, 1, 3, 22, 4, 999, 5, 21, 22, 6, 0, 8, 9, 2};
  enum Target { kSqlite, kPostgres, kPostgresAnsi };
  for (Target target : {kSqlite, kPostgres, kPostgresAnsi}) {
    if (target != kSqlite) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(target == kSqlite ? "SQLite" : target == kPostgres ? "PostgreSQL" : "PostgreSQL ANSI");
    std::vector<long> turns;
    compare_on(target == kSqlite     ? World::direct()
               : target == kPostgres ? World::pg_direct()
                                     : World::pg_ansi_direct(),
               target == kSqlite     ? ""
               : target == kPostgres ? World::pg_bridge()
                                     : World::pg_ansi_bridge(),
               [&](Conn& c, TurnRelay* relay) {
                 PyodbcReplay::fill(c, false);
                 std::string t;
                 Stmt s(c);
                 bool first = true;
                 std::vector<PyodbcReplay::Param> params(std::size(kKeys));
                 size_t n = 0;
                 for (SQLINTEGER key : kKeys) {
                   if (key == 0) {
                     SQLFreeStmt(s.h, SQL_CLOSE);
                     PyodbcReplay::fill(c, true);
                     t += "retyped\n";
                     continue;
                   }
                   const long before = relay ? relay->turns() : 0;
                   t += "key " + std::to_string(key) + PyodbcReplay::query(s.h, first, key, &params[n++]) + "\n";
                   if (relay) turns.push_back(relay->turns() - before);
                   first = false;
                 }
                 return t;
               });
    if (target == kPostgresAnsi) continue;  // every first row is read row by row there
    // Good keys after the first two queries: one wait each (the first rows
    // come with the execution).
    const size_t good[] = {2, 4, 6, 9, 11, 12};
    for (size_t i : good) EXPECT_EQ(turns.at(i), 1) << "query " << i;
  }
}

// pyodbc's cursor.execute(sql) and fetchall() replayed call by call, each
// time on a new connection of the process (a web application's request):
// the close, the direct execution (wide), the row count, the column count,
// each column described (and SQL_DESC_UNSIGNED of integer columns),
// described again wide, then SQLFetch and one SQLGetData per column in
// pyodbc's C type until the end, the close. A text whose first row was read
// so on an earlier connection to the same target has its descriptions and
// those fields come with its execution and its first block at its first
// fetch. Between connections: one that reads the first row's first two
// columns in other C types (the next reads the text as the first time and
// learns it again), the table made again with other column types, and
// another text. Every call's result, records and values are what direct
// access gives; the waits of each connection are counted.
TEST_F(WaitsE2e, ATextReadOnAnEarlierConnectionBringsItsDescriptionsAndFirstBlock) {
  enum Run { kPlain, kOtherType, kRetyped, kOtherText };
  const Run kRuns[] = {kPlain, kPlain, kOtherType, kPlain, kPlain, kRetyped, kPlain, kOtherText, kPlain};
  static const char16_t kText[] = u"SELECT id, name, amount, ts FROM py_rows WHERE big >= 0 ORDER BY id";
  static const char16_t kOther[] = u"SELECT name, id FROM py_rows ORDER BY id";
  const auto query = [](SQLHSTMT h, Run run) {
    std::string t;
    auto step = [&](const char* name, SQLRETURN rc) { t += std::string(" ") + name + " " + std::to_string(rc) + messages(h); };
    step("close", SQLFreeStmt(h, SQL_CLOSE));
    step("execute", SQLExecDirectW(h, (SQLWCHAR*)(run == kOtherText ? kOther : kText), SQL_NTS));
    SQLLEN rows = -2;
    step("rowcount", SQLRowCount(h, &rows));
    SQLSMALLINT cols = 0;
    step("cols", SQLNumResultCols(h, &cols));
    const std::vector<SQLSMALLINT> types = describe_like_pyodbc(h, cols, step, t);
    for (int row = 0;; ++row) {
      const SQLRETURN fetched = SQLFetch(h);
      step("\n fetch", fetched);
      if (!SQL_SUCCEEDED(fetched)) break;
      for (SQLSMALLINT i = 1; i <= cols; ++i) {
        auto [c_type, length] = PyodbcReplay::read_as(types[static_cast<size_t>(i - 1)]);
        // The first row's id as a 64-bit number and its name as narrow text.
        if (run == kOtherType && row == 0 && i <= 2) {
          c_type = i == 1 ? SQL_C_SBIGINT : SQL_C_CHAR;
          length = i == 1 ? 8 : 64;
        }
        std::vector<unsigned char> buf(static_cast<size_t>(length), 0xEE);
        SQLLEN got = -77;
        const SQLRETURN read = SQLGetData(h, static_cast<SQLUSMALLINT>(i), c_type, buf.data(), length, &got);
        step("getdata", read);
        if (!SQL_SUCCEEDED(read)) continue;
        t += " " + std::to_string(got) + ":";
        if (c_type == SQL_C_SBIGINT) {
          SQLBIGINT v = 0;
          std::memcpy(&v, buf.data(), sizeof v);
          t += std::to_string(v);
        } else if (c_type == SQL_C_CHAR) {
          t += reinterpret_cast<const char*>(buf.data());
        } else {
          t += PyodbcReplay::shown(c_type, buf, got);
        }
      }
    }
    step("close", SQLFreeStmt(h, SQL_CLOSE));
    return t + "\n";
  };
  for (bool postgres : {false, true}) {
    if (postgres) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    const std::string direct = postgres ? World::pg_direct() : World::direct();
    // Each run on a connection of its own; the table made on the target
    // straight.
    const auto runs = [&](const std::string& connect) {
      std::string t;
      for (size_t i = 0; i < std::size(kRuns); ++i) {
        const Run run = kRuns[i];
        if (run == kRetyped || i == 0) {
          Conn d(direct);
          EXPECT_TRUE(d.ok()) << d.error();
          PyodbcReplay::fill(d, run == kRetyped);
          if (run == kRetyped) t += "retyped\n";
        }
        Conn c(connect);
        EXPECT_TRUE(c.ok()) << c.error();
        if (!c.ok()) break;
        Stmt s(c);
        t += query(s.h, run);
      }
      return t;
    };
    const std::string want = runs(direct);
    TurnRelay relay(World::get()->fixture().port());
    relay.serve_links(static_cast<int>(std::size(kRuns)));
    const std::string port = "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
    EXPECT_EQ(runs(postgres ? World::pg_bridge() + port : World::bridge(port)), want);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
    const std::vector<long> waits = relay.link_turns(std::size(kRuns), 10000);
    ASSERT_EQ(waits.size(), std::size(kRuns));
    std::string seen;
    for (long n : waits) seen += " " + std::to_string(n);
    std::fprintf(stderr, "waits of each connection, %s:%s\n", postgres ? "PostgreSQL" : "SQLite", seen.c_str());
    // A connection whose text was read so on the one before: the connect,
    // the execution with the descriptions, the signs and the target's name,
    // the first block (10 rows), the next (the other 12 and the end), the
    // disconnect (the close waits for nothing). Where the text was read
    // otherwise before (or never) it
    // waits as the first: for the descriptions, the first row and each of
    // its values at the target, and the blocks. SQLite's cursor can go back:
    // no text is kept there.
    const size_t learnt[] = {1, 4, 6, 8};
    for (size_t i : learnt) {
      if (postgres) {
        EXPECT_EQ(waits[i], 5) << "connection " << i;
      } else {
        EXPECT_GT(waits[i], 5) << "connection " << i;
      }
    }
    // A first row read in other C types costs no wait more than a first
    // read; the table made again, the sign of its new integer column.
    if (postgres) {
      EXPECT_LE(waits[2], waits[0]);
      EXPECT_LE(waits[5], waits[0] + 1);
    }
  }
}

// A prepared statement whose first rows come with its execution (its last
// result set was read with SQLGetData), on a cursor that cannot go back
// (psqlODBC's) and on one that can (SQLite's), with a call between the
// execution and the first fetch that sees the statement: a column bound, a
// scroll to the first row and one relative to the cursor, a column attribute
// asked of the target, the cursor closed, a value read in another C type on
// the first row, a row array size, an SQLExtendedFetch, SQLMoreResults, a
// row count, the row number.
// Each call's result, records and values, and every row read after it, are
// what direct access gives; so is the next execution, read plainly.
TEST_F(WaitsE2e, CallsBetweenAnExecutionThatBroughtItsFirstRowsAndItsFirstFetchAnswerAsDirectly) {
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  enum Between {
    kNone, kBind, kScroll, kRelative, kAttribute, kClose, kOtherType, kArraySize, kExtendedFetch, kMore, kRowCount,
    kRowNumber
  };
  for (bool postgres : {true, false}) {
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    std::vector<long> turns;
    compare(postgres, [&](Conn& c, TurnRelay* relay) {
      c.exec("DROP TABLE first_rows");
      EXPECT_EQ(c.exec("CREATE TABLE first_rows (id INTEGER, name VARCHAR(12))"), SQL_SUCCESS);
      std::string values;
      for (int i = 1; i <= 30; ++i)
        values += (i > 1 ? "," : "") + std::string("(") + std::to_string(i) + ",'r" + std::to_string(i) + "')";
      EXPECT_EQ(c.exec("INSERT INTO first_rows VALUES " + values), SQL_SUCCESS);
      std::string t;
      Stmt s(c);
      auto step = [&](const char* name, SQLRETURN rc) { t += std::string(" ") + name + " " + std::to_string(rc) + messages(s.h); };
      step("prepare", SQLPrepare(s.h, (SQLCHAR*)"SELECT id, name FROM first_rows WHERE id <= ? ORDER BY id", SQL_NTS));
      SQLINTEGER key = 0;
      SQLLEN key_ind = 0;
      SQLBindParameter(s.h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
      // Reads the rest of the result set with SQLGetData, every row.
      auto read_rows = [&](int most) {
        for (int r = 0; r < most; ++r) {
          const SQLRETURN f = SQLFetch(s.h);
          step("fetch", f);
          if (!SQL_SUCCEEDED(f)) return;
          SQLINTEGER id = -1;
          SQLCHAR name[16] = "untouched";
          SQLLEN id_ind = kSentinel, name_ind = kSentinel;
          step("id", SQLGetData(s.h, 1, SQL_C_LONG, &id, 0, &id_ind));
          step("name", SQLGetData(s.h, 2, SQL_C_CHAR, name, sizeof name, &name_ind));
          t += " " + std::to_string(id) + "/" + std::to_string(id_ind) + ":" + reinterpret_cast<char*>(name) + "/" +
               std::to_string(name_ind);
        }
      };
      SQLCHAR bound[16] = "unbound";
      SQLLEN bound_ind = kSentinel;
      for (Between between : {kNone, kNone, kBind, kNone, kScroll, kAttribute, kClose, kOtherType, kNone, kArraySize,
                              kNone, kExtendedFetch, kNone, kMore, kRowCount, kNone, kRelative, kNone, kRowNumber,
                              kNone}) {
        // Rowsets of three end with the result set after a row array size.
        key = between == kNone ? 3 : between == kArraySize ? 15 : 14;
        const long before = relay ? relay->turns() : 0;
        step("\nclose", SQLFreeStmt(s.h, SQL_CLOSE));
        step("execute", SQLExecute(s.h));
        switch (between) {
          case kNone:
          case kClose: break;
          case kBind: step("bind", SQLBindCol(s.h, 2, SQL_C_CHAR, bound, sizeof bound, &bound_ind)); break;
          case kScroll: step("scroll first", SQLFetchScroll(s.h, SQL_FETCH_FIRST, 0)); break;
          case kRelative: step("scroll relative", SQLFetchScroll(s.h, SQL_FETCH_RELATIVE, 2)); break;
          case kRowNumber: {
            SQLULEN number = 99;
            step("row number", SQLGetStmtAttr(s.h, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr));
            t += " " + std::to_string(number);
            break;
          }
          case kAttribute: {
            SQLLEN size = -1;
            step("display size", SQLColAttribute(s.h, 2, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &size));
            t += " " + std::to_string(size);
            break;
          }
          case kOtherType: {
            step("fetch", SQLFetch(s.h));
            SQLCHAR id[8] = {};
            SQLLEN id_ind = kSentinel;
            step("id as text", SQLGetData(s.h, 1, SQL_C_CHAR, id, sizeof id, &id_ind));
            t += std::string(" ") + reinterpret_cast<char*>(id) + "/" + std::to_string(id_ind);
            break;
          }
          case kArraySize:
            step("array size", SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0));
            break;
          case kExtendedFetch: {
            SQLULEN got = 0;
            SQLUSMALLINT status[4] = {};
            step("extended", SQLExtendedFetch(s.h, SQL_FETCH_NEXT, 0, &got, status));
            t += " " + std::to_string(got);
            break;
          }
          case kMore: step("more", SQLMoreResults(s.h)); break;
          case kRowCount: {
            SQLLEN rows = -2;
            step("row count", SQLRowCount(s.h, &rows));
            t += " " + std::to_string(rows);
            break;
          }
        }
        if (between == kClose) {
          step("close", SQLCloseCursor(s.h));
          step("execute", SQLExecute(s.h));
        }
        read_rows(between == kNone ? 5 : 16);
        if (between == kBind) {
          t += std::string(" bound ") + reinterpret_cast<char*>(bound) + "/" + std::to_string(bound_ind);
          step("unbind", SQLFreeStmt(s.h, SQL_UNBIND));
        }
        if (between == kArraySize)
          step("array size", SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0));
        if (relay && between == kNone) turns.push_back(relay->turns() - before);
      }
      return t;
    });
    // A plain query of three rows after the first two: one wait (the close,
    // the execution, its first rows and the end of the result set), but the
    // one after the first row was read in another C type, which learns the
    // types again from its first row.
    ASSERT_EQ(turns.size(), 9u);
    for (size_t i = 2; i < turns.size(); ++i) {
      if (i != 3) {
        EXPECT_EQ(turns[i], 1) << "query " << i;
      }
    }
    EXPECT_GT(turns[3], 1);
  }
}

// Positioned operations on a keyset cursor: the reads after each (row status,
// the bound columns of a refresh, rows fetched) leave with it. A failed
// update drops their replies and gives the target's error; the next
// operation goes on. A refresh of one row leaves the others' buffers alone.
TEST_F(WaitsE2e, APositionedOperationBringsItsStatusColumnsAndCountInItsOwnWait) {
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  std::vector<long> turns;
  compare(true, [&](Conn& c, TurnRelay* relay) {
    c.exec("DROP TABLE wait_setpos");
    EXPECT_EQ(c.exec("CREATE TABLE wait_setpos (id integer primary key, name varchar(8))"), SQL_SUCCESS);
    for (int k = 1; k <= 6; ++k)
      c.exec("INSERT INTO wait_setpos VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "')");
    std::string t;
    Stmt s(c);
    constexpr SQLULEN kRows = 3;
    SQLINTEGER id[kRows] = {};
    char name[kRows][32] = {};
    SQLLEN idi[kRows] = {}, namei[kRows] = {};
    SQLUSMALLINT status[kRows] = {};
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(s.h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
    SQLSetStmtAttr(s.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(s.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(s.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    t += "select " + s.run("SELECT id, name FROM wait_setpos ORDER BY id") + "\n";
    SQLBindCol(s.h, 1, SQL_C_SLONG, id, 0, idi);
    SQLBindCol(s.h, 2, SQL_C_CHAR, name, sizeof name[0], namei);
    SQLRETURN rc = SQLFetchScroll(s.h, SQL_FETCH_NEXT, 0);
    t += "fetch " + outcome(rc, SQL_HANDLE_STMT, s.h) + " fetched=" + std::to_string(fetched) + "\n";
    auto step = [&](const char* what, SQLUSMALLINT op, const char* value) {
      id[0] = 1;
      idi[0] = 0;
      std::strcpy(name[0], value);
      namei[0] = SQL_NTS;
      status[0] = 99;
      long before = relay ? relay->turns() : 0;
      const SQLRETURN done = SQLSetPos(s.h, 1, op, SQL_LOCK_NO_CHANGE);
      if (relay) turns.push_back(relay->turns() - before);
      t += std::string(what) + " " + outcome(done, SQL_HANDLE_STMT, s.h) + " row " + std::to_string(id[0]) + ":" +
           name[0];
      // After a failure the target's status of the row is not brought.
      if (SQL_SUCCEEDED(done)) t += " status " + std::to_string(status[0]);
      t += "\n";
    };
    // What the application wrote into another row stays through a refresh
    // of row 1, as the target driver leaves it.
    id[1] = 42;
    idi[1] = 0;
    std::strcpy(name[1], "edit");
    namei[1] = SQL_NTS;
    step("refresh", SQL_REFRESH, "mine");
    t += "row 2 after the refresh " + std::to_string(id[1]) + ":" + name[1] + " " + std::to_string(namei[1]) + "\n";
    step("update", SQL_UPDATE, "changed");
    // Longer than the column: the target refuses it.
    step("failed update", SQL_UPDATE, "far too long for it");
    step("refresh again", SQL_REFRESH, "mine");
    t += "rows " + Stmt(c).run("SELECT id FROM wait_setpos WHERE name = 'changed'") + "\n";
    return t;
  });
  // A refresh: one wait (one at a time: the operation, the status, the
  // columns and the count, four). An update: the row's values go first, then
  // the operation with its status and count (seven one at a time). A failed
  // one costs what it did: its reads were never asked.
  EXPECT_EQ(turns, (std::vector<long>{1, 5, 3, 1}));
}

}  // namespace
}  // namespace kyvek::e2e
