// Where the application's cursor stands while the driver reads ahead (with
// the driver's defaults, or blocks of BLOCKFETCHSIZE): call sequences that
// move, or fail to move, the cursor between reads, or ask where it stands,
// each replayed straight on the target and through the bridge on a table of
// 300 rows, every return code, record and value alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// The table the sequences read: 300 rows of an integer, a text, a double, a
// timestamp and a binary value, with NULLs among them.
std::string make_dt(Conn& c, bool pg) {
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  std::vector<std::string> sqls = {
      "DROP TABLE IF EXISTS dt", "DROP TABLE IF EXISTS dtw", "CREATE TABLE dtw (id INTEGER, v INTEGER)",
      std::string("CREATE TABLE dt (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(60), d ") +
          (pg ? "FLOAT8" : "DOUBLE") + ", ts TIMESTAMP, b " + (pg ? "BYTEA" : "BLOB") + ")"};
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  for (int id = 1; id <= 300; ++id) {
    std::ostringstream q;
    q << "INSERT INTO dt VALUES (" << id << ", ";
    if (id % 11 == 0) q << "NULL"; else q << (id * 37) % 1000 - 100;
    q << ", ";
    if (id % 13 == 0) q << "NULL"; else q << "'r" << id << "-" << std::string(static_cast<size_t>(id % 37), 'x') << "'";
    q << ", " << id * 1.25 << ", '2024-" << two(id % 12 + 1) << "-" << two(id % 28 + 1) << " " << two(id % 24) << ":"
      << two(id % 60) << ":07', ";
    if (id % 17 == 0) {
      q << "NULL";
    } else {
      std::string h;
      char b[3];
      for (int k = 0; k < 3 + id % 9; ++k) {
        std::snprintf(b, sizeof b, "%02x", (id * 7 + k * 31) % 256);
        h += b;
      }
      q << (pg ? "decode('" + h + "', 'hex')" : "X'" + h + "'");
    }
    q << ")";
    sqls.push_back(q.str());
  }
  for (const std::string& sql : sqls) {
    const SQLRETURN rc = c.exec(sql);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK);
      return sql;
    }
  }
  SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT);
  return "";
}

std::string on(SQLRETURN rc, SQLHSTMT h) { return outcome(rc, SQL_HANDLE_STMT, h); }

// SQLGetData into a 64-byte buffer: its outcome, indicator and bytes.
std::string read(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT type, SQLLEN len = 64) {
  unsigned char buf[128] = {};
  SQLLEN ind = -77;
  const SQLRETURN rc = SQLGetData(h, column, type, buf, len, &ind);
  std::string out = " getdata(" + std::to_string(column) + "," + std::to_string(type) + ") " + on(rc, h);
  if (SQL_SUCCEEDED(rc))
    out += " ind=" + std::to_string(ind) +
           (ind >= 0 ? " " + hex(buf, static_cast<size_t>(std::min<SQLLEN>(ind, std::min<SQLLEN>(len, 64)))) : "");
  return out;
}

using Sequence = std::string (*)(SQLHSTMT);

// SQLite: the end of a result set told, then an execution that fails: the
// next fetch is the target's (it refuses it), not the end of the result set
// before.
std::string fetch_after_failed_execution(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  // The rows' outcomes, each told where it differs from the row before.
  std::string last;
  for (int i = 0; i < 301; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    const std::string now = on(rc, h) + (SQL_SUCCEEDED(rc) ? read(h, 4, SQL_C_SSHORT) : "");
    if (now != last) o << "row " << i + 1 << " fetch " << now << "\n";
    last = now;
  }
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELEC 1", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  return o.str();
}

// psqlODBC: a column read whole on each row the driver read ahead, then a
// scroll the forward-only cursor refuses: the application is still on its
// row, and the column read again gives no more (SQL_NO_DATA).
std::string read_again_after_refused_scroll(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  for (int i = 0; i < 15; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 2, SQL_C_CHAR) : "") << "\n";
  }
  o << "prior " << on(SQLFetchScroll(h, SQL_FETCH_PRIOR, -2), h) << "\n";
  o << "again" << read(h, 2, SQL_C_SLONG) << "\n";
  return o.str();
}

// Rowsets of two rows, a column read whole, another column read, then the
// first again in another C type: psqlODBC gives it again (another column's
// read starts it again), SQLite no more.
std::string read_again_after_another_column_in_a_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << read(h, 1, SQL_C_CHAR) << read(h, 4, SQL_C_DEFAULT) << read(h, 1, SQL_C_BINARY) << "\n";
  return o.str();
}

// A column read in part on a row the driver's own blocks hold, a scroll
// psqlODBC's forward-only cursor refuses (SQLite moves), then the column
// again in another C type: psqlODBC goes on with the value where it was.
std::string read_again_after_refused_scroll_in_a_block(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h)
    << "\n";
  for (int i = 0; i < 28; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 4, SQL_C_BINARY) : "") << "\n";
  }
  o << read(h, 3, SQL_C_WCHAR) << "\n";
  o << "prior " << on(SQLFetchScroll(h, SQL_FETCH_PRIOR, 12), h) << "\n";
  o << "again" << read(h, 3, SQL_C_SSHORT) << "\n";
  return o.str();
}

std::string row_number(SQLHSTMT h) {
  SQLULEN row = 0;
  const SQLRETURN rc = SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr);
  return "row number " + on(rc, h) + (SQL_SUCCEEDED(rc) ? " " + std::to_string(static_cast<SQLLEN>(row)) : "") + "\n";
}

// The parameterised query run on the handle after the row number was asked.
std::string run_param_query(SQLHSTMT h, SQLINTEGER* p1, SQLLEN* p1ind) {
  std::ostringstream o;
  o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h);
  *p1 = 304;
  *p1ind = 0;
  o << " bind " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, p1, 0, p1ind), h);
  o << " execute " << on(SQLExecute(h), h) << "\n";
  return o.str();
}

// BLOCKFETCHSIZE: SQL_ATTR_ROW_NUMBER on a row of the first block once the
// blocks have reached the end of the result set (the server's cursor can no
// longer tell): the target's answer for that row.
std::string row_number_after_two_rows(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, b FROM dt WHERE id >= 5 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << row_number(h);
  return o.str();
}

std::string row_number_after_ten_reads(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 10; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_CHAR) : "") << "\n";
  }
  o << row_number(h);
  SQLINTEGER p1 = 0;
  SQLLEN p1ind = 0;
  o << run_param_query(h, &p1, &p1ind);
  return o.str();
}

// The same on psqlODBC after a column bound on a row of the block, read in
// another type and the cursor type set again.
std::string row_number_after_a_binding(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 10; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_CHAR) : "") << "\n";
  }
  std::vector<unsigned char> col2(64 * 48, 0xAB);
  std::vector<SQLLEN> ind2(64, -77);
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_SSHORT, col2.data(), 48, ind2.data()), h) << "\n";
  o << "read" << read(h, 2, SQL_C_SBIGINT) << "\n";
  o << "cursor type "
    << on(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0), h)
    << "\n";
  const SQLRETURN rc = SQLFetch(h);
  o << "fetch " << on(rc, h) << " c2 ind=" << ind2[0] << " " << hex(col2.data(), 2) << "\n";
  o << row_number(h);
  SQLINTEGER p1 = 0;
  SQLLEN p1ind = 0;
  o << run_param_query(h, &p1, &p1ind);
  return o.str();
}

// A query prepared with the parameter 7 bound and its two columns (id, s)
// bound; the bound values live here for the whole sequence.
struct PreparedBoundQuery {
  SQLINTEGER id = 7, n = 0;
  SQLLEN id_ind = 0, n_ind = 0, s_ind = 0;
  char s[64] = {};

  std::string prepare(SQLHSTMT h, const char* sql) {
    std::ostringstream o;
    o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)sql, SQL_NTS), h);
    o << " param " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_ind), h);
    o << " col1 " << on(SQLBindCol(h, 1, SQL_C_SLONG, &n, 0, &n_ind), h);
    o << " col2 " << on(SQLBindCol(h, 2, SQL_C_CHAR, s, sizeof s, &s_ind), h) << "\n";
    return o.str();
  }
};

// A statement executed again with its first cursor open (SQLite then
// numbers every row 1): SQL_ATTR_ROW_NUMBER on the second row and on a later
// one, and the first record afterwards. With BLOCKFETCHSIZE the blocks have
// taken the server's cursor past the end, where its Driver Manager refuses
// the driver's own ask with 24000: no such record may stay for the
// application to find.
std::string row_number_on_a_statement_executed_again(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, v FROM dtw ORDER BY id", SQL_NTS), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << row_number(h);
  for (int i = 0; i < 150; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (rc != SQL_SUCCESS) o << "fetch " << i << " " << on(rc, h) << "\n";
  }
  o << row_number(h);
  char text[256] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len);
  o << "record " << rc << " " << (SQL_SUCCEEDED(rc) ? text : "") << "\n";
  return o.str();
}

// The same statement on a result set of one block exactly, read to its end
// (the blocks asked ahead find the end), then the first record: none of the
// driver's own asks of how the target numbers rows may leave one (SQLite
// keeps its last record across calls that succeed, and refuses a
// positioning on its cursor there).
std::string one_block_read_to_the_end(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, v FROM dtw ORDER BY id", SQL_NTS), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s FROM dt WHERE id <= 100 ORDER BY id", SQL_NTS), h)
    << "\n";
  for (int i = 0; i < 101; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (rc != SQL_SUCCESS) o << "fetch " << i << " " << on(rc, h) << "\n";
  }
  char text[256] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len);
  o << "record " << rc << " " << (SQL_SUCCEEDED(rc) ? text : "") << "\n";
  return o.str();
}

// A prepared query executed, its first rows fetched (the text of the first
// read into 4 bytes: a cut) and closed, then executed again and read to its
// end, SQL_ATTR_ROW_NUMBER asked on each of the first rows, on the last and
// past the end. With BLOCKFETCHSIZE the cut keeps the next blocks from being
// asked ahead, and SQLite numbers no row of a prepared statement: the
// driver's own asks may not move the rowset the next block starts from.
std::string row_numbers_after_a_cut_prepared_again(SQLHSTMT h) {
  const char* const sql = "SELECT id, s, n FROM dt ORDER BY id";
  std::ostringstream o;
  o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)sql, SQL_NTS), h) << "\n";
  for (int run = 0; run < 2; ++run) {
    if (run > 0) o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
    o << "execute " << on(SQLExecute(h), h) << "\n";
    for (int i = 0; i < 3; ++i)
      o << "fetch " << on(SQLFetch(h), h) << (i == 0 ? read(h, 2, SQL_C_CHAR, 4) : "") << " " << row_number(h);
  }
  for (int i = 3; i < 300; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (rc != SQL_SUCCESS) o << "fetch " << i << " " << on(rc, h) << "\n";
  }
  o << read(h, 1, SQL_C_SLONG) << " " << row_number(h);
  o << "fetch " << on(SQLFetch(h), h) << "\n" << row_number(h);
  return o.str();
}

// A prepared one-row query with its columns bound, executed, fetched,
// closed and executed again: SQL_ATTR_ROW_NUMBER on the row fetched, which
// the driver's defaults bring with the second execution.
std::string row_number_of_a_row_come_with_execution(SQLHSTMT h) {
  std::ostringstream o;
  PreparedBoundQuery q;
  o << q.prepare(h, "SELECT id, s FROM dt WHERE id = ?");
  for (int i = 0; i < 2; ++i) {
    if (i > 0) o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
    o << "execute " << on(SQLExecute(h), h) << "\n";
    o << "fetch " << on(SQLFetch(h), h) << " " << q.n << " " << q.s << "\n";
  }
  o << row_number(h);
  return o.str();
}

// A prepared query with its columns bound, executed and read, closed,
// executed (the driver's defaults bring its first rows with it) and executed
// again before any fetch, twice: SQLite closes the cursor and runs the query
// again, psqlODBC refuses it and keeps the result set; then the rows fetched
// and the statement closed and executed once more.
std::string executed_again_before_a_fetch(SQLHSTMT h) {
  std::ostringstream o;
  PreparedBoundQuery q;
  o << q.prepare(h, "SELECT id, s FROM dt WHERE id >= ? AND id <= 12 ORDER BY id");
  o << "execute " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << " " << q.n << "\n";
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "execute " << on(SQLExecute(h), h) << "\n";
  q.id = 9;
  for (int i = 0; i < 2; ++i) o << "execute again " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << " " << q.n << " " << q.s << "\n";
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "execute " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 5; ++i) o << "fetch " << on(SQLFetch(h), h) << " " << q.n << "\n";
  return o.str();
}

// The same on a two-row query: SQL_ATTR_ROW_NUMBER after each fetch of the
// second execution, then past the end, and a read there with its records
// (no record of the driver's own asks may join them).
std::string row_numbers_of_rows_come_with_execution(SQLHSTMT h) {
  std::ostringstream o;
  PreparedBoundQuery q;
  o << q.prepare(h, "SELECT id, s FROM dt WHERE id >= ? AND id <= 8");
  o << "execute " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 3; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "execute " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 3; ++i) {
    o << "fetch " << on(SQLFetch(h), h) << " " << q.n << " " << q.s << "\n";
    o << row_number(h);
  }
  o << read(h, 1, SQL_C_SLONG) << "\n";
  return o.str();
}

// BLOCKFETCHSIZE: a row array size set on a row of the first block, nothing
// bound: each fetch from then on is a rowset of that size, to the end of the
// result set (SQL_NO_DATA from the sixteenth), never a row at a time.
std::string rowsets_sized_inside_a_block(SQLHSTMT h, bool ask_ipd) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), h)
    << "\n";
  for (int i = 1; i <= 31; ++i) o << "fetch " << i << " " << on(SQLFetch(h), h) << "\n";
  if (ask_ipd) {
    SQLHDESC ipd = nullptr;
    SQLGetStmtAttr(h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
    char buf[64] = {};
    SQLINTEGER len = -77;
    const SQLRETURN rc = SQLGetDescField(ipd, 1, SQL_DESC_NAME, buf, 64, &len);
    o << "ipd name " << outcome(rc, SQL_HANDLE_DESC, ipd) << "\n";
  }
  return o.str();
}
std::string rowsets_sized_inside_a_block_sqlite(SQLHSTMT h) { return rowsets_sized_inside_a_block(h, false); }
std::string rowsets_sized_inside_a_block_pg(SQLHSTMT h) { return rowsets_sized_inside_a_block(h, true); }

// Defaults: a row array size set on a row read ahead takes over at the next
// fetch; the row the application is on stays the one read, and no row of
// the result set is lost after it.
std::string array_size_on_a_row_read_ahead(SQLHSTMT h) {
  std::ostringstream o;
  char buf[64] = {};
  SQLLEN ind = -77;
  auto get1 = [&] {
    std::memset(buf, 0, sizeof buf);
    ind = -77;
    const SQLRETURN rc = SQLGetData(h, 1, SQL_C_CHAR, buf, 64, &ind);
    return on(rc, h) + " ind=" + std::to_string(ind) + " " + (SQL_SUCCEEDED(rc) ? buf : "");
  };
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), h)
    << "\n";
  o << "get data " << get1() << "\n";
  for (int i = 1; i <= 4; ++i) o << "fetch " << on(SQLFetch(h), h) << " get data " << get1() << "\n";
  return o.str();
}

// The same in wide text: rows of a rowset that took rows past the block
// the driver read ahead, an integer column read as SQL_C_WCHAR.
std::string array_size_on_a_row_read_ahead_wide(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), h)
    << "\n";
  o << "read" << read(h, 1, SQL_C_WCHAR) << "\n";
  for (int i = 1; i <= 4; ++i)
    o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_WCHAR) << read(h, 2, SQL_C_CHAR) << "\n";
  return o.str();
}

// A value cut by a small buffer, another column read, then the value read
// again: SQLite goes on where the cut left it, psqlODBC starts it again,
// whatever the other column's C type.
std::string cut_value_around_another_column(SQLHSTMT h, SQLSMALLINT between) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "cut" << read(h, 3, SQL_C_CHAR, 7) << "\n";
  o << "between" << read(h, 2, between) << "\n";
  o << "again" << read(h, 3, SQL_C_CHAR) << "\n";
  return o.str();
}
std::string cut_value_around_binary(SQLHSTMT h) { return cut_value_around_another_column(h, SQL_C_BINARY); }
std::string cut_value_around_slong(SQLHSTMT h) { return cut_value_around_another_column(h, SQL_C_SLONG); }

// psqlODBC answers SQL_NO_DATA for a column read again on its row. A row
// array size set after the reads (with a column bound) takes effect at the
// next fetch and leaves the row's reads as they were.
std::string read_again_after_array_size(SQLHSTMT h) {
  std::ostringstream o;
  SQLINTEGER p1 = 97, p2 = 129;
  SQLLEN p1ind = 0, p2ind = 0;
  o << "prepare "
    << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, n, d FROM dt WHERE id BETWEEN ? AND ? ORDER BY id", SQL_NTS), h);
  o << " bind " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1ind), h);
  o << " bind " << on(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &p2ind), h);
  o << " execute " << on(SQLExecute(h), h) << "\n";
  for (int i = 0; i < 3; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 4, SQL_C_TYPE_TIMESTAMP) << "\n";
  std::vector<unsigned char> col1(64 * 48, 0xAB);
  std::vector<SQLLEN> ind1(64, -77);
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SBIGINT, col1.data(), 48, ind1.data()), h) << "\n";
  for (int i = 0; i < 13; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_BIT) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h)
    << "\n";
  o << "again" << read(h, 1, SQL_C_DEFAULT, 8) << "\n";
  return o.str();
}

// The same after fields of an ARD record past the result's columns were set
// on a row the driver read ahead.
std::string read_again_after_ard_fields(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  for (int i = 0; i < 36; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SBIGINT) << "\n";
  std::vector<unsigned char> col4(64 * 48, 0xAB), col5(64 * 48, 0xAB);
  std::vector<SQLLEN> ind4(64, -77), ind5(64, -77);
  o << "bind " << on(SQLBindCol(h, 4, SQL_C_SSHORT, col4.data(), 48, ind4.data()), h) << "\n";
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  auto set = [&](SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
    o << " " << outcome(SQLSetDescField(ard, 5, field, v, len), SQL_HANDLE_DESC, ard);
  };
  o << "ard record 5";
  set(SQL_DESC_DATA_PTR, col5.data(), SQL_IS_POINTER);
  set(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_BINARY), 0);
  set(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), 0);
  set(SQL_DESC_INDICATOR_PTR, ind5.data(), SQL_IS_POINTER);
  set(SQL_DESC_OCTET_LENGTH_PTR, ind5.data(), SQL_IS_POINTER);
  o << "\nagain" << read(h, 1, SQL_C_BINARY) << "\n";
  return o.str();
}

// An ARD record set field by field, its data pointer first (psqlODBC's
// type then unsets it), then an ODBC 2 rowset size and a fetch: the cell and
// its indicator as the target leaves them.
std::string ard_fields_then_rowset_size(SQLHSTMT h, SQLSMALLINT column, SQLSMALLINT ctype, SQLULEN rowset) {
  std::ostringstream o;
  std::vector<unsigned char> data(64 * 48, 0xAB);
  std::vector<SQLLEN> ind(64, -77);
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  auto set = [&](SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
    o << " " << outcome(SQLSetDescField(ard, column, field, v, len), SQL_HANDLE_DESC, ard);
  };
  o << "ard record " << column;
  set(SQL_DESC_DATA_PTR, data.data(), SQL_IS_POINTER);
  set(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(ctype)), SQL_IS_SMALLINT);
  set(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), SQL_IS_INTEGER);
  set(SQL_DESC_INDICATOR_PTR, ind.data(), SQL_IS_POINTER);
  set(SQL_DESC_OCTET_LENGTH_PTR, ind.data(), SQL_IS_POINTER);
  o << "\nrowset size " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " ind " << ind[0] << " " << ind[1] << " cell " << hex(data.data(), 48) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

std::string timestamp_by_ard_fields_then_rowset_size(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  return o.str() + ard_fields_then_rowset_size(h, 3, SQL_C_TYPE_TIMESTAMP, 20);
}

// The same on a prepared query whose parameter was set through the APD and
// IPD fields.
std::string float_by_ard_fields_then_rowset_size(SQLHSTMT h) {
  std::ostringstream o;
  o << "prepare "
    << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h) << "\n";
  SQLINTEGER p1 = 179;
  SQLLEN p1ind = 0;
  SQLHDESC apd = nullptr, ipd = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
  SQLGetStmtAttr(h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
  auto set = [&](SQLHDESC d, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
    o << " " << outcome(SQLSetDescField(d, 1, field, v, len), SQL_HANDLE_DESC, d);
  };
  o << "parameter";
  set(apd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_C_SLONG)), SQL_IS_SMALLINT);
  set(apd, SQL_DESC_DATA_PTR, &p1, SQL_IS_POINTER);
  set(apd, SQL_DESC_INDICATOR_PTR, &p1ind, SQL_IS_POINTER);
  set(apd, SQL_DESC_OCTET_LENGTH_PTR, &p1ind, SQL_IS_POINTER);
  set(ipd, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_INTEGER)), SQL_IS_SMALLINT);
  set(ipd, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_PARAM_INPUT)),
      SQL_IS_SMALLINT);
  o << "\nexecute " << on(SQLExecute(h), h) << "\n";
  o << ard_fields_then_rowset_size(h, 1, SQL_C_FLOAT, 7);
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  return o.str();
}

// SQLSetPos on row 2 of a one-row rowset (SQLite takes it and its cursor
// moves there), then fetches: each row is the one after the row positioned.
std::string set_pos_past_a_one_row_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "setpos " << on(SQLSetPos(h, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << "\n";
  for (int i = 0; i < 4; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_CHAR) << "\n";
  return o.str();
}

// Rows fetched one by one, then a row array size (or an ODBC 2 rowset size)
// set on a row read ahead, and a move from that row: SQLite's SQLSetPos past
// the one-row rowset moves its cursor, and so does a scroll; the rowset size
// takes over at the next fetch. Each line a call sequence on an execution of
// its own: "F" SQLFetch, "A<n>" the row array size, "R<n>" SQL_ROWSET_SIZE,
// "P" the rows-fetched and status pointers, "B" column 1 bound as
// SQL_C_SLONG, "K" column 3 bound as SQL_C_SSHORT, "S<n>"
// SQLSetPos(n, SQL_POSITION), "<" SQLFetchScroll(SQL_FETCH_PRIOR),
// "r<n>" SQLFetchScroll(SQL_FETCH_RELATIVE, n), "G" SQLGetData of column 1
// as text.
std::string moves_after_a_rowset_size_on_a_row_read_ahead(SQLHSTMT h) {
  static const char* const kSequences[] = {
      "P F G F G K A3 S3 F G",  // the rowset starts past the row positioned
      "P F F B A3 S3 F G F G",
      "F F A3 S3 F G F G",
      "F F A3 S2 F G",
      "F F A3 S1 F G",
      "F F B A3 S2 G F G",
      "F F A3 < G F G",
      "F F B A3 r1 G F G",
      "F F B A3 r-1 G F G",
      "F F R3 S3 F G F G",
      "F F B R3 S2 F G",
      "F F F F F A2 S2 F G",
  };
  std::ostringstream o;
  SQLUSMALLINT status[8] = {};
  SQLULEN fetched = 0;
  SQLINTEGER ids[8] = {};
  SQLSMALLINT shorts[8] = {};
  SQLLEN ind[8] = {}, short_ind[8] = {};
  const auto told = [&] {
    std::string out;
    for (SQLINTEGER& id : ids) out += " " + std::to_string(std::exchange(id, 0));
    return out;
  };
  for (const char* sequence : kSequences) {
    std::istringstream in(sequence);
    std::string op;
    fetched = 0;
    o << sequence << "\n"
      << " " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h);
    while (in >> op) {
      const auto number = [&op] { return std::stol(op.substr(1)); };
      if (op == "F") {
        o << " fetch " << on(SQLFetch(h), h) << told();
      } else if (op[0] == 'A') {
        o << " " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(number()), 0), h);
      } else if (op[0] == 'R') {
        o << " " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(number()), 0), h);
      } else if (op == "P") {
        o << " " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0), h) << " "
          << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h);
      } else if (op == "B") {
        o << " " << on(SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, ind), h);
      } else if (op == "K") {
        o << " " << on(SQLBindCol(h, 3, SQL_C_SSHORT, shorts, 48, short_ind), h);
      } else if (op[0] == 'S') {
        o << " setpos " << on(SQLSetPos(h, static_cast<SQLSETPOSIROW>(number()), SQL_POSITION, SQL_LOCK_NO_CHANGE), h);
      } else if (op == "<") {
        o << " prior " << on(SQLFetchScroll(h, SQL_FETCH_PRIOR, 0), h) << told();
      } else if (op[0] == 'r') {
        o << " relative " << on(SQLFetchScroll(h, SQL_FETCH_RELATIVE, number()), h) << told();
      } else if (op == "G") {
        o << read(h, 1, SQL_C_CHAR);
      }
    }
    o << " fetched=" << fetched << "\n";
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  }
  return o.str();
}

