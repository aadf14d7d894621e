// Statements through the bridge against the same calls made straight on a
// private PostgreSQL through psqlODBC, for what the SQLite driver cannot do:
// row-wise parameter arrays, output parameters (also after data at
// execution), numerics both ways and a re-bind that changes only the scale,
// data at execution in several pieces, keyset cursors with SQLSetPos and
// SQLBulkOperations, and wide columns.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_side.h"
#include "e2e_fixture.h"
#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

namespace fs = std::filesystem;

// Fixture for every test below: SetUp stops the test unless the shared World has a Postgres pair
// and switches the comparison dialect to Postgres, and TearDown puts the SQLite dialect back so
// later tests that rely on it are not left with the Postgres one.
class PgStatementsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(World::get(), nullptr);
    ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    set_dialect(postgres_dialect());
  }
  void TearDown() override { set_dialect(sqlite_dialect()); }

  // Runs the workload through the Postgres direct connection and the Postgres bridge connection,
  // with the prefix "pg"; the second argument each workload receives is that prefix, which it uses
  // to name its tables.
  template <class F>
  void compare(F&& workload) {
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), workload, "pg");
  }
};

// Output and input/output parameters, one set and after data at execution.
std::string output_params_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  // For a = 41 the call yields b = 42, s = 'eins 41' and n = 41 / 8.0 = 5.125, which fits exactly
  // in the numeric bound below with precision 10 and scale 3.
  c.exec(
      "CREATE OR REPLACE FUNCTION kv_addone(a integer, OUT b integer, OUT s text, OUT n numeric) AS "
      "$$ SELECT a + 1, 'eins ' || a, a / 8.0 $$ LANGUAGE sql");
  c.exec("CREATE OR REPLACE FUNCTION kv_len(t text, OUT n integer) AS $$ SELECT length(t) $$ LANGUAGE sql");
  {
    Stmt st(c);
    // b starts at -1 so an output the call never wrote shows up as -1 in the transcript.
    SQLINTEGER a = 41, b = -1;
    char s[32] = {};
    SQL_NUMERIC_STRUCT n{};
    // The output indicators start at 0; after the call they hold the lengths the driver wrote, or
    // SQL_NULL_DATA.
    SQLLEN ai = 0, bi = 0, si = 0, ni = 0;
    SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &ai);
    SQLBindParameter(st.h, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &bi);
    // Column size 30 fits in the 32-byte buffer with room for the terminating zero.
    SQLBindParameter(st.h, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, s, sizeof s, &si);
    SQLBindParameter(st.h, 4, SQL_PARAM_OUTPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 3, &n, sizeof n, &ni);
    // The numeric is printed as hex of the whole structure, so its precision, scale, sign and
    // digit bytes all take part in the comparison, not just a rendered value.
    o << "call " << st.run("{call kv_addone(?, ?, ?, ?)}") << " b=" << b << "/" << bi << " s=" << s << "/" << si
      << " n=" << hex(&n, sizeof n) << "/" << ni << "\n";
  }
  {
    // The output arrives after the input went at execution, in pieces.
    Stmt st(c);
    SQLINTEGER n = -1;
    // SQL_DATA_AT_EXEC in the indicator makes the driver ask for parameter 1 during execution
    // instead of reading a buffer.
    SQLLEN ti = SQL_DATA_AT_EXEC, ni = 0;
    // With data at execution the buffer pointer is never read as data; it is only handed back as
    // the token from SQLParamData, so the value 1 identifies the parameter.
    SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                     &ti);
    SQLBindParameter(st.h, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &ni);
    // With a data-at-execution parameter outstanding, this execute is expected to stop with
    // SQL_NEED_DATA instead of running the call.
    SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"{call kv_len(?, ?)}", SQL_NTS);
    o << "dae exec " << outcome(rc, SQL_HANDLE_STMT, st.h);
    SQLPOINTER token = nullptr;
    // Each SQL_NEED_DATA round sends the three pieces with SQLPutData; the call that finally runs
    // the statement is the SQLParamData that does not return SQL_NEED_DATA, and its code ends the
    // loop.
    while ((rc = SQLParamData(st.h, &token)) == SQL_NEED_DATA) {
      const char* pieces[] = {"abc", "defgh", "äöü"};
      for (const char* p : pieces)
        o << " put " << outcome(SQLPutData(st.h, const_cast<char*>(p), SQL_NTS), SQL_HANDLE_STMT, st.h);
    }
    // The output n only holds kv_len's result after the final SQLParamData, so it is read here and
    // not after SQLExecDirect.
    o << " paramdata " << outcome(rc, SQL_HANDLE_STMT, st.h) << " n=" << n << "/" << ni << "\n";
  }
  return o.str();
}

