// Statements through the bridge against the same calls made straight on the
// server's SQLite data source: bound fetch with row arrays, parameter arrays,
// data at execution, every C type, prepared statements and metadata,
// transactions; then pyodbc and isql (ODBC 2 and 3) on one script each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "client_side.h"
#include "e2e_fixture.h"
#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

class StatementsE2e : public ::testing::Test {
 protected:
  // ASSERT_NE inside SetUp ends the test before its body whenever World::get() returns null, so no
  // workload ever runs without the shared world.
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }

  static std::string direct() { return World::direct(); }
  // The extra text is handed on to World::bridge; the tests below pass connection options such as
  // "MAPEXECDIRECT=1;" or "IGNORESTMTATTRS=1;" here, and it is empty by default.
  static std::string bridge(const std::string& extra = "") { return World::bridge(extra); }

  // Runs a transcript straight and through the bridge; both must agree.
  template <class F>
  void compare(F&& workload, const std::string& extra = "") {
    // Each workload must take a Conn and a string, as every lambda below does; the test passes
    // when the two transcripts agree.
    compare_direct_and_bridge(direct(), bridge(extra), workload, "direct");
  }
};

TEST_F(StatementsE2e, BoundFetchWithRowArraysColumnAndRowWiseWithOffsets) {
  compare([](Conn& c, const std::string& p) { return bound_fetch_transcript(c, p); });
}

TEST_F(StatementsE2e, ParameterArraysColumnWiseWithNullsAndNonAsciiText) {
  compare([](Conn& c, const std::string& p) { return param_array_transcript(c, p, false); });
}

TEST_F(StatementsE2e, RowWiseParameterArraysThroughTheBridgeStoreWhatColumnWiseStoresDirectly) {
  // The target driver cannot take row-wise parameter arrays itself; through
  // the bridge they are gathered into column-wise arrays on the client.
  std::string direct_text, bridge_text;
  {
    Conn c(direct());
    ASSERT_TRUE(c.ok()) << c.error();
    // The last argument is false on the direct side and true on the bridge side, so the same
    // prefix "rw" produces row-wise arrays only through the bridge; the direct side gives the
    // column-wise reference.
    direct_text = param_array_transcript(c, "rw", false);
  }
  {
    Conn c(bridge());
    ASSERT_TRUE(c.ok()) << c.error();
    bridge_text = param_array_transcript(c, "rw", true);
  }
  // Plain text equality: every return code, SQLSTATE and row the transcript records must match.
  EXPECT_EQ(direct_text, bridge_text);
}

TEST_F(StatementsE2e, DataAtExecutionNarrowWideAndBinary) {
  compare([](Conn& c, const std::string& p) { return data_at_exec_transcript(c, p, 1); });
}

TEST_F(StatementsE2e, EveryCTypeAsParameterBoundColumnAndGetData) {
  compare([](Conn& c, const std::string& p) { return c_types_transcript(c, p); });
}

TEST_F(StatementsE2e, PreparedSelectRunThreeTimesWithMetadataAndRowCount) {
  compare([](Conn& c, const std::string& p) { return prepared_transcript(c, p); });
}

TEST_F(StatementsE2e, TransactionsRollbackAndCommit) {
  compare([](Conn& c, const std::string& p) { return transaction_transcript(c, p); });
}

TEST_F(StatementsE2e, ErrorsAndChecks) {
  compare([](Conn& c, const std::string& p) { return errors_transcript(c, p); });
}

TEST_F(StatementsE2e, Odbc2ApplicationWithExecDirectMappedToPrepareAndExecute) {
  // An ODBC 2 environment with MAPEXECDIRECT: SQLExecDirect goes as close,
  // prepare, parameters and execute; the results are those of the target.
  for (const char* extra : {"MAPEXECDIRECT=1;", ""}) {
    // The loop runs twice, once with MAPEXECDIRECT and once with no option, and each bridge run
    // must match a fresh direct run.
    std::string a, b;
    {
      Conn c(direct(), SQL_OV_ODBC2);
      ASSERT_TRUE(c.ok()) << c.error();
      a = data_at_exec_transcript(c, "o2", 1) + prepared_transcript(c, "o2") + extended_fetch_transcript(c, "o2");
    }
    {
      Conn c(bridge(extra), SQL_OV_ODBC2);
      ASSERT_TRUE(c.ok()) << c.error();
      b = data_at_exec_transcript(c, "o2", 1) + prepared_transcript(c, "o2") + extended_fetch_transcript(c, "o2");
    }
    EXPECT_EQ(a, b) << extra;
    // Only the direct transcript is printed, and only when the variable is set; the test does not
    // depend on it.
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", a.c_str());
  }
}

