// What an application reads right after an execution (counts, column
// attributes, bindings checked against the result, the diagnostic records
// and their fields, on the statement and on the connection) is the target's,
// whatever the driver read with the execution: each sequence runs straight on
// the target and through the bridge, and both transcripts must be the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

enum class Target { kPostgres, kSqlite };

// Every record of a handle, whole: SQLSTATE, native code, length and text.
std::string records_of(SQLSMALLINT type, SQLHANDLE h) {
  std::ostringstream o;
  for (SQLSMALLINT i = 1; i <= 16; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLCHAR> text(32768, 0);
    SQLSMALLINT len = 0;
    const SQLRETURN rc =
        SQLGetDiagRec(type, h, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size() - 1), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    o << " [" << state << " " << native << " " << len << " " << reinterpret_cast<char*>(text.data()) << "]";
  }
  return o.str();
}

std::string rc_and_records(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  return "rc=" + std::to_string(rc) + records_of(type, h);
}

void fill(Conn& c, const std::string& table) {
  c.exec("DROP TABLE " + table);
  c.exec("CREATE TABLE " + table + " (id integer, n integer, s varchar(40), d double precision)");
  for (int k = 1; k <= 300; ++k)
    c.exec("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " + std::to_string(k * 3) +
           ", 'row number " + std::to_string(k) + " of the table', " + std::to_string(k) + ".5)");
}

// The row count and the column count after an execution that failed.
std::string counts_after_failure(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_counts");
  Stmt st(c);
  o << "update " << st.run("UPDATE xr_counts SET n = 7 WHERE id = 1") << "\n";
  o << "failing select " << st.run("SELECT * FROM nosuch") << "\n";
  SQLLEN rows = 77;
  SQLRETURN rc = SQLRowCount(st.h, &rows);
  o << "row count " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << " " << rows << "\n";
  o << "select " << st.run("SELECT id, n, s FROM xr_counts WHERE id < 3") << "\n";
  SQLFreeStmt(st.h, SQL_CLOSE);
  o << "failing statement " << st.run("SELEC 1") << "\n";
  SQLSMALLINT cols = 77;
  rc = SQLNumResultCols(st.h, &cols);
  o << "columns " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << " " << cols << "\n";
  return o.str();
}

// Numeric column attributes right after an execution.
std::string attributes_after_execution(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_attrs");
  {
    Stmt st(c);
    o << "select " << st.run("SELECT id, n, s, d FROM xr_attrs WHERE id < 3") << "\n";
    static const struct {
      SQLUSMALLINT column, field;
    } kAsked[] = {{1, SQL_DESC_COUNT}, {1, SQL_DESC_LENGTH}, {1, SQL_DESC_OCTET_LENGTH}, {3, SQL_DESC_LENGTH},
                  {4, SQL_DESC_LENGTH}, {1, SQL_DESC_TYPE}, {3, SQL_DESC_DISPLAY_SIZE}, {2, SQL_DESC_NULLABLE}};
    for (const auto& a : kAsked) {
      SQLLEN v = -99;
      const SQLRETURN rc = SQLColAttribute(st.h, a.column, a.field, nullptr, 0, nullptr, &v);
      o << "attribute " << a.column << "/" << a.field << " " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << " "
        << v << "\n";
    }
  }
  return o.str();
}

// A binding of a column past the first result of a batch, right after it.
std::string batch_binding(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_batch");
  Stmt st(c);
  o << "batch " << st.run("SELECT id FROM xr_batch WHERE id = 1; SELECT id, n FROM xr_batch WHERE id = 2") << "\n";
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  const SQLRETURN rc = SQLBindCol(st.h, 2, SQL_C_SLONG, &v, 0, &ind);
  o << "bind 2 " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  return o.str();
}

// The header row count of the diagnostics after an update and a query.
std::string diagnostic_row_count(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_fields");
  Stmt st(c);
  auto header = [&](const char* what) {
    SQLLEN count = -99;
    const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr);
    o << what << " diag row count rc=" << rc << " " << count << "\n";
  };
  o << "update " << st.run("UPDATE xr_fields SET n = 8 WHERE id = 2") << "\n";
  header("update");
  o << "select " << st.run("SELECT id FROM xr_fields WHERE id < 3") << "\n";
  header("select");
  o << "cancel rc=" << SQLCancel(st.h) << "\n";
  header("cancel");
  return o.str();
}