// The rows fetched and the statuses a fetch wrote, as far as either size reaches.
std::string rowset_told(SQLULEN fetched, const SQLUSMALLINT* status, size_t entries) {
  std::string out = " fetched=" + std::to_string(fetched) + " status";
  for (size_t i = 0; i < entries; ++i) out += " " + std::to_string(status[i]);
  return out;
}

// An ODBC 2 rowset size set on a row read ahead (with the defaults, or in a
// BLOCKFETCHSIZE block), with the rows-fetched and status pointers set:
// SQLite's SQLFetch takes it as its rowset, psqlODBC's keeps the row array
// size; the columns read on the rowset are the target's.
std::string rowset_size_on_a_row_read_ahead(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_DEFAULT) << "\n";
  std::vector<SQLUSMALLINT> status(32, 0xEEEE);
  SQLULEN fetched = 999;
  o << "status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  o << "rowset size " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h) << "\n";
  for (int i = 0; i < 3; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << rowset_told(fetched, status.data(), 4) << read(h, 2, SQL_C_TYPE_DATE, 9)
      << read(h, 1, SQL_C_CHAR) << "\n";
  }
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return o.str();
}

// A column bound on a row read ahead, then an ODBC 2 rowset size and a
// scroll to the last rowset: its rows and bound values are the target's.
std::string rowset_size_then_last_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  std::vector<SQL_TIMESTAMP_STRUCT> col3(64);
  std::vector<SQLLEN> ind3(64, -77);
  o << "bind " << on(SQLBindCol(h, 3, SQL_C_TYPE_TIMESTAMP, col3.data(), 48, ind3.data()), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " c3 " << ind3[0] << " " << col3[0].day << "\n";
  o << "rowset size " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), h) << "\n";
  const SQLRETURN rc = SQLFetchScroll(h, SQL_FETCH_LAST, 7);
  o << "last " << on(rc, h);
  for (size_t i = 0; SQL_SUCCEEDED(rc) && i < 20; ++i)
    o << " " << ind3[i] << ":" << col3[i].month << "-" << col3[i].day << "-" << col3[i].minute;
  o << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// The rows-fetched and status pointers set to null on a row read ahead
// (neither was set before): every row comes, to the end of the result set.
std::string pointers_cleared_on_a_row_read_ahead(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "pointers " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), h) << "\n";
  for (int i = 3; i <= 301; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << i << " " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 2, SQL_C_SLONG) : "") << "\n";
  }
  return o.str();
}

// The records of the handle's last call, whole.
std::string records_of(SQLHSTMT h) {
  std::string out;
  for (const kytest::DiagRecord& r : kytest::diag_records(SQL_HANDLE_STMT, h))
    out += " [" + r.state + " " + std::to_string(r.native) + " " + r.message + "]";
  return out;
}

// A positioning the target refuses past the end of a result set (SQLite
// keeps that record's state across calls that succeed, its text gone once
// read), then an execution and a positioning past any rowset: the target's
// record of that row, whole.
std::string set_pos_past_reach_after_a_refusal_left_behind(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, d FROM dt WHERE id > 290 ORDER BY id", SQL_NTS), h);
  for (int i = 0; i < 11; ++i) o << " fetch " << on(SQLFetch(h), h) << read(h, 4, SQL_C_DOUBLE);
  o << "\nsetpos 1 " << on(SQLSetPos(h, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h) << "\n";
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "setpos 70000 " << on(SQLSetPos(h, 70000, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  return o.str();
}

// The dt table joined to its first rows: a result set long enough that the
// server's cursor is still on a row while the driver reads ahead.
const char* const kLongQuery =
    "SELECT a.id, a.n, a.s, a.d, a.ts FROM dt a, dt b WHERE b.id <= 20 ORDER BY a.id, b.id";

// A column read on every row as SQL_C_DEFAULT, then another read as
// SQL_C_BINARY, which psqlODBC refuses for a double on any row: the
// target's refusal, though the driver read the row ahead and the server's
// cursor has left it.
std::string refused_conversion_after_reads(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)kLongQuery, SQL_NTS), h) << "\n";
  for (int i = 1; i <= 291; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    const std::string got = read(h, 1, SQL_C_DEFAULT);
    if (i == 1 || i == 291 || rc != SQL_SUCCESS || got.find("rc=0 ") == std::string::npos)
      o << "fetch " << i << " " << on(rc, h) << got << "\n";
  }
  o << "binary" << read(h, 4, SQL_C_BINARY) << records_of(h) << "\n";
  return o.str();
}

// Bound row arrays with a column past the result's bound, two fetches (the
// next rowsets on their way), then SQLGetData of that column: the target's
// refusal of the column number.
std::string column_past_the_result_with_rowsets_on_their_way(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)kLongQuery, SQL_NTS), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), h)
    << "\n";
  std::vector<char> col6(64 * 48, 0);
  std::vector<SQLLEN> ind6(64, -77);
  o << "bind " << on(SQLBindCol(h, 6, SQL_C_CHAR, col6.data(), 48, ind6.data()), h) << "\n";
  std::vector<SQLUSMALLINT> status(64, 0xEEEE);
  SQLULEN fetched = 999;
  o << "status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << rowset_told(fetched, status.data(), 7) << "\n";
  o << "column 6" << read(h, 6, SQL_C_SLONG) << records_of(h) << "\n";
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return o.str();
}

// Rowsets of 64 rows, then of 7 (the driver reads ahead behind them), a
// call another statement's Driver Manager refuses, the bindings dropped,
// then SQLGetData of columns past the result's three: the target's refusal
// of the column, whatever the server's cursor stands on (past the end here).
std::string column_past_the_result_after_rowsets_of_two_sizes(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  std::vector<SQLUSMALLINT> status(64, 0xEEEE), other_status(64, 0xEEEE);
  SQLULEN fetched = 999, crow = 999;
  std::vector<unsigned char> col2(64 * 10, 0xEE);
  std::vector<SQLLEN> ind2(64, -77);
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0), h)
    << "\n";
  o << "status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_BINARY, col2.data(), 10, ind2.data()), h) << "\n";
  o << "fetch scroll " << on(SQLFetchScroll(h, SQL_FETCH_NEXT, 5), h) << rowset_told(fetched, status.data(), 2)
    << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << rowset_told(fetched, status.data(), 7) << "\n";
  o << "other " << on(SQLExtendedFetch(other, SQL_FETCH_NEXT, 3, &crow, other_status.data()), other) << "\n";
  o << "unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << "\n";
  o << "column 4" << read(h, 4, SQL_C_TYPE_DATE) << records_of(h) << "\n";
  o << "column 9" << read(h, 9, SQL_C_SLONG) << records_of(h) << "\n";
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return o.str();
}

// `fetches` SQLFetch calls, the last one and any that did not succeed told;
// after the third a call on another statement, which takes in what is on
// its way on the connection.
void fetch_to_place(SQLHSTMT h, SQLHSTMT other, int fetches, std::ostringstream& o) {
  for (int i = 1; i <= fetches; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (i == fetches || rc != SQL_SUCCESS) o << " fetch " << i << " " << on(rc, h);
  }
  if (fetches == 3) {
    SQLSMALLINT cols = 0;
    o << " other " << on(SQLNumResultCols(other, &cols), other);
  }
}

// A column past the result's three read at each place the application's
// cursor can stand in a result set of 40 rows fetched in rowsets of `size`
// (the driver reads ahead behind them): before the first fetch, on the
// first rowset, on the third (after a call on another statement, which
// takes in the rowsets on their way), on the last, past the end. Each on an
// execution of its own, so that no read before it stops the reading ahead.
std::string column_past_the_result_at_every_place(SQLHSTMT h, SQLHSTMT other, int size) {
  std::ostringstream o;
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), h)
    << "\n";
  const int last = (40 + size - 1) / size;
  for (int fetches : {0, 1, 3, last, last + 1}) {
    o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h);
    fetch_to_place(h, other, fetches, o);
    o << "\n column 4" << read(h, 4, fetches % 2 ? SQL_C_TYPE_DATE : SQL_C_CHAR) << records_of(h) << "\n";
    o << "close " << on(SQLCloseCursor(h), h) << "\n";
  }
  return o.str();
}

// SQLSetPos(0, SQL_POSITION) on bound row arrays at each place the
// application's cursor can stand in a result set of 296 rows fetched in
// rowsets of `size` (the driver reads rowsets ahead behind them from the
// second fetch on): on the first rowset, on the second (the rowsets after
// it on their way), on the third (after a call on another statement, which
// takes them in), on the last, past the end; then the next fetch. Each on a
// statement of its own (one that positioned in row arrays is never read
// ahead again). Both targets refuse row 0 for positioning on any rowset:
// the refusal and its record are the target's.
std::string set_pos_row_zero_at_every_place(SQLHDBC dbc, SQLHSTMT other, int size) {
  std::ostringstream o;
  std::vector<char> col1(64 * 48, 0);
  std::vector<SQLLEN> ind1(64, -77);
  std::vector<SQLUSMALLINT> status(64, 0xEEEE);
  SQLULEN fetched = 999;
  const int last = (296 + size - 1) / size;
  for (int fetches : {1, 2, 3, last, last + 1}) {
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
    o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, b FROM dt WHERE id >= 5 ORDER BY id", SQL_NTS), h);
    o << " bind " << on(SQLBindCol(h, 1, SQL_C_CHAR, col1.data(), 48, ind1.data()), h);
    o << " status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h);
    o << " array size "
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(size)), 0), h);
    fetch_to_place(h, other, fetches, o);
    const SQLRETURN pos = SQLSetPos(h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    o << "\n setpos 0 " << on(pos, h) << records_of(h) << "\n";
    const SQLRETURN next = SQLFetch(h);
    o << " next " << on(next, h) << (SQL_SUCCEEDED(next) ? rowset_told(fetched, status.data(), 2) : "");
    if (SQL_SUCCEEDED(next)) o << " " << std::string(col1.data()) << "/" << ind1[0];
    o << "\n";
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  return o.str();
}

std::string set_pos_row_zero_in_rowsets_of_64(SQLHDBC dbc, SQLHSTMT, SQLHSTMT other) {
  return set_pos_row_zero_at_every_place(dbc, other, 64);
}

std::string set_pos_row_zero_in_rowsets_of_7(SQLHDBC dbc, SQLHSTMT, SQLHSTMT other) {
  return set_pos_row_zero_at_every_place(dbc, other, 7);
}

std::string column_past_the_result_at_every_place_in_rows(SQLHSTMT h, SQLHSTMT other) {
  return column_past_the_result_at_every_place(h, other, 1);
}

std::string column_past_the_result_at_every_place_in_rowsets(SQLHSTMT h, SQLHSTMT other) {
  return column_past_the_result_at_every_place(h, other, 7);
}

// Two calls on another statement of the connection while the driver reads
// rowsets ahead (each takes in the rowsets on their way), then
// SQL_ATTR_ROW_NUMBER of the application's rowset.
std::string row_number_after_rowsets_taken_in(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  std::vector<SQLUSMALLINT> status(64, 0xEEEE);
  SQLULEN fetched = 999;
  o << "status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0), h)
    << "\n";
  o << "other" << read(other, 1, SQL_C_CHAR) << "\n";
  o << "unbind " << on(SQLBindCol(h, 2, SQL_C_CHAR, nullptr, 0, nullptr), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << rowset_told(fetched, status.data(), 2) << "\n";
  char text[64] = {};
  SQLSMALLINT len = 0;
  SQLLEN num = 0;
  o << "display size " << on(SQLColAttribute(h, 4, SQL_DESC_DISPLAY_SIZE, text, 64, &len, &num), h) << " " << num
    << "\n";
  o << "other" << read(other, 3, SQL_C_TYPE_DATE) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << rowset_told(fetched, status.data(), 2) << "\n";
  SQLSMALLINT cols = 0;
  o << "columns " << on(SQLNumResultCols(h, &cols), h) << " " << cols << "\n";
  o << row_number(h);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return o.str();
}

// SQL_ATTR_ROW_NUMBER of the second rowset of bound row arrays, fetched by
// the server, with the rowsets after it on their way.
std::string row_number_of_the_second_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  std::vector<SQLUSMALLINT> status(64, 0xEEEE);
  SQLULEN fetched = 999;
  o << "status ptrs " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h)
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0), h)
    << "\n";
  o << "unbind " << on(SQLBindCol(h, 2, SQL_C_CHAR, nullptr, 0, nullptr), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << rowset_told(fetched, status.data(), 2) << "\n";
  o << row_number(h);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  return o.str();
}

// Columns bound in a C type their cells do not hold, mid-result after rows
// read column by column, calls refused on another statement, then a fetch:
// the driver reads the bound columns at the target (positioning the
// server's cursor on the row), and SQLRowCount is still the result's count.
std::string row_count_after_columns_bound_mid_result(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 9; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 2, SQL_C_TYPE_TIMESTAMP) << "\n";
  unsigned char col3[64] = {}, col4[64] = {};
  SQLLEN ind3[1] = {-77}, ind4[1] = {-77};
  o << "bind " << on(SQLBindCol(h, 3, SQL_C_FLOAT, col3, 3, ind3), h) << " "
    << on(SQLBindCol(h, 4, SQL_C_TYPE_DATE, col4, 48, ind4), h) << "\n";
  for (int i = 0; i < 36; ++i)
    o << "other fetch " << on(SQLFetch(other), other) << read(other, 1, SQL_C_SSHORT) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " ind " << ind3[0] << " " << ind4[0] << "\n";
  SQLLEN count = -77;
  o << "count " << on(SQLRowCount(h, &count), h) << " " << count << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h)
    << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// Rows fetched one by one past a column read in its default type (the driver
// positions the server's cursor on the row for it, after which the target
// counts otherwise), to the end in rowsets of two, then an execution psqlODBC
// refuses for the open cursor, keeping its result set: SQLRowCount is the
// result set's count before that execution and after it.
std::string row_count_after_an_execution_refused_for_the_open_cursor(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h)
    << "\n";
  for (int i = 0; i < 3; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h)
    << " read" << read(h, 3, SQL_C_DEFAULT, 6) << "\n";
  SQLRETURN rc = SQL_SUCCESS;
  int fetches = 0;
  for (; SQL_SUCCEEDED(rc) && fetches < 40; ++fetches) rc = SQLFetch(h);
  o << fetches << " fetches, last " << on(rc, h) << "\n";
  const auto count = [&] {
    SQLLEN n = -77;
    const SQLRETURN got = SQLRowCount(h, &n);
    return "count " + on(got, h) + " " + std::to_string(n);
  };
  o << count() << "\n";
  o << "refused " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, d FROM dt WHERE id > 290 ORDER BY id", SQL_NTS), h)
    << records_of(h) << "\n";
  o << count() << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  return o.str();
}

// A column "unbound" (bound to no buffer) before the execution, the first
// row fetched, every binding dropped, then rows read in one column: a column
// first read on a later row is that row's.
std::string earlier_column_after_columns_unbound(SQLHSTMT h) {
  std::ostringstream o;
  o << "unbind col " << on(SQLBindCol(h, 1, SQL_C_CHAR, nullptr, 0, nullptr), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << "\n";
  for (int i = 0; i < 8; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_BINARY) << "\n";
  o << "column 2" << read(h, 2, SQL_C_DEFAULT, 5) << "\n";
  return o.str();
}

// A column read on a row (on the first row, inside the first block, with
// kLaterBlock in a later block, out of the server's reach; in a type the
// target converts and as text), then a binding before the column is read
// again: of that column to a buffer (bound so already or not) or to none, of
// another column, or every column unbound. Each target starts a column it
// binds or unbinds again for SQLGetData, every column after SQL_UNBIND, and
// leaves it after another column's binding.
template <bool kLaterBlock>
std::string read_again_after_a_binding(SQLHSTMT h) {
  enum class Binding { kColumnUnbound, kColumnBound, kColumnBoundAgain, kOtherUnbound, kAllUnbound };
  std::ostringstream o;
  for (const Binding binding : {Binding::kColumnUnbound, Binding::kColumnBound, Binding::kColumnBoundAgain,
                                Binding::kOtherUnbound, Binding::kAllUnbound}) {
    for (const int row : {1, 3, 150}) {
      if (row == 150 && !kLaterBlock) continue;
      for (const SQLSMALLINT first : {SQL_C_TYPE_DATE, SQL_C_CHAR}) {
        char bound[64] = {};
        SQLLEN bound_ind = -77;
        if (binding == Binding::kColumnBoundAgain)
          o << "bind " << on(SQLBindCol(h, 1, SQL_C_CHAR, bound, sizeof bound, &bound_ind), h) << " ";
        o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h);
        for (int i = 0; i < row; ++i) o << " " << on(SQLFetch(h), h);
        o << "\n" << read(h, 1, first) << "\nbinding " << static_cast<int>(binding) << " ";
        switch (binding) {
          case Binding::kColumnUnbound: o << on(SQLBindCol(h, 1, SQL_C_CHAR, nullptr, 0, nullptr), h); break;
          case Binding::kColumnBound:
          case Binding::kColumnBoundAgain:
            o << on(SQLBindCol(h, 1, SQL_C_CHAR, bound, sizeof bound, &bound_ind), h);
            break;
          case Binding::kOtherUnbound: o << on(SQLBindCol(h, 2, SQL_C_CHAR, nullptr, 0, nullptr), h); break;
          case Binding::kAllUnbound: o << on(SQLFreeStmt(h, SQL_UNBIND), h); break;
        }
        o << read(h, 1, SQL_C_DOUBLE) << read(h, 1, SQL_C_CHAR) << "\n";
        o << "fetch " << on(SQLFetch(h), h) << " bound " << bound_ind << " " << bound << read(h, 1, SQL_C_CHAR);
        o << " close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << " unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << "\n";
      }
    }
  }
  return o.str();
}

// BLOCKFETCHSIZE: a row array size and a bind offset set on a row of a
// block, the result set read on and left by SQLMoreResults, then a prepared
// execution: its fetches are rowsets of that size (the second starts at the
// 21st row), never a row at a time; scrolls the forward-only cursor refuses
// on the way.
std::string array_size_past_the_result_set(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  SQLLEN off = 0;
  SQLULEN crow = 0;
  SQLUSMALLINT status[100] = {};
  SQLLEN count[32] = {};
  SQLSMALLINT len = -77;
  SQLINTEGER p1 = 246;
  SQLLEN p1ind = 0;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "read" << read(h, 2, SQL_C_TYPE_TIMESTAMP) << "\n";
  o << "insert " << on(SQLExecDirect(h, (SQLCHAR*)"INSERT INTO dtw (id, v) VALUES (3, 30)", SQL_NTS), h) << "\n";
  o << "other " << on(SQLFetchScroll(other, SQL_FETCH_NEXT, 11), other) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), h)
    << "\n";
  o << "offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &off, 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, n FROM dt WHERE id <= 10 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM dt", SQL_NTS), h) << "\n";
  o << "prior " << on(SQLFetchScroll(h, SQL_FETCH_PRIOR, -1), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "more " << on(SQLMoreResults(h), h) << "\n";
  o << "prepare "
    << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h) << "\n";
  o << "param "
    << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1ind), h) << "\n";
  o << "execute " << on(SQLExecute(h), h) << "\n";
  o << "extended " << on(SQLExtendedFetch(h, SQL_FETCH_RELATIVE, 1, &crow, status), h) << "\n";
  o << "last " << on(SQLFetchScroll(h, SQL_FETCH_LAST, 6), h) << "\n";
  o << "read" << read(h, 1, SQL_C_TYPE_TIMESTAMP) << "\n";
  o << "absolute " << on(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 3), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  const SQLRETURN drc = SQLGetDiagField(SQL_HANDLE_STMT, h, 0, SQL_DIAG_ROW_COUNT, count, 256, &len);
  o << "row count " << drc << " " << (SQL_SUCCEEDED(drc) ? std::to_string(count[0]) : "") << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "read" << read(h, 1, SQL_C_CHAR) << "\n";
  SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
  return o.str();
}

// A bound column's first cell (of 48 bytes at most) and indicator as a fetch
// left them, whole.
std::string cell(const char* name, const std::vector<unsigned char>& data, SQLLEN ind) {
  return std::string(" ") + name + " ind=" + std::to_string(ind) + " " +
         hex(data.data(), std::min<size_t>(data.size(), 48));
}