// Procedure parameters by name: the parameter descriptor's records carry
// the procedure's parameter names (SQL_DESC_NAME), the markers come in
// another order than the procedure's parameters, and each value lands in
// the buffer bound to its own marker; without the names the same call is
// positional.
std::string named_params_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  // For a = 41 this yields b = 42, s = 'eins 41' and d = 82; for a = 7 it yields 8, 'eins 7' and
  // 14.
  c.exec(
      "CREATE OR REPLACE FUNCTION kv_named(a integer, OUT b integer, OUT s text, OUT d integer) AS "
      "$$ SELECT a + 1, 'eins ' || a, a * 2 $$ LANGUAGE sql");
  // Both parameters are INOUT: x = 5 comes back as 6 and y = 'hallo' as 'hallo!'.
  c.exec(
      "CREATE OR REPLACE PROCEDURE kv_named_proc(INOUT x integer, INOUT y text) AS "
      "$$ BEGIN x := x + 1; y := y || '!'; END $$ LANGUAGE plpgsql");
  // Names record i of the statement's implementation parameter descriptor and then reads
  // SQL_DESC_UNNAMED back; unnamed starts at -1 so a failed read stays visible in the transcript.
  auto name = [&](SQLHSTMT h, SQLSMALLINT i, const char* text) {
    SQLHDESC ipd = nullptr;
    SQLGetStmtAttr(h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
    SQLSMALLINT unnamed = -1;
    o << "name " << i << "=" << text << " "
      << outcome(SQLSetDescField(ipd, i, SQL_DESC_NAME, (SQLPOINTER)text, SQL_NTS), SQL_HANDLE_DESC, ipd) << " "
      << outcome(SQLGetDescField(ipd, i, SQL_DESC_UNNAMED, &unnamed, SQL_IS_SMALLINT, nullptr), SQL_HANDLE_DESC, ipd)
      << " " << unnamed << "\n";
  };
  // A function's output parameters, the markers in the order a, d, s, b;
  // prepared once and run twice.
  for (bool named : {true, false}) {
    // A fresh statement for each pass, so names set in the named pass cannot carry into the
    // positional one.
    Stmt st(c);
    o << "prepare "
      << outcome(SQLPrepare(st.h, (SQLCHAR*)"{call kv_named(?, ?, ?, ?)}", SQL_NTS), SQL_HANDLE_STMT, st.h) << "\n";
    SQLINTEGER a = 41, b = -1, d = -1;
    char s[32] = {};
    SQLLEN ai = 0, bi = 0, si = 0, di = 0;
    // Names go onto the descriptor after the prepare and before the binds: marker 2 is tied to d
    // and marker 4 to b, the reverse of their places in kv_named.
    if (named) {
      name(st.h, 1, "a");
      name(st.h, 2, "d");
      name(st.h, 3, "s");
      name(st.h, 4, "b");
    }
    // Bound from the last marker down to the first, so the order of the bind calls differs from
    // the marker order too.
    SQLBindParameter(st.h, 4, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, &bi);
    SQLBindParameter(st.h, 3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, s, sizeof s, &si);
    SQLBindParameter(st.h, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &d, 0, &di);
    SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &ai);
    // The same prepared statement runs twice, with a = 41 and then a = 7.
    for (SQLINTEGER in : {41, 7}) {
      a = in;
      // Outputs are reset before each run so a value left from the previous run cannot pass for a
      // new one.
      b = d = -1;
      std::memset(s, 0, sizeof s);
      o << "call a=" << a << " " << outcome(SQLExecute(st.h), SQL_HANDLE_STMT, st.h) << " b=" << b << "/" << bi
        << " s=" << s << "/" << si << " d=" << d << "/" << di << "\n";
      // Closes whatever cursor the call left open so the next SQLExecute on this statement can
      // run.
      SQLFreeStmt(st.h, SQL_CLOSE);
    }
  }
  // A procedure's input/output parameters, the markers in the order y, x.
  {
    Stmt st(c);
    SQLINTEGER x = 5;
    char y[16] = "hallo";
    // yi = SQL_NTS gives y's input length; after the call the driver overwrites it with the output
    // length, 6 for 'hallo!'.
    SQLLEN xi = 0, yi = SQL_NTS;
    SQLBindParameter(st.h, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, y, sizeof y, &yi);
    SQLBindParameter(st.h, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &x, 0, &xi);
    // Marker 1 is named y and marker 2 x, the reverse of the procedure's own order (x, y).
    name(st.h, 1, "y");
    name(st.h, 2, "x");
    o << "procedure " << st.run("CALL kv_named_proc(?, ?)") << " x=" << x << "/" << xi << " y=" << y << "/" << yi
      << "\n";
  }
  return o.str();
}