TEST_F(StatementsE2e, IgnoredStatementAttributesStayOnTheClient) {
  // Both reads start at 99, so a read that writes nothing still shows up in the pair. The
  // statement is freed before returning, and each call therefore uses a statement of its own.
  auto max_rows = [](Conn& c) {
    SQLHSTMT st = c.stmt();
    SQLULEN before = 99, after = 99;
    SQLGetStmtAttr(st, SQL_ATTR_MAX_ROWS, &before, 0, nullptr);
    EXPECT_EQ(SQLSetStmtAttr(st, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    SQLGetStmtAttr(st, SQL_ATTR_MAX_ROWS, &after, 0, nullptr);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return std::make_pair(before, after);
  };
  Conn d(direct());
  ASSERT_TRUE(d.ok()) << d.error();
  const auto target = max_rows(d);
  ASSERT_NE(target.first, target.second);
  Conn sent(bridge());
  ASSERT_TRUE(sent.ok()) << sent.error();
  // Without options the bridge must read back exactly the target's pair, for example 0 then 5 if
  // the target starts at 0.
  EXPECT_EQ(max_rows(sent), target);
  // Listed in IGNORESTMTATTRS: accepted and never sent.
  Conn ignored(bridge("IGNORESTMTATTRS=1;"));
  ASSERT_TRUE(ignored.ok()) << ignored.error();
  // The set still returns SQL_SUCCESS, but the read-back keeps the target's first value. With a
  // target that starts at 0, the expected pair is (0, 0).
  EXPECT_EQ(max_rows(ignored), std::make_pair(target.first, target.first));
}

// Bridge only, with no direct run: these are answers the driver gives by itself, so there is no
// target transcript to compare.
TEST_F(StatementsE2e, ChecksTheDriverMakesItself) {
  Conn c(bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  SQLHSTMT st = c.stmt();
  SQLINTEGER v = 0;
  SQLLEN vi = 0;
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    const char* state;
  };
  // An open result with one fetched row is needed so that the SQLGetData cases reach their column
  // and buffer checks rather than failing for lack of a cursor.
  ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)"SELECT 1, 'two'", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st), SQL_SUCCESS);
  // Each case must fail with SQL_ERROR, which outcome formats as "rc=-1 " followed by the
  // SQLSTATE; the name k.what labels a failure.
  const Case cases[] = {
      // Column 0 bound as a type no bookmark has is the target's to refuse
      // (SQLite: "invalid column").
      {"bookmark column as long", [&] { return SQLBindCol(st, 0, SQL_C_SLONG, &v, 0, &vi); }, "07009"},
      {"ARD type beyond the bound records", [&] { return SQLGetData(st, 50, SQL_ARD_TYPE, &v, 0, &vi); }, "07009"},
      {"negative buffer length", [&] { return SQLGetData(st, 1, SQL_C_CHAR, &v, -1, &vi); }, "HY090"},
      {"automatic descriptor", [&] { return SQLSetStmtAttr(st, SQL_ATTR_IMP_PARAM_DESC, nullptr, 0); }, "HY017"},
  };
  for (const Case& k : cases) {
    SQLRETURN rc = k.call();
    EXPECT_EQ(outcome(rc, SQL_HANDLE_STMT, st), std::string("rc=-1 ") + k.state) << k.what;
  }
  // The implicit descriptors (answered from the driver's own records).
  SQLHDESC ard = nullptr, apd = nullptr;
  // Reading the implicit descriptor handles must succeed, and the row and parameter descriptors
  // must be distinct handles.
  EXPECT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  EXPECT_NE(ard, nullptr);
  EXPECT_NE(ard, apd);
  // Attributes the driver mirrors read back as set.
  SQLULEN size = 0;
  EXPECT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), SQL_SUCCESS);
  EXPECT_EQ(SQLGetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 7u);
  // Seven entries, matching the row array size of 7 set above.
  SQLUSMALLINT status[7];
  SQLPOINTER back = nullptr;
  // The return code is not checked; only the pointer read back is compared, by address, with the
  // array.
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  EXPECT_EQ(SQLGetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, &back, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(back, static_cast<SQLPOINTER>(status));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// The script runs three times: direct with plain executemany, then through the bridge with
// fast_executemany and without it. All outputs must be byte-equal.
TEST_F(StatementsE2e, PyodbcExecutemanyLongValuesAndTransactions) {
  const std::string script = R"PY(
import sys, pyodbc
dsn = sys.argv[1]
c = pyodbc.connect(dsn, autocommit=True)
cur = c.cursor()
cur.execute("DROP TABLE IF EXISTS py_t")
cur.execute("CREATE TABLE py_t (i INTEGER, s TEXT, b BLOB, d DOUBLE)")
cur.fast_executemany = sys.argv[2] == "fast"
# Bytes of one length: the target driver stores every row of a binary
# parameter array with the first row's length.
rows = [(k, ("Grüße %d " % k) * (k % 4 + 1), bytes([k % 256, 7, k // 256]), k / 7.0) for k in range(1000)]
rows[5] = (5, None, None, None)
c.autocommit = False
cur.executemany("INSERT INTO py_t VALUES (?,?,?,?)", rows)
c.commit()
c.autocommit = True
cur.fast_executemany = False
long_s = "äöü-lang " * 300
long_b = bytes(range(256)) * 12
cur.execute("INSERT INTO py_t VALUES (?,?,?,?)", 2000, long_s, long_b, 1.0)
for r in cur.execute("SELECT i, s, b, d FROM py_t WHERE i % 97 = 0 OR i = 5 OR i = 2000 ORDER BY i").fetchall():
    print(r[0], r[1], None if r[2] is None else r[2].hex(), r[3])
for limit in (990, 995):
    print("limit", limit, cur.execute("SELECT COUNT(*), MIN(i) FROM py_t WHERE i > ? AND i < 1000", limit).fetchall())
print(len(cur.execute("SELECT * FROM py_t").fetchall()))
c.autocommit = False
cur.execute("INSERT INTO py_t VALUES (?,?,?,?)", 3000, "rolled back", None, None)
c.rollback()
print("after rollback", cur.execute("SELECT COUNT(*) FROM py_t WHERE i = 3000").fetchone()[0])
cur.execute("INSERT INTO py_t VALUES (?,?,?,?)", 3001, "committed", None, None)
c.commit()
print("after commit", cur.execute("SELECT s FROM py_t WHERE i = 3001").fetchone()[0])
c.close()
)PY";
  // The target driver cannot take pyodbc's row-wise parameter arrays
  // (fast_executemany); through the bridge they arrive column-wise.
  std::string a = World::run("/usr/bin/python3", {"-c", script, direct(), "slow"}, "", "py_direct");
  std::string b = World::run("/usr/bin/python3", {"-c", script, bridge(), "fast"}, "", "py_bridge");
  std::string c = World::run("/usr/bin/python3", {"-c", script, bridge(), "slow"}, "", "py_bridge_slow");
  // The direct output must reach the last print, so the equality checks below cannot pass on two
  // equally failed runs.
  EXPECT_NE(a.find("after commit committed"), std::string::npos) << a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
}

TEST_F(StatementsE2e, IsqlOdbc2AndOdbc3OnTheSameScript) {
  // The final misspelled statement makes isql report an error, so error output is compared as well
  // as rows.
  const std::string script =
      "CREATE TABLE isql_t (i INTEGER, v VARCHAR(20), d DOUBLE, ts TIMESTAMP)\n"
      "INSERT INTO isql_t VALUES (1, 'eins', 1.5, '2026-01-02 03:04:05')\n"
      "INSERT INTO isql_t VALUES (2, NULL, -0.25, NULL)\n"
      "INSERT INTO isql_t VALUES (3, 'drei äöü', 1e10, '1999-12-31 23:59:59')\n"
      "SELECT * FROM isql_t ORDER BY i\n"
      "SELECT COUNT(*) FROM isql_t\n"
      "SELEKT wrong\n";
  // The loop runs first without and then with isql's -3 option; -b is passed on both the direct
  // DSN and the client DSN.
  for (bool v3 : {false, true}) {
    std::vector<std::string> args_d = {Fixture::kServerDsn, "-b"}, args_b = {Fixture::kClientDsn, "-b"};
    if (v3) args_d.push_back("-3"), args_b.push_back("-3");
    // The table is dropped before each run, so every script's CREATE TABLE starts from no isql_t.
    Conn(direct()).exec("DROP TABLE isql_t");
    std::string a = World::run("/usr/bin/isql", args_d, script, v3 ? "isql3_direct" : "isql2_direct");
    Conn(direct()).exec("DROP TABLE isql_t");
    std::string b = World::run("/usr/bin/isql", args_b, script, v3 ? "isql3_bridge" : "isql2_bridge");
    // "drei" must appear in the direct output, proving the rows actually came back before the two
    // runs are compared.
    EXPECT_NE(a.find("drei"), std::string::npos) << a;
    EXPECT_EQ(a, b) << (v3 ? "isql -3" : "isql");
  }
}

}  // namespace
}  // namespace kyvek::e2e