// BLOCKFETCHSIZE: a column past the result's bound after its first row, a
// catalog call the Driver Manager refuses on the open cursor, then the next
// row: SQLite writes a length of 0 for the column the result lacks (its
// bytes left), psqlODBC leaves it; no cell holds either.
std::string column_past_the_result_bound_in_a_block(SQLHSTMT h) {
  std::ostringstream o;
  std::vector<unsigned char> col4(48, 0xEE);
  SQLLEN ind4 = -77;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, n FROM dt WHERE id <= 10 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 4, SQL_C_WCHAR, col4.data(), 48, &ind4), h) << "\n";
  o << "tables "
    << on(SQLTables(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << cell("c4", col4, ind4) << "\n";
  return o.str();
}

// The same through a second statement's refused calls, with a cell of four
// bytes (one wide character and its terminator).
std::string column_past_the_result_by_two_statements(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  std::vector<unsigned char> col4(4, 0xEE);
  SQLLEN ind4 = -77;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "reset params " << on(SQLFreeStmt(h, SQL_RESET_PARAMS), h) << "\n";
  o << "read" << read(h, 2, SQL_C_WCHAR) << "\n";
  o << "other rowset size " << on(SQLSetStmtOption(other, SQL_ROWSET_SIZE, 3), other) << "\n";
  o << "other fetch " << on(SQLFetch(other), other) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 4, SQL_C_WCHAR, col4.data(), 4, &ind4), h) << "\n";
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  o << "other fetch " << on(SQLFetch(other), other) << "\n";
  o << "tables "
    << on(SQLTables(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << cell("c4", col4, ind4) << "\n";
  return o.str();
}

// BLOCKFETCHSIZE, psqlODBC: an ARD the application allocated, set on a
// statement with a prepared execution, nothing bound in it: the first fetch
// is the target's, which refuses it (07005), as are the other statement's
// fetches and catalog calls around it.
std::string explicit_ard_before_the_first_fetch(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  // Room for rowsets of the row array size of 64 the sequence sets.
  std::vector<unsigned char> col2(64 * 48, 0xEE), col5(64 * 48, 0xEE), other2(64 * 48, 0xEE);
  std::vector<SQLLEN> inds(3 * 64, -77);
  SQLLEN& ind2 = inds[0];
  SQLLEN& ind5 = inds[64];
  SQLLEN& other_ind2 = inds[128];
  SQLULEN crow = 0;
  SQLUSMALLINT status[100] = {};
  SQLINTEGER p1 = 55, p2 = 165;
  SQLLEN p1ind = 0, p2ind = 0;
  SQLHDESC ard = nullptr, other_ard = nullptr, explicit_desc = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &other_ard, 0, nullptr);
  const auto field = [](SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER n) {
    return " " + outcome(SQLSetDescField(d, rec, f, v, n), SQL_HANDLE_DESC, d);
  };
  const auto fetch = [&](SQLHSTMT s, const char* name) {
    const SQLRETURN rc = SQLFetch(s);
    o << name << " " << on(rc, s);
    if (SQL_SUCCEEDED(rc)) o << cell("c2", s == h ? col2 : other2, s == h ? ind2 : other_ind2);
    o << "\n";
  };
  const auto tables = [&] {
    o << "tables " << on(SQLTables(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"dt%", SQL_NTS, nullptr, 0), h) << "\n";
  };
  SQLSMALLINT unnamed = -77;
  o << "unnamed "
    << outcome(SQLGetDescField(ard, 1, SQL_DESC_UNNAMED, &unnamed, SQL_IS_SMALLINT, nullptr), SQL_HANDLE_DESC, ard)
    << "\n";
  fetch(h, "fetch");
  o << row_number(h) << row_number(h);
  tables();
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_CHAR, col2.data(), 48, &ind2), h) << "\n";
  o << "prior " << on(SQLExtendedFetch(h, SQL_FETCH_PRIOR, 0, &crow, status), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << " "
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0), h) << "\n";
  fetch(h, "fetch");
  fetch(h, "fetch");
  o << row_number(h);
  SQLSMALLINT cols = -77;
  o << "columns " << on(SQLNumResultCols(h, &cols), h) << " " << cols << "\n";
  o << "ard 5" << field(ard, 5, SQL_DESC_DATA_PTR, col5.data(), SQL_IS_POINTER)
    << field(ard, 5, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_DOUBLE), SQL_IS_SMALLINT)
    << field(ard, 5, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), SQL_IS_INTEGER)
    << field(ard, 5, SQL_DESC_INDICATOR_PTR, &ind5, SQL_IS_POINTER)
    << field(ard, 5, SQL_DESC_OCTET_LENGTH_PTR, &ind5, SQL_IS_POINTER) << "\n";
  o << "cursor type "
    << on(SQLSetStmtAttr(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0), h)
    << "\n";
  o << "rollback " << outcome(SQLTransact(SQL_NULL_HENV, dbc, SQL_ROLLBACK), SQL_HANDLE_DBC, dbc) << "\n";
  o << "first " << on(SQLFetchScroll(h, SQL_FETCH_FIRST, -1), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "more " << on(SQLMoreResults(h), h) << "\n";
  o << "other ard 2" << field(other_ard, 2, SQL_DESC_DATA_PTR, other2.data(), SQL_IS_POINTER)
    << field(other_ard, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), SQL_IS_SMALLINT)
    << field(other_ard, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), SQL_IS_INTEGER)
    << field(other_ard, 2, SQL_DESC_INDICATOR_PTR, &other_ind2, SQL_IS_POINTER)
    << field(other_ard, 2, SQL_DESC_OCTET_LENGTH_PTR, &other_ind2, SQL_IS_POINTER) << "\n";
  o << "other prepare "
    << on(SQLPrepare(other, (SQLCHAR*)"SELECT id, n, d FROM dt WHERE id BETWEEN ? AND ? ORDER BY id", SQL_NTS),
          other);
  o << " " << on(SQLBindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1ind), other);
  o << " " << on(SQLBindParameter(other, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &p2ind), other);
  o << " execute " << on(SQLExecute(other), other) << "\n";
  fetch(h, "fetch");
  for (int i = 0; i < 19; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h);
    if (!SQL_SUCCEEDED(rc)) break;
    o << cell("c2", col2, ind2) << read(h, 1, SQL_C_BIT) << "\n";
  }
  o << "\n";
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc);
  o << "other explicit ard "
    << on(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, explicit_desc, 0), other) << "\n";
  SQLCHAR text[64];
  std::memset(text, 0xEE, sizeof text);
  SQLSMALLINT text_len = -77;
  SQLLEN num = -77;
  o << "name " << on(SQLColAttribute(h, 1, SQL_DESC_NAME, text, sizeof text, &text_len, &num), h) << "\n";
  o << "columns " << on(SQLColumns(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"dtw", SQL_NTS, nullptr, 0), h) << "\n";
  fetch(h, "fetch");
  fetch(other, "other fetch");
  fetch(h, "fetch");
  tables();
  SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, SQL_NULL_HANDLE, 0);
  SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc);
  return o.str();
}

// BLOCKFETCHSIZE: a timestamp bound as SQL_C_BINARY on a row of a block,
// which the cells cannot give as the target does: the target's conversion
// (psqlODBC refuses the fetch, without a record).
std::string timestamp_bound_as_binary(SQLHSTMT h) {
  std::ostringstream o;
  unsigned char col5[48] = {};
  SQLLEN ind5 = -77;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 5, SQL_C_BINARY, col5, sizeof col5, &ind5), h) << "\n";
  const SQLRETURN rc = SQLFetch(h);
  o << "fetch " << on(rc, h);
  if (SQL_SUCCEEDED(rc))
    o << " ind=" << ind5 << (ind5 >= 0 ? " " + hex(col5, static_cast<size_t>(std::min<SQLLEN>(ind5, 48))) : "");
  o << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// SQL_ATTR_ROW_NUMBER of rowsets fetched after a row array size set on a
// row of the blocks: after rows whose column the target read (the server's
// cursor positioned on them), or read none, each rowset fetched with
// SQLFetch, SQLFetchScroll or SQLExtendedFetch. Each on an execution of its
// own.
std::string row_number_of_rowsets_after_rows(SQLHSTMT h) {
  struct Shape {
    int rows;           // fetched one by one first
    SQLSMALLINT type;   // column 2 read in it on each (0: not read)
    SQLULEN size;       // the row array size set then
    int how;            // 0 SQLFetch, 1 SQLFetchScroll(NEXT), 2 SQLExtendedFetch(NEXT)
  };
  static const Shape kShapes[] = {
      {18, SQL_C_FLOAT, 64, 0}, {18, SQL_C_FLOAT, 64, 1}, {18, SQL_C_FLOAT, 64, 2}, {18, SQL_C_FLOAT, 5, 0},
      {18, SQL_C_FLOAT, 2, 1},  {3, SQL_C_CHAR, 5, 0},    {18, 0, 64, 0},          {1, 0, 5, 0},
      {1, 0, 2, 1},             {1, 0, 5, 2},             {5, SQL_C_FLOAT, 98, 0},
  };
  std::ostringstream o;
  for (const Shape& k : kShapes) {
    o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h);
    for (int i = 0; i < k.rows; ++i) {
      const SQLRETURN rc = SQLFetch(h);
      if (rc != SQL_SUCCESS) o << " fetch " << i + 1 << " " << on(rc, h);
      if (SQL_SUCCEEDED(rc) && k.type != 0) {
        unsigned char buf[64];
        SQLLEN ind = 0;
        const SQLRETURN r = SQLGetData(h, 2, k.type, buf, 64, &ind);
        if (r != SQL_SUCCESS) o << " read " << i + 1 << " " << on(r, h);
      }
    }
    o << " array size "
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.size), 0), h) << "\n";
    for (int i = 0; i < 2; ++i) {
      SQLULEN crow = 0;
      std::vector<SQLUSMALLINT> status(k.size, 0);
      const SQLRETURN rc = k.how == 0   ? SQLFetch(h)
                           : k.how == 1 ? SQLFetchScroll(h, SQL_FETCH_NEXT, 7)
                                        : SQLExtendedFetch(h, SQL_FETCH_NEXT, 7, &crow, status.data());
      o << " fetch " << on(rc, h) << " " << row_number(h);
    }
    o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h)
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << "\n";
  }
  return o.str();
}

// Every column of the table read as SQL_C_BINARY into 1 byte and into 64
// on a row the blocks took the server's cursor past: the second row (the
// blocks asked ahead), and the first of a rowset of three. Each on an
// execution of its own. A value the targets convert their own way, or
// refuse, is not the driver's to give.
std::string every_column_as_binary(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h);
  o << " fetch " << on(SQLFetch(h), h) << " scroll " << on(SQLFetchScroll(h, SQL_FETCH_NEXT, 7), h);
  o << read(h, 4, SQL_C_BINARY, 1) << "\n";
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  for (int shape = 0; shape < 2; ++shape)
    for (SQLUSMALLINT column = 1; column <= 7; ++column)
      for (SQLLEN len : {1, 64}) {
        o << "exec "
          << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts, b, CAST(ts AS DATE) FROM dt ORDER BY id", SQL_NTS),
                h);
        o << " fetch " << on(SQLFetch(h), h);
        if (shape == 0) {
          o << " scroll " << on(SQLFetchScroll(h, SQL_FETCH_NEXT, 7), h);
        } else {
          o << " array size "
            << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h);
          o << " fetch " << on(SQLFetch(h), h);
        }
        o << read(h, column, SQL_C_BINARY, len) << read(h, column, SQL_C_BINARY, 64) << "\n";
        o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h)
          << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << "\n";
      }
  return o.str();
}

// BLOCKFETCHSIZE: a column read whole as SQL_C_WCHAR from its cell, then as
// SQL_C_BINARY, which the target answers: it gives no more of the value.
std::string text_read_again_as_binary(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "wide" << read(h, 2, SQL_C_WCHAR) << "\n";
  o << "binary" << read(h, 2, SQL_C_BINARY, 6) << "\n";
  return o.str();
}

// A column read whole or in part, in each C type, then another column, then
// the first again: every column type of the table and every kind of C type,
// each on its own row. What the target gives again after another column's
// read is its own rule (SQLite and psqlODBC differ), which the driver's
// cells must follow.
std::string read_again_after_another_column(SQLHSTMT h) {
  struct Read {
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLLEN len;
  };
  static const Read kReads[] = {
      {1, SQL_C_SLONG, 4},    {1, SQL_C_CHAR, 64},   {1, SQL_C_CHAR, 3},    {1, SQL_C_BINARY, 64},
      {2, SQL_C_SBIGINT, 8},  {2, SQL_C_CHAR, 64},   {2, SQL_C_CHAR, 3},    {2, SQL_C_WCHAR, 64},
      {2, SQL_C_WCHAR, 6},    {3, SQL_C_CHAR, 64},   {3, SQL_C_CHAR, 4},    {3, SQL_C_WCHAR, 64},
      {3, SQL_C_WCHAR, 6},    {3, SQL_C_BINARY, 64}, {3, SQL_C_BINARY, 3},  {4, SQL_C_DOUBLE, 8},
      {4, SQL_C_CHAR, 64},    {4, SQL_C_CHAR, 3},    {5, SQL_C_TYPE_TIMESTAMP, 16},
      {5, SQL_C_CHAR, 64},    {5, SQL_C_CHAR, 6},    {5, SQL_C_WCHAR, 10},  {6, SQL_C_BINARY, 64},
      {6, SQL_C_BINARY, 2},   {6, SQL_C_CHAR, 64},   {6, SQL_C_CHAR, 3},
  };
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h,
                        (SQLCHAR*)"SELECT id, n, s, d, ts, b FROM dt WHERE id >= 100 AND n IS NOT NULL AND s IS NOT "
                                  "NULL AND b IS NOT NULL ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  // Each read once and twice before the other column's.
  for (const Read& r : kReads) {
    const SQLUSMALLINT other = r.column == 1 ? 2 : 1;
    for (int before = 1; before <= 2; ++before) {
      o << "fetch " << on(SQLFetch(h), h) << "\n";
      for (int i = 0; i < before; ++i) o << read(h, r.column, r.type, r.len);
      o << read(h, other, SQL_C_SLONG) << read(h, r.column, r.type, r.len) << read(h, r.column, r.type, r.len)
        << "\n";
    }
  }
  return o.str();
}

// The same on the first row of rowsets of three rows.
std::string read_again_after_another_column_in_rowsets(SQLHSTMT h) {
  std::ostringstream o;
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h) << "\n";
  o << read_again_after_another_column(h);
  return o.str();
}

// BLOCKFETCHSIZE: columns read in turn on a row: a value given whole starts
// again once another column was read, whether the cells or the target gave
// it; read again in another type before that, it gives no more.
std::string reads_across_columns(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int row = 0; row < 3; ++row) {
    o << "fetch " << on(SQLFetch(h), h) << "\n";
    o << read(h, 1, SQL_C_SBIGINT) << read(h, 4, SQL_C_FLOAT) << read(h, 1, SQL_C_SLONG) << "\n";
    o << read(h, 3, SQL_C_CHAR) << read(h, 3, SQL_C_BINARY) << read(h, 1, SQL_C_SLONG) << read(h, 3, SQL_C_CHAR)
      << "\n";
  }
  return o.str();
}

// BLOCKFETCHSIZE: a column read as SQL_C_SBIGINT on the 15th row, another
// column read after refused calls, then the first again as SQL_C_SLONG:
// psqlODBC gives the value again.
std::string fixed_read_again_after_another_column(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  SQLINTEGER col0 = 0;
  SQLLEN ind0 = 0;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "bind 0 " << on(SQLBindCol(h, 0, SQL_C_SLONG, &col0, 4, &ind0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  for (int i = 0; i < 14; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << read(h, 1, SQL_C_SBIGINT) << "\n";
  }
  SQLULEN row = 7777;
  const SQLRETURN rrc = SQLGetStmtOption(other, SQL_ROW_NUMBER, &row);
  o << "row number " << on(rrc, other) << (SQL_SUCCEEDED(rrc) ? " " + std::to_string(row) : "") << "\n";
  o << "prepare "
    << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h) << "\n";
  SQLINTEGER p1 = 62;
  SQLLEN p1ind = 0;
  SQLHDESC apd = nullptr, ipd = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
  SQLGetStmtAttr(h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
  o << "apd " << SQLSetDescField(apd, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), SQL_IS_SMALLINT)
    << SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR, &p1, SQL_IS_POINTER)
    << SQLSetDescField(apd, 1, SQL_DESC_INDICATOR_PTR, &p1ind, SQL_IS_POINTER)
    << SQLSetDescField(apd, 1, SQL_DESC_OCTET_LENGTH_PTR, &p1ind, SQL_IS_POINTER) << " ipd "
    << SQLSetDescField(ipd, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), SQL_IS_SMALLINT)
    << SQLSetDescField(ipd, 1, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_INPUT),
                       SQL_IS_SMALLINT)
    << "\n";
  o << "execute " << on(SQLExecute(h), h) << "\n";
  o << "reset params " << on(SQLFreeStmt(h, SQL_RESET_PARAMS), h) << "\n";
  o << "float" << read(h, 4, SQL_C_FLOAT) << "\n";
  o << "columns "
    << on(SQLColumns(other, nullptr, 0, nullptr, 0, (SQLCHAR*)"dtw", SQL_NTS, nullptr, 0), other) << "\n";
  o << "again" << read(h, 1, SQL_C_SLONG) << "\n";
  for (int i = 0; i < 16; ++i) {
    const SQLRETURN rc = SQLFetch(other);
    o << "other " << on(rc, other) << read(other, 1, SQL_C_TYPE_TIMESTAMP) << "\n";
  }
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// A text cut to a 3-byte buffer on the first row (the rest of the value is
// read ahead), then the row and column numbers of the cut's record. SQLite's
// driver gives none: its Driver Manager answers from a copy it never filled,
// so only the return codes are compared there.
std::string numbers_of_a_cut(SQLHSTMT h, bool values) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "cut" << read(h, 3, SQL_C_CHAR, 3) << "\n";
  SQLLEN row = -77;
  SQLINTEGER column = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
  o << "row number rc=" << rc << (values ? " " + std::to_string(row) : "") << "\n";
  const SQLRETURN crc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
  o << "column number rc=" << crc << (values ? " " + std::to_string(column) : "") << "\n";
  o << "the rest" << read(h, 3, SQL_C_CHAR) << "\n";
  return o.str();
}
std::string numbers_of_a_cut_sqlite(SQLHSTMT h) { return numbers_of_a_cut(h, false); }
std::string numbers_of_a_cut_pg(SQLHSTMT h) { return numbers_of_a_cut(h, true); }

// A refused SQLGetData, then a fetch of a row the driver read ahead: SQLite
// keeps the refusal's record through the fetch, psqlODBC clears it.
std::string record_of_a_refused_read_after_a_fetch(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, b FROM dt WHERE id >= 5 ORDER BY id", SQL_NTS), h)
    << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_BINARY) << "\n";
  o << "column 4" << read(h, 4, SQL_C_WCHAR) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << records_of(h) << "\n";
  char state[8] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len);
  o << "state " << rc << " " << (SQL_SUCCEEDED(rc) ? state : "") << "\n";
  return o.str();
}

// An execution refused with the statement's result set left open (SQLite
// runs one statement at a time), then rows of that result set fetched and
// read: the record asked of a call past the list is the one the target
// still holds.
std::string record_after_fetches_past_a_refused_execution(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "batch "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id FROM dt WHERE id <= 3; SELECT s, n FROM dt WHERE id <= 2", SQL_NTS),
          h)
    << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 2, SQL_C_SSHORT) << "\n";
  char state[256] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len);
  o << "state " << rc << " " << (SQL_SUCCEEDED(rc) ? state : "") << "\n";
  return o.str();
}

// SQLGetDiagField of the first record's text field id: its outcome and text.
std::string first_record_field(SQLHSTMT h, SQLSMALLINT id) {
  char text[256] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, id, text, sizeof text, &len);
  return " field " + std::to_string(id) + " rc=" + std::to_string(rc) + (SQL_SUCCEEDED(rc) ? " " + std::string(text) : "");
}

// A value cut, then another column read whole: that read cleared the cut's
// record, so a later SQLGetDiagField of record 1 finds none (SQLite keeps
// only its state, psqlODBC nothing).
std::string record_after_a_read_past_a_cut(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, n FROM dt WHERE id <= 10 ORDER BY id", SQL_NTS), h)
    << "\n";
  SQLULEN crow = 0;
  SQLUSMALLINT status[4] = {};
  const SQLRETURN last = SQLExtendedFetch(h, SQL_FETCH_LAST, 1, &crow, status);
  o << "last " << on(last, h) << (SQL_SUCCEEDED(last) ? " " + std::to_string(crow) : "") << "\n";
  o << "cut" << read(h, 2, SQL_C_CHAR, 6) << "\n";
  o << "date" << read(h, 3, SQL_C_TYPE_DATE) << "\n";
  o << "record" << first_record_field(h, SQL_DIAG_MESSAGE_TEXT) << first_record_field(h, SQL_DIAG_SQLSTATE) << "\n";
  return o.str();
}

// A scroll the forward-only cursor refuses, then a call that succeeds (one
// on each result set): the call cleared the refusal's record, so
// SQLGetDiagField of record 1 finds none.
std::string record_after_calls_past_a_refused_scroll(SQLHSTMT h) {
  char col3[48] = {};
  SQLLEN ind3 = -77;
  SQLLEN got = 0;
  SQLSMALLINT columns = 0;
  enum Call { kBind, kBindAgain, kArraySize, kRowNumber, kColumns };
  std::ostringstream o;
  for (const Call call : {kBind, kBindAgain, kArraySize, kRowNumber, kColumns}) {
    o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
    if (call == kBindAgain) o << "bind " << on(SQLBindCol(h, 3, SQL_C_CHAR, col3, sizeof col3, &ind3), h) << "\n";
    o << "fetch " << on(SQLFetch(h), h) << "\n";
    o << "last " << on(SQLFetchScroll(h, SQL_FETCH_LAST, 3), h) << "\n";
    SQLRETURN rc = SQL_ERROR;
    switch (call) {
      case kBind:
      case kBindAgain: rc = SQLBindCol(h, 3, SQL_C_CHAR, col3, sizeof col3, &ind3); break;
      case kArraySize: rc = SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &got, 0, nullptr); break;
      case kRowNumber: rc = SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &got, 0, nullptr); break;
      case kColumns: rc = SQLNumResultCols(h, &columns); break;
    }
    o << "call " << call << " " << on(rc, h) << "\n";
    o << "record" << first_record_field(h, SQL_DIAG_SQLSTATE) << "\n";
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
  }
  return o.str();
}

// A text column read as a double on the first rows.
std::string text_read_as_doubles(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 19; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_DOUBLE) : "") << "\n";
  }
  return o.str();
}

// Then that column bound as wide text too short for its value and the next
// row fetched (the driver holds it in its own blocks).
std::string next_row_bound_too_short(SQLHSTMT h) {
  std::ostringstream o;
  SQLWCHAR col[24] = {};
  SQLLEN ind = -77;
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_WCHAR, col, 48, &ind), h) << "\n";
  const SQLRETURN rc = SQLFetchScroll(h, SQL_FETCH_NEXT, 12);
  o << "next " << on(rc, h) << records_of(h) << " ind=" << ind << " " << hex(col, sizeof col) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// The two in a row: the cut's record is the target's of a fetch, though the
// connection never had one before.
std::string first_cut_of_a_bound_fetch(SQLHSTMT h) {
  std::string out = text_read_as_doubles(h);
  return out + next_row_bound_too_short(h);
}

// The same cut with manual commit, the application's transaction ended
// before the fetch: whatever the driver asks of the target to word the cut
// starts no transaction of its own. A later statement's transaction starts
// with it (now() is its own start), and VACUUM runs after a rollback as it
// does directly.
std::string first_cut_of_a_bound_fetch_after_a_commit(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  const auto end = [&](SQLSMALLINT how) { return outcome(SQLEndTran(SQL_HANDLE_DBC, dbc, how), SQL_HANDLE_DBC, dbc); };
  o << "manual "
    << outcome(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
               SQL_HANDLE_DBC, dbc)
    << "\n";
  o << text_read_as_doubles(h);
  o << "commit " << end(SQL_COMMIT) << "\n";
  o << next_row_bound_too_short(h);
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "started with it "
    << on(SQLExecDirect(other, (SQLCHAR*)"SELECT now() = statement_timestamp()", SQL_NTS), other);
  o << " " << on(SQLFetch(other), other) << read(other, 1, SQL_C_CHAR) << "\n";
  SQLFreeStmt(other, SQL_CLOSE);
  o << "rollback " << end(SQL_ROLLBACK) << "\n";
  o << "vacuum " << on(SQLExecDirect(other, (SQLCHAR*)"VACUUM dt", SQL_NTS), other) << "\n";
  o << "rollback " << end(SQL_ROLLBACK) << "\n";
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return o.str();
}

// The column attributes psqlODBC answers otherwise once it has described
// the statement's columns (the length, the octet length and the count), as
// the application asks them after its fetches: with nothing asked before,
// after a field of the column's table, after its description. The driver's
// own descriptions (those its blocks are laid out in) change none of them.
std::string state_attributes(SQLHSTMT h, SQLUSMALLINT column) {
  std::string out;
  for (const SQLUSMALLINT field : {SQL_DESC_OCTET_LENGTH, SQL_DESC_LENGTH, SQL_DESC_COUNT}) {
    SQLLEN num = -77;
    const SQLRETURN rc = SQLColAttribute(h, column, field, nullptr, 0, nullptr, &num);
    out += " " + std::to_string(field) + ":" + on(rc, h) + " " + std::to_string(num);
  }
  return out;
}

// What the application asked of the columns before: nothing, a field of a
// column's table, a description, a description and a field of a column past
// the last (both refused for the column's number: nothing described), or a
// description, then both of those (the target has described the columns).
enum class AskedBefore { nothing, table_name, description, column_past_the_last, description_then_past_the_last };

std::string column_past_the_last(SQLHSTMT h, SQLUSMALLINT columns) {
  const auto past = static_cast<SQLUSMALLINT>(columns + 1);
  char name[64] = {};
  SQLSMALLINT len = -77, type = -77, digits = -77, nullable = -77;
  SQLULEN size = 77;
  SQLLEN num = -77;
  std::string out = "past the last: describe ";
  out += on(SQLDescribeCol(h, past, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable), h);
  out += records_of(h) + " concise type ";
  out += on(SQLColAttribute(h, past, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &num), h);
  return out + records_of(h);
}