// Numerics both ways; a re-bind that changes only the decimal digits.
std::string numeric_transcript(Conn& c, const std::string& p) {
  const std::string t = p + "_num";
  std::ostringstream o;
  // The drop's outcome is not used, so a table that is not there yet does not stop the transcript.
  c.exec("DROP TABLE " + t);
  c.exec("CREATE TABLE " + t + " (k integer, x numeric(10,4))");
  Stmt ins(c);
  SQLPrepare(ins.h, (SQLCHAR*)("INSERT INTO " + t + " VALUES (?, ?)").c_str(), SQL_NTS);
  SQLINTEGER k = 0;
  SQLLEN ki = 0, xi = 0;
  SQL_NUMERIC_STRUCT x{};
  x.precision = 10;
  x.sign = 1;
  // val is little-endian: 0x39 + 0x30 * 256 = 12345; the value is val / 10^scale, so scale 2 gives
  // 123.45, scale 4 gives 1.2345 and scale 0 gives 12345.
  x.val[0] = 0x39;  // 12345
  x.val[1] = 0x30;
  SQLBindParameter(ins.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &ki);
  // Rows k = 1, 2, 3 get scales 2, 4 and 0; in the numeric(10,4) column they become 123.4500,
  // 1.2345 and 12345.0000.
  for (SQLSMALLINT scale : {2, 4, 0}) {
    // The structure's own scale is kept equal to the DecimalDigits passed to the bind.
    x.scale = static_cast<SQLSCHAR>(scale);
    // Only the decimal digits change between these bindings.
    SQLBindParameter(ins.h, 2, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, scale, &x, sizeof x, &xi);
    SQLHDESC apd = nullptr;
    SQLGetStmtAttr(ins.h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
    ++k;
    o << "scale " << scale << " " << outcome(SQLExecute(ins.h), SQL_HANDLE_STMT, ins.h) << "\n";
  }
  // sign 0 means negative; the scale-0 binding from the loop's last pass is still in place, so row
  // k = 4 holds -12345.
  x.sign = 0;
  ++k;
  o << "negative " << outcome(SQLExecute(ins.h), SQL_HANDLE_STMT, ins.h) << "\n";
  o << rows_as_text(c, "SELECT k, x FROM " + t + " ORDER BY k");
  // Read back as numeric structures, bound and through SQLGetData.
  Stmt sel(c);
  SQL_NUMERIC_STRUCT out{};
  SQLLEN oi = 0;
  // Column 1 is bound as a numeric structure and also read with SQLGetData below; the transcript
  // records the code SQLGetData returns on that bound column.
  SQLBindCol(sel.h, 1, SQL_C_NUMERIC, &out, sizeof out, &oi);
  o << sel.run("SELECT x FROM " + t + " ORDER BY k") << "\n";
  // Rows are read until SQLFetch stops succeeding.
  while (SQL_SUCCEEDED(SQLFetch(sel.h))) {
    SQL_NUMERIC_STRUCT g{};
    SQLLEN gi = 0;
    SQLRETURN rc = SQLGetData(sel.h, 1, SQL_C_NUMERIC, &g, sizeof g, &gi);
    o << " bound " << hex(&out, sizeof out) << "/" << oi << " get " << rc << " " << hex(&g, sizeof g) << "/" << gi
      << "\n";
  }
  return o.str();
}

// A keyset cursor: positioned update, delete and bulk insert.
std::string keyset_transcript(Conn& c, const std::string& p) {
  const std::string t = p + "_ks";
  std::ostringstream o;
  c.exec("DROP TABLE " + t);
  c.exec("CREATE TABLE " + t + " (id integer primary key, name varchar(20))");
  // Six rows, ids 1 to 6 named n1 to n6.
  for (int k = 1; k <= 6; ++k)
    c.exec("INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "')");
  {
    Stmt st(c);
    // A keyset-driven cursor with row-version concurrency, so the positioned calls below can work
    // on the fetched rowset.
    SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
    // Rowsets of three rows bound column-wise: each array holds one entry per row of the rowset.
    constexpr SQLULEN kRows = 3;
    SQLINTEGER id[kRows] = {};
    char name[kRows][21] = {};
    SQLLEN idi[kRows] = {}, namei[kRows] = {};
    SQLUSMALLINT status[kRows] = {};
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // The columns are bound after the execute and before the first fetch, which is when the
    // binding takes effect.
    o << "select " << st.run("SELECT id, name FROM " + t + " ORDER BY id") << "\n";
    SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, idi);
    SQLBindCol(st.h, 2, SQL_C_CHAR, name, 21, namei);
    // The first rowset is ids 1, 2 and 3, printed run together as "123", with name[1] holding n2.
    SQLRETURN rc = SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0);
    o << "fetch " << outcome(rc, SQL_HANDLE_STMT, st.h) << " " << fetched << " " << id[0] << id[1] << id[2] << " "
      << name[1] << "\n";
    std::strcpy(name[1], "changed");
    namei[1] = SQL_NTS;
    // A number's length SQL_NTS is no length: 512 goes whole.
    id[1] = 512;
    idi[1] = SQL_NTS;
    // SQLSetPos counts rows from 1, so row 2 is array index 1: id 2 becomes 512 and its name
    // 'changed'.
    o << "update " << outcome(SQLSetPos(st.h, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st.h) << " status "
      << status[1] << "\n";
    // Row 3 is array index 2, the row with id 3.
    o << "delete " << outcome(SQLSetPos(st.h, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st.h) << " status "
      << status[2] << "\n";
    // Bulk insert of three new rows through the bound buffers.
    for (SQLULEN r = 0; r < kRows; ++r) {
      id[r] = static_cast<SQLINTEGER>(100 + r);
      std::snprintf(name[r], 21, "bulk%d", static_cast<int>(r));
      idi[r] = 0;
      namei[r] = r == 1 ? SQL_NULL_DATA : SQL_NTS;
    }
    o << "bulk add " << outcome(SQLBulkOperations(st.h, SQL_ADD), SQL_HANDLE_STMT, st.h) << "\n";
    o << "refresh " << outcome(SQLSetPos(st.h, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_HANDLE_STMT, st.h) << "\n";
  }
  // The table as finally stored, so the outcome of the update, delete and bulk add is compared,
  // not just their return codes.
  o << rows_as_text(c, "SELECT id, name FROM " + t + " ORDER BY id");
  return o.str();
}

// The same with row-wise binding and a wide column: every row of a bulk add
// goes in its own slot, wide text terminated by a 16-bit zero.
std::string keyset_row_wise_transcript(Conn& c, const std::string& p) {
  const std::string t = p + "_ksr";
  std::ostringstream o;
  c.exec("DROP TABLE " + t);
  c.exec("CREATE TABLE " + t + " (id integer primary key, name varchar(20), w varchar(20))");
  for (int k = 1; k <= 4; ++k)
    c.exec("INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", 'n" + std::to_string(k) + "', 'w" +
           std::to_string(k) + "')");
  // Each value is followed by its indicator in one structure; with SQL_ATTR_ROW_BIND_TYPE set to
  // sizeof(Row), row r's fields lie r * sizeof(Row) bytes past rows[0]'s.
  struct Row {
    SQLINTEGER id;
    SQLLEN idi;
    char name[21];
    SQLLEN namei;
    SQLWCHAR w[21];
    SQLLEN wi;
  };
  {
    Stmt st(c);
    SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
    constexpr SQLULEN kRows = 3;
    Row rows[kRows];
    // Zeroes every field and padding byte before the driver writes into them.
    std::memset(rows, 0, sizeof rows);
    SQLUSMALLINT status[kRows] = {};
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    o << "select " << st.run("SELECT id, name, w FROM " + t + " ORDER BY id") << "\n";
    SQLBindCol(st.h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idi);
    SQLBindCol(st.h, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].namei);
    SQLBindCol(st.h, 3, SQL_C_WCHAR, rows[0].w, sizeof rows[0].w, &rows[0].wi);
    // The first rowset is ids 1 to 3, so rows[2] holds id 3 and n3.
    o << "fetch " << outcome(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_HANDLE_STMT, st.h) << " " << rows[2].id << " "
      << rows[2].name << "\n";
    // Row 1 starts with a NULL, the others are terminated texts of several lengths.
    const char* names[kRows] = {nullptr, "second row", "three"};
    const char* wides[kRows] = {"wide one", "zwei", "drei drei"};
    // The new rows get ids 200, 201 and 512; row 1 has a NULL name, rows 2 and 3 terminated names.
    for (SQLULEN r = 0; r < kRows; ++r) {
      rows[r].id = static_cast<SQLINTEGER>(200 + r);
      rows[r].idi = 0;
      if (r == 2) {
        rows[r].id = 512;  // its first byte zero, its length SQL_NTS: it goes whole
        rows[r].idi = SQL_NTS;
      }
      if (names[r]) std::snprintf(rows[r].name, sizeof rows[r].name, "%s", names[r]);
      rows[r].namei = names[r] ? SQL_NTS : SQL_NULL_DATA;
      size_t k = 0;
      // Each ASCII character is widened to one SQLWCHAR; the longest text, "drei drei", takes 9 of
      // the 21 slots, leaving room for the zero.
      for (; wides[r][k]; ++k) rows[r].w[k] = static_cast<SQLWCHAR>(wides[r][k]);
      rows[r].w[k] = 0;
      rows[r].wi = SQL_NTS;
    }
    o << "bulk add " << outcome(SQLBulkOperations(st.h, SQL_ADD), SQL_HANDLE_STMT, st.h) << "\n";
  }
  // The stored table shows where each row of the bulk add landed.
  o << rows_as_text(c, "SELECT id, name, w FROM " + t + " ORDER BY id");
  return o.str();
}

// Bookmarks: fetch a rowset with its bookmarks, then fetch again by one of them.
std::string bookmark_transcript(Conn& c, const std::string& p) {
  const std::string t = p + "_bm";
  std::ostringstream o;
  c.exec("DROP TABLE " + t);
  c.exec("CREATE TABLE " + t + " (id integer primary key, name varchar(20))");
  for (int k = 1; k <= 8; ++k)
    c.exec("INSERT INTO " + t + " VALUES (" + std::to_string(k) + ", 'b" + std::to_string(k) + "')");
  Stmt st(c);
  // A static cursor with variable-length bookmarks over eight rows, fetched four at a time.
  SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
  constexpr SQLULEN kRows = 4;
  // Column-wise binding of the bookmark column: BufferLength 16 is also the stride, so each row's
  // bookmark gets its own 16-byte slot.
  unsigned char marks[kRows][16] = {};
  SQLLEN marki[kRows] = {};
  SQLINTEGER id[kRows] = {};
  SQLLEN idi[kRows] = {};
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
  o << "select " << st.run("SELECT id FROM " + t + " ORDER BY id") << "\n";
  // Column 0 is the bookmark column.
  SQLBindCol(st.h, 0, SQL_C_VARBOOKMARK, marks, 16, marki);
  SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, idi);
  // The first rowset is ids 1 to 4; marki[2] is the length of the third row's bookmark.
  o << "fetch " << outcome(SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0), SQL_HANDLE_STMT, st.h) << " " << id[0] << id[1]
    << id[2] << id[3] << " mark length " << marki[2] << "\n";
  unsigned char chosen[16];
  // The third row's bookmark is copied out because the next fetch rewrites marks.
  std::memcpy(chosen, marks[2], sizeof chosen);
  o << "attr " << outcome(SQLSetStmtAttr(st.h, SQL_ATTR_FETCH_BOOKMARK_PTR, chosen, 0), SQL_HANDLE_STMT, st.h) << "\n";
  // ids are cleared so what is printed next can only come from the bookmark fetch.
  std::memset(id, 0, sizeof id);
  // With offset 0 the rowset starts at the bookmarked row, id 3, so id[0] and id[1] read 3 and 4.
  o << "by bookmark " << outcome(SQLFetchScroll(st.h, SQL_FETCH_BOOKMARK, 0), SQL_HANDLE_STMT, st.h) << " " << id[0]
    << id[1] << "\n";
  return o.str();
}