// Calls the target refuses on a statement whose rows are being read: a
// prepare and the execution of what it left (psqlODBC: the cursor is open),
// and a binding of column 0 without bookmarks once the driver reads ahead.
std::string refusals_while_reading(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_open");
  Stmt st(c);
  o << "select " << st.run("SELECT id, n, s FROM xr_open WHERE id <= 60 ORDER BY id") << "\n";
  for (int k = 1; k <= 40; ++k) {
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    const SQLRETURN f = SQLFetch(st.h);
    const SQLRETURN g = SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind);
    if (k == 1 || k == 40 || !SQL_SUCCEEDED(f) || !SQL_SUCCEEDED(g))
      o << "row " << k << " " << f << " " << g << " " << id << "\n";
    // A column the result lacks, on every row: the target's refusal.
    unsigned char bit = 0;
    const SQLRETURN past = SQLGetData(st.h, 5, SQL_C_BIT, &bit, 0, &ind);
    if (k <= 2 || k == 40) o << "row " << k << " column 5 " << rc_and_records(past, SQL_HANDLE_STMT, st.h) << "\n";
  }
  SQLINTEGER mark = 0;
  SQLLEN mark_ind = 0;
  SQLRETURN rc = SQLBindCol(st.h, 0, SQL_C_SLONG, &mark, 4, &mark_ind);
  o << "bind 0 " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  int rows = 40;
  while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) ++rows;
  o << "end " << rows << " " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  rc = SQLPrepare(st.h, (SQLCHAR*)"UPDATE xr_open SET n = n + 1 WHERE id >= ?", SQL_NTS);
  o << "prepare " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  SQLINTEGER p = 290;
  SQLLEN p_ind = 0;
  rc = SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p, 0, &p_ind);
  o << "bind parameter " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  rc = SQLExecute(st.h);
  o << "execute " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  return o.str();
}

// A bound text column too short for its values, read over many rows: each
// cut is the target's own record, past the first rows too.
std::string cut_records(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_cut");
  Stmt cut(c);
  SQLINTEGER id = 0;
  char s[8] = {};
  SQLLEN idi = 0, si = 0;
  SQLBindCol(cut.h, 1, SQL_C_SLONG, &id, 0, &idi);
  SQLBindCol(cut.h, 2, SQL_C_CHAR, s, sizeof s, &si);
  o << "cut select " << cut.run("SELECT id, s FROM xr_cut ORDER BY id") << "\n";
  for (int k = 1; k <= 300; ++k) {
    const SQLRETURN rc = SQLFetch(cut.h);
    if (k == 1 || k == 2 || k == 50 || k == 299 || !SQL_SUCCEEDED(rc))
      o << "fetch " << k << " " << rc_and_records(rc, SQL_HANDLE_STMT, cut.h) << " " << id << " " << s << " " << si
        << "\n";
    if (!SQL_SUCCEEDED(rc)) break;
  }
  return o.str();
}

// The first record's row and column numbers: the return codes, and the
// values where the target fills them (SQLite's Driver Manager answers with
// a copy of its own that nothing fills).
std::string first_record_position(SQLHSTMT h, Target t) {
  std::ostringstream o;
  for (const SQLSMALLINT id : {SQL_DIAG_ROW_NUMBER, SQL_DIAG_COLUMN_NUMBER}) {
    SQLLEN value = -77;  // room for either field
    const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, id, &value, 0, nullptr);
    o << " field " << id << " rc=" << rc;
    if (SQL_SUCCEEDED(rc) && t == Target::kPostgres) {
      SQLINTEGER column = 0;  // SQL_DIAG_COLUMN_NUMBER is 32 bits wide
      std::memcpy(&column, &value, sizeof column);
      o << " " << (id == SQL_DIAG_ROW_NUMBER ? value : SQLLEN{column});
    }
  }
  return o.str();
}