std::string attributes_after_fetches(SQLHSTMT h, bool prepared, AskedBefore before) {
  std::ostringstream o;
  SQLINTEGER key = 27;
  SQLLEN key_ind = 0;
  if (prepared) {
    o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h);
    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
    o << " execute " << on(SQLExecute(h), h) << "\n";
  } else {
    o << "exec "
      << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                          SQL_NTS),
            h)
      << "\n";
  }
  for (int i = 0; i < (prepared ? 2 : 1); ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  const SQLUSMALLINT column = prepared ? 3 : 1;
  char text[64] = {};
  SQLSMALLINT len = -77;
  if (before == AskedBefore::table_name)
    o << "table name " << on(SQLColAttribute(h, column, SQL_DESC_TABLE_NAME, text, sizeof text, &len, nullptr), h)
      << " " << text << "\n";
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  if (before == AskedBefore::description || before == AskedBefore::description_then_past_the_last)
    o << "describe " << on(SQLDescribeCol(h, column, (SQLCHAR*)text, sizeof text, &len, &type, &size, &digits, &nullable), h)
      << " " << text << " " << size << "\n";
  if (before == AskedBefore::column_past_the_last || before == AskedBefore::description_then_past_the_last)
    o << column_past_the_last(h, prepared ? 3 : 4) << "\n";
  o << "attributes" << state_attributes(h, column) << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  // Executed again, the prepared statement keeps what the target learnt.
  if (prepared) {
    o << "execute again " << on(SQLExecute(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
    o << "attributes" << state_attributes(h, column) << "\n";
  }
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  return o.str();
}
std::string attributes_after_a_fetch(SQLHSTMT h) { return attributes_after_fetches(h, false, AskedBefore::nothing); }
std::string attributes_after_two_fetches_prepared(SQLHSTMT h) {
  return attributes_after_fetches(h, true, AskedBefore::nothing);
}
std::string attributes_after_a_table_name(SQLHSTMT h) {
  return attributes_after_fetches(h, false, AskedBefore::table_name);
}
std::string attributes_after_a_table_name_prepared(SQLHSTMT h) {
  return attributes_after_fetches(h, true, AskedBefore::table_name);
}
std::string attributes_after_a_description(SQLHSTMT h) {
  return attributes_after_fetches(h, false, AskedBefore::description);
}
std::string attributes_after_a_description_prepared(SQLHSTMT h) {
  return attributes_after_fetches(h, true, AskedBefore::description);
}
std::string attributes_after_a_column_past_the_last(SQLHSTMT h) {
  return attributes_after_fetches(h, false, AskedBefore::column_past_the_last);
}
std::string attributes_after_a_column_past_the_last_prepared(SQLHSTMT h) {
  return attributes_after_fetches(h, true, AskedBefore::column_past_the_last);
}
std::string attributes_after_a_description_then_past_the_last(SQLHSTMT h) {
  return attributes_after_fetches(h, false, AskedBefore::description_then_past_the_last);
}
std::string attributes_after_a_description_then_past_the_last_prepared(SQLHSTMT h) {
  return attributes_after_fetches(h, true, AskedBefore::description_then_past_the_last);
}

// SQLColAttribute of a field: its outcome, records and the value a
// successful call gave.
std::string column_field(SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field) {
  char text[64] = {};
  SQLSMALLINT len = -77;
  SQLLEN num = -77;
  const SQLRETURN rc = SQLColAttribute(h, column, field, text, sizeof text, &len, &num);
  std::string out =
      "attribute " + std::to_string(column) + "," + std::to_string(field) + " " + on(rc, h) + records_of(h);
  if (!SQL_SUCCEEDED(rc)) return out;
  if (field == SQL_DESC_NAME || field == SQL_DESC_TABLE_NAME) return out + " " + std::to_string(len) + " " + text;
  return out + " " + std::to_string(num);
}

// SQLColAttribute and SQLColAttributeW into outputs prefilled with a mark,
// for text and numeric fields, a column past the last, on a result set, with
// none, and after refused executions: a refused call leaves the text buffer
// as the application left it, and a successful one gives the target's text,
// length and number. (The targets differ in the outputs they leave of a
// successful call and in the length of a refused one: not shown.)
std::string column_attributes_into_marks(SQLHSTMT h) {
  struct Ask {
    SQLUSMALLINT column, field;
    bool wide;
  };
  static constexpr Ask kAsks[] = {
      {1, SQL_DESC_NAME, false},       {1, SQL_DESC_LABEL, false},         {1, SQL_DESC_TABLE_NAME, false},
      {2, SQL_DESC_TYPE_NAME, false},  {1, SQL_DESC_TYPE, false},          {2, SQL_DESC_LENGTH, false},
      {1, SQL_DESC_COUNT, false},      {0, SQL_DESC_COUNT, false},         {7, SQL_DESC_NAME, false},
      {7, SQL_DESC_TYPE, false},       {1, SQL_DESC_NAME, true},           {1, SQL_DESC_COUNT, true},
      {2, SQL_DESC_DISPLAY_SIZE, true}, {7, SQL_DESC_LABEL, true},
  };
  constexpr unsigned char kMark = 0x5a;
  auto ask = [&](const Ask& a) {
    unsigned char text[128];
    std::memset(text, kMark, sizeof text);
    SQLSMALLINT len = -7;
    SQLLEN num = -7;
    const SQLRETURN rc = a.wide ? SQLColAttributeW(h, a.column, a.field, text, 64, &len, &num)
                                : SQLColAttribute(h, a.column, a.field, text, 64, &len, &num);
    size_t written = sizeof text;
    while (written > 0 && text[written - 1] == kMark) --written;
    std::string out = std::to_string(a.column) + "/" + std::to_string(a.field) + (a.wide ? "w " : " ") + on(rc, h) +
                      records_of(h) + " written=" + hex(text, std::min<size_t>(written, 2));
    const bool text_field = a.field == SQL_DESC_NAME || a.field == SQL_DESC_LABEL ||
                            a.field == SQL_DESC_TABLE_NAME || a.field == SQL_DESC_TYPE_NAME;
    if (SQL_SUCCEEDED(rc) && text_field) out += " len=" + std::to_string(len) + " " + hex(text, static_cast<size_t>(len));
    if (SQL_SUCCEEDED(rc) && !text_field) out += " num=" + std::to_string(num);
    return out + "\n";
  };
  std::ostringstream o;
  SQLCHAR* const query = (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id";
  SQLCHAR* const missing = (SQLCHAR*)"SELECT * FROM nosuch";
  for (int state = 0; state < 4; ++state) {
    SQLFreeStmt(h, SQL_CLOSE);
    if (state == 0) o << "exec " << on(SQLExecDirect(h, query, SQL_NTS), h) << "\n";
    if (state == 1) o << "closed\n";
    if (state == 2) o << "refused " << on(SQLExecDirect(h, missing, SQL_NTS), h) << "\n";
    if (state == 3) {
      o << "prepare " << on(SQLPrepare(h, missing, SQL_NTS), h);
      o << " refused " << on(SQLExecute(h), h) << "\n";
    }
    for (const Ask& a : kAsks) o << ask(a);
  }
  SQLFreeStmt(h, SQL_CLOSE);
  return o.str();
}

std::string description_of(SQLHSTMT h, SQLUSMALLINT column) {
  char name[64] = {};
  SQLSMALLINT len = -77, type = -77, digits = -77, nullable = -77;
  SQLULEN size = 77;
  const SQLRETURN rc = SQLDescribeCol(h, column, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable);
  return "describe " + std::to_string(column) + " " + on(rc, h) + records_of(h) + " " + name + " " +
         std::to_string(len) + " " + std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(digits) +
         " " + std::to_string(nullable);
}

// An execution the target refuses after the result set before was described
// by the application (or a field of its column's table read, or nothing),
// then one call that asks of the columns: the target's answer to it, whole
// (SQLite knows no columns then and answers some fields itself, psqlODBC
// knows no query after a prepared statement's refused execution, and keeps
// the result set where it refused the execution for the open cursor),
// whatever the driver knew of the result set before.
enum class Refused { execution, prepared_execution };

template <Refused refused>
std::string columns_after_a_refused_execution(SQLHSTMT h) {
  using Ask = std::string (*)(SQLHSTMT);
  static const Ask kAsks[] = {
      [](SQLHSTMT s) { return column_field(s, 2, SQL_DESC_OCTET_LENGTH); },
      [](SQLHSTMT s) { return column_field(s, 3, SQL_DESC_OCTET_LENGTH); },
      [](SQLHSTMT s) { return column_field(s, 2, SQL_DESC_LENGTH); },
      [](SQLHSTMT s) { return column_field(s, 1, SQL_DESC_COUNT); },
      [](SQLHSTMT s) { return column_field(s, 0, SQL_DESC_OCTET_LENGTH); },
      [](SQLHSTMT s) { return column_field(s, 3, SQL_DESC_TYPE); },
      [](SQLHSTMT s) { return column_field(s, 1, SQL_DESC_NAME); },
      [](SQLHSTMT s) { return description_of(s, 1); },
      [](SQLHSTMT s) {
        SQLSMALLINT n = -77;
        const SQLRETURN rc = SQLNumResultCols(s, &n);
        return "columns " + on(rc, s) + records_of(s) + " " + std::to_string(n);
      },
  };
  std::ostringstream o;
  for (const AskedBefore before : {AskedBefore::description, AskedBefore::table_name, AskedBefore::nothing,
                                   AskedBefore::column_past_the_last})
    for (const Ask ask : kAsks) {
      SQLFreeStmt(h, SQL_CLOSE);  // the cursor a refusal left open
      o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
      if (before == AskedBefore::description) o << description_of(h, 1) << "\n";
      if (before == AskedBefore::table_name) o << column_field(h, 1, SQL_DESC_TABLE_NAME) << "\n";
      if (before == AskedBefore::column_past_the_last) o << column_past_the_last(h, 3) << "\n";
      SQLCHAR* const missing = (SQLCHAR*)"SELECT * FROM nosuch";
      if (refused == Refused::prepared_execution) {
        SQLFreeStmt(h, SQL_CLOSE);
        o << "prepare " << on(SQLPrepare(h, missing, SQL_NTS), h) << "\n";
      }
      const SQLRETURN rc = refused == Refused::prepared_execution ? SQLExecute(h) : SQLExecDirect(h, missing, SQL_NTS);
      o << "refused " << on(rc, h) << records_of(h) << "\n";
      o << ask(h) << "\n";
    }
  SQLFreeStmt(h, SQL_CLOSE);
  return o.str();
}

// A descriptor record's field as the tester reads it (SQL_IS_SMALLINT for
// the count and the flags, SQL_IS_INTEGER into a pointer-wide -77 for
// lengths).
std::string desc_field(SQLHDESC desc, SQLSMALLINT rec, SQLSMALLINT field) {
  SQLLEN v = -77;
  const bool small = field != SQL_DESC_OCTET_LENGTH && field != SQL_DESC_LENGTH;
  const SQLRETURN rc = SQLGetDescField(desc, rec, field, &v, small ? SQL_IS_SMALLINT : SQL_IS_INTEGER, nullptr);
  const SQLLEN shown = small ? static_cast<SQLSMALLINT>(v & 0xffff) : v;
  return " " + std::to_string(rec) + "/" + std::to_string(field) + " " + outcome(rc, SQL_HANDLE_DESC, desc) +
         (SQL_SUCCEEDED(rc) ? " value=" + std::to_string(shown) : "");
}

// The ARD's fields as the application reads them back (lengths and counts
// in the widths the tester reads them): a record's type is read only where
// the application set it (the target leaves others unwritten).
std::string ard_field(SQLHSTMT h, SQLSMALLINT rec, SQLSMALLINT field) {
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  return desc_field(ard, rec, field);
}

// Columns never bound while the driver's own cells are bound in their place:
// their records, and the count, are the application's (nothing bound), on a
// row read ahead, and after the result set was read to its end.
std::string ard_of_columns_never_bound(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, d FROM dt WHERE id > 290 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
  o << "ard" << ard_field(h, 2, SQL_DESC_OCTET_LENGTH) << ard_field(h, 1, SQL_DESC_OCTET_LENGTH)
    << ard_field(h, 3, SQL_DESC_OCTET_LENGTH) << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  o << "count 1 " << outcome(SQLSetDescField(ard, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0),
                             SQL_HANDLE_DESC, ard)
    << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  SQLRETURN rc = SQL_SUCCESS;
  for (int i = 0; i < 20 && rc != SQL_NO_DATA; ++i) o << "fetch " << on(rc = SQLFetch(h), h) << "\n";
  o << "end" << ard_field(h, 0, SQL_DESC_COUNT) << ard_field(h, 2, SQL_DESC_OCTET_LENGTH) << "\n";
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  return o.str();
}

// A record's type, lengths, precision and scale set field by field on a row
// read ahead, without a data pointer: read back, on the rows after it and
// past the end, as the application set them.
std::string ard_fields_set_on_a_row_read_ahead(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_CHAR) << "\n";
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  auto set = [&](SQLSMALLINT rec, SQLSMALLINT field, SQLLEN v, SQLINTEGER len) {
    o << " " << outcome(SQLSetDescField(ard, rec, field, reinterpret_cast<SQLPOINTER>(v), len), SQL_HANDLE_DESC, ard);
  };
  o << "set";
  set(3, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, SQL_IS_SMALLINT);
  set(3, SQL_DESC_OCTET_LENGTH, 48, SQL_IS_INTEGER);
  set(5, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, SQL_IS_SMALLINT);
  set(5, SQL_DESC_PRECISION, 3, SQL_IS_SMALLINT);
  const auto fields = [&] {
    for (const SQLSMALLINT rec : {3, 5})
      for (const SQLSMALLINT field :
           {SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_DESC_OCTET_LENGTH})
        o << ard_field(h, rec, field);
    o << ard_field(h, 5, SQL_DESC_PRECISION) << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  };
  o << "\nread ahead";
  fields();
  // A column bound meanwhile: its record is the binding's.
  char col4[48];
  SQLLEN ind4 = -77;
  o << "bind " << on(SQLBindCol(h, 4, SQL_C_CHAR, col4, sizeof col4, &ind4), h) << ard_field(h, 4, SQL_DESC_CONCISE_TYPE)
    << ard_field(h, 4, SQL_DESC_OCTET_LENGTH) << ard_field(h, 0, SQL_DESC_COUNT) << "\n";
  for (int i = 0; i < 3; ++i)
    o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << " c4 " << ind4 << " " << col4 << "\n";
  o << "later";
  fields();
  SQLRETURN rc = SQL_SUCCESS;
  for (int i = 0; i < 400 && rc != SQL_NO_DATA; ++i) rc = SQLFetch(h);
  o << "end " << on(rc, h);
  fields();
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// A column bound by SQLBindCol on a row read ahead, the next fetch, then
// the same record set field by field with the data pointer first (psqlODBC
// unsets it when the type follows, and still writes the indicator): what
// each later fetch writes into the record's buffers is the target's.
std::string record_bound_then_set_by_fields_data_first(SQLHSTMT h) {
  std::ostringstream o;
  o << "prepare "
    << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s, ts FROM dt WHERE id >= ? ORDER BY id", SQL_NTS), h) << "\n";
  SQLINTEGER p1 = 234;
  SQLLEN p1ind = 0;
  SQLHDESC apd = nullptr, ipd = nullptr, ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr);
  SQLGetStmtAttr(h, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr);
  auto set = [&](SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
    o << " " << outcome(SQLSetDescField(d, rec, field, v, len), SQL_HANDLE_DESC, d);
  };
  o << "parameter";
  set(apd, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_C_SLONG)), SQL_IS_SMALLINT);
  set(apd, 1, SQL_DESC_DATA_PTR, &p1, SQL_IS_POINTER);
  set(apd, 1, SQL_DESC_INDICATOR_PTR, &p1ind, SQL_IS_POINTER);
  set(apd, 1, SQL_DESC_OCTET_LENGTH_PTR, &p1ind, SQL_IS_POINTER);
  set(ipd, 1, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_INTEGER)), SQL_IS_SMALLINT);
  set(ipd, 1, SQL_DESC_PARAMETER_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_PARAM_INPUT)),
      SQL_IS_SMALLINT);
  o << "\nexecute " << on(SQLExecute(h), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
  std::vector<unsigned char> col2(64 * 48, 0xAB);
  std::vector<SQLLEN> ind2(64, -77);
  const auto cell = [&] { return " c2 ind=" + std::to_string(ind2[0]) + " " + hex(col2.data(), 8); };
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_SLONG, col2.data(), 48, ind2.data()), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << cell() << read(h, 3, SQL_C_SLONG) << "\n";
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  o << "ard record 2";
  set(ard, 2, SQL_DESC_DATA_PTR, col2.data(), SQL_IS_POINTER);
  set(ard, 2, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_C_CHAR)), SQL_IS_SMALLINT);
  set(ard, 2, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), SQL_IS_INTEGER);
  set(ard, 2, SQL_DESC_INDICATOR_PTR, ind2.data(), SQL_IS_POINTER);
  set(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, ind2.data(), SQL_IS_POINTER);
  o << "\n";
  for (int i = 0; i < 12; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h);
    if (!SQL_SUCCEEDED(rc)) break;
    o << cell() << read(h, 1, SQL_C_CHAR) << "\n";
  }
  SQLFreeStmt(h, SQL_UNBIND);
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  return o.str();
}

// An execution on a statement whose cursor is still open, which psqlODBC
// refuses (HY010), then the row and column numbers of its record: the
// target's, though the calls read behind the execution cleared its records.
std::string numbers_of_a_refused_execution(SQLHSTMT h) {
  std::ostringstream o;
  char text[64] = {};
  SQLLEN text_ind = SQL_NTS, ind = 0;
  SQLINTEGER p1 = 60, p2 = 76;
  std::snprintf(text, sizeof text, "r60-%s", std::string(60 % 37, 'x').c_str());
  o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM dt WHERE s = ? OR id = ?", SQL_NTS), h);
  o << " bind "
    << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, text, sizeof text, &text_ind), h);
  o << " bind " << on(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &ind), h);
  o << " execute " << on(SQLExecute(h), h) << "\n";
  p1 = 234;
  o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)"UPDATE dtw SET v = v + 1 WHERE id >= ?", SQL_NTS), h);
  o << " bind " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &ind), h);
  o << " execute " << on(SQLExecute(h), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  SQLLEN row = -77;
  SQLINTEGER column = -77;
  o << "row number rc=" << SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr) << " " << row
    << "\n";
  o << "column number rc=" << SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr)
    << " " << column << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  return o.str();
}

// A text column read into a buffer of one byte on the row `fetches` fetches
// reach, on a connection that has cut no value before: the cut's record is
// the target's, on the row that came with the execution, on the first row
// of the driver's first block and of a later one, and inside a block.
template <int fetches>
std::string first_cut_of_a_read(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 1; i <= fetches; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (i == fetches || rc != SQL_SUCCESS) o << "fetch " << i << " " << on(rc, h) << "\n";
  }
  for (int i = 0; i < 2; ++i) o << "read" << read(h, 3, SQL_C_CHAR, 1) << records_of(h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " read" << read(h, 3, SQL_C_CHAR, 1) << records_of(h) << "\n";
  return o.str();
}

// A text column bound to a buffer of two bytes after two fetches, on a
// connection that has cut no value before: each fetch the driver's blocks
// fill the binding from cuts the value with the target's record of a fetch.
std::string first_cut_of_a_bound_fetch_in_blocks(SQLHSTMT h) {
  std::ostringstream o;
  char col[2] = {};
  SQLLEN ind = -77;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 3, SQL_C_CHAR, col, sizeof col, &ind), h) << "\n";
  for (int i = 1; i <= 4; ++i)
    o << "fetch " << on(SQLFetch(h), h) << records_of(h) << " ind=" << ind << " " << hex(col, sizeof col) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// Blocks read on one statement until the server's cursor is past the end,
// another statement's result open, then SQLGetData of a column past the
// result's three: the target's refusal of the column (07009).
std::string column_past_the_result_after_blocks(SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  o << "other exec "
    << on(SQLExecDirect(other, (SQLCHAR*)"SELECT id, s, b FROM dt WHERE id >= 5 ORDER BY id", SQL_NTS), other)
    << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "other unbind " << on(SQLFreeStmt(other, SQL_UNBIND), other) << "\n";
  for (int i = 1; i <= 6; ++i) o << "fetch " << on(SQLFetch(h), h);
  o << "\ncolumn 4" << read(h, 4, SQL_C_DOUBLE) << records_of(h) << "\n";
  o << "column 5" << read(h, 5, SQL_C_CHAR) << records_of(h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " column 4" << read(h, 4, SQL_C_SLONG) << records_of(h) << "\n";
  return o.str();
}

// A result read in blocks to its end, an execution psqlODBC refuses there
// (its cursor is still open), then SQLSetPos of rows of the one-row rowset
// and past it (the first asked `first`): the target's answer and record for
// each row, though the server's statement fetched the blocks' rowsets.
template <SQLSETPOSIROW first>
std::string set_pos_past_the_rowset_of_blocks(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, n FROM dt WHERE id <= 10 ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 1; i <= 11; ++i) o << "fetch " << on(SQLFetch(h), h);
  o << "\nexec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "setpos " << first << " " << on(SQLSetPos(h, first, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  for (const SQLSETPOSIROW row : {1, 2, 3, 100, 101})
    o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
      << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  return o.str();
}

// A value read in part, the application's cursor moved on, and later
// values of the column read in pieces. psqlODBC remembers a value left in
// part: the last piece of a later, shorter value of the column comes cut
// too (01004), or not, by its own rule (reading another column, a value
// read to its end or a new result set forget it). The driver reads the
// pieces of a cut value ahead, which took the target to the value's end
// where the application left it. Each line a call sequence on an
// execution of its own: "A<n>" the row array size, "E" the execution, "F"
// SQLFetch, "S<n>" SQLSetPos(n, SQL_POSITION), "C" SQLCloseCursor,
// "<column>:<C type>:<buffer length>" SQLGetData. The binary value of row
// id is 3 + id % 9 bytes long (none for a multiple of 17), the text 4 + id
// % 37 characters (more than 9 from id 10).
std::string values_left_in_part(SQLHSTMT h) {
  static const char* const kSequences[] = {
      // Rowsets of three rows: the value of row 7 in part, then row 10's.
      "A3 E F F F 2:-2:2 F 2:-2:2 2:-2:2 2:-2:2",
      // Row by row, rows passed between; the piece after the value's end.
      "A1 E F F F F F F F 2:-2:2 F F F 2:-2:2 2:-2:2 2:-2:2",
      // Positioned within a rowset.
      "A3 E F F F S2 2:-2:2 S3 2:-2:2 2:-2:2 2:-2:2",
      // Pieces of other sizes, the last one cut or not: 3, 1, 7 and 8.
      "A1 E F F F F F F F 2:-2:2 F F F 2:-2:3 2:-2:3 2:-2:3",
      "A1 E F F F F F F F 2:-2:2 F F F 2:-2:1 2:-2:1 2:-2:1 2:-2:1 2:-2:1",
      "A1 E F F F F F F F 2:-2:2 F F F F F F F 2:-2:2 2:-2:7 2:-2:7",
      "A1 E F F F F F F F 2:-2:2 F F F F F F F 2:-2:2 2:-2:8 2:-2:8",
      // A longer value after it; a NULL between.
      "A1 E F F F F F F F 2:-2:2 F F F F F F F F F 2:-2:2 2:-2:2 2:-2:2 2:-2:2 2:-2:2 2:-2:2",
      "A1 E F F F F F F F F F F F F F F F F 2:-2:2 F 2:-2:2 F 2:-2:2 2:-2:2 2:-2:2",
      // The next value in part too, read to its end, read whole, or read as
      // text: then a shorter value.
      "A1 E F F F F F F F 2:-2:2 F F 2:-2:2 F 2:-2:2 2:-2:2 2:-2:2",
      "A1 E F F F F F F F 2:-2:2 F F 2:-2:2 2:-2:2 2:-2:2 F 2:-2:2 2:-2:2 2:-2:2",
      "A1 E F F F F F F F 2:-2:2 F F 2:-2:64 F 2:-2:2 2:-2:2 2:-2:2",
      "A1 E F F F F F F F 2:-2:2 F F 2:1:64 F 2:-2:2 2:-2:2 2:-2:2",
      // Another column read after the part; the cursor closed.
      "A1 E F F F F F F F 2:-2:2 1:-16:4 F F F 2:-2:2 2:-2:2 2:-2:2",
      "A1 E F F F F F F F 2:-2:2 C E F 2:-2:2 2:-2:2 2:-2:2",
      // Narrow and wide text (rows 36 and 37), binary as text.
      "A1 E F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F 3:1:3 F 3:1:3 3:1:3 3:1:3",
      "A1 E F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F F 3:-8:6 F 3:-8:6 3:-8:6 3:-8:6",
      "A1 E F F F F F F F 2:1:5 F F 2:1:5 2:1:5 2:1:5 2:1:5",
      // Past the first blocks.
      "A1 L F105 2:-2:2 F F F 2:-2:2 2:-2:2 2:-2:2",
      "A1 L F250 2:-2:2 F 2:-2:2 2:-2:2 2:-2:2 F 2:-2:2 2:-2:2",
      "A1 L F250 3:1:3 F 3:1:3 3:1:3 3:1:3 F F 3:-8:6 F 3:-8:6 3:-8:6",
  };
  std::ostringstream o;
  for (const char* sequence : kSequences) {
    std::istringstream in(sequence);
    std::string op;
    o << sequence << "\n";
    while (in >> op) {
      if (op[0] == 'A') {
        const auto size = static_cast<SQLULEN>(std::stoul(op.substr(1)));
        o << " " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0), h);
      } else if (op == "E") {
        o << " " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h);
      } else if (op == "L") {
        o << " " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt ORDER BY id", SQL_NTS), h);
      } else if (op[0] == 'F' && op.size() > 1) {
        const int n = std::stoi(op.substr(1));
        for (int i = 0; i < n; ++i) o << " " << on(SQLFetch(h), h);
      } else if (op == "F") {
        o << " " << on(SQLFetch(h), h);
      } else if (op[0] == 'S') {
        const auto row = static_cast<SQLSETPOSIROW>(std::stoul(op.substr(1)));
        o << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h);
      } else if (op == "C") {
        o << " " << on(SQLCloseCursor(h), h);
      } else {
        int column = 0, type = 0, len = 0;
        std::sscanf(op.c_str(), "%d:%d:%d", &column, &type, &len);
        o << read(h, static_cast<SQLUSMALLINT>(column), static_cast<SQLSMALLINT>(type), len);
      }
    }
    o << "\n";
    SQLFreeStmt(h, SQL_CLOSE);
  }
  SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  return o.str();
}