// Intervals both ways: a parameter, a bound column and SQLGetData.
std::string interval_transcript(Conn& c, const std::string& p) {
  const std::string t = p + "_iv";
  std::ostringstream o;
  c.exec("DROP TABLE " + t);
  c.exec("CREATE TABLE " + t + " (k integer, ds interval, ym interval)");
  Stmt ins(c);
  SQLPrepare(ins.h, (SQLCHAR*)("INSERT INTO " + t + " VALUES (?, ?, ?)").c_str(), SQL_NTS);
  SQLINTEGER k = 0;
  SQLLEN ki = 0, dsi = 0, ymi = 0;
  SQL_INTERVAL_STRUCT ds{}, ym{};
  ds.interval_type = SQL_IS_DAY_TO_SECOND;
  ym.interval_type = SQL_IS_YEAR_TO_MONTH;
  SQLBindParameter(ins.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &k, 0, &ki);
  // Column size 8 is the interval's leading precision; no fractional seconds are sent.
  SQLBindParameter(ins.h, 2, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, 8, 0, &ds,
                   sizeof ds, &dsi);
  SQLBindParameter(ins.h, 3, SQL_PARAM_INPUT, SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR_TO_MONTH, 8, 0, &ym,
                   sizeof ym, &ymi);
  // Row k = 1 gets 0 days 04:05:06 and 0 years 7 months; k = 2 gets minus 3 days 04:05:06 and 1
  // year 7 months; k = 3 gets 6 days 04:05:06 and a NULL year-month.
  for (int r = 0; r < 3; ++r) {
    k = r + 1;
    ds.interval_sign = r == 1 ? SQL_TRUE : SQL_FALSE;
    ds.intval.day_second = {static_cast<SQLUINTEGER>(r * 3), 4, 5, 6, 0};
    ym.interval_sign = SQL_FALSE;
    ym.intval.year_month = {static_cast<SQLUINTEGER>(r), 7};
    // Set on every pass, so only the third row sends NULL and the later rows do not inherit it.
    ymi = r == 2 ? SQL_NULL_DATA : 0;
    o << "insert " << outcome(SQLExecute(ins.h), SQL_HANDLE_STMT, ins.h) << "\n";
  }
  o << rows_as_text(c, "SELECT k, ds, ym FROM " + t + " ORDER BY k");
  Stmt sel(c);
  SQL_INTERVAL_STRUCT out{};
  SQLLEN oi = 0;
  // Column 1 is bound as day-to-second while column 2 is read with SQLGetData as year-to-month, so
  // both paths are compared; for row 3 gi should read SQL_NULL_DATA.
  SQLBindCol(sel.h, 1, SQL_C_INTERVAL_DAY_TO_SECOND, &out, sizeof out, &oi);
  o << sel.run("SELECT ds, ym FROM " + t + " ORDER BY k") << "\n";
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(sel.h))) {
    SQL_INTERVAL_STRUCT g{};
    SQLLEN gi = 0;
    SQLRETURN grc = SQLGetData(sel.h, 2, SQL_C_INTERVAL_YEAR_TO_MONTH, &g, sizeof g, &gi);
    o << " bound " << out.interval_type << " " << out.interval_sign << " " << out.intval.day_second.day << "d"
      << out.intval.day_second.hour << ":" << out.intval.day_second.minute << ":" << out.intval.day_second.second << "/"
      << oi << " get " << outcome(grc, SQL_HANDLE_STMT, sel.h) << " " << g.intval.year_month.year << "y"
      << g.intval.year_month.month << "/" << gi << "\n";
  }
  // The code of the fetch that ended the loop.
  o << "end " << rc << "\n";
  return o.str();
}