// Values cut in a few rowsets only, read with row arrays (which the driver
// reads ahead after two rowsets fetched whole): each cut's record and its
// row and column numbers are the target's, though the server's cursor has
// gone on to rowsets with no record.
std::string cuts_among_rowsets(Conn& c, Target t) {
  std::ostringstream o;
  c.exec("DROP TABLE xr_cut_rows");
  c.exec("CREATE TABLE xr_cut_rows (id integer, s varchar(40))");
  for (int k = 1; k <= 40; ++k)
    c.exec("INSERT INTO xr_cut_rows VALUES (" + std::to_string(k) + ", '" +
           (k == 15 || k == 28 ? "a value too long for the buffer" : "short") + "')");
  Stmt st(c);
  SQLINTEGER id[2] = {};
  char s[2][12] = {};
  SQLLEN idi[2] = {}, si[2] = {};
  SQLUSMALLINT status[2] = {};
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, idi);
  SQLBindCol(st.h, 2, SQL_C_CHAR, s, sizeof s[0], si);
  o << "select " << st.run("SELECT id, s FROM xr_cut_rows ORDER BY id") << "\n";
  for (int k = 1; k <= 21; ++k) {
    const SQLRETURN rc = SQLFetch(st.h);
    if (rc != SQL_SUCCESS)
      o << "fetch " << k << " " << rc_and_records(rc, SQL_HANDLE_STMT, st.h)
        << (rc == SQL_SUCCESS_WITH_INFO ? first_record_position(st.h, t) : "") << " " << fetched << " " << id[0]
        << "\n";
    if (!SQL_SUCCEEDED(rc)) break;
  }
  return o.str();
}

// A long statement that fails: its record, whole.
std::string long_failing_statement(Conn& c, Target t) {
  std::ostringstream o;
  // Each target names what it stopped at: the long literal or column, whole.
  const std::string sql = t == Target::kPostgres ? "SELECT 'a' '" + std::string(8100, 'x') + "'"
                                                 : "SELECT " + std::string(8100, 'x');
  Stmt st(c);
  o << "long statement " << rc_and_records(SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, st.h)
    << "\n";
  return o.str();
}

// The connection's records after a batch whose first statement ends the
// connection's server session, read twice.
std::string connection_ended(Conn& c, Target) {
  std::ostringstream o;
  Stmt st(c);
  const SQLRETURN rc =
      SQLExecDirect(st.h, (SQLCHAR*)"SELECT pg_terminate_backend(pg_backend_pid()); SELECT 1; SELECT 1", SQL_NTS);
  o << "terminate rc=" << (SQL_SUCCEEDED(rc) ? "ok" : "failed") << "\n";
  for (int k = 1; k <= 2; ++k) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[1024] = {};
    SQLSMALLINT len = 0;
    const SQLRETURN r = SQLGetDiagRec(SQL_HANDLE_DBC, c.dbc(), 1, state, &native, text, sizeof text, &len);
    o << "connection record rc=" << r << " " << state << " " << text << "\n";
  }
  return o.str();
}

// The record fields of a call the target refused, asked after a call that
// succeeds (a target that clears its records on each call has none left;
// one that keeps its last record across calls that succeed still gives it).
std::string fields_after_success(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_after");
  Stmt st(c);
  auto field = [&](const char* what) {
    for (SQLSMALLINT id : {SQLSMALLINT{SQL_DIAG_SQLSTATE}, SQLSMALLINT{SQL_DIAG_MESSAGE_TEXT}}) {
      SQLCHAR text[256] = {};
      SQLSMALLINT len = -77;
      const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 1, id, text, sizeof text, &len);
      o << what << " field " << id << " rc=" << rc;
      if (SQL_SUCCEEDED(rc)) o << " " << len << " " << text;
      o << "\n";
    }
    SQLINTEGER native = -77;
    const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 1, SQL_DIAG_NATIVE, &native, 0, nullptr);
    o << what << " native rc=" << rc;
    if (SQL_SUCCEEDED(rc)) o << " " << native;
    o << "\n";
  };
  static const char* const kAfter[] = {"columns",         "description",          "row array size", "execution",
                                       "row bind offset", "row bind offset read"};
  SQLLEN offset = 0;
  for (const char* after : kAfter) {
    o << "select " << st.run("SELECT id, n FROM xr_after WHERE id <= 20 ORDER BY id") << "\n";
    o << "fetch rc=" << SQLFetch(st.h) << "\n";
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    const SQLRETURN g = SQLGetData(st.h, 5, SQL_C_SLONG, &v, 0, &ind);
    o << "column past the last " << rc_and_records(g, SQL_HANDLE_STMT, st.h) << "\n";
    SQLRETURN rc = SQL_ERROR;
    if (after == kAfter[0]) {
      SQLSMALLINT cols = 0;
      rc = SQLNumResultCols(st.h, &cols);
    } else if (after == kAfter[1]) {
      SQLCHAR name[64];
      SQLSMALLINT nl = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      rc = SQLDescribeCol(st.h, 1, name, sizeof name, &nl, &type, &size, &digits, &nullable);
    } else if (after == kAfter[2]) {
      SQLULEN size = 0;
      rc = SQLGetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr);
    } else if (after == kAfter[3]) {
      SQLFreeStmt(st.h, SQL_CLOSE);
      rc = SQLExecDirect(st.h, (SQLCHAR*)"SELECT id, n, s, d FROM xr_after WHERE id <= 300 ORDER BY id", SQL_NTS);
    } else if (after == kAfter[4]) {
      rc = SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0);
    } else {
      SQLLEN* got = nullptr;
      rc = SQLGetStmtAttr(st.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &got, 0, nullptr);
    }
    o << after << " rc=" << rc << "\n";
    field(after);
    SQLFreeStmt(st.h, SQL_CLOSE);
  }
  return o.str();
}