// The differential tester's prepared execution: the query of a text or an
// id, its text "r<k>-" and k % 37 x's, its id, executed once. The values
// are static: the parameters stay bound past the call.
void prepare_and_execute_by_text_or_id(std::ostringstream& o, SQLHSTMT h, int k, SQLINTEGER id_value) {
  static char text[80];
  static SQLLEN tind, iind;
  static SQLINTEGER id;
  std::snprintf(text, sizeof text, "r%d-%s", k, std::string(static_cast<size_t>(k % 37), 'x').c_str());
  tind = SQL_NTS;
  iind = 0;
  id = id_value;
  o << "prepare " << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM dt WHERE s = ? OR id = ?", SQL_NTS), h);
  o << " " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, text, sizeof text, &tind), h);
  o << " " << on(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &iind), h);
  o << " execute " << on(SQLExecute(h), h) << "\n";
}

// A fetch through a descriptor the application allocated and bound nothing
// in, set as the ARD after a fetch: psqlODBC refuses it (07005) and its
// cursor stays, so the row the statement's own ARD then fetches is the next
// one. On a result of two rows, then on rows past the first block.
std::string fetch_through_an_empty_explicit_ard(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT) {
  std::ostringstream o;
  SQLHDESC desc = nullptr;
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc);
  prepare_and_execute_by_text_or_id(o, h, 232, 133);
  const auto fetches = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const SQLRETURN rc = SQLFetch(h);
      o << "fetch " << on(rc, h) << (rc == SQL_ERROR ? records_of(h) : "")
        << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_SLONG) : "") << "\n";
    }
  };
  fetches(1);
  o << "explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h) << "\n";
  fetches(2);
  o << "own " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << "\n";
  fetches(2);
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 150; ++i) SQLFetch(h);
  o << "explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h) << "\n";
  fetches(2);
  o << "own " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << "\n";
  fetches(2);
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// Rows fetched one by one (the driver reads ahead by its own measure after
// some), then a descriptor the application allocated and bound nothing in
// set as the ARD, and fetches through it: psqlODBC refuses them (07005).
std::string explicit_ard_after_rows_read_ahead(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT) {
  std::ostringstream o;
  SQLHDESC desc = nullptr;
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc);
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 150; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  o << "explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h) << "\n";
  for (int i = 0; i < 2; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << records_of(h) << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_SLONG) : "") << "\n";
  }
  o << "own " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// A column bound in the statement's own ARD after a fetch, then a
// descriptor the application allocated, nothing bound in it, set as the ARD
// (another statement has one of its own), a prepared execution the Driver
// Manager refuses on the open cursor, and a fetch: psqlODBC refuses it
// (07005), the binding being the other descriptor's. Then each ARD in turn:
// the own one fills its column, a column bound in the allocated one is not
// the own one's, and a new result set fetches through the allocated one.
std::string binding_made_before_an_explicit_ard(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  std::vector<unsigned char> col1(48, 0xEE), col3(48, 0xEE);
  SQLLEN ind1 = -77, ind3 = -77, off = 0;
  SQLHDESC desc = nullptr, other_desc = nullptr;
  const auto fetched = [&](SQLRETURN rc) {
    o << on(rc, h) << records_of(h);
    if (SQL_SUCCEEDED(rc)) o << cell("c1", col1, ind1) << cell("c3", col3, ind3);
    o << "\n";
  };
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "other absolute " << on(SQLFetchScroll(other, SQL_FETCH_ABSOLUTE, 6), other) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &other_desc);
  o << "other explicit " << on(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, other_desc, 0), other) << "\n";
  o << "bind " << on(SQLBindCol(h, 3, SQL_C_SBIGINT, col3.data(), 48, &ind3), h) << "\n";
  o << "offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &off, 0), h) << "\n";
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc);
  o << "explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h) << "\n";
  prepare_and_execute_by_text_or_id(o, h, 76, 149);
  o << "next ";
  fetched(SQLFetchScroll(h, SQL_FETCH_NEXT, 6));
  o << "own " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << " fetch ";
  fetched(SQLFetch(h));
  o << "explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h);
  o << " bind " << on(SQLBindCol(h, 1, SQL_C_CHAR, col1.data(), 48, &ind1), h);
  o << " own " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << " fetch ";
  fetched(SQLFetch(h));
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h);
  o << " explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h);
  o << " exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 3; ++i) {
    o << "fetch ";
    fetched(SQLFetch(h));
  }
  SQLFreeStmt(h, SQL_CLOSE);
  SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
  SQLFreeStmt(h, SQL_UNBIND);
  SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, nullptr, 0);
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  SQLFreeHandle(SQL_HANDLE_DESC, other_desc);
  return o.str();
}

// Rows fetched (the driver reads ahead by its own measure, or in blocks),
// a column bound, through a descriptor the application allocated and set as
// the ARD where kExplicit, then a column read in a C type the target may
// refuse for its value (psqlODBC: a timestamp as bytes, 07006): the
// target's record for each, its state, native error and text. Each on a
// statement of its own, whose first result set the driver reads ahead.
template <bool kExplicit>
std::string read_refused_with_a_column_bound(SQLHDBC dbc, SQLHSTMT, SQLHSTMT) {
  struct Read {
    int fetches;
    SQLUSMALLINT bound;  // the column bound (0: none), in C type as
    SQLSMALLINT as;
    SQLLEN len;
    SQLUSMALLINT column;  // the column read, in C type type
    SQLSMALLINT type;
    SQLLEN buflen;
  };
  static const Read kReads[] = {
      {2, 3, SQL_C_SBIGINT, 48, 3, SQL_C_BINARY, 2},      {2, 3, SQL_C_SBIGINT, 48, 3, SQL_C_BINARY, 64},
      {2, 1, SQL_C_CHAR, 64, 3, SQL_C_BINARY, 64},        {1, 3, SQL_C_SBIGINT, 48, 3, SQL_C_BINARY, 2},
      {3, 3, SQL_C_SBIGINT, 48, 3, SQL_C_BINARY, 64},     {2, 1, SQL_C_CHAR, 64, 3, SQL_C_BINARY, 2},
      {2, 3, SQL_C_TYPE_TIMESTAMP, 16, 3, SQL_C_GUID, 16}, {2, 3, SQL_C_CHAR, 64, 3, SQL_C_DOUBLE, 0},
      {2, 3, SQL_C_SBIGINT, 48, 3, SQL_C_INTERVAL_DAY, 0}, {2, 2, SQL_C_SLONG, 4, 2, SQL_C_TYPE_DATE, 0},
      {2, 2, SQL_C_SLONG, 4, 2, SQL_C_BINARY, 2},         {2, 1, SQL_C_CHAR, 64, 1, SQL_C_TYPE_TIMESTAMP, 0},
      {2, 1, SQL_C_BINARY, 8, 1, SQL_C_NUMERIC, 0},       {2, 0, 0, 0, 3, SQL_C_BINARY, 2},
  };
  std::ostringstream o;
  SQLHDESC desc = nullptr;
  if (kExplicit) SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc);
  unsigned char cell[64] = {};
  SQLLEN cind = -77;
  for (const Read& r : kReads) {
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
    o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h);
    for (int i = 0; i < r.fetches; ++i) o << " fetch " << on(SQLFetch(h), h);
    if (kExplicit) o << " explicit " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), h);
    if (r.bound)
      o << " bind " << r.bound << "/" << r.as << " " << on(SQLBindCol(h, r.bound, r.as, cell, r.len, &cind), h);
    o << read(h, r.column, r.type, r.buflen) << records_of(h) << "\n";
    SQLFreeStmt(h, SQL_UNBIND);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  if (desc) SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// A column read, SQLSetPos of row 0 (both targets refuse it) or of a row
// past the one-row rowset, the column again in another C type: a refused
// positioning starts nothing again (psqlODBC: SQL_NO_DATA, the column was
// given whole).
std::string read_again_after_set_pos_row_zero(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_FLOAT) << "\n";
  o << "setpos " << on(SQLSetPos(h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << "\n";
  o << "again" << read(h, 3, SQL_C_CHAR, 6) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_FLOAT) << "\n";
  o << "setpos 2 " << on(SQLSetPos(h, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << "\n";
  o << "again" << read(h, 3, SQL_C_CHAR, 6) << "\n";
  for (int i = 0; i < 3; ++i) {
    o << "fetch " << on(SQLFetch(h), h) << read(h, 3, SQL_C_FLOAT) << "\n";
    o << "setpos " << on(SQLSetPos(h, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << "\n";
    o << "again" << read(h, 3, SQL_C_CHAR, 6) << read(h, 3, SQL_C_CHAR, 6) << read(h, 1, SQL_C_CHAR, 4) << "\n";
  }
  return o.str();
}

// SQLSetPos of rows past a one-row rowset, up to what the link's 16 bits
// hold, and (where the target's cursor is forward-only) past them: the
// target's record of a row past its rowset. SQLite's driver reads a row's
// low 16 bits (2^32 + 1 is its row 1), which the driver refuses.
template <SQLSETPOSIROW last>
std::string set_pos_rows_past_short_numbers(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  const SQLSETPOSIROW rows[] = {32767, 32768, 40000, 65535, 65536, 100000, 4294967297ULL};
  for (const SQLSETPOSIROW row : rows) {
    if (row > last) continue;
    o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h) << "\n";
  }
  for (int i = 0; i < 3; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_CHAR) << "\n";
  return o.str();
}

// A result read to its end (the driver read it ahead), then an execution
// the target refuses, then SQLSetPos of rows past the one-row rowset (and,
// where the target's cursor is forward-only, past what the link's 16 bits
// hold): the target's answer for each. SQLite refuses every row of a
// statement its syntax error left ("incompatible statement") and a row past
// the rowset of one whose table was missing (its record of a row past a
// rowset, learnt on the connection from then on); the first execution is
// refused again after that.
template <SQLSETPOSIROW last>
std::string set_pos_after_a_refused_execution(SQLHSTMT h) {
  std::ostringstream o;
  for (const char* refused : {"SELEC 1", "SELECT * FROM nosuch", "SELEC 1"}) {
    o << "exec "
      << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, s FROM dt WHERE id <= 40 ORDER BY id", SQL_NTS), h);
    for (int i = 1; i <= 41; ++i) o << " " << on(SQLFetch(h), h);
    o << "\nexec " << refused << " " << on(SQLExecDirect(h, (SQLCHAR*)refused, SQL_NTS), h) << "\n";
    for (const SQLSETPOSIROW row : {2, 3, 70000, 1}) {
      if (row > last) continue;
      o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
        << "\n";
    }
  }
  return o.str();
}

// Wide text in application buffers at odd addresses: a column bound by
// column with an odd length (each row's element starts where the one before
// ends), bound by row at an odd place of each row's struct, and read in
// pieces into a buffer at an odd address.
std::string wide_text_at_odd_addresses(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  std::vector<unsigned char> col2(3 * 5 + 8, 0xEE);
  std::vector<SQLLEN> ind2(3, -77);
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_WCHAR, col2.data(), 5, ind2.data()), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h) << "\n";
  for (int i = 0; i < 2; ++i)
    o << "fetch " << on(SQLFetch(h), h) << " " << hex(col2.data(), col2.size()) << " ind " << ind2[0] << " "
      << ind2[1] << " " << ind2[2] << "\n";
  o << "unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << "\n";
  // Rows of 24 bytes: the length at 0, the text at 9 (8 bytes), moved on by
  // an offset of 8.
  std::vector<SQLLEN> rows(3 * 3 + 2, -77);
  auto* base = reinterpret_cast<unsigned char*>(rows.data());
  std::memset(base + 8, 0xEE, 3 * 24);
  SQLLEN offset = 8;
  o << "by row " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(24), 0), h)
    << " offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 2, SQL_C_WCHAR, base + 9, 8, rows.data()), h) << "\n";
  for (int i = 0; i < 2; ++i)
    o << "fetch " << on(SQLFetch(h), h) << " " << hex(base, rows.size() * sizeof(SQLLEN)) << "\n";
  o << "unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << " by column "
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0), h)
    << " no offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0), h) << " array size "
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  for (int i = 0; i < 6; ++i) {
    unsigned char piece[16];
    std::memset(piece, 0xEE, sizeof piece);
    SQLLEN ind = -77;
    const SQLRETURN rc = SQLGetData(h, 1, SQL_C_WCHAR, piece + 1, 8, &ind);
    o << "piece " << on(rc, h) << " ind=" << ind << " " << hex(piece, sizeof piece) << "\n";
  }
  return o.str();
}

// Wide text cut in buffers of an odd number of bytes, with a guard of 0xEE
// on either side: read in pieces on the rows read with the execution and
// after it (a target may leave the buffer's last byte alone, or write past
// it), then bound by column with such a length, a row and three rows at a
// time, each rowset's records told.
std::string wide_text_cut_in_odd_buffers(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (const SQLLEN len : {7, 9, 3, 11, 7}) {
    o << "fetch " << on(SQLFetch(h), h) << "\n";
    for (int i = 0; i < 6; ++i) {
      unsigned char piece[16];
      std::memset(piece, 0xEE, sizeof piece);
      SQLLEN ind = -77;
      const SQLRETURN rc = SQLGetData(h, 1, SQL_C_WCHAR, piece + 1, len, &ind);
      o << " piece " << len << " " << on(rc, h) << " ind=" << ind << " " << hex(piece, sizeof piece) << "\n";
      if (rc != SQL_SUCCESS_WITH_INFO) break;
    }
  }
  std::vector<unsigned char> cells(2 + 3 * 9, 0xEE);
  std::vector<SQLLEN> inds(3, -77);
  for (const SQLULEN rows : {1, 3}) {
    o << "array size "
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), h) << "\n";
    for (const SQLLEN len : {7, 9}) {
      std::fill(cells.begin(), cells.end(), 0xEE);
      o << "bind " << len << " " << on(SQLBindCol(h, 1, SQL_C_WCHAR, cells.data() + 1, len, inds.data()), h) << "\n";
      for (int i = 0; i < 2; ++i)
        o << "fetch " << on(SQLFetch(h), h) << records_of(h) << " " << hex(cells.data(), cells.size()) << " ind "
          << inds[0] << " " << inds[1] << " " << inds[2] << "\n";
    }
  }
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// How a transcript shows an application buffer guarded by 0xEE on either
// side: its bytes, and where the buffer (or the array of cells) ends.
using ShowBuffer = std::string (*)(std::vector<unsigned char> bytes, size_t end, bool cells);

std::string as_written(std::vector<unsigned char> bytes, size_t, bool) { return hex(bytes.data(), bytes.size()); }

// Wide text cut in buffers of 7 and 9 bytes, guarded by 0xEE on either
// side, as the connection's first reads after its execution and fetch (the
// driver may know nothing of the target yet) and on the rows after, there
// behind a piece of 8 bytes (the value read ahead): a target may leave the
// buffer's last byte alone, or end the value there.
// SQLite's bytes as the bridge gives them (docs/driver.md): SQLite ends
// wide text cut in an odd number of bytes with a terminator at the
// buffer's last byte and the byte past it, and leaves the two bytes before
// it alone. Nothing is written past the application's buffer or array of
// cells, and SQLGetData gives the two bytes left alone as zeros (a bound
// cell keeps them as the application left them).
std::string as_sqlite_through_the_bridge(std::vector<unsigned char> bytes, size_t end, bool cells) {
  if (end < bytes.size() && bytes[end] == 0) bytes[end] = 0xEE;
  if (!cells && end >= 3 && bytes[end - 1] == 0 && bytes[end - 2] == 0xEE && bytes[end - 3] == 0xEE)
    bytes[end - 2] = bytes[end - 3] = 0;
  return hex(bytes.data(), bytes.size());
}

template <ShowBuffer show = as_written>
std::string wide_text_cut_in_odd_buffers_first(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id FROM dt WHERE id > 30 ORDER BY id", SQL_NTS), h) << "\n";
  for (const std::vector<SQLLEN>& lens : {std::vector<SQLLEN>{7, 9, 7}, {8, 7, 9}, {7, 9, 7}}) {
    o << "fetch " << on(SQLFetch(h), h) << "\n";
    for (const SQLLEN len : lens) {
      std::vector<unsigned char> piece(12, 0xEE);
      SQLLEN ind = -77;
      const SQLRETURN rc = SQLGetData(h, 1, SQL_C_WCHAR, piece.data() + 1, len, &ind);
      o << " piece " << len << " " << on(rc, h) << " ind=" << ind << " "
        << show(piece, static_cast<size_t>(len) + 1, false) << "\n";
    }
  }
  return o.str();
}

// The same cut in cells of 7 and 9 bytes bound before the connection's
// first fetch, a row and then three rows at a time.
template <ShowBuffer show = as_written>
std::string wide_text_cut_in_odd_cells_first(SQLHSTMT h) {
  std::ostringstream o;
  std::vector<unsigned char> cells(2 + 3 * 9, 0xEE);
  std::vector<SQLLEN> inds(3, -77);
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_WCHAR, cells.data() + 1, 7, inds.data()), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id FROM dt WHERE id > 30 ORDER BY id", SQL_NTS), h) << "\n";
  for (const SQLULEN rows : {1, 3}) {
    o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), h)
      << "\n";
    for (const SQLLEN len : {7, 9}) {
      std::fill(cells.begin(), cells.end(), 0xEE);
      o << "bind " << len << " " << on(SQLBindCol(h, 1, SQL_C_WCHAR, cells.data() + 1, len, inds.data()), h) << "\n";
      for (int i = 0; i < 2; ++i)
        o << "fetch " << on(SQLFetch(h), h) << records_of(h) << " "
          << show(cells, 1 + rows * static_cast<size_t>(len), true) << " ind " << inds[0] << " " << inds[1] << " "
          << inds[2] << "\n";
    }
  }
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// Rowsets of three rows read into bound text cells that cut the value on
// every row, with SQLFetch and SQLFetchScroll, as wide and narrow text, then
// one row with two columns cut: the outcome and each record of every fetch.
std::string cuts_of_a_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt WHERE id > 20 ORDER BY id", SQL_NTS), h)
    << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  std::vector<char> col1(3 * 8, 0), col3(3 * 8, 0);
  std::vector<SQLLEN> ind1(3, -77), ind3(3, -77);
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h) << "\n";
  const auto fetches = [&] {
    o << "fetch " << on(SQLFetch(h), h) << records_of(h) << "\n";
    o << "scroll " << on(SQLFetchScroll(h, SQL_FETCH_NEXT, 0), h) << records_of(h) << "\n";
    o << " " << hex(col1.data(), col1.size()) << " ind " << ind1[0] << " " << ind1[1] << " " << ind1[2] << "\n";
  };
  o << "bind wide " << on(SQLBindCol(h, 1, SQL_C_WCHAR, col1.data(), 8, ind1.data()), h) << "\n";
  fetches();
  o << "bind narrow " << on(SQLBindCol(h, 1, SQL_C_CHAR, col1.data(), 8, ind1.data()), h) << "\n";
  fetches();
  o << "bind timestamp " << on(SQLBindCol(h, 3, SQL_C_CHAR, col3.data(), 8, ind3.data()), h) << "\n";
  fetches();
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << "\n";
  fetches();
  SQLFreeStmt(h, SQL_UNBIND);
  return o.str();
}

// Row by row, then rowsets of two read to the end of the result set (the
// last rowset of one row), the ends fetched past it told: SQLSetPos on a row
// past the last rowset the application was given, while the server's
// statement's last rowset was one of the driver's own blocks, is refused as
// the target refuses it where its last rowset was the application's.
template <int Fetches>
std::string set_pos_past_a_short_last_rowset(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h) << "\n";
  // Each rowset's outcome told where it differs from the one before, the
  // values read on the last ones.
  std::string last;
  for (int i = 1; i <= Fetches; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    const std::string value = read(h, 2, SQL_C_SBIGINT);
    const std::string now = on(rc, h) + (i > Fetches - 6 ? value : value.substr(0, value.find(" ind=")));
    if (now != last) o << "rowset " << i << " fetch " << now << "\n";
    last = now;
  }
  for (const SQLSETPOSIROW row : {3, 2, 1})
    o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
      << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  return o.str();
}

// Rowsets of seven, a column read after each fetch (with rowsets read ahead
// such a read is refused as documented: its outcome is not told), to the end
// of the result set, the last of six rows: SQLSetPos on a row past those it
// was given, and past the row array, is the target's refusal wherever its
// cursor stands.
std::string set_pos_past_the_rows_of_a_short_rowset_read_ahead(SQLHSTMT h) {
  std::ostringstream o;
  SQLUSMALLINT status[7] = {};
  SQLULEN fetched = 0;
  SQLBIGINT ids[7] = {};
  SQLLEN inds[7] = {};
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), h);
  o << " status " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0), h);
  o << " fetched " << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h);
  o << " bind " << on(SQLBindCol(h, 1, SQL_C_SBIGINT, ids, 0, inds), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 1; i <= 43; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    if (rc != SQL_SUCCESS || i > 41) o << "rowset " << i << " fetch " << on(rc, h) << " " << ids[0] << " " << fetched << "\n";
    char buf[64];
    SQLLEN ind = 0;
    if (i > 1) SQLGetData(h, 2, SQL_C_BINARY, buf, sizeof buf, &ind);
  }
  for (const SQLSETPOSIROW row : {7, 8, 7})
    o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
      << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  return o.str();
}

// SQL_DESC_COUNT asked of a record of the IRD right after the first fetch,
// then again, and the lengths of records: the target's answers before the
// columns were described (the driver's blocks need them described), until
// the application's own read of a field the target describes them for.
std::string ird_fields_of_records_after_a_fetch(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  SQLHDESC ird = nullptr;
  o << "ird " << on(SQLGetStmtAttr(h, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), h) << "\n";
  o << "count" << desc_field(ird, 2, SQL_DESC_COUNT) << desc_field(ird, 2, SQL_DESC_COUNT) << "\n";
  o << "lengths" << desc_field(ird, 1, SQL_DESC_LENGTH) << desc_field(ird, 3, SQL_DESC_OCTET_LENGTH)
    << desc_field(ird, 5, SQL_DESC_LENGTH) << "\n";
  o << "alloc type" << desc_field(ird, 2, SQL_DESC_ALLOC_TYPE) << desc_field(ird, 3, SQL_DESC_COUNT) << "\n";
  o << "nullable" << desc_field(ird, 2, SQL_DESC_NULLABLE) << desc_field(ird, 2, SQL_DESC_COUNT)
    << desc_field(ird, 1, SQL_DESC_LENGTH) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  return o.str();
}