TEST_F(PgStatementsE2e, RowWiseParameterArrays) {
  // The same helper with true for row-wise and false, on the next test, for column-wise parameter
  // arrays.
  compare([](Conn& c, const std::string& p) { return param_array_transcript(c, p, true); });
}

TEST_F(PgStatementsE2e, ColumnWiseParameterArrays) {
  compare([](Conn& c, const std::string& p) { return param_array_transcript(c, p, false); });
}

TEST_F(PgStatementsE2e, BoundFetchOfWideAndTypedColumns) {
  compare([](Conn& c, const std::string& p) { return bound_fetch_transcript(c, p); });
}

TEST_F(PgStatementsE2e, DataAtExecutionInThreePieces) {
  // The last argument is the number of pieces the value is sent in.
  compare([](Conn& c, const std::string& p) { return data_at_exec_transcript(c, p, 3); });
}

TEST_F(PgStatementsE2e, EveryCType) {
  compare([](Conn& c, const std::string& p) { return c_types_transcript(c, p); });
}

// The transcript function is passed as the workload as it stands.
TEST_F(PgStatementsE2e, OutputParametersAlsoAfterDataAtExecution) { compare(output_params_transcript); }

// Besides the comparison, the bridge's own transcript must hold exact values: the text ending in
// "prepare" can only be the named pass followed by the positional pass's prepare, and there b = 42
// (length 4), s = 'eins 41' (7), d = 82 for a = 41, and 8, 'eins 7' (6), 14 for a = 7.
TEST_F(PgStatementsE2e, ProcedureParametersByName) {
  compare(named_params_transcript);
  Conn c(World::pg_bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  const std::string t = named_params_transcript(c, "pg");
  EXPECT_NE(t.find("call a=41 rc=0 b=42/4 s=eins 41/7 d=82/4\ncall a=7 rc=0 b=8/4 s=eins 7/6 d=14/4\nprepare"),
            std::string::npos)
      << t;
  // The procedure's INOUT values as changed by the call: x 6, y 'hallo!' of length 6.
  EXPECT_NE(t.find("procedure rc=0 x=6/4 y=hallo!/6"), std::string::npos) << t;
}

TEST_F(PgStatementsE2e, NumericsBothWaysAndARebindOfTheScaleAlone) { compare(numeric_transcript); }

TEST_F(PgStatementsE2e, KeysetCursorPositionedUpdateDeleteAndBulkAdd) { compare(keyset_transcript); }

TEST_F(PgStatementsE2e, IntervalsAsParametersBoundColumnsAndGetData) { compare(interval_transcript); }

TEST_F(PgStatementsE2e, FetchByBookmark) { compare(bookmark_transcript); }

TEST_F(PgStatementsE2e, KeysetCursorRowWiseBulkAddWithWideText) { compare(keyset_row_wise_transcript); }

TEST_F(PgStatementsE2e, PreparedStatementsAndTransactions) {
  // Both transcripts are joined into one string and compared as a whole.
  compare([](Conn& c, const std::string& p) { return prepared_transcript(c, p) + transaction_transcript(c, p); });
}

TEST_F(PgStatementsE2e, RowWiseOutputParametersLandInTheirOwnRows) {
  // Through the bridge only: the target's own row-wise output arrays are not
  // to be trusted, the bridge binds them column-wise on the server.
  Conn c(World::pg_bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  c.exec("CREATE OR REPLACE FUNCTION kv_twice(a integer, OUT b integer) AS $$ SELECT a * 2 $$ LANGUAGE sql");
  // Guard bytes follow a's and b's fields; any guard byte changed by the call shows a write
  // outside its own field.
  struct Row {
    SQLINTEGER a;
    SQLLEN ai;
    char guard[6];
    SQLINTEGER b;
    SQLLEN bi;
    char guard2[6];
  };
  Row rows[3];
  // 0x5A fills every byte, guards included, so a guard that still reads 0x5A after the call was
  // left untouched.
  std::memset(rows, 0x5A, sizeof rows);
  // Inputs 10, 20 and 30 for the three parameter sets.
  for (int r = 0; r < 3; ++r) rows[r].a = 10 * (r + 1), rows[r].ai = 0;
  // The handle comes from the connection and is freed by hand at the end of the test.
  SQLHSTMT st = c.stmt();
  // Row-wise parameter binding: set r's a and b lie r * sizeof(Row) bytes past rows[0]'s, and
  // three sets go in one execute.
  SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].a, 0, &rows[0].ai);
  SQLBindParameter(st, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].b, 0, &rows[0].bi);
  SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"{call kv_twice(?, ?)}", SQL_NTS);
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << outcome(rc, SQL_HANDLE_STMT, st);
  for (int r = 0; r < 3; ++r) {
    for (char g : rows[r].guard) EXPECT_EQ(g, 0x5A) << "row " << r;
    for (char g : rows[r].guard2) EXPECT_EQ(g, 0x5A) << "row " << r;
    EXPECT_EQ(rows[r].a, 10 * (r + 1));
    // Only when the environment variable is set are each row's outputs printed; the checks here do
    // not depend on them.
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS"))
      std::fprintf(stderr, "row %d: b=%d bi=%ld\n", r, rows[r].b, static_cast<long>(rows[r].bi));
  }
  // psqlODBC returns the first set's output; it is in the first row.
  EXPECT_EQ(rows[0].b, 20);
  // 4 is the byte length of an SQLINTEGER output.
  EXPECT_EQ(rows[0].bi, 4);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// A column the target will not convert to the C type asked (psqlODBC's ANSI