// Pointer fields of an explicitly allocated descriptor: a record it lacks
// is the target's to refuse, and a pointer set is read back as set.
std::string explicit_descriptor_pointers(Conn& c, Target) {
  std::ostringstream o;
  SQLHDESC desc = SQL_NULL_HDESC;
  o << "alloc rc=" << SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &desc) << "\n";
  for (SQLSMALLINT field : {SQLSMALLINT{SQL_DESC_DATA_PTR}, SQLSMALLINT{SQL_DESC_INDICATOR_PTR}}) {
    SQLPOINTER got = reinterpret_cast<SQLPOINTER>(0x77);
    const SQLRETURN rc = SQLGetDescField(desc, 2, field, &got, SQL_IS_POINTER, nullptr);
    o << "record 2 field " << field << " " << rc_and_records(rc, SQL_HANDLE_DESC, desc) << " "
      << (got == reinterpret_cast<SQLPOINTER>(0x77) ? "untouched" : got ? "set" : "null") << "\n";
  }
  SQLINTEGER value = 0;
  SQLRETURN rc = SQLSetDescField(desc, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0);
  o << "type rc=" << rc << "\n";
  rc = SQLSetDescField(desc, 1, SQL_DESC_DATA_PTR, &value, 0);
  o << "data pointer rc=" << rc << "\n";
  SQLPOINTER got = nullptr;
  rc = SQLGetDescField(desc, 1, SQL_DESC_DATA_PTR, &got, SQL_IS_POINTER, nullptr);
  o << "record 1 data pointer " << rc_and_records(rc, SQL_HANDLE_DESC, desc) << " "
    << (got == &value ? "the application's" : "another") << "\n";
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// The tester's table of mixed values: every other column a text, a
// timestamp and binary, some of them NULL.
void fill_mixed(Conn& c, Target t) {
  const bool pg = t == Target::kPostgres;
  c.exec("DROP TABLE xr_dt");
  c.exec(std::string("CREATE TABLE xr_dt (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(60), d ") +
         (pg ? "FLOAT8" : "DOUBLE") + ", ts TIMESTAMP, b " + (pg ? "BYTEA" : "BLOB") + ")");
  for (int id = 1; id <= 40; ++id) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2024-%02d-%02d %02d:%02d:07", id % 12 + 1, id % 28 + 1, id % 24, id % 60);
    const std::string s = id % 13 == 0 ? "NULL" : "'r" + std::to_string(id) + "-" + std::string(id % 37, 'x') + "'";
    const std::string b = pg ? "decode('0a1b2c', 'hex')" : "X'0A1B2C'";
    c.exec("INSERT INTO xr_dt VALUES (" + std::to_string(id) + ", " + std::to_string(id * 37 % 1000 - 100) + ", " + s +
           ", " + std::to_string(id * 1.25) + ", '" + ts + "', " + b + ")");
  }
}