// Lengths and indicators at odd addresses: columns bound by row in a struct
// of an odd size, moved on by a bind offset of 1, then by column with the
// same offset (every array starts at an odd address); each rowset of 3 rows
// (NULLs and values cut to their buffers among them) byte for byte.
std::string lengths_at_odd_addresses(SQLHSTMT h) {
  std::ostringstream o;
  SQLLEN offset = 1;
  o << "by row " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(45), 0), h)
    << " offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), h) << " array size "
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT n, s, s FROM dt WHERE id >= 9 ORDER BY id", SQL_NTS), h)
    << "\n";
  // Rows of 45 bytes: n at 0 and its indicator at 4, s as text at 12 (9
  // bytes) and its length at 21, s as wide text at 29 (8 bytes) and its
  // length at 37.
  std::vector<unsigned char> rows(1 + 3 * 45 + 7, 0xEE);
  unsigned char* base = rows.data();
  auto len_at = [](unsigned char* p) { return reinterpret_cast<SQLLEN*>(p); };
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SLONG, base, 0, len_at(base + 4)), h) << " "
    << on(SQLBindCol(h, 2, SQL_C_CHAR, base + 12, 9, len_at(base + 21)), h) << " "
    << on(SQLBindCol(h, 3, SQL_C_WCHAR, base + 29, 8, len_at(base + 37)), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << " " << hex(base, rows.size()) << "\n";
  o << "unbind " << on(SQLFreeStmt(h, SQL_UNBIND), h) << " close " << on(SQLFreeStmt(h, SQL_CLOSE), h)
    << " by column "
    << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT n, s, s FROM dt WHERE id >= 21 ORDER BY id", SQL_NTS), h)
    << "\n";
  // Arrays of 3: n at 0 and its indicators at 12, s as text at 40 (7 bytes
  // each) and its lengths at 61, s as binary at 85 (9 bytes each) and its
  // lengths at 112. (SQLite writes a byte past a wide text array's last
  // element, which no array of the server's can show.)
  std::vector<unsigned char> cols(1 + 136 + 7, 0xEE);
  base = cols.data();
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SLONG, base, 0, len_at(base + 12)), h) << " "
    << on(SQLBindCol(h, 2, SQL_C_CHAR, base + 40, 7, len_at(base + 61)), h) << " "
    << on(SQLBindCol(h, 3, SQL_C_BINARY, base + 85, 9, len_at(base + 112)), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << " " << hex(base, cols.size()) << "\n";
  SQLFreeStmt(h, SQL_UNBIND);
  SQLFreeStmt(h, SQL_CLOSE);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, nullptr, 0);
  return o.str();
}

// Sets of parameters whose indicators and lengths are at odd addresses:
// bound by row in a struct of an odd size moved on by a bind offset of 1,
// then by column with the same offset. The rows inserted are read back, and
// removed again. psqlODBC only: SQLite's driver asks for data at execution
// of such sets straight away.
std::string parameter_lengths_at_odd_addresses(SQLHSTMT h) {
  std::ostringstream o;
  auto put = [](unsigned char* at, const auto& v) { std::memcpy(at, &v, sizeof v); };
  auto len_at = [](unsigned char* p) { return reinterpret_cast<SQLLEN*>(p); };
  // Sets of 29 bytes: id at 0 and its indicator at 4, v as text at 12 (9
  // bytes) and its length at 21.
  std::vector<unsigned char> sets(1 + 3 * 29 + 7, 0);
  unsigned char* base = sets.data();
  const char* texts[] = {"11", "", "33x"};
  const SQLLEN lengths[] = {SQL_NTS, SQL_NULL_DATA, 2};
  for (int r = 0; r < 3; ++r) {
    unsigned char* set = base + 1 + r * 29;
    put(set, SQLINTEGER{1001 + r});
    put(set + 4, SQLLEN{0});
    std::memcpy(set + 12, texts[r], std::strlen(texts[r]) + 1);
    put(set + 21, lengths[r]);
  }
  SQLLEN offset = 1;
  o << "by row " << on(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(29), 0), h)
    << " offset " << on(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), h) << " sets "
    << on(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h) << "\n";
  const auto insert = [&](unsigned char* id, unsigned char* id_ind, unsigned char* v, SQLLEN v_len,
                          unsigned char* v_ind) {
    SQLLEN count = -77;
    o << "bind " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, len_at(id_ind)), h)
      << " " << on(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, v, v_len, len_at(v_ind)), h)
      << " insert " << on(SQLExecDirect(h, (SQLCHAR*)"INSERT INTO dtw (id, v) VALUES (?, ?)", SQL_NTS), h);
    const SQLRETURN rc = SQLRowCount(h, &count);
    o << " count " << on(rc, h) << " " << count << "\n";
  };
  insert(base, base + 4, base + 12, 9, base + 21);
  // By column: ids at 0 and their indicators at 12, v as text at 40 (5 bytes
  // each) and its lengths at 55.
  std::vector<unsigned char> cols(1 + 79 + 7, 0);
  base = cols.data();
  const char* more[] = {"44", "5", "66"};
  const SQLLEN more_lengths[] = {SQL_NTS, 1, SQL_NULL_DATA};
  for (int r = 0; r < 3; ++r) {
    put(base + 1 + 4 * r, SQLINTEGER{1004 + r});
    put(base + 1 + 12 + 8 * r, SQLLEN{0});
    std::memcpy(base + 1 + 40 + 5 * r, more[r], std::strlen(more[r]) + 1);
    put(base + 1 + 55 + 8 * r, more_lengths[r]);
  }
  o << "reset " << on(SQLFreeStmt(h, SQL_RESET_PARAMS), h) << " by column "
    << on(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0), h)
    << "\n";
  insert(base, base + 12, base + 40, 5, base + 55);
  SQLFreeStmt(h, SQL_RESET_PARAMS);
  SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0);
  SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, v FROM dtw WHERE id > 1000 ORDER BY id", SQL_NTS), h)
    << "\n";
  for (int i = 0; i < 7; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    o << "fetch " << on(rc, h) << (SQL_SUCCEEDED(rc) ? read(h, 1, SQL_C_SLONG) + read(h, 2, SQL_C_CHAR) : "") << "\n";
  }
  SQLFreeStmt(h, SQL_CLOSE);
  o << "delete " << on(SQLExecDirect(h, (SQLCHAR*)"DELETE FROM dtw WHERE id > 1000", SQL_NTS), h) << "\n";
  return o.str();
}

// A column's nullability read after the first fetch (psqlODBC answers it
// without describing the columns), another fetch, then a column's length:
// the target's answer from before its description still.
std::string length_after_nullable_and_a_fetch(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  char text[64] = {};
  SQLSMALLINT len = -77;
  for (const auto& [column, field] : {std::pair<SQLUSMALLINT, SQLUSMALLINT>{3, SQL_DESC_NULLABLE}, {1, SQL_DESC_LENGTH}}) {
    o << "fetch " << on(SQLFetch(h), h);
    SQLLEN num = -77;
    o << " attribute " << column << "/" << field << " "
      << on(SQLColAttribute(h, column, field, text, sizeof text, &len, &num), h) << " " << num << "\n";
  }
  SQLFreeStmt(h, SQL_CLOSE);
  return o.str();
}

// Each field of a column (a column of the table, an expression) asked after
// the first fetch, another fetch, then the attributes psqlODBC answers
// otherwise once it has described the columns: whether the field had it
// describe them is the target's, whatever the driver read ahead meanwhile.
std::string attributes_after_each_field(SQLHSTMT h) {
  static constexpr SQLUSMALLINT kFields[] = {
      SQL_DESC_NAME, SQL_DESC_TYPE, SQL_DESC_LENGTH, SQL_DESC_PRECISION, SQL_DESC_SCALE, SQL_DESC_NULLABLE,
      SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE, SQL_DESC_CATALOG_NAME, SQL_DESC_CONCISE_TYPE,
      SQL_DESC_DISPLAY_SIZE, SQL_DESC_FIXED_PREC_SCALE, SQL_DESC_LABEL, SQL_DESC_LITERAL_PREFIX,
      SQL_DESC_LITERAL_SUFFIX, SQL_DESC_LOCAL_TYPE_NAME, SQL_DESC_NUM_PREC_RADIX, SQL_DESC_OCTET_LENGTH,
      SQL_DESC_SCHEMA_NAME, SQL_DESC_SEARCHABLE, SQL_DESC_TABLE_NAME, SQL_DESC_BASE_COLUMN_NAME,
      SQL_DESC_BASE_TABLE_NAME, SQL_DESC_TYPE_NAME, SQL_DESC_UNNAMED, SQL_DESC_UNSIGNED, SQL_DESC_UPDATABLE,
      SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION, SQL_COLUMN_SCALE, SQL_COLUMN_NULLABLE};
  std::ostringstream o;
  for (const SQLUSMALLINT column : {SQLUSMALLINT{1}, SQLUSMALLINT{3}})
    for (const SQLUSMALLINT field : kFields) {
      SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id", SQL_NTS);
      SQLFetch(h);
      char text[64] = {};
      SQLSMALLINT len = -77;
      SQLLEN num = -77;
      o << column << "/" << field << " " << on(SQLColAttribute(h, column, field, text, sizeof text, &len, &num), h);
      o << " fetch " << on(SQLFetch(h), h) << state_attributes(h, 1) << state_attributes(h, 4) << "\n";
      SQLFreeStmt(h, SQL_CLOSE);
    }
  return o.str();
}

// The header of a descriptor the application copied a row descriptor into,
// read as the tester reads it (a record's number, a 64-byte buffer).
std::string copied_header(SQLHDESC desc) {
  std::string out;
  for (const SQLSMALLINT field : {SQL_DESC_ARRAY_SIZE, SQL_DESC_BIND_TYPE, SQL_DESC_COUNT}) {
    SQLLEN v[8] = {};
    SQLINTEGER len = -77;
    const SQLRETURN rc = SQLGetDescField(desc, 2, field, v, sizeof v, &len);
    out += " " + std::to_string(field) + " " + outcome(rc, SQL_HANDLE_DESC, desc);
    if (SQL_SUCCEEDED(rc))
      out += " value=" + std::to_string(field == SQL_DESC_COUNT ? static_cast<SQLSMALLINT>(v[0] & 0xffff) : v[0]);
  }
  return out;
}

// A statement's ARD copied into a descriptor the application allocated after
// rows read ahead (the driver's own array size and cells stand on the
// server's ARD meanwhile): the copy holds the application's header, and used
// as another statement's ARD it fetches row by row; copied back onto the
// statement's ARD, the statement fetches on from its row.
std::string copies_of_an_ard_read_ahead(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  SQLHDESC desc = nullptr;
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc);
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM dt", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << " fetch " << on(SQLFetch(h), h) << "\n";
  o << "copy " << outcome(SQLCopyDesc(ard, desc), SQL_HANDLE_DESC, desc) << copied_header(desc) << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 150; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  o << "copy " << outcome(SQLCopyDesc(ard, desc), SQL_HANDLE_DESC, desc) << copied_header(desc) << "\n";
  o << "other " << on(SQLExecDirect(other, (SQLCHAR*)"SELECT id FROM dt ORDER BY id", SQL_NTS), other)
    << " set " << on(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, desc, 0), other) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(other), other) << read(other, 1, SQL_C_SLONG) << "\n";
  SQLFreeStmt(other, SQL_CLOSE);
  o << "back " << outcome(SQLCopyDesc(desc, ard), SQL_HANDLE_DESC, ard) << copied_header(ard) << "\n";
  for (int i = 0; i < 3; ++i) o << "fetch " << on(SQLFetch(h), h) << read(h, 1, SQL_C_SLONG) << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// A descriptor the application allocated, bound in and set as the ARD of
// two statements (and as the APD of one) with rows fetched, then freed: the
// statements go back to their own descriptors, the next fetches fill
// nothing bound in the freed one and read on from their rows, and bindings,
// executions and fetches afterwards are the statements' own.
std::string freed_explicit_descriptors(SQLHDBC dbc, SQLHSTMT h, SQLHSTMT other) {
  std::ostringstream o;
  SQLINTEGER id = -1, other_id = -1, p1 = 7;
  SQLLEN id_ind = -77, other_ind = -77, p1_ind = 0;
  SQLHDESC own_ard = nullptr, own_apd = nullptr, other_own = nullptr, rows = nullptr, params = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &own_ard, 0, nullptr);
  SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &own_apd, 0, nullptr);
  SQLGetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, &other_own, 0, nullptr);
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &rows);
  SQLAllocHandle(SQL_HANDLE_DESC, dbc, &params);
  const auto current = [&](SQLHSTMT s, SQLINTEGER attr, SQLHDESC own, SQLHDESC mine) {
    SQLHDESC d = nullptr;
    const SQLRETURN rc = SQLGetStmtAttr(s, attr, &d, 0, nullptr);
    return on(rc, s) + (d == own ? " own" : d == mine ? " freed" : " other") + "\n";
  };
  const auto fetch = [&](SQLHSTMT s, const char* name, int times) {
    for (int i = 0; i < times; ++i) {
      const SQLRETURN rc = SQLFetch(s);
      o << name << " " << on(rc, s) << " " << id << "/" << id_ind << " " << other_id << "/" << other_ind;
      if (SQL_SUCCEEDED(rc)) o << read(s, 1, SQL_C_SLONG) << read(s, 2, SQL_C_CHAR);
      o << "\n";
    }
  };
  o << "set " << on(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, rows, 0), h) << " "
    << on(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, rows, 0), other) << " "
    << on(SQLSetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, params, 0), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SLONG, &id, 0, &id_ind), h) << " field "
    << outcome(SQLSetDescField(rows, 3, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG),
                               SQL_IS_SMALLINT),
               SQL_HANDLE_DESC, rows)
    << " " << outcome(SQLSetDescField(rows, 3, SQL_DESC_DATA_PTR, &other_id, SQL_IS_POINTER), SQL_HANDLE_DESC, rows)
    << " " << outcome(SQLSetDescField(rows, 3, SQL_DESC_INDICATOR_PTR, &other_ind, SQL_IS_POINTER), SQL_HANDLE_DESC,
                      rows)
    << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, n FROM dt ORDER BY id", SQL_NTS), h) << " "
    << on(SQLExecDirect(other, (SQLCHAR*)"SELECT id, s, n FROM dt WHERE id > 40 ORDER BY id", SQL_NTS), other)
    << "\n";
  fetch(h, "fetch", 3);
  fetch(other, "other fetch", 2);
  o << "free " << outcome(SQLFreeHandle(SQL_HANDLE_DESC, rows), SQL_HANDLE_DESC, rows) << "\n";
  o << "ard " << current(h, SQL_ATTR_APP_ROW_DESC, own_ard, rows) << "other ard "
    << current(other, SQL_ATTR_APP_ROW_DESC, other_own, rows);
  fetch(h, "fetch", 2);
  fetch(other, "other fetch", 2);
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SLONG, &id, 0, &id_ind), h) << "\n";
  fetch(h, "fetch", 2);
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeStmt(other, SQL_CLOSE);
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), h) << " "
    << on(SQLExecDirect(other, (SQLCHAR*)"SELECT id, s FROM dt WHERE id > 200 ORDER BY id", SQL_NTS), other)
    << "\n";
  fetch(h, "fetch", 120);
  fetch(other, "other fetch", 3);
  SQLFreeStmt(h, SQL_CLOSE);
  SQLFreeStmt(h, SQL_UNBIND);
  o << "param " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1_ind), h)
    << " prepare " << on(SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM dt WHERE id > ? ORDER BY id", SQL_NTS), h)
    << " execute " << on(SQLExecute(h), h) << "\n";
  fetch(h, "fetch", 2);
  SQLFreeStmt(h, SQL_CLOSE);
  o << "free " << outcome(SQLFreeHandle(SQL_HANDLE_DESC, params), SQL_HANDLE_DESC, params) << "\n";
  o << "apd " << current(h, SQL_ATTR_APP_PARAM_DESC, own_apd, params);
  o << "execute " << on(SQLExecute(h), h) << "\n";
  SQLFreeStmt(h, SQL_CLOSE);
  p1 = 290;
  o << "param " << on(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1_ind), h)
    << " execute " << on(SQLExecute(h), h) << "\n";
  fetch(h, "fetch", 12);
  return o.str();
}

// Rowsets of 7 rows set after the blocks were asked ahead, read to the end
// of the result set, a column past the last read on each rowset from
// `FirstRead` on: the target's refusal of that column on every rowset, the
// last ones too, where the blocks have taken the server's cursor past the
// end (its Driver Manager would answer there for the target).
template <int FirstRead>
std::string column_past_the_last_to_the_end(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT s, id, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  o << "array size " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0), h) << "\n";
  std::string last;
  for (int i = 1; i <= 44; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    std::string now = on(rc, h);
    if (SQL_SUCCEEDED(rc) && i >= FirstRead) {
      char buf[64] = {};
      SQLLEN ind = -77;
      const SQLRETURN got = SQLGetData(h, 4, SQL_C_TYPE_DATE, buf, sizeof buf, &ind);
      now += " getdata(4) rc=" + std::to_string(got) + records_of(h);
    }
    if (now != last) o << "rowset " << i << " fetch " << now << "\n";
    last = now;
  }
  return o.str();
}

// The first record's SQLSTATE (SQLite keeps the state of its last record
// across calls that succeed): none of the driver's own questions to the
// target while it reads ahead may leave one the application never caused.
std::string first_state(SQLHSTMT h) {
  char state[8] = {};
  SQLSMALLINT len = -77;
  const SQLRETURN rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len);
  return "state rc=" + std::to_string(rc) + (SQL_SUCCEEDED(rc) ? std::string(" ") + state : "") + "\n";
}

// Rows read ahead (blocks streaming), where OtherType after one read in
// another C type the target converts, then the state left on the statement.
template <bool OtherType>
std::string state_after_reads_ahead(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec "
    << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM dt WHERE id <= 300 ORDER BY id",
                        SQL_NTS),
          h)
    << "\n";
  if (OtherType) {
    for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
    o << "read" << read(h, 1, SQL_C_TYPE_TIMESTAMP) << "\n" << first_state(h);
  }
  for (int i = 0; i < 260; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    const std::string value = read(h, 1, SQL_C_SBIGINT);
    if (rc != SQL_SUCCESS || value.find("rc=0 ") == std::string::npos) o << "fetch " << i << " " << on(rc, h) << value << "\n";
  }
  o << first_state(h);
  return o.str();
}

// Positionings on rows of the last block's reach once the blocks told the
// end, `Rows` rows into a result set (a column bound past the last, which
// reaches the target when the blocks end, or none): the target judges them
// by the application's rowset of one row, as directly.
template <int Query>
std::string set_pos_after_the_blocks_ended(SQLHSTMT h) {
  const char* sql = Query == 0 ? "SELECT id FROM dt WHERE id <= 3; SELECT s, n FROM dt WHERE id <= 2"
                               : "SELECT s, id, ts FROM dt ORDER BY id";
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)sql, SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << "\n";
  unsigned char cell[48];
  std::memset(cell, 0x5a, sizeof cell);
  SQLLEN ind = -77;
  if (Query == 0) o << "bind " << on(SQLBindCol(h, 5, SQL_C_TYPE_TIMESTAMP, cell, 5, &ind), h) << "\n";
  std::string last;
  for (int i = 0; i < 302; ++i) {
    const SQLRETURN rc = SQLFetch(h);
    const std::string now = on(rc, h);
    if (now != last) o << "fetch " << i << " " << now << "\n";
    last = now;
    if (rc == SQL_NO_DATA && i > 3) break;
  }
  for (const SQLSETPOSIROW row : {3, 2, 1})
    o << "setpos " << row << " " << on(SQLSetPos(h, row, SQL_POSITION, SQL_LOCK_NO_CHANGE), h) << records_of(h)
      << "\n";
  o << "bound " << ind << " " << hex(cell, 16) << "\n";
  return o.str();
}

// A double and a timestamp bound as SQL_C_BINARY after the blocks were
// asked ahead: the bytes or the refusal the target gives on each fetch
// (psqlODBC refuses both with 07006), never the cells' bytes.
std::string non_bytes_bound_as_binary(SQLHSTMT h) {
  std::ostringstream o;
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS), h) << "\n";
  for (int i = 0; i < 2; ++i) o << "fetch " << on(SQLFetch(h), h) << "\n";
  unsigned char d[48] = {}, ts[48] = {};
  SQLLEN d_ind = -77, ts_ind = -77;
  for (const auto& [column, buf, ind] : {std::tuple{4, d, &d_ind}, std::tuple{5, ts, &ts_ind}}) {
    o << "bind " << column << " " << on(SQLBindCol(h, column, SQL_C_BINARY, buf, 48, ind), h) << "\n";
    for (int i = 0; i < 4; ++i) {
      const SQLRETURN rc = SQLFetch(h);
      o << "fetch " << on(rc, h) << records_of(h);
      if (SQL_SUCCEEDED(rc)) o << " d " << d_ind << " " << hex(d, d_ind > 0 ? 8 : 0) << " ts " << ts_ind;
      o << "\n";
    }
  }
  return o.str();
}

// Binary cells of a few bytes, bound before the execution: a value cut to
// the cell (psqlODBC leaves the bytes of an integer it cannot fit alone and
// writes its length), and a value of row 243 that starts with byte a5,
// whole and cut (not cut to a single byte, which cannot be told from a cell
// left alone). Each cell is filled anew before each fetch, so a cell the
// target left alone shows as ee.
std::string short_binary_cells(SQLHSTMT h) {
  std::ostringstream o;
  for (const SQLLEN width : {1, 2, 3, 4, 8}) {
    std::vector<unsigned char> cells(4 * static_cast<size_t>(width));
    std::vector<SQLLEN> ind(4);
    for (int c = 0; c < 4; ++c)
      SQLBindCol(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_BINARY, cells.data() + c * width, width, &ind[c]);
    const std::string sql = std::string("SELECT id, substr(b, 1, 1), substr(b, 1, 2), b FROM dt WHERE id ") +
                            (width > 1 ? ">= 242" : "IN (242, 244, 245)") + " ORDER BY id";
    o << "width " << width << " exec " << on(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS), h) << "\n";
    for (int row = 0; row < 3; ++row) {
      std::fill(cells.begin(), cells.end(), 0xEE);
      std::fill(ind.begin(), ind.end(), -77);
      o << "fetch " << on(SQLFetch(h), h);
      for (int c = 0; c < 4; ++c) o << " " << ind[c] << ":" << hex(cells.data() + c * width, static_cast<size_t>(width));
      o << "\n";
    }
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
  }
  return o.str();
}