// driver and SQL_C_WCHAR): each SQLGetData fails as it would row by row, and
// the fetches and the other column go on; the read-ahead never ends the
// result set.
std::string refused_conversion_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  c.exec("DROP TABLE IF EXISTS kv_refused");
  c.exec("CREATE TABLE kv_refused (id integer, t varchar(20))");
  // Three rows, while the loop below makes four rounds, so the last round shows what every call
  // returns after the rows run out.
  c.exec("INSERT INTO kv_refused VALUES (1, 'eins'), (2, 'zwei'), (3, 'drei')");
  Stmt st(c);
  o << "exec " << st.run("SELECT id, t FROM kv_refused ORDER BY id") << "\n";
  for (int row = 0; row < 4; ++row) {
    o << "fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h);
    SQLWCHAR text[16] = {};
    // -77 is a marker: whatever value is printed is what the driver wrote there; the same
    // indicator is reused by the next two calls.
    SQLLEN ind = -77;
    // The refused call's indicator is what the target wrote there (0).
    o << " wchar " << outcome(SQLGetData(st.h, 2, SQL_C_WCHAR, text, sizeof text, &ind), SQL_HANDLE_STMT, st.h)
      << " ind " << ind;
    SQLINTEGER id = -1;
    // A fixed-size C type, so BufferLength 0 is ignored; id stays -1 if the call does not write
    // it.
    o << " id " << outcome(SQLGetData(st.h, 1, SQL_C_LONG, &id, 0, &ind), SQL_HANDLE_STMT, st.h) << " " << id;
    char t[16] = {};
    o << " char " << outcome(SQLGetData(st.h, 2, SQL_C_CHAR, t, sizeof t, &ind), SQL_HANDLE_STMT, st.h) << " " << t
      << "\n";
  }
  // The table is dropped at the end as well as, if left over, at the start.
  c.exec("DROP TABLE kv_refused");
  return o.str();
}

TEST_F(PgStatementsE2e, RefusedConversionFailsItsGetDataAndTheFetchesGoOn) {
  // Uses the ANSI driver's direct and bridge connections, with the prefix "pga".
  compare_direct_and_bridge(World::pg_ansi_direct(), World::pg_ansi_bridge(), refused_conversion_transcript, "pga");
}

}  // namespace
}  // namespace kyvek::e2e