// The header row count right after a query, and after an unbinding.
std::string row_count_after_unbinding(Conn& c, Target t) {
  std::ostringstream o;
  fill_mixed(c, t);
  Stmt st(c);
  o << "count " << st.run("SELECT COUNT(*) FROM xr_dt") << "\n";
  o << "unbind rc=" << SQLFreeStmt(st.h, SQL_UNBIND) << "\n";
  SQLLEN count = -99;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 0, SQL_DIAG_ROW_COUNT, &count, 256, nullptr);
  o << "diag row count rc=" << rc << " " << count << "\n";
  return o.str();
}

// A text read by SQLGetData into a buffer too short for it, on the first
// row: the target's record of the cut.
std::string read_cut(Conn& c) {
  std::ostringstream o;
  Stmt st(c);
  o << "select " << st.run("SELECT s, id, ts FROM xr_dt ORDER BY id") << "\n";
  o << "fetch rc=" << SQLFetch(st.h) << "\n";
  SQLWCHAR buf[32];
  SQLLEN ind = 0;
  const SQLRETURN g = SQLGetData(st.h, 1, SQL_C_WCHAR, buf, 3, &ind);
  o << "read cut " << rc_and_records(g, SQL_HANDLE_STMT, st.h) << " " << ind << "\n";
  return o.str();
}

// The first cut on a connection is a read's: the target's record although
// the connection has seen none of its cuts yet.
std::string first_cut_a_read(Conn& c, Target t) {
  fill_mixed(c, t);
  return read_cut(c);
}

// Values cut by SQLGetData and values cut in a bound column on the same
// connection: each cut is the target's record of its kind of call.
std::string cuts_of_two_kinds(Conn& c, Target t) {
  std::ostringstream o;
  fill_mixed(c, t);
  {
    Stmt st(c);
    char s[3] = {};
    SQLLEN si = 0;
    SQLBindCol(st.h, 1, SQL_C_CHAR, s, sizeof s, &si);
    o << "select " << st.run("SELECT s, id FROM xr_dt ORDER BY id") << "\n";
    const SQLRETURN f = SQLFetch(st.h);
    o << "first bound cut " << rc_and_records(f, SQL_HANDLE_STMT, st.h) << " " << si << "\n";
  }
  o << read_cut(c);
  Stmt st(c);
  o << "select " << st.run("SELECT s, id, ts FROM xr_dt ORDER BY id") << "\n";
  for (int k = 1; k <= 19; ++k) {
    const SQLRETURN f = SQLFetch(st.h);
    double d = 0;
    SQLLEN ind = 0;
    const SQLRETURN g = SQLGetData(st.h, 1, SQL_C_DOUBLE, &d, 64, &ind);
    if (k <= 2 || k == 19) o << "row " << k << " rc=" << f << " read " << rc_and_records(g, SQL_HANDLE_STMT, st.h) << "\n";
  }
  SQLWCHAR col1[24] = {};
  SQLLEN ind1[1] = {};
  o << "bind rc=" << SQLBindCol(st.h, 1, SQL_C_WCHAR, col1, 48, ind1) << "\n";
  const SQLRETURN f = SQLFetchScroll(st.h, SQL_FETCH_NEXT, 12);
  o << "bound cut " << rc_and_records(f, SQL_HANDLE_STMT, st.h) << " " << ind1[0] << "\n";
  return o.str();
}

// An insertion on a statement whose cursor type the target gives up for it
// (psqlODBC warns that the cursor's updatability changed): the warning's
// record as the target words it, nothing added.
std::string insertion_on_a_static_cursor(Conn& c, Target) {
  std::ostringstream o;
  c.exec("DROP TABLE xr_w");
  c.exec("CREATE TABLE xr_w (id INTEGER, v INTEGER)");
  Stmt st(c);
  SQLRETURN rc = SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  o << "cursor type " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  rc = SQLExecDirect(st.h, (SQLCHAR*)"INSERT INTO xr_w (id, v) VALUES (3, 30)", SQL_NTS);
  o << "insert " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  return o.str();
}