// A column bound past the result's last one while a bind offset of 8 is in
// force: what the target writes at the bind goes to the first cell of the
// pointer bound, the fetch leaves the cell at the offset alone. The whole
// indicator array and the values are shown after each fetch.
std::string bound_past_the_result_with_an_offset(SQLHSTMT h) {
  std::ostringstream o;
  SQLLEN offset = 8;
  std::vector<SQLLEN> ind(3, -77);
  std::vector<unsigned char> col(16 + 8, 0xEE);
  auto cells = [&] {
    return " ind " + std::to_string(ind[0]) + " " + std::to_string(ind[1]) + " " + std::to_string(ind[2]) + " " +
           hex(col.data(), col.size());
  };
  o << "offset " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM dt", SQL_NTS), h) << "\n";
  o << "bind " << on(SQLBindCol(h, 3, SQL_C_CHAR, col.data(), 16, ind.data()), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << cells() << "\n";
  offset = 0;
  o << "close " << on(SQLFreeStmt(h, SQL_CLOSE), h) << "\n";
  o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM dt", SQL_NTS), h) << "\n";
  o << "fetch " << on(SQLFetch(h), h) << cells() << "\n";
  return o.str();
}

// Bound row arrays read ahead, then the sizes changed: an SQL_ROWSET_SIZE
// set larger than the row array size (SQLite's fetches move by the one set
// last and fill that many rows; psqlODBC's keep the row array size), and a
// smaller row array size, whose rowsets are put together from the rows read
// ahead of the larger one, with SQL_ATTR_ROW_NUMBER on each (once the
// rowsets read ahead reached the end). again: the statement executed a
// second time (SQLite numbers no row of a statement executed once, and
// answers 1 on every row of one executed again).
template <bool again>
std::string rowsets_read_ahead_then_other_sizes(SQLHSTMT h) {
  std::ostringstream o;
  std::vector<SQLINTEGER> ids(64, -1);
  std::vector<SQLLEN> ind(64, -77);
  std::vector<SQLUSMALLINT> status(64, 0xEEEE);
  SQLULEN fetched = 0xEEEE;
  const auto rowset = [&](SQLRETURN rc) {
    std::string out = on(rc, h);
    if (!SQL_SUCCEEDED(rc)) return out;
    out += " fetched=" + std::to_string(fetched);
    for (size_t i = 0; i < status.size(); ++i)
      if (status[i] != 0xEEEE)
        out += " " + std::to_string(status[i]) + ":" + std::to_string(ind[i] == SQL_NULL_DATA ? -1 : ids[i]);
    std::fill(status.begin(), status.end(), 0xEEEE);
    return out;
  };
  o << "bind " << on(SQLBindCol(h, 1, SQL_C_SLONG, ids.data(), 0, ind.data()), h);
  o << " status " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), h);
  o << " fetched " << on(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h) << "\n";
  for (int size : {2, 16}) {
    o << "array size " << size << " "
      << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(size)), 0), h)
      << "\n";
    for (int run = 0; run < (again ? 2 : 1); ++run) {
      SQLFreeStmt(h, SQL_CLOSE);
      o << "exec " << on(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM dt WHERE id >= 157 ORDER BY id", SQL_NTS), h)
        << "\n";
    }
    for (int i = 0; i < 3; ++i) o << "fetch " << rowset(SQLFetch(h)) << "\n";
    if (size == 2) {
      o << "rowset size " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), h) << "\n";
      for (int i = 0; i < 2; ++i) o << "fetch " << rowset(SQLFetch(h)) << "\n" << row_number(h);
      o << "rowset size " << on(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), h) << "\n";
      for (int i = 0; i < 4; ++i) o << "fetch " << rowset(SQLFetch(h)) << "\n";
    } else {
      o << "array size 3 " << on(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), h)
        << "\n";
      for (int i = 0; i < 3; ++i) o << "fetch " << rowset(SQLFetch(h)) << "\n" << row_number(h);
    }
  }
  return o.str();
}

struct Case {
  const char* name;
  bool pg;
  Sequence sequence;
  const char* options = "";  // the bridge's connection options
  bool wide = false;         // connected with SQLDriverConnectW
  // A sequence on two statements of the connection, instead of sequence.
  std::string (*on_two)(SQLHSTMT, SQLHSTMT) = nullptr;
  // The same with the connection's handle too.
  std::string (*on_connection)(SQLHDBC, SQLHSTMT, SQLHSTMT) = nullptr;
};

// A connection made with SQLDriverConnectW (an ODBC 3 application): the
// sequence's transcript on a statement of it.
std::string on_wide_connection(const std::string& connect, Sequence sequence) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::vector<SQLWCHAR> text(connect.begin(), connect.end());
  text.push_back(0);
  std::string out;
  const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    out = "connect " + outcome(rc, SQL_HANDLE_DBC, dbc);
  } else {
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h);
    out = sequence(h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return out;
}

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