// A numeric attribute asked of the last column of a result set, then a
// narrower query on the statement, a scroll back on its forward-only cursor
// (no row, no record) and the first record's fields: the target has none to
// give.
std::string attribute_of_a_column_gone(Conn& c, Target) {
  std::ostringstream o;
  fill(c, "xr_gone");
  Stmt st(c);
  o << "select " << st.run("SELECT id, n, s, d FROM xr_gone ORDER BY id") << "\n";
  SQLCHAR text[64] = {};
  SQLSMALLINT len = -77;
  SQLLEN type = -77;
  SQLRETURN rc = SQLColAttribute(st.h, 4, SQL_DESC_CONCISE_TYPE, text, sizeof text, &len, &type);
  o << "type of column 4 " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << " " << type << "\n";
  o << "narrower select " << st.run("SELECT id, n FROM xr_gone ORDER BY id") << "\n";
  rc = SQLFetchScroll(st.h, SQL_FETCH_PRIOR, 12);
  o << "prior " << rc_and_records(rc, SQL_HANDLE_STMT, st.h) << "\n";
  SQLINTEGER native = -77;
  rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 1, SQL_DIAG_NATIVE, &native, 256, &len);
  o << "native rc=" << rc << " " << native << "\n";
  SQLCHAR state[256] = {};
  rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len);
  o << "state rc=" << rc << " " << state << "\n";
  return o.str();
}

// Two bound columns whose values the target refuses to give as bytes (a
// timestamp and a date as SQL_C_BINARY), fetched row after row: each
// fetch's records are the target's, as many as it gives.
std::string binary_refusals(Conn& c, Target t) {
  std::ostringstream o;
  fill_mixed(c, t);
  Stmt st(c);
  unsigned char ts[64] = {}, day[64] = {};
  SQLINTEGER id = 0;
  SQLLEN ts_ind = 0, day_ind = 0, id_ind = 0;
  SQLBindCol(st.h, 1, SQL_C_BINARY, ts, sizeof ts, &ts_ind);
  SQLBindCol(st.h, 2, SQL_C_BINARY, day, sizeof day, &day_ind);
  SQLBindCol(st.h, 3, SQL_C_SLONG, &id, 0, &id_ind);
  o << "select " << st.run("SELECT ts, CAST(ts AS DATE), id FROM xr_dt ORDER BY id") << "\n";
  for (int k = 1; k <= 30; ++k) {
    const SQLRETURN f = SQLFetch(st.h);
    o << "row " << k << " " << rc_and_records(f, SQL_HANDLE_STMT, st.h) << " id=" << id << "\n";
    if (f == SQL_NO_DATA) break;
  }
  return o.str();
}

// Diagnostic identifiers no version of ODBC defines, asked of the header
// and of a record of a statement with records: the return code, and the
// buffer as the call leaves it.
std::string unknown_diag_fields(Conn& c, Target) {
  std::ostringstream o;
  Stmt st(c);
  o << "failing select " << st.run("SELECT * FROM nosuch") << "\n";
  for (const SQLSMALLINT id : {SQLSMALLINT{9999}, SQLSMALLINT{-9999}, SQLSMALLINT{-1}})
    for (const SQLSMALLINT rec : {SQLSMALLINT{0}, SQLSMALLINT{1}, SQLSMALLINT{2}}) {
      unsigned char buf[16];
      std::memset(buf, 0x5A, sizeof buf);
      SQLSMALLINT len = -77;
      const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, st.h, rec, id, buf, sizeof buf, &len);
      o << "field " << id << " record " << rec << " rc=" << rc << " len=" << len << " buf=";
      for (unsigned char b : buf) o << std::hex << static_cast<int>(b) << std::dec << ".";
      o << "\n";
    }
  o << "records after" << records_of(SQL_HANDLE_STMT, st.h) << "\n";
  return o.str();
}

struct Case {
  const char* name;
  Target target;
  std::string (*run)(Conn&, Target);
  const char* bridge_options = "";  // added to the bridge's connection string
};