const Case kCases[] = {
    {"FetchAfterAFailedExecutionIsTheTargets", false, fetch_after_failed_execution},
    {"ReadAgainAfterARefusedScrollOnTheSameRow", true, read_again_after_refused_scroll},
    {"ReadAgainAfterAnotherColumnInARowsetSqlite", false, read_again_after_another_column_in_a_rowset},
    {"ReadAgainAfterAnotherColumnInARowsetPg", true, read_again_after_another_column_in_a_rowset},
    {"ReadAgainAfterARefusedScrollInABlockSqlite", false, read_again_after_refused_scroll_in_a_block},
    {"ReadAgainAfterARefusedScrollInABlockPg", true, read_again_after_refused_scroll_in_a_block},
    {"RowNumberOfTheSecondRowBlocksPastTheEnd", false, row_number_after_two_rows, "BLOCKFETCHSIZE=100;"},
    {"RowNumberOfTheTenthRowBlocksPastTheEnd", false, row_number_after_ten_reads, "BLOCKFETCHSIZE=100;"},
    {"RowNumberAfterABindingBlocksPastTheEnd", true, row_number_after_a_binding, "BLOCKFETCHSIZE=100;"},
    {"RowNumberOnAStatementExecutedAgainSqlite", false, row_number_on_a_statement_executed_again},
    {"RowNumberOnAStatementExecutedAgainInABlockSqlite", false, row_number_on_a_statement_executed_again,
     "BLOCKFETCHSIZE=100;"},
    {"RowNumberOnAStatementExecutedAgainInABlockPg", true, row_number_on_a_statement_executed_again,
     "BLOCKFETCHSIZE=100;"},
    {"RowNumberOnAStatementExecutedAgainInBlocksOfOneRowSqlite", false, row_number_on_a_statement_executed_again,
     "BLOCKFETCHSIZE=1;"},
    {"RowNumberOnAStatementExecutedAgainInBlocksOfOneRowPg", true, row_number_on_a_statement_executed_again,
     "BLOCKFETCHSIZE=1;"},
    {"SetPosPastReachAfterARefusalLeftBehindSqlite", false, set_pos_past_reach_after_a_refusal_left_behind},
    {"SetPosPastReachAfterARefusalLeftBehindInABlockSqlite", false, set_pos_past_reach_after_a_refusal_left_behind,
     "BLOCKFETCHSIZE=100;"},
    {"RowNumbersAfterACutPreparedAgainInABlockSqlite", false, row_numbers_after_a_cut_prepared_again,
     "BLOCKFETCHSIZE=100;"},
    {"RowNumbersAfterACutPreparedAgainInABlockPg", true, row_numbers_after_a_cut_prepared_again,
     "BLOCKFETCHSIZE=100;"},
    {"OneBlockReadToTheEndSqlite", false, one_block_read_to_the_end, "BLOCKFETCHSIZE=100;"},
    {"OneBlockReadToTheEndPg", true, one_block_read_to_the_end, "BLOCKFETCHSIZE=100;"},
    {"RowNumberOfARowComeWithExecutionSqlite", false, row_number_of_a_row_come_with_execution},
    {"RowNumberOfARowComeWithExecutionPg", true, row_number_of_a_row_come_with_execution},
    {"RowNumbersOfRowsComeWithExecutionSqlite", false, row_numbers_of_rows_come_with_execution},
    {"RowNumbersOfRowsComeWithExecutionPg", true, row_numbers_of_rows_come_with_execution},
    {"ExecutedAgainBeforeAFetchSqlite", false, executed_again_before_a_fetch},
    {"ExecutedAgainBeforeAFetchPg", true, executed_again_before_a_fetch},
    {"RowsetsSizedInsideABlockSqlite", false, rowsets_sized_inside_a_block_sqlite, "BLOCKFETCHSIZE=100;", true},
    {"RowsetsSizedInsideABlockPg", true, rowsets_sized_inside_a_block_pg, "BLOCKFETCHSIZE=100;", true},
    {"ArraySizeOnARowReadAheadSqlite", false, array_size_on_a_row_read_ahead},
    {"ArraySizeOnARowReadAheadPg", true, array_size_on_a_row_read_ahead},
    {"ArraySizeOnARowReadAheadWideSqlite", false, array_size_on_a_row_read_ahead_wide},
    {"ArraySizeOnARowReadAheadWidePg", true, array_size_on_a_row_read_ahead_wide},
    {"CutValueAroundABinaryReadSqlite", false, cut_value_around_binary},
    {"CutValueAroundABinaryReadPg", true, cut_value_around_binary},
    {"CutValueAroundAnIntegerReadSqlite", false, cut_value_around_slong},
    {"CutValueAroundAnIntegerReadPg", true, cut_value_around_slong},
    {"ReadAgainAfterAnArraySizeSqlite", false, read_again_after_array_size},
    {"ReadAgainAfterAnArraySizePg", true, read_again_after_array_size},
    {"ReadAgainAfterArdFieldsPastTheColumnsPg", true, read_again_after_ard_fields},
    {"TimestampByArdFieldsThenRowsetSizePg", true, timestamp_by_ard_fields_then_rowset_size},
    {"FloatByArdFieldsThenRowsetSizePg", true, float_by_ard_fields_then_rowset_size},
    {"SetPosPastAOneRowRowsetSqlite", false, set_pos_past_a_one_row_rowset},
    {"SetPosPastAOneRowRowsetPg", true, set_pos_past_a_one_row_rowset},
    {"MovesAfterARowsetSizeOnARowReadAheadSqlite", false, moves_after_a_rowset_size_on_a_row_read_ahead},
    {"MovesAfterARowsetSizeOnARowReadAheadPg", true, moves_after_a_rowset_size_on_a_row_read_ahead},
    {"MovesAfterARowsetSizeOnARowReadAheadInABlockSqlite", false, moves_after_a_rowset_size_on_a_row_read_ahead,
     "BLOCKFETCHSIZE=100;"},
    {"MovesAfterARowsetSizeOnARowReadAheadInABlockPg", true, moves_after_a_rowset_size_on_a_row_read_ahead,
     "BLOCKFETCHSIZE=100;"},
    {"RowsetSizeOnARowReadAheadSqlite", false, rowset_size_on_a_row_read_ahead},
    {"RowsetSizeOnARowReadAheadPg", true, rowset_size_on_a_row_read_ahead},
    {"RowsetSizeInsideABlockSqlite", false, rowset_size_on_a_row_read_ahead, "BLOCKFETCHSIZE=100;"},
    {"RowsetSizeInsideABlockPg", true, rowset_size_on_a_row_read_ahead, "BLOCKFETCHSIZE=100;"},
    {"RowsetSizeThenTheLastRowsetSqlite", false, rowset_size_then_last_rowset},
    {"RowsetSizeThenTheLastRowsetPg", true, rowset_size_then_last_rowset},
    {"PointersClearedOnARowReadAheadSqlite", false, pointers_cleared_on_a_row_read_ahead},
    {"PointersClearedOnARowReadAheadPg", true, pointers_cleared_on_a_row_read_ahead},
    {"PointersClearedInsideABlockSqlite", false, pointers_cleared_on_a_row_read_ahead, "BLOCKFETCHSIZE=100;"},
    {"PointersClearedInsideABlockPg", true, pointers_cleared_on_a_row_read_ahead, "BLOCKFETCHSIZE=100;"},
    {"RefusedConversionAfterReadsPg", true, refused_conversion_after_reads},
    {"ColumnPastTheResultWithRowsetsOnTheirWaySqlite", false, column_past_the_result_with_rowsets_on_their_way},
    {"ColumnPastTheResultWithRowsetsOnTheirWayPg", true, column_past_the_result_with_rowsets_on_their_way},
    {"SetPosRowZeroInRowsetsOf64Sqlite", false, nullptr, "", false, nullptr, set_pos_row_zero_in_rowsets_of_64},
    {"SetPosRowZeroInRowsetsOf64Pg", true, nullptr, "", false, nullptr, set_pos_row_zero_in_rowsets_of_64},
    {"SetPosRowZeroInRowsetsOf7Sqlite", false, nullptr, "", false, nullptr, set_pos_row_zero_in_rowsets_of_7},
    {"SetPosRowZeroInRowsetsOf7Pg", true, nullptr, "", false, nullptr, set_pos_row_zero_in_rowsets_of_7},
    {"SetPosRowZeroInRowsetsOf64InABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     set_pos_row_zero_in_rowsets_of_64},
    {"SetPosRowZeroInRowsetsOf64InABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     set_pos_row_zero_in_rowsets_of_64},
    {"ColumnPastTheResultAfterRowsetsOfTwoSizesInABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_after_rowsets_of_two_sizes},
    {"ColumnPastTheResultAfterRowsetsOfTwoSizesInABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_after_rowsets_of_two_sizes},
    {"ColumnPastTheResultAfterRowsetsOfTwoSizesSqlite", false, nullptr, "", false,
     column_past_the_result_after_rowsets_of_two_sizes},
    {"ColumnPastTheResultAfterRowsetsOfTwoSizesPg", true, nullptr, "", false,
     column_past_the_result_after_rowsets_of_two_sizes},
    {"ColumnPastTheResultAtEveryPlaceInRowsSqlite", false, nullptr, "", false,
     column_past_the_result_at_every_place_in_rows},
    {"ColumnPastTheResultAtEveryPlaceInRowsPg", true, nullptr, "", false,
     column_past_the_result_at_every_place_in_rows},
    {"ColumnPastTheResultAtEveryPlaceInRowsetsSqlite", false, nullptr, "", false,
     column_past_the_result_at_every_place_in_rowsets},
    {"ColumnPastTheResultAtEveryPlaceInRowsetsPg", true, nullptr, "", false,
     column_past_the_result_at_every_place_in_rowsets},
    {"ColumnPastTheResultAtEveryPlaceInRowsInABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_at_every_place_in_rows},
    {"ColumnPastTheResultAtEveryPlaceInRowsInABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_at_every_place_in_rows},
    {"ColumnPastTheResultAtEveryPlaceInRowsetsInABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_at_every_place_in_rowsets},
    {"ColumnPastTheResultAtEveryPlaceInRowsetsInABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_at_every_place_in_rowsets},
    {"RowNumberAfterRowsetsTakenInSqlite", false, nullptr, "", false, row_number_after_rowsets_taken_in},
    {"RowNumberAfterRowsetsTakenInPg", true, nullptr, "", false, row_number_after_rowsets_taken_in},
    {"RowNumberOfTheSecondRowsetSqlite", false, row_number_of_the_second_rowset},
    {"RowNumberOfTheSecondRowsetPg", true, row_number_of_the_second_rowset},
    {"RowCountAfterColumnsBoundMidResultPg", true, nullptr, "", false, row_count_after_columns_bound_mid_result},
    {"RowCountAfterAnExecutionRefusedForTheOpenCursorPg", true,
     row_count_after_an_execution_refused_for_the_open_cursor},
    {"RowCountAfterAnExecutionRefusedForTheOpenCursorInsideABlockPg", true,
     row_count_after_an_execution_refused_for_the_open_cursor, "BLOCKFETCHSIZE=100;"},
    {"EarlierColumnAfterColumnsUnboundSqlite", false, earlier_column_after_columns_unbound},
    {"EarlierColumnAfterColumnsUnboundPg", true, earlier_column_after_columns_unbound},
    {"ReadAgainAfterABindingSqlite", false, read_again_after_a_binding<false>},
    {"ReadAgainAfterABindingPg", true, read_again_after_a_binding<false>},
    {"ReadAgainAfterABindingInsideABlockSqlite", false, read_again_after_a_binding<true>, "BLOCKFETCHSIZE=100;"},
    {"ReadAgainAfterABindingInsideABlockPg", true, read_again_after_a_binding<true>, "BLOCKFETCHSIZE=100;"},
    {"ArraySizePastTheResultSetInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     array_size_past_the_result_set},
    {"ColumnPastTheResultBoundInABlockSqlite", false, column_past_the_result_bound_in_a_block, "BLOCKFETCHSIZE=100;"},
    {"ColumnPastTheResultBoundInABlockPg", true, column_past_the_result_bound_in_a_block, "BLOCKFETCHSIZE=100;"},
    {"ColumnPastTheResultByTwoStatementsInABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_by_two_statements},
    {"ExplicitArdBeforeTheFirstFetchInABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     explicit_ard_before_the_first_fetch},
    {"TimestampBoundAsBinaryInsideABlockSqlite", false, timestamp_bound_as_binary, "BLOCKFETCHSIZE=100;"},
    {"TimestampBoundAsBinaryInsideABlockPg", true, timestamp_bound_as_binary, "BLOCKFETCHSIZE=100;"},
    {"RowNumberOfRowsetsAfterRowsSqlite", false, row_number_of_rowsets_after_rows},
    {"RowNumberOfRowsetsAfterRowsPg", true, row_number_of_rowsets_after_rows},
    {"RowNumberOfRowsetsAfterRowsInsideABlockSqlite", false, row_number_of_rowsets_after_rows, "BLOCKFETCHSIZE=100;"},
    {"RowNumberOfRowsetsAfterRowsInsideABlockPg", true, row_number_of_rowsets_after_rows, "BLOCKFETCHSIZE=100;"},
    {"EveryColumnAsBinaryInsideABlockSqlite", false, every_column_as_binary, "BLOCKFETCHSIZE=100;"},
    {"EveryColumnAsBinaryInsideABlockPg", true, every_column_as_binary, "BLOCKFETCHSIZE=100;"},
    {"TextReadAgainAsBinaryInsideABlockSqlite", false, text_read_again_as_binary, "BLOCKFETCHSIZE=100;", true},
    {"TextReadAgainAsBinaryInsideABlockPg", true, text_read_again_as_binary, "BLOCKFETCHSIZE=100;", true},
    {"ReadsAcrossColumnsInsideABlockSqlite", false, reads_across_columns, "BLOCKFETCHSIZE=100;"},
    {"ReadsAcrossColumnsInsideABlockPg", true, reads_across_columns, "BLOCKFETCHSIZE=100;"},
    {"FixedReadAgainAfterAnotherColumnInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     fixed_read_again_after_another_column},
    {"ReadAgainAfterAnotherColumnSqlite", false, read_again_after_another_column},
    {"ReadAgainAfterAnotherColumnPg", true, read_again_after_another_column},
    {"ReadAgainAfterAnotherColumnInsideABlockSqlite", false, read_again_after_another_column, "BLOCKFETCHSIZE=100;"},
    {"ReadAgainAfterAnotherColumnInsideABlockPg", true, read_again_after_another_column, "BLOCKFETCHSIZE=100;"},
    {"ReadAgainAfterAnotherColumnInRowsetsSqlite", false, read_again_after_another_column_in_rowsets},
    {"ReadAgainAfterAnotherColumnInRowsetsPg", true, read_again_after_another_column_in_rowsets},
    {"ValuesLeftInPartSqlite", false, values_left_in_part},
    {"ValuesLeftInPartPg", true, values_left_in_part},
    {"ValuesLeftInPartInsideABlockSqlite", false, values_left_in_part, "BLOCKFETCHSIZE=100;"},
    {"ValuesLeftInPartInsideABlockPg", true, values_left_in_part, "BLOCKFETCHSIZE=100;"},
    {"FetchThroughAnEmptyExplicitArdInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     fetch_through_an_empty_explicit_ard},
    {"FetchThroughAnEmptyExplicitArdPg", true, nullptr, "", false, nullptr, fetch_through_an_empty_explicit_ard},
    {"ExplicitArdAfterRowsReadAheadPg", true, nullptr, "", false, nullptr, explicit_ard_after_rows_read_ahead},
    {"ExplicitArdAfterRowsReadAheadInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     explicit_ard_after_rows_read_ahead},
    {"BindingMadeBeforeAnExplicitArdPg", true, nullptr, "", false, nullptr, binding_made_before_an_explicit_ard},
    {"BindingMadeBeforeAnExplicitArdInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     binding_made_before_an_explicit_ard},
    {"ReadRefusedWithAColumnBoundSqlite", false, nullptr, "", false, nullptr, read_refused_with_a_column_bound<false>},
    {"ReadRefusedWithAColumnBoundPg", true, nullptr, "", false, nullptr, read_refused_with_a_column_bound<false>},
    {"ReadRefusedThroughAnExplicitArdPg", true, nullptr, "", false, nullptr, read_refused_with_a_column_bound<true>},
    {"ReadAgainAfterSetPosRowZeroSqlite", false, read_again_after_set_pos_row_zero},
    {"ReadAgainAfterSetPosRowZeroPg", true, read_again_after_set_pos_row_zero},
    {"ReadAgainAfterSetPosRowZeroInsideABlockSqlite", false, read_again_after_set_pos_row_zero, "BLOCKFETCHSIZE=100;"},
    {"ReadAgainAfterSetPosRowZeroInsideABlockPg", true, read_again_after_set_pos_row_zero, "BLOCKFETCHSIZE=100;"},
    {"SetPosRowsPastShortNumbersSqlite", false, set_pos_rows_past_short_numbers<65535>},
    {"SetPosRowsPastShortNumbersPg", true, set_pos_rows_past_short_numbers<4294967297ULL>},
    {"SetPosRowsPastShortNumbersInsideABlockSqlite", false, set_pos_rows_past_short_numbers<65535>,
     "BLOCKFETCHSIZE=100;"},
    {"SetPosRowsPastShortNumbersInsideABlockPg", true, set_pos_rows_past_short_numbers<4294967297ULL>,
     "BLOCKFETCHSIZE=100;"},
    {"ReadAgainAfterAnotherColumnInRowsetsInsideABlockSqlite", false, read_again_after_another_column_in_rowsets,
     "BLOCKFETCHSIZE=100;"},
    {"NumbersOfACutSqlite", false, numbers_of_a_cut_sqlite},
    {"NumbersOfACutPg", true, numbers_of_a_cut_pg},
    {"NumbersOfARefusedExecutionPg", true, numbers_of_a_refused_execution},
    {"FirstCutOfAReadOnTheExecutionsRowInABlockPg", true, first_cut_of_a_read<1>, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfAReadOnABlocksFirstRowPg", true, first_cut_of_a_read<2>, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfAReadInsideABlockPg", true, first_cut_of_a_read<3>, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfAReadOnALaterBlocksFirstRowPg", true, first_cut_of_a_read<102>, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfAReadOnABlocksFirstRowSqlite", false, first_cut_of_a_read<2>, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfABoundFetchInBlocksPg", true, first_cut_of_a_bound_fetch_in_blocks, "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfABoundFetchInBlocksSqlite", false, first_cut_of_a_bound_fetch_in_blocks, "BLOCKFETCHSIZE=100;"},
    {"ColumnPastTheResultAfterBlocksPg", true, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_after_blocks},
    {"ColumnPastTheResultAfterBlocksSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false,
     column_past_the_result_after_blocks},
    {"SetPosPastTheRowsetOfBlocksPg", true, set_pos_past_the_rowset_of_blocks<3>, "BLOCKFETCHSIZE=100;"},
    {"SetPosPastTheRowsetOfBlocksSqlite", false, set_pos_past_the_rowset_of_blocks<3>, "BLOCKFETCHSIZE=100;"},
    {"SetPosOnTheRowsetOfBlocksFirstPg", true, set_pos_past_the_rowset_of_blocks<1>, "BLOCKFETCHSIZE=100;"},
    {"SetPosAfterARefusedExecutionSqlite", false, set_pos_after_a_refused_execution<65535>},
    {"SetPosAfterARefusedExecutionPg", true, set_pos_after_a_refused_execution<70000>},
    {"SetPosAfterARefusedExecutionInsideABlockSqlite", false, set_pos_after_a_refused_execution<65535>,
     "BLOCKFETCHSIZE=100;"},
    {"SetPosAfterARefusedExecutionInsideABlockPg", true, set_pos_after_a_refused_execution<70000>,
     "BLOCKFETCHSIZE=100;"},
    {"RecordOfARefusedReadAfterAFetchSqlite", false, record_of_a_refused_read_after_a_fetch},
    {"RecordOfARefusedReadAfterAFetchPg", true, record_of_a_refused_read_after_a_fetch},
    {"RecordAfterFetchesPastARefusedExecutionSqlite", false, record_after_fetches_past_a_refused_execution, "", true},
    {"RecordAfterFetchesPastARefusedExecutionPg", true, record_after_fetches_past_a_refused_execution, "", true},
    {"RecordAfterAReadPastACutSqlite", false, record_after_a_read_past_a_cut},
    {"RecordAfterAReadPastACutPg", true, record_after_a_read_past_a_cut},
    {"RecordAfterAReadPastACutInsideABlockSqlite", false, record_after_a_read_past_a_cut, "BLOCKFETCHSIZE=100;"},
    {"RecordAfterAReadPastACutInsideABlockPg", true, record_after_a_read_past_a_cut, "BLOCKFETCHSIZE=100;"},
    {"RecordAfterCallsPastARefusedScrollSqlite", false, record_after_calls_past_a_refused_scroll},
    {"RecordAfterCallsPastARefusedScrollPg", true, record_after_calls_past_a_refused_scroll},
    {"RecordAfterCallsPastARefusedScrollInsideABlockSqlite", false, record_after_calls_past_a_refused_scroll,
     "BLOCKFETCHSIZE=100;"},
    {"RecordAfterCallsPastARefusedScrollInsideABlockPg", true, record_after_calls_past_a_refused_scroll,
     "BLOCKFETCHSIZE=100;"},
    {"FirstCutOfABoundFetchSqlite", false, first_cut_of_a_bound_fetch},
    {"FirstCutOfABoundFetchPg", true, first_cut_of_a_bound_fetch},
    {"FirstCutOfABoundFetchAfterACommitPg", true, nullptr, "", false, nullptr,
     first_cut_of_a_bound_fetch_after_a_commit},
    {"AttributesAfterAFetchPg", true, attributes_after_a_fetch},
    {"AttributesAfterAFetchInsideABlockPg", true, attributes_after_a_fetch, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterTwoFetchesPreparedPg", true, attributes_after_two_fetches_prepared},
    {"AttributesAfterTwoFetchesPreparedInsideABlockPg", true, attributes_after_two_fetches_prepared, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterATableNamePg", true, attributes_after_a_table_name},
    {"AttributesAfterATableNameInsideABlockPg", true, attributes_after_a_table_name, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterATableNamePreparedPg", true, attributes_after_a_table_name_prepared},
    {"AttributesAfterATableNamePreparedInsideABlockPg", true, attributes_after_a_table_name_prepared, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterADescriptionPg", true, attributes_after_a_description},
    {"AttributesAfterADescriptionInsideABlockPg", true, attributes_after_a_description, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterADescriptionPreparedPg", true, attributes_after_a_description_prepared},
    {"AttributesAfterADescriptionPreparedInsideABlockPg", true, attributes_after_a_description_prepared, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterAColumnPastTheLastPg", true, attributes_after_a_column_past_the_last},
    {"AttributesAfterAColumnPastTheLastPreparedPg", true, attributes_after_a_column_past_the_last_prepared},
    {"AttributesAfterAColumnPastTheLastPreparedInsideABlockPg", true, attributes_after_a_column_past_the_last_prepared,
     "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterADescriptionThenPastTheLastPg", true, attributes_after_a_description_then_past_the_last},
    {"AttributesAfterADescriptionThenPastTheLastInsideABlockPg", true,
     attributes_after_a_description_then_past_the_last, "BLOCKFETCHSIZE=100;"},
    {"AttributesAfterADescriptionThenPastTheLastPreparedPg", true,
     attributes_after_a_description_then_past_the_last_prepared},
    {"ColumnAttributesIntoMarksSqlite", false, column_attributes_into_marks},
    {"ColumnAttributesIntoMarksPg", true, column_attributes_into_marks},
    {"ColumnAttributesIntoMarksInsideABlockSqlite", false, column_attributes_into_marks,
     "BLOCKFETCHSIZE=100;"},
    {"ColumnAttributesIntoMarksInsideABlockPg", true, column_attributes_into_marks, "BLOCKFETCHSIZE=100;"},
    {"ColumnsAfterARefusedExecutionSqlite", false, columns_after_a_refused_execution<Refused::execution>},
    {"ColumnsAfterARefusedExecutionInsideABlockSqlite", false, columns_after_a_refused_execution<Refused::execution>,
     "BLOCKFETCHSIZE=100;"},
    {"ColumnsAfterARefusedPreparedExecutionPg", true, columns_after_a_refused_execution<Refused::prepared_execution>},
    {"ColumnsAfterARefusedPreparedExecutionInsideABlockPg", true,
     columns_after_a_refused_execution<Refused::prepared_execution>, "BLOCKFETCHSIZE=100;"},
    {"ColumnsAfterAnExecutionRefusedForTheOpenCursorPg", true, columns_after_a_refused_execution<Refused::execution>},
    {"ColumnsAfterAnExecutionRefusedForTheOpenCursorInsideABlockPg", true,
     columns_after_a_refused_execution<Refused::execution>, "BLOCKFETCHSIZE=100;"},
    {"ArdOfColumnsNeverBoundPg", true, ard_of_columns_never_bound},
    {"ArdOfColumnsNeverBoundInsideABlockPg", true, ard_of_columns_never_bound, "BLOCKFETCHSIZE=100;"},
    {"ArdFieldsSetOnARowReadAheadPg", true, ard_fields_set_on_a_row_read_ahead},
    {"ArdFieldsSetOnARowReadAheadInsideABlockPg", true, ard_fields_set_on_a_row_read_ahead, "BLOCKFETCHSIZE=100;"},
    {"RecordBoundThenSetByFieldsDataFirstPg", true, record_bound_then_set_by_fields_data_first},
    {"RecordBoundThenSetByFieldsDataFirstInsideABlockPg", true, record_bound_then_set_by_fields_data_first,
     "BLOCKFETCHSIZE=100;"},
    {"WideTextAtOddAddressesPg", true, wide_text_at_odd_addresses},
    {"WideTextAtOddAddressesInsideABlockPg", true, wide_text_at_odd_addresses, "BLOCKFETCHSIZE=100;"},
    {"LengthsAtOddAddressesSqlite", false, lengths_at_odd_addresses},
    {"LengthsAtOddAddressesInsideABlockSqlite", false, lengths_at_odd_addresses, "BLOCKFETCHSIZE=100;"},
    {"LengthsAtOddAddressesPg", true, lengths_at_odd_addresses},
    {"LengthsAtOddAddressesInsideABlockPg", true, lengths_at_odd_addresses, "BLOCKFETCHSIZE=100;"},
    {"ParameterLengthsAtOddAddressesPg", true, parameter_lengths_at_odd_addresses},
    {"ParameterLengthsAtOddAddressesInsideABlockPg", true, parameter_lengths_at_odd_addresses,
     "BLOCKFETCHSIZE=100;"},
    {"WideTextCutInOddBuffersPg", true, wide_text_cut_in_odd_buffers},
    {"WideTextCutInOddBuffersInsideABlockPg", true, wide_text_cut_in_odd_buffers, "BLOCKFETCHSIZE=100;"},
    {"WideTextCutInOddBuffersOfAWideApplicationPg", true, wide_text_cut_in_odd_buffers, "", true},
    {"WideTextCutInOddBuffersFirstPg", true, wide_text_cut_in_odd_buffers_first<>},
    {"WideTextCutInOddBuffersFirstInBlocksOfNonePg", true, wide_text_cut_in_odd_buffers_first<>, "BLOCKFETCHSIZE=0;"},
    {"WideTextCutInOddBuffersFirstInsideABlockPg", true, wide_text_cut_in_odd_buffers_first<>, "BLOCKFETCHSIZE=100;"},
    {"WideTextCutInOddCellsFirstPg", true, wide_text_cut_in_odd_cells_first<>},
    {"WideTextCutInOddCellsFirstInBlocksOfNonePg", true, wide_text_cut_in_odd_cells_first<>, "BLOCKFETCHSIZE=0;"},
    {"WideTextCutInOddCellsFirstInsideABlockPg", true, wide_text_cut_in_odd_cells_first<>, "BLOCKFETCHSIZE=100;"},
    {"CutsOfARowsetPg", true, cuts_of_a_rowset},
    {"CutsOfARowsetSqlite", false, cuts_of_a_rowset},
    {"CutsOfARowsetInsideABlockPg", true, cuts_of_a_rowset, "BLOCKFETCHSIZE=100;"},
    {"CutsOfARowsetInsideABlockSqlite", false, cuts_of_a_rowset, "BLOCKFETCHSIZE=100;"},
    {"SetPosPastAShortLastRowsetInsideABlockPg", true, set_pos_past_a_short_last_rowset<154>, "BLOCKFETCHSIZE=100;"},
    {"SetPosPastAShortLastRowsetInsideABlockSqlite", false, set_pos_past_a_short_last_rowset<154>,
     "BLOCKFETCHSIZE=100;"},
    {"SetPosOnTheShortLastRowsetInsideABlockPg", true, set_pos_past_a_short_last_rowset<150>, "BLOCKFETCHSIZE=100;"},
    {"SetPosOnTheShortLastRowsetInsideABlockSqlite", false, set_pos_past_a_short_last_rowset<150>,
     "BLOCKFETCHSIZE=100;"},
    {"SetPosPastAShortLastRowsetPg", true, set_pos_past_a_short_last_rowset<154>},
    {"SetPosPastAShortLastRowsetSqlite", false, set_pos_past_a_short_last_rowset<154>},
    {"SetPosPastTheRowsOfAShortRowsetReadAheadSqlite", false, set_pos_past_the_rows_of_a_short_rowset_read_ahead},
    {"SetPosPastTheRowsOfAShortRowsetReadAheadPg", true, set_pos_past_the_rows_of_a_short_rowset_read_ahead},
    {"IrdFieldsOfRecordsAfterAFetchPg", true, ird_fields_of_records_after_a_fetch},
    {"IrdFieldsOfRecordsAfterAFetchInsideABlockPg", true, ird_fields_of_records_after_a_fetch, "BLOCKFETCHSIZE=100;"},
    {"LengthAfterNullableAndAFetchPg", true, length_after_nullable_and_a_fetch},
    {"AttributesAfterEachFieldPg", true, attributes_after_each_field},
    {"AttributesAfterEachFieldInsideABlockPg", true, attributes_after_each_field, "BLOCKFETCHSIZE=100;"},
    {"LengthAfterNullableAndAFetchInsideABlockPg", true, length_after_nullable_and_a_fetch, "BLOCKFETCHSIZE=100;"},
    {"CopiesOfAnArdReadAheadPg", true, nullptr, "", false, nullptr, copies_of_an_ard_read_ahead},
    {"CopiesOfAnArdReadAheadInsideABlockPg", true, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     copies_of_an_ard_read_ahead},
    {"ColumnPastTheLastToTheEndInsideABlockPg", true, column_past_the_last_to_the_end<1>, "BLOCKFETCHSIZE=100;"},
    {"ColumnPastTheLastFirstReadAtTheEndInsideABlockPg", true, column_past_the_last_to_the_end<43>,
     "BLOCKFETCHSIZE=100;"},
    {"StateAfterReadsAheadSqlite", false, state_after_reads_ahead<false>},
    {"StateAfterReadsAheadInsideABlockSqlite", false, state_after_reads_ahead<false>, "BLOCKFETCHSIZE=100;"},
    {"StateAfterAReadInAnotherTypeInsideABlockSqlite", false, state_after_reads_ahead<true>, "BLOCKFETCHSIZE=100;"},
    {"SetPosAfterAShortLastBlockPg", true, set_pos_after_the_blocks_ended<0>, "BLOCKFETCHSIZE=100;"},
    {"SetPosAfterTheBlocksFoundTheEndPg", true, set_pos_after_the_blocks_ended<1>, "BLOCKFETCHSIZE=100;"},
    {"SetPosAfterReadingAheadFoundTheEndPg", true, set_pos_after_the_blocks_ended<1>},
    {"NonBytesBoundAsBinaryInsideABlockPg", true, non_bytes_bound_as_binary, "BLOCKFETCHSIZE=100;"},
    {"NonBytesBoundAsBinaryInsideABlockSqlite", false, non_bytes_bound_as_binary, "BLOCKFETCHSIZE=100;"},
    {"FreedExplicitDescriptorsSqlite", false, nullptr, "", false, nullptr, freed_explicit_descriptors},
    {"FreedExplicitDescriptorsInABlockSqlite", false, nullptr, "BLOCKFETCHSIZE=100;", false, nullptr,
     freed_explicit_descriptors},
    {"BoundPastTheResultWithAnOffsetSqlite", false, bound_past_the_result_with_an_offset},
    {"BoundPastTheResultWithAnOffsetInABlockSqlite", false, bound_past_the_result_with_an_offset,
     "BLOCKFETCHSIZE=100;"},
    {"BoundPastTheResultWithAnOffsetPg", true, bound_past_the_result_with_an_offset},
    {"RowsetsReadAheadThenOtherSizesSqlite", false, rowsets_read_ahead_then_other_sizes<false>},
    {"RowsetsReadAheadThenOtherSizesExecutedAgainSqlite", false, rowsets_read_ahead_then_other_sizes<true>},
    {"RowsetsReadAheadThenOtherSizesWithBlocksSqlite", false, rowsets_read_ahead_then_other_sizes<false>,
     "BLOCKFETCHSIZE=100;"},
    {"RowsetsReadAheadThenOtherSizesPg", true, rowsets_read_ahead_then_other_sizes<false>},
    {"ShortBinaryCellsPg", true, short_binary_cells},
    {"ShortBinaryCellsInsideABlockPg", true, short_binary_cells, "BLOCKFETCHSIZE=100;"},
    {"ShortBinaryCellsSqlite", false, short_binary_cells},
    {"ShortBinaryCellsInsideABlockSqlite", false, short_binary_cells, "BLOCKFETCHSIZE=100;"},
};

class FetchStateE2e : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(World::get(), nullptr);
    ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    for (bool pg : {false, true}) {
      Conn c(pg ? World::pg_direct() : World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      const std::string failed = make_dt(c, pg);
      ASSERT_EQ(failed, "") << (pg ? "pg" : "sqlite");
    }
  }
  void TearDown() override { set_dialect(sqlite_dialect()); }
};

TEST_P(FetchStateE2e, GivesWhatTheTargetGives) {
  const Case& k = GetParam();
  set_dialect(k.pg ? postgres_dialect() : sqlite_dialect());
  auto workload = [&k](Conn& c, const std::string&) {
    Stmt st(c);
    if (k.on_two || k.on_connection) {
      Stmt other(c);
      return k.on_two ? k.on_two(st.h, other.h) : k.on_connection(c.dbc(), st.h, other.h);
    }
    return k.sequence(st.h);
  };
  const std::string direct = k.pg ? World::pg_direct() : World::direct();
  const std::string bridge = k.pg ? World::pg_bridge() + k.options : World::bridge(k.options);
  if (k.wide) {
    EXPECT_EQ(on_wide_connection(direct, k.sequence), on_wide_connection(bridge, k.sequence));
    return;
  }
  if (k.pg)
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + k.options, workload, "pg");
  else
    compare_direct_and_bridge(World::direct(), World::bridge(k.options), workload, "sqlite");
}

// With BLOCKFETCHSIZE, a fetch through a descriptor the application
// allocated and bound a column in, set as the ARD after rows read ahead:
// psqlODBC takes it and moves by the descriptor's rules, which the blocks
// cannot follow, so it is refused as documented, and the cursor stays on its
// row (the statement's own ARD fetches on from there).
TEST(FetchThroughABoundExplicitArd, IsRefusedAsDocumentedWhereTheCursorStands) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  {
    Conn direct(World::pg_direct());
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(make_dt(direct, true), "");
  }
  Conn c(World::pg_bridge() + "BLOCKFETCHSIZE=100;");
  ASSERT_TRUE(c.ok()) << c.error();
  SQLHDESC desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &desc), SQL_SUCCESS);
  {
    Stmt st(c);
    ASSERT_EQ(SQLExecDirect(st.h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), SQL_SUCCESS);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS) << i;
    ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
    SQLINTEGER bound = -1;
    SQLLEN ind = -77;
    ASSERT_EQ(SQLBindCol(st.h, 1, SQL_C_SLONG, &bound, 0, &ind), SQL_SUCCESS);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(SQLFetch(st.h), SQL_ERROR);
      const std::vector<kytest::DiagRecord> records = kytest::diag_records(SQL_HANDLE_STMT, st.h);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].state, "HY000");
      EXPECT_NE(records[0].message.find("fetched through a descriptor the application allocated"), std::string::npos)
          << records[0].message;
      EXPECT_NE(records[0].message.find("BLOCKFETCHSIZE=0"), std::string::npos) << records[0].message;
      EXPECT_EQ(bound, -1);
      EXPECT_EQ(ind, -77);
    }
    ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    for (SQLINTEGER expected : {151, 152}) {
      ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
      SQLINTEGER id = 0;
      ASSERT_EQ(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(id, expected);
    }
  }
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
}

// Wide text cut in odd buffers and cells on a SQLite connection, with the
// driver's defaults and with BLOCKFETCHSIZE: every outcome, length and byte
// is SQLite's, but where the bridge documents its own.
TEST(WideTextCutInOddBuffersOfSqlite, GivesSqlitesBytesButWhereDocumented) {
  ASSERT_NE(World::get(), nullptr);
  {
    Conn direct(World::direct());
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(make_dt(direct, false), "");
  }
  const std::pair<Sequence, Sequence> sequences[] = {
      {wide_text_cut_in_odd_buffers_first<as_sqlite_through_the_bridge>, wide_text_cut_in_odd_buffers_first<>},
      {wide_text_cut_in_odd_cells_first<as_sqlite_through_the_bridge>, wide_text_cut_in_odd_cells_first<>}};
  for (const char* options : {"", "BLOCKFETCHSIZE=0;", "BLOCKFETCHSIZE=100;"}) {
    for (const auto& [direct_side, bridge_side] : sequences) {
      std::string expected, got;
      {
        Conn c(World::direct());
        ASSERT_TRUE(c.ok()) << c.error();
        Stmt st(c);
        expected = direct_side(st.h);
      }
      {
        Conn c(World::bridge(options));
        ASSERT_TRUE(c.ok()) << c.error();
        Stmt st(c);
        got = bridge_side(st.h);
      }
      EXPECT_EQ(expected, got) << options;
    }
  }
}

// psqlODBC itself goes on fetching through a descriptor freed under its
// statements (bound buffers written, rows given again), which no
// comparison can follow: through the bridge the statements go back to
// their own descriptors, and read on from their rows, with the driver's
// defaults and with blocks.
TEST(FreedExplicitDescriptors, StatementsGoBackToTheirOwn) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  {
    Conn direct(World::pg_direct());
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(make_dt(direct, true), "");
  }
  for (const char* options : {"", "BLOCKFETCHSIZE=100;"}) {
    SCOPED_TRACE(options);
    Conn c(World::pg_bridge() + options);
    ASSERT_TRUE(c.ok()) << c.error();
    Stmt a(c), b(c);
    SQLHDESC own_a = nullptr, own_b = nullptr, own_apd = nullptr, rows = nullptr, params = nullptr;
    SQLGetStmtAttr(a.h, SQL_ATTR_APP_ROW_DESC, &own_a, 0, nullptr);
    SQLGetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, &own_b, 0, nullptr);
    SQLGetStmtAttr(a.h, SQL_ATTR_APP_PARAM_DESC, &own_apd, 0, nullptr);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &rows), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &params), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a.h, SQL_ATTR_APP_ROW_DESC, rows, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, rows, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(a.h, SQL_ATTR_APP_PARAM_DESC, params, 0), SQL_SUCCESS);
    SQLINTEGER id = -1, p1 = 7;
    SQLLEN ind = -77, p1ind = 0;
    ASSERT_EQ(SQLBindCol(a.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(a.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &p1ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(a.h, (SQLCHAR*)"SELECT id, s FROM dt WHERE id > ? ORDER BY id", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(b.h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), SQL_SUCCESS);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SQLFetch(a.h), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(b.h), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, rows), SQL_SUCCESS);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, params), SQL_SUCCESS);
    SQLHDESC now_a = nullptr, now_b = nullptr, now_apd = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(a.h, SQL_ATTR_APP_ROW_DESC, &now_a, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, &now_b, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(a.h, SQL_ATTR_APP_PARAM_DESC, &now_apd, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(now_a, own_a);
    EXPECT_EQ(now_b, own_b);
    EXPECT_EQ(now_apd, own_apd);
    // The target's statements go back to their own descriptors too, before
    // the target frees the application's (psqlODBC would go on reading the
    // freed one): a fetch of the result set read through it is then
    // psqlODBC's own refusal of a result whose bindings went with it, or a
    // row read ahead; nothing freed is touched.
    const auto fetch_after_the_free = [](SQLHSTMT h) {
      for (int i = 0; i < 2; ++i) {
        const SQLRETURN fetched = SQLFetch(h);
        if (fetched == SQL_ERROR) {
          EXPECT_EQ(records_of(h), " [07005 15 Bindings were not allocated properly.]");
          continue;
        }
        ASSERT_EQ(fetched, SQL_SUCCESS) << records_of(h);
        SQLINTEGER got = 0;
        ASSERT_EQ(SQLGetData(h, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS);
      }
    };
    fetch_after_the_free(a.h);
    SQLFreeStmt(a.h, SQL_CLOSE);
    ASSERT_EQ(SQLBindCol(a.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(a.h, (SQLCHAR*)"SELECT id, s FROM dt ORDER BY id", SQL_NTS), SQL_SUCCESS);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(SQLFetch(a.h), SQL_SUCCESS) << i;
    fetch_after_the_free(b.h);
  }
}

// A row array size set larger after rowsets of a smaller one were read
// ahead (a failed execution between leaves the result set open): the last
// rowsets are put together from rows of the server's smaller ones, so its
// cursor is not on the application's rowset. SQLGetData there reads the
// rowset's first row as the target does, or is refused as documented; never
// another row's value.
TEST(GetDataOnARowsetPutTogether, IsTheTargetsOrRefused) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  struct Read {
    SQLRETURN rc = SQL_SUCCESS;
    SQLLEN ind = 0;
    SQLINTEGER value = 0;
    std::string state;
  };
  auto replay = [](const std::string& connect) {
    Conn c(connect);
    std::vector<Read> reads;
    if (!c.ok()) return reads;
    Stmt st(c);
    const SQLHSTMT h = st.h;
    std::vector<SQLWCHAR> col5(64 * 24);
    std::vector<SQLLEN> ind5(64);
    std::vector<SQLUSMALLINT> status(64);
    SQLULEN fetched = 0;
    SQLBindCol(h, 5, SQL_C_WCHAR, col5.data(), 48, ind5.data());
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLExecDirect(h, (SQLCHAR*)"SELECT id, n, s, d, ts FROM dt ORDER BY id", SQL_NTS);
    SQLFetchScroll(h, SQL_FETCH_NEXT, -2);
    char buf[64];
    SQLLEN ind = 0;
    for (int i = 0; i < 2; ++i) {
      SQLFetch(h);
      SQLGetData(h, 2, SQL_C_SSHORT, buf, 64, &ind);
    }
    SQLINTEGER p = 44;
    SQLLEN pind = 0;
    SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM dt WHERE s = ? OR id = ?", SQL_NTS);
    SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_CHAR, 9, 0, &p, 0, &pind);
    SQLExecute(h);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0);
    while (SQL_SUCCEEDED(SQLFetch(h))) {
      Read r;
      r.rc = SQLGetData(h, 2, SQL_C_BINARY, &r.value, sizeof r.value, &r.ind);
      const std::vector<kytest::DiagRecord> records = kytest::diag_records(SQL_HANDLE_STMT, h);
      if (r.rc == SQL_ERROR && !records.empty())
        r.state = records[0].state + (records[0].message.find("read rowsets ahead") != std::string::npos ? " ahead" : "");
      reads.push_back(r);
    }
    return reads;
  };
  {
    Conn direct(World::pg_direct());
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(make_dt(direct, true), "");
  }
  const std::vector<Read> direct = replay(World::pg_direct());
  const std::vector<Read> bridge = replay(World::pg_bridge());
  ASSERT_EQ(direct.size(), 5u);
  ASSERT_EQ(bridge.size(), direct.size());
  for (size_t i = 0; i < direct.size(); ++i) {
    ASSERT_EQ(direct[i].rc, SQL_SUCCESS) << i;
    if (bridge[i].rc == SQL_ERROR) {
      EXPECT_EQ(bridge[i].state, "HY000 ahead") << i;
      continue;
    }
    EXPECT_EQ(bridge[i].rc, direct[i].rc) << i;
    EXPECT_EQ(bridge[i].ind, direct[i].ind) << i;
    if (direct[i].ind != SQL_NULL_DATA) {
      EXPECT_EQ(bridge[i].value, direct[i].value) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, FetchStateE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kyvek::e2e