const Case kCases[] = {
    {"counts after a failure, SQLite", Target::kSqlite, counts_after_failure},
    {"counts after a failure, PostgreSQL", Target::kPostgres, counts_after_failure},
    {"attributes after an execution, SQLite", Target::kSqlite, attributes_after_execution},
    {"a column past the first result of a batch, SQLite", Target::kSqlite, batch_binding},
    {"a column past the first result of a batch, PostgreSQL", Target::kPostgres, batch_binding},
    {"diagnostic row count, SQLite", Target::kSqlite, diagnostic_row_count},
    {"diagnostic row count, PostgreSQL", Target::kPostgres, diagnostic_row_count},
    {"records of values cut, SQLite", Target::kSqlite, cut_records},
    {"records of values cut, PostgreSQL", Target::kPostgres, cut_records},
    {"cuts among rowsets, SQLite", Target::kSqlite, cuts_among_rowsets},
    {"cuts among rowsets, PostgreSQL", Target::kPostgres, cuts_among_rowsets},
    {"cuts among rowsets in blocks, SQLite", Target::kSqlite, cuts_among_rowsets, "BLOCKFETCHSIZE=100;"},
    {"long failing statement, SQLite", Target::kSqlite, long_failing_statement},
    {"long failing statement, PostgreSQL", Target::kPostgres, long_failing_statement},
    {"connection ended, PostgreSQL", Target::kPostgres, connection_ended},
    {"record fields after a call that succeeds, SQLite", Target::kSqlite, fields_after_success},
    {"record fields after a call that succeeds, PostgreSQL", Target::kPostgres, fields_after_success},
    {"explicit descriptor pointers, SQLite", Target::kSqlite, explicit_descriptor_pointers},
    {"explicit descriptor pointers, PostgreSQL", Target::kPostgres, explicit_descriptor_pointers},
    {"refusals while reading, SQLite", Target::kSqlite, refusals_while_reading},
    {"refusals while reading, PostgreSQL", Target::kPostgres, refusals_while_reading},
    {"refusals while reading blocks, SQLite", Target::kSqlite, refusals_while_reading, "BLOCKFETCHSIZE=100;"},
    {"refusals while reading blocks, PostgreSQL", Target::kPostgres, refusals_while_reading, "BLOCKFETCHSIZE=100;"},
    {"row count after an unbinding, SQLite", Target::kSqlite, row_count_after_unbinding},
    {"row count after an unbinding, PostgreSQL", Target::kPostgres, row_count_after_unbinding},
    {"row count after an unbinding in blocks, PostgreSQL", Target::kPostgres, row_count_after_unbinding,
     "BLOCKFETCHSIZE=100;"},
    {"cuts of two kinds, SQLite", Target::kSqlite, cuts_of_two_kinds},
    {"cuts of two kinds, PostgreSQL", Target::kPostgres, cuts_of_two_kinds},
    {"cuts of two kinds in blocks, SQLite", Target::kSqlite, cuts_of_two_kinds, "BLOCKFETCHSIZE=100;"},
    {"first cut a read, PostgreSQL", Target::kPostgres, first_cut_a_read},
    {"first cut a read in blocks, PostgreSQL", Target::kPostgres, first_cut_a_read, "BLOCKFETCHSIZE=100;"},
    {"first cut a read in blocks, SQLite", Target::kSqlite, first_cut_a_read, "BLOCKFETCHSIZE=100;"},
    {"insertion on a static cursor, SQLite", Target::kSqlite, insertion_on_a_static_cursor},
    {"insertion on a static cursor, PostgreSQL", Target::kPostgres, insertion_on_a_static_cursor},
    {"attribute of a column the next result lacks, SQLite", Target::kSqlite, attribute_of_a_column_gone},
    {"attribute of a column the next result lacks, PostgreSQL", Target::kPostgres, attribute_of_a_column_gone},
    {"values refused as bytes, SQLite", Target::kSqlite, binary_refusals},
    {"unknown diagnostic fields, PostgreSQL", Target::kPostgres, unknown_diag_fields},
};

TEST(ExecutionRecordsE2e, WhatAnExecutionBringsIsTheTargets) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const bool pg = k.target == Target::kPostgres;
    set_dialect(pg ? postgres_dialect() : sqlite_dialect());
    std::string direct, bridge;
    {
      Conn c(pg ? World::pg_direct() : World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      direct = k.run(c, k.target);
    }
    {
      Conn c((pg ? World::pg_bridge() : World::bridge()) + k.bridge_options);
      ASSERT_TRUE(c.ok()) << c.error();
      bridge = k.run(c, k.target);
    }
    EXPECT_EQ(direct, bridge);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", direct.c_str());
  }
  set_dialect(sqlite_dialect());
}

}  // namespace
}  // namespace kyvek::e2e
