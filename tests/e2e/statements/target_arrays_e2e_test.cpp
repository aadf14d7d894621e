// Arrays the target driver writes or reads through the server, and calls that
// reach the target with arrays, descriptor records and ODBC 2 options the
// server holds for it: each sequence runs straight on the target and through
// the bridge, on SQLite and on PostgreSQL through psqlODBC, and the
// transcripts (return codes, SQLSTATEs, counts, statuses and rows) must be the
// same both ways. A server that ends mid-sequence shows as 08S01 in the
// bridge's transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

enum class Target { kSqlite, kPostgres };

using Workload = std::function<std::string(Conn&, Target)>;

class TargetArraysE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }
  void TearDown() override { set_dialect(sqlite_dialect()); }

  // The workload straight on the target and through the bridge, with the
  // application's ODBC version; the bridge's transcript.
  std::string compare(Target t, const Workload& workload, long odbc_version = SQL_OV_ODBC3) {
    const bool pg = t == Target::kPostgres;
    SCOPED_TRACE(pg ? "PostgreSQL" : "SQLite");
    if (pg && !World::get()->has_pg()) {
      ADD_FAILURE() << "no PostgreSQL or psqlODBC here: " << World::get()->pg_error();
      return "";
    }
    set_dialect(pg ? postgres_dialect() : sqlite_dialect());
    std::string a, b;
    {
      Conn c(pg ? World::pg_direct() : World::direct(), odbc_version);
      if (!c.ok()) {
        ADD_FAILURE() << c.error();
        return "";
      }
      a = workload(c, t);
    }
    {
      Conn c(pg ? World::pg_bridge() : World::bridge(), odbc_version);
      if (!c.ok()) {
        ADD_FAILURE() << c.error();
        return "";
      }
      b = workload(c, t);
    }
    EXPECT_EQ(a, b);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", a.c_str());
    return b;
  }
};

std::string stmt_outcome(SQLRETURN rc, SQLHSTMT h) { return outcome(rc, SQL_HANDLE_STMT, h) + "\n"; }

// Table t of ten rows (id 1 to 10) with a text and a binary column.
void ten_rows(Conn& c) {
  c.exec("DROP TABLE t");
  c.exec("CREATE TABLE t (id integer, t varchar(40), b " + dialect().blob + ")");
  for (int id = 1; id <= 10; ++id) c.exec("INSERT INTO t (id, t) VALUES (" + std::to_string(id) + ", 'row " +
                                          std::to_string(id) + "')");
}

// SQLExtendedFetch after the row array size (not the rowset size) was set:
// a target that takes its rowset from the row array size fetches up to 64
// rows into the status array, and the statement goes on.
std::string extended_fetch_with_row_array_size(Conn& c, Target) {
  ten_rows(c);
  std::ostringstream o;
  Stmt st(c);
  o << "row array size "
    << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(64), 0), st.h);
  o << "execute " << st.run("SELECT id, t, b FROM t WHERE id >= 5 ORDER BY id") << "\n";
  SQLULEN crow = 999;
  SQLUSMALLINT status[64];
  for (SQLUSMALLINT& s : status) s = 77;
  const SQLRETURN rc = SQLExtendedFetch(st.h, SQL_FETCH_ABSOLUTE, 1, &crow, status);
  // Outputs are the target's only where the call succeeded.
  o << "extended fetch " << outcome(rc, SQL_HANDLE_STMT, st.h);
  if (SQL_SUCCEEDED(rc)) o << " rows " << crow << " first status " << status[0];
  o << "\n";
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  o << "get data " << outcome(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_HANDLE_STMT, st.h) << " " << id
    << "\n";
  o << "close " << stmt_outcome(SQLFreeStmt(st.h, SQL_CLOSE), st.h);
  o << rows_as_text(c, "SELECT COUNT(*) FROM t");
  return o.str();
}

TEST_F(TargetArraysE2e, ExtendedFetchStatusArrayTakesTheTargetsRowArraySize) {
  for (Target t : {Target::kSqlite, Target::kPostgres}) compare(t, extended_fetch_with_row_array_size);
}

// Rowsets whose size a target may take from SQL_ROWSET_SIZE or from the row
// array size (SQLite keeps one size for both, the one set last): the
// statuses, the rows fetched and the bound rows the target writes come back
// entry for entry, and the application's entries the target left alone stay
// as it left them. Each step's outcome is written with what the call wrote.
struct RowsetStep {
  enum Kind { kArraySize, kRowsetSize, kStatusPointers, kExec, kFetch, kScroll, kExtended, kBind, kOffset } kind;
  long a = 0, b = 0, c = 0;
  const char* sql = nullptr;
};

struct RowsetCase {
  const char* name;
  std::vector<RowsetStep> steps;
  // Also with BLOCKFETCHSIZE (not where rows read in blocks meet a row array
  // size and another SQL_ROWSET_SIZE set after it: docs/driver.md, two
  // rowset sizes).
  bool in_blocks = true;
};

constexpr SQLUSMALLINT kUnwrittenStatus = 0xEEEE;

std::string rowset_steps(Conn& c, const std::vector<RowsetStep>& steps) {
  ten_rows(c);
  std::ostringstream o;
  Stmt st(c);
  std::vector<SQLUSMALLINT> status(64, kUnwrittenStatus), ext(64, kUnwrittenStatus);
  SQLULEN fetched = 999, crow = 999;
  bool counted = false;
  // Column 2 bound as binary: room for 64 rows and any bind offset.
  std::vector<unsigned char> data(64 * 64 + 64, 0xEE);
  std::vector<SQLLEN> ind(64 + 8, -77);
  SQLLEN len = 0, offset = 0;
  auto rows = [&](const char* what, SQLULEN n, const SQLUSMALLINT* st_array) {
    o << " " << what << " " << n;
    if (st_array) {
      o << " status";
      for (int i = 0; i < 64; ++i) o << " " << st_array[i];
    }
    if (len > 0)
      for (SQLULEN r = 0; r < std::min<SQLULEN>(n, 64); ++r) {
        const SQLLEN* i = reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(ind.data()) + offset) + r;
        o << " [" << *i;
        if (*i >= 0) o << " " << hex(data.data() + offset + r * static_cast<size_t>(len), std::min<SQLLEN>(*i, len));
        o << "]";
      }
  };
  for (const RowsetStep& s : steps) {
    SQLRETURN rc = SQL_SUCCESS;
    switch (s.kind) {
      case RowsetStep::kArraySize:
        o << "array size " << s.a << " "
          << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s.a), 0), st.h);
        break;
      case RowsetStep::kRowsetSize:
        o << "rowset size " << s.a << " "
          << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(s.a), 0), st.h);
        break;
      case RowsetStep::kStatusPointers:
        o << "status " << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), st.h);
        o << "fetched " << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), st.h);
        counted = true;
        break;
      case RowsetStep::kExec: o << "execute " << st.run(s.sql) << "\n"; break;
      case RowsetStep::kBind:
        len = s.a;
        o << "bind 2 "
          << stmt_outcome(SQLBindCol(st.h, 2, SQL_C_BINARY, data.data(), len, ind.data()), st.h);
        break;
      case RowsetStep::kOffset:
        offset = s.a;
        o << "bind offset "
          << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), st.h);
        break;
      case RowsetStep::kFetch:
      case RowsetStep::kScroll:
        std::fill(status.begin(), status.end(), kUnwrittenStatus);
        rc = s.kind == RowsetStep::kFetch ? SQLFetch(st.h)
                                          : SQLFetchScroll(st.h, static_cast<SQLSMALLINT>(s.a), s.b);
        o << (s.kind == RowsetStep::kFetch ? "fetch " : "fetch scroll ") << outcome(rc, SQL_HANDLE_STMT, st.h);
        if (SQL_SUCCEEDED(rc)) rows("fetched", counted ? fetched : 1, counted ? status.data() : nullptr);
        o << "\n";
        break;
      case RowsetStep::kExtended:
        std::fill(ext.begin(), ext.end(), kUnwrittenStatus);
        crow = 999;
        rc = SQLExtendedFetch(st.h, static_cast<SQLUSMALLINT>(s.a), s.b, &crow, ext.data());
        o << "extended fetch " << outcome(rc, SQL_HANDLE_STMT, st.h);
        if (SQL_SUCCEEDED(rc)) rows("rows", crow, ext.data());
        o << "\n";
        break;
    }
  }
  return o.str();
}

TEST_F(TargetArraysE2e, RowsetsOfEitherSizeComeBackEntryForEntry) {
  using S = RowsetStep;
  const char* from5 = "SELECT id, b, t FROM t WHERE id >= 5 ORDER BY id";
  const char* all = "SELECT id, t FROM t ORDER BY id";
  const RowsetCase cases[] = {
      // SQLFetch after SQL_ROWSET_SIZE 64 with status and rows-fetched pointers.
      {"rowset size after the status pointers",
       {{S::kExec, 0, 0, 0, from5}, {S::kStatusPointers}, {S::kRowsetSize, 64}, {S::kFetch}, {S::kFetch}}},
      // SQLExtendedFetch with a row array size of 20 and SQL_ROWSET_SIZE 1.
      {"extended fetch with a row array size",
       {{S::kArraySize, 20}, {S::kExec, 0, 0, 0, "SELECT id, t FROM t WHERE id > 3 ORDER BY id"},
        {S::kExtended, SQL_FETCH_NEXT, 1}}},
      // The bound rows of that rowset, at a bind offset.
      {"bound rows of an extended fetch with a row array size",
       {{S::kExec, 0, 0, 0, all}, {S::kBind, 7}, {S::kArraySize, 2}, {S::kOffset, 16},
        {S::kExtended, SQL_FETCH_FIRST, 1}, {S::kExtended, SQL_FETCH_NEXT, 1}}},
      // SQL_ROWSET_SIZE set after the row array size, between fetches.
      {"rowset size set after the row array size",
       {{S::kExec, 0, 0, 0, all}, {S::kFetch}, {S::kFetch}, {S::kArraySize, 64}, {S::kRowsetSize, 2},
        {S::kStatusPointers}, {S::kFetch}, {S::kExec, 0, 0, 0, from5}, {S::kFetch}, {S::kFetch}},
       false},
      // The same with bound rows and the last rowset.
      {"bound rows of a rowset of SQL_ROWSET_SIZE",
       {{S::kExec, 0, 0, 0, all}, {S::kBind, 9}, {S::kStatusPointers}, {S::kRowsetSize, 3}, {S::kFetch},
        {S::kScroll, SQL_FETCH_LAST, 0}, {S::kArraySize, 4}, {S::kFetch}}},
  };
  for (const RowsetCase& k : cases) {
    SCOPED_TRACE(k.name);
    const auto run = [&](Conn& c, Target) { return rowset_steps(c, k.steps); };
    // SQLite's ODBC driver keeps one size for both; psqlODBC two.
    for (Target t : {Target::kSqlite, Target::kPostgres}) compare(t, run);
    if (!k.in_blocks) continue;
    set_dialect(sqlite_dialect());
    compare_direct_and_bridge(World::direct(), World::bridge("BLOCKFETCHSIZE=100;"),
                              [&](Conn& c, const std::string&) { return rowset_steps(c, k.steps); }, "");
  }
}

// A parameter array whose text parameter comes at execution with buffer
// length 0: the array size is taken, and every set is asked for and put.
std::string data_at_exec_parameter_array(Conn& c, Target) {
  c.exec("DROP TABLE t");
  c.exec("CREATE TABLE t (id integer, t text)");
  std::ostringstream o;
  Stmt st(c);
  SQLINTEGER ids[5] = {11, 12, 13, 14, 15};
  SQLLEN lengths[5];
  for (SQLLEN& l : lengths) l = SQL_LEN_DATA_AT_EXEC(0);
  char token[] = "token";
  o << "prepare "
    << stmt_outcome(SQLPrepare(st.h, (SQLCHAR*)"INSERT INTO t (id, t) VALUES (?, ?)", SQL_NTS), st.h);
  o << "bind 1 "
    << stmt_outcome(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                    st.h);
  o << "bind 2 "
    << stmt_outcome(
           SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0, token, 0, lengths),
           st.h);
  o << "paramset size "
    << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), st.h);
  SQLRETURN rc = SQLExecute(st.h);
  o << "execute " << stmt_outcome(rc, st.h);
  for (int set = 0; rc == SQL_NEED_DATA && set < 8; ++set) {
    SQLPOINTER asked = nullptr;
    rc = SQLParamData(st.h, &asked);
    o << "param data " << outcome(rc, SQL_HANDLE_STMT, st.h);
    if (rc != SQL_NEED_DATA) break;
    o << " token " << (asked == token ? "the parameter's" : asked == nullptr ? "null" : "other") << "\n";
    // A token that names no parameter leaves the application nothing to put.
    if (asked != token) break;
    std::string value = "value of set " + std::to_string(set) + std::string(static_cast<size_t>(set) * 700, 'x');
    o << " put "
      << stmt_outcome(SQLPutData(st.h, value.data(), static_cast<SQLLEN>(value.size())), st.h);
  }
  o << "\n";
  o << rows_as_text(c, "SELECT id, length(t), substr(t, 1, 14) FROM t ORDER BY id");
  return o.str();
}

TEST_F(TargetArraysE2e, DataAtExecutionParameterInAnArrayNeedsNoBuffer) {
  // SQLite asks for the second set with a null token (directly as well);
  // psqlODBC takes all five.
  EXPECT_NE(compare(Target::kSqlite, data_at_exec_parameter_array).find("paramset size rc=0\n"), std::string::npos);
  const std::string pg = compare(Target::kPostgres, data_at_exec_parameter_array);
  EXPECT_NE(pg.find("paramset size rc=0\n"), std::string::npos) << pg;
  EXPECT_NE(pg.find("15|2814|value of set 4"), std::string::npos) << pg;
}

// The processed count and the status array of a parameter array, after an
// execution the target refuses, while it asks for data at execution and
// once the sets are in: each as the target leaves it (SQLite writes none
// before the last set, psqlODBC counts the set it asks for).
std::string parameter_counts_while_data_is_asked_for(Conn& c, Target) {
  c.exec("DROP TABLE t");
  c.exec("CREATE TABLE t (id integer, v integer)");
  std::ostringstream o;
  Stmt st(c);
  SQLINTEGER ids[2] = {1, 2}, values[2] = {10, 20};
  SQLLEN id_lengths[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC}, value_lengths[2] = {0, 0};
  SQLULEN processed = 7777;
  SQLUSMALLINT status[2] = {77, 77};
  auto arrays = [&] {
    return " processed " + std::to_string(processed) + " status " + std::to_string(status[0]) + "," +
           std::to_string(status[1]) + "\n";
  };
  o << "prepare " << stmt_outcome(SQLPrepare(st.h, (SQLCHAR*)"INSERT INTO t (id, v) VALUES (?, ?)", SQL_NTS), st.h);
  SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  o << "unbound execute " << outcome(SQLExecute(st.h), SQL_HANDLE_STMT, st.h) << arrays();
  SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, id_lengths);
  SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, value_lengths);
  SQLRETURN rc = SQLExecute(st.h);
  o << "execute " << outcome(rc, SQL_HANDLE_STMT, st.h) << arrays();
  for (int asked = 0; rc == SQL_NEED_DATA && asked < 4; ++asked) {
    SQLPOINTER token = nullptr;
    rc = SQLParamData(st.h, &token);
    o << "param data " << outcome(rc, SQL_HANDLE_STMT, st.h) << arrays();
    if (rc != SQL_NEED_DATA || token != ids) break;
    SQLINTEGER id = 100 + asked;
    o << "put " << stmt_outcome(SQLPutData(st.h, &id, sizeof id), st.h);
  }
  return o.str();
}

TEST_F(TargetArraysE2e, ParameterCountsAreTheTargetsWhileDataIsAskedFor) {
  compare(Target::kSqlite, parameter_counts_while_data_is_asked_for);
  const std::string pg = compare(Target::kPostgres, parameter_counts_while_data_is_asked_for);
  EXPECT_NE(pg.find("execute rc=99 processed 1 status 5,7"), std::string::npos) << pg;
}

// A parameter array bound by rows whose numbers carry the length SQL_NTS,
// which a value of fixed size ignores: each number goes whole, also one
// whose first byte is zero (512, 2.0).
std::string fixed_size_values_with_nts_lengths(Conn& c, Target) {
  c.exec("DROP TABLE t");
  c.exec("CREATE TABLE t (n integer, d " + dialect().dbl + ")");
  struct Row {
    SQLINTEGER n;
    SQLLEN n_length;
    double d;
    SQLLEN d_length;
  } rows[3] = {{512, SQL_NTS, 2.0, SQL_NTS}, {7, SQL_NTS, 298.0, SQL_NTS}, {65536, 0, 0.5, SQL_NTS}};
  std::ostringstream o;
  Stmt st(c);
  o << "prepare " << stmt_outcome(SQLPrepare(st.h, (SQLCHAR*)"INSERT INTO t (n, d) VALUES (?, ?)", SQL_NTS), st.h);
  SQLSetStmtAttr(st.h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &rows[0].n, 0, &rows[0].n_length);
  SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &rows[0].d, 0, &rows[0].d_length);
  o << "execute " << stmt_outcome(SQLExecute(st.h), st.h);
  o << rows_as_text(c, "SELECT n, d FROM t ORDER BY n");
  return o.str();
}

TEST_F(TargetArraysE2e, FixedSizeValuesGoWholeWhateverTheirLengthSays) {
  for (Target t : {Target::kSqlite, Target::kPostgres}) {
    const std::string b = compare(t, fixed_size_values_with_nts_lengths);
    EXPECT_NE(b.find("512|2"), std::string::npos) << b;
  }
}

// Calls whose answer the target gives and the bridge must give alike: a
// descriptor record's data pointer set before its type, and the ODBC 2
// options and column attributes an ODBC 2 application uses.
struct Case {
  const char* name;
  long odbc_version;
  std::function<std::string(Conn&, SQLHSTMT)> run;
};

std::string ard_data_pointer_before_type(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  SQLHDESC ard = nullptr;
  SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
  static SQLINTEGER value[2] = {0, 0};
  o << "data ptr 1 " << outcome(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &value[0], 0), SQL_HANDLE_DESC, ard)
    << "\n";
  o << "count 2 "
    << outcome(SQLSetDescField(ard, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_HANDLE_DESC, ard)
    << "\n";
  o << "data ptr 2 " << outcome(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, &value[1], 0), SQL_HANDLE_DESC, ard)
    << "\n";
  return o.str();
}

std::string row_number_option(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  o << "set row number " << stmt_outcome(SQLSetStmtOption(h, SQL_ROW_NUMBER, 1), h);
  o << "execute " << outcome(SQLExecDirect(h, (SQLCHAR*)"SELECT id FROM t ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, h)
    << "\n";
  o << "fetch " << stmt_outcome(SQLFetch(h), h);
  o << "set row number " << stmt_outcome(SQLSetStmtOption(h, SQL_ROW_NUMBER, 1), h);
  return o.str();
}

std::string column_count_past_the_last(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  o << "execute "
    << outcome(SQLExecDirect(h, (SQLCHAR*)"SELECT id, t, b FROM t ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, h) << "\n";
  for (SQLUSMALLINT column : {1, 3, 4, 9}) {
    SQLLEN count = -1;
    o << "column " << column << " count "
      << outcome(SQLColAttributes(h, column, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &count), SQL_HANDLE_STMT, h)
      << " " << count << "\n";
  }
  return o.str();
}

// SQL_COLUMN_COUNT where there is no result set: before any execution, after
// a statement that made none, and after a query only prepared.
std::string column_count_without_a_result(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  const auto count = [&](const char* when) {
    for (SQLUSMALLINT column : {1, 3}) {
      SQLLEN n = -1;
      o << when << " column " << column << " count "
        << outcome(SQLColAttributes(h, column, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &n), SQL_HANDLE_STMT, h) << " "
        << n << "\n";
    }
  };
  count("unexecuted");
  o << "insert "
    << outcome(SQLExecDirect(h, (SQLCHAR*)"INSERT INTO t (id, t) VALUES (11, 'row 11')", SQL_NTS), SQL_HANDLE_STMT, h)
    << "\n";
  count("after the insert");
  o << "prepare " << outcome(SQLPrepare(h, (SQLCHAR*)"SELECT id, t FROM t", SQL_NTS), SQL_HANDLE_STMT, h) << "\n";
  count("prepared");
  return o.str();
}

// Every number SQLColAttributes gives, for each column and one past the
// last, of a catalog result and of a query: the target's own SQLColAttributes
// answers (SQLite types a catalog result's text columns SQL_VARCHAR there,
// SQL_CHAR in SQLColAttribute).
std::string column_numbers(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  const auto numbers = [&](SQLSMALLINT columns) {
    for (SQLUSMALLINT column = 1; column <= columns + 1; ++column) {
      o << " column " << column;
      for (const SQLUSMALLINT field : {SQL_COLUMN_TYPE, SQL_COLUMN_LENGTH, SQL_COLUMN_PRECISION, SQL_COLUMN_SCALE,
                                       SQL_COLUMN_DISPLAY_SIZE, SQL_COLUMN_NULLABLE}) {
        SQLLEN num = -77;
        const SQLRETURN rc = SQLColAttributes(h, column, field, nullptr, 0, nullptr, &num);
        o << " " << outcome(rc, SQL_HANDLE_STMT, h);
        if (SQL_SUCCEEDED(rc)) o << "=" << num;
      }
      o << "\n";
    }
  };
  o << "statistics "
    << stmt_outcome(SQLStatistics(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), h);
  numbers(13);
  SQLFreeStmt(h, SQL_CLOSE);
  o << "execute "
    << outcome(SQLExecDirect(h, (SQLCHAR*)"SELECT id, t, b FROM t ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, h) << "\n";
  numbers(3);
  return o.str();
}

std::string bookmark_column_without_bookmarks(Conn&, SQLHSTMT h) {
  std::ostringstream o;
  char mark[16] = {};
  SQLLEN ind = 0;
  const SQLSMALLINT types[] = {SQL_C_BOOKMARK, SQL_C_SLONG};
  for (SQLSMALLINT type : types)
    o << "bind 0 as " << type << " before " << stmt_outcome(SQLBindCol(h, 0, type, mark, sizeof mark, &ind), h);
  o << "execute " << outcome(SQLExecDirect(h, (SQLCHAR*)"SELECT id FROM t ORDER BY id", SQL_NTS), SQL_HANDLE_STMT, h)
    << "\n";
  for (SQLSMALLINT type : types)
    o << "bind 0 as " << type << " after " << stmt_outcome(SQLBindCol(h, 0, type, mark, sizeof mark, &ind), h);
  o << "fetch " << stmt_outcome(SQLFetch(h), h);
  return o.str();
}

// SQLGetStmtOption(SQL_ROW_NUMBER) into an ODBC 2 application's 32-bit
// variable with a guard after it: on the first row fetched by an absolute
// scroll (after a read of a column past the last and another statement's
// execution), then on rows fetched after it. Both targets write 32 bits
// (SQLite's SQL_ROW_NUMBER_UNKNOWN reads 4294967294); so must the bridge.
std::string row_number_option_width(Conn& c, SQLHSTMT h) {
  std::ostringstream o;
  Stmt other(c);
  struct {
    SQLUINTEGER row;
    unsigned char guard[4];
  } v;
  const auto read = [&](const char* when) {
    std::memset(&v, 0xEE, sizeof v);
    const SQLRETURN rc = SQLGetStmtOption(h, SQL_ROW_NUMBER, &v);
    o << "row number " << when << " " << outcome(rc, SQL_HANDLE_STMT, h) << " " << v.row << " guard " << hex(v.guard, 4)
      << "\n";
  };
  o << "execute "
    << outcome(SQLExecDirect(h, (SQLCHAR*)"SELECT id, b, t FROM t WHERE id <= 40 ORDER BY id", SQL_NTS),
               SQL_HANDLE_STMT, h)
    << "\n";
  o << "absolute 1 " << stmt_outcome(SQLFetchScroll(h, SQL_FETCH_ABSOLUTE, 1), h);
  char buf[64];
  SQLLEN ind = 0;
  o << "column 4 " << stmt_outcome(SQLGetData(h, 4, SQL_C_CHAR, buf, sizeof buf, &ind), h);
  o << "other " << other.run("INSERT INTO t (id, t) VALUES (11, 'row 11')") << "\n";
  read("on the first row");
  for (int k = 0; k < 3; ++k) {
    o << "fetch " << stmt_outcome(SQLFetch(h), h);
    read("after a fetch");
  }
  return o.str();
}

TEST_F(TargetArraysE2e, DescriptorAndOdbc2CallsAnswerAsTheTarget) {
  const Case cases[] = {
      {"ARD data pointer before the type", SQL_OV_ODBC3, ard_data_pointer_before_type},
      {"SQL_ROW_NUMBER set", SQL_OV_ODBC2, row_number_option},
      {"SQL_COLUMN_COUNT past the last column", SQL_OV_ODBC2, column_count_past_the_last},
      {"SQL_COLUMN_COUNT without a result set", SQL_OV_ODBC2, column_count_without_a_result},
      {"column 0 without bookmarks", SQL_OV_ODBC2, bookmark_column_without_bookmarks},
      {"SQLColAttributes numbers", SQL_OV_ODBC2, column_numbers},
      {"SQL_ROW_NUMBER read into 32 bits", SQL_OV_ODBC2, row_number_option_width},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (Target t : {Target::kSqlite, Target::kPostgres}) {
      compare(
          t,
          [&](Conn& c, Target) {
            ten_rows(c);
            Stmt st(c);
            return k.run(c, st.h);
          },
          k.odbc_version);
    }
  }
}

// A column bound on an explicitly allocated ARD the statement uses, then the
// row array size and the rowset size grown: the arrays the server binds grow
// with them and the rows come back in the application's buffers.
std::string explicit_ard_with_growing_arrays(Conn& c, Target) {
  ten_rows(c);
  std::ostringstream o;
  Stmt st(c);
  SQLHDESC desc = nullptr;
  o << "alloc " << outcome(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &desc), SQL_HANDLE_DBC, c.dbc()) << "\n";
  o << "explicit ARD " << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, desc, 0), st.h);
  SQLINTEGER ids[3] = {-1, -1, -1};
  SQLLEN inds[3] = {-7, -7, -7};
  o << "bind " << stmt_outcome(SQLBindCol(st.h, 1, SQL_C_SLONG, ids, 12, inds), st.h);
  o << "rowset size "
    << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), st.h);
  o << "row array size "
    << stmt_outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), st.h);
  o << "execute " << st.run("SELECT id FROM t ORDER BY id") << "\n";
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  for (int k = 0; k < 2; ++k) {
    o << "fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " rows " << fetched << ":";
    for (int r = 0; r < 3; ++r) o << " " << ids[r] << "/" << inds[r];
    o << "\n";
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st.h);
  st.h = nullptr;
  SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

TEST_F(TargetArraysE2e, ExplicitRowDescriptorArraysGrowWithTheRowsetSize) {
  // SQLite's driver has no descriptor functions: psqlODBC only.
  const std::string b = compare(Target::kPostgres, explicit_ard_with_growing_arrays);
  EXPECT_NE(b.find("fetch rc=0 rows 3: 1/4 2/4 3/4"), std::string::npos) << b;
}

// Bound cells a target leaves unwritten or writes in a fetch: a column bound
// past the result's last column, catalog results and descriptor records
// whose data pointer came before the type (psqlODBC then leaves the
// indicator), in every fetch function, with row arrays, and with the rows
// read in blocks. Every bound value starts as 0xEE bytes and every
// indicator as -77; each fetch writes what the application's buffers then
// hold (a text up to its indicator, all of it where the indicator was left).
struct CellStep {
  enum Kind {
    kExec,
    kBind,
    kDescBind,
    kArraySize,
    kRowsetSize,
    kStatusPointers,
    kFetch,
    kScroll,
    kExtended,
    kStatistics,
    kTables,
    kColumns,
    kGetData
  } kind;
  long column = 0, ctype = 0, length = 0;  // kScroll, kExtended: orientation and offset in column and ctype
  const char* text = nullptr;              // SQL, or a catalog's table name
  bool data_first = true;                  // kDescBind: SQL_DESC_DATA_PTR set before the type, else last
};

struct CellCase {
  const char* name;
  std::vector<Target> targets;
  std::vector<CellStep> steps;
  bool in_blocks = false;  // also with BLOCKFETCHSIZE=100 (SQLite)
};

SQLCHAR* sql_text(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

size_t fixed_size(long ctype) {
  switch (ctype) {
    case SQL_C_SSHORT: return 2;
    case SQL_C_SLONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_BIT: return 1;
    case SQL_C_TYPE_DATE: return 6;
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_INTERVAL_DAY_TO_SECOND: return 28;
    default: return 0;
  }
}

std::string cell_steps(Conn& c, const std::vector<CellStep>& steps) {
  ten_rows(c);
  c.exec("DROP TABLE w");
  c.exec("CREATE TABLE w (id integer, v integer)");
  c.exec("INSERT INTO w (id, v) VALUES (1, 10)");
  c.exec("INSERT INTO w (id, v) VALUES (2, 20)");
  std::ostringstream o;
  Stmt st(c);
  constexpr int kColumns = 6, kRows = 64, kSlot = 48;
  std::vector<std::vector<unsigned char>> data(kColumns + 1, std::vector<unsigned char>(kRows * kSlot, 0xEE));
  std::vector<std::vector<SQLLEN>> ind(kColumns + 1, std::vector<SQLLEN>(kRows, -77));
  std::vector<long> types(kColumns + 1, 0), lengths(kColumns + 1, 0);
  std::vector<SQLUSMALLINT> status(kRows, 0xEEEE);
  SQLULEN fetched = 999;
  bool counted = false;
  auto rowset = [&](SQLULEN n) {
    for (SQLULEN r = 0; r < std::min<SQLULEN>(n, 8); ++r) {
      o << " row " << r;
      if (counted) o << " status " << status[r];
      for (int col = 1; col <= kColumns; ++col) {
        if (types[col] == 0) continue;
        const size_t size = fixed_size(types[col]);
        const size_t elem = size ? size : static_cast<size_t>(lengths[col]);
        const SQLLEN i = ind[col][r];
        const size_t shown = size || i < 0 || static_cast<size_t>(i) > elem ? elem : static_cast<size_t>(i);
        o << " c" << col << ":" << i << " " << hex(data[col].data() + r * elem, i == SQL_NULL_DATA ? 0 : shown);
      }
    }
  };
  auto desc_bind = [&](const CellStep& s) {
    SQLHDESC ard = nullptr;
    SQLGetStmtAttr(st.h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
    const auto col = static_cast<SQLSMALLINT>(s.column);
    std::string out;
    auto field = [&](SQLSMALLINT id, SQLPOINTER v) {
      out += " " + outcome(SQLSetDescField(ard, col, id, v, 0), SQL_HANDLE_DESC, ard);
    };
    if (s.data_first) field(SQL_DESC_DATA_PTR, data[s.column].data());
    field(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(s.ctype));
    field(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(s.length));
    field(SQL_DESC_INDICATOR_PTR, ind[s.column].data());
    field(SQL_DESC_OCTET_LENGTH_PTR, ind[s.column].data());
    if (!s.data_first) field(SQL_DESC_DATA_PTR, data[s.column].data());
    return out;
  };
  for (const CellStep& s : steps) {
    SQLRETURN rc = SQL_SUCCESS;
    switch (s.kind) {
      case CellStep::kExec: o << "execute " << st.run(s.text) << "\n"; break;
      case CellStep::kBind:
      case CellStep::kDescBind:
        types[s.column] = s.ctype;
        lengths[s.column] = s.length;
        o << "bind " << s.column << " "
          << (s.kind == CellStep::kBind
                  ? stmt_outcome(
                        SQLBindCol(st.h, static_cast<SQLUSMALLINT>(s.column), static_cast<SQLSMALLINT>(s.ctype),
                                   data[s.column].data(), s.length, ind[s.column].data()),
                        st.h)
                  : desc_bind(s) + "\n");
        break;
      case CellStep::kArraySize:
      case CellStep::kRowsetSize:
        o << "size "
          << stmt_outcome(
                 SQLSetStmtAttr(st.h, s.kind == CellStep::kArraySize ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ROWSET_SIZE,
                                reinterpret_cast<SQLPOINTER>(s.length), 0),
                 st.h);
        break;
      case CellStep::kStatusPointers:
        SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
        SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        counted = true;
        break;
      case CellStep::kFetch:
      case CellStep::kScroll:
        rc = s.kind == CellStep::kFetch
                 ? SQLFetch(st.h)
                 : SQLFetchScroll(st.h, static_cast<SQLSMALLINT>(s.column), static_cast<SQLLEN>(s.ctype));
        o << "fetch " << outcome(rc, SQL_HANDLE_STMT, st.h);
        if (SQL_SUCCEEDED(rc)) rowset(counted ? fetched : 1);
        o << "\n";
        break;
      case CellStep::kExtended: {
        SQLULEN crow = 0;
        std::vector<SQLUSMALLINT> ext(kRows, 0xEEEE);
        rc = SQLExtendedFetch(st.h, static_cast<SQLUSMALLINT>(s.column), s.ctype, &crow, ext.data());
        o << "extended fetch " << outcome(rc, SQL_HANDLE_STMT, st.h);
        if (SQL_SUCCEEDED(rc)) rowset(crow);
        o << "\n";
        break;
      }
      case CellStep::kStatistics:
        o << "statistics "
          << stmt_outcome(
                 SQLStatistics(st.h, nullptr, 0, nullptr, 0, sql_text(s.text), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
                 st.h);
        break;
      case CellStep::kTables:
        o << "tables "
          << stmt_outcome(
                 SQLTables(st.h, nullptr, 0, nullptr, 0, sql_text(s.text), SQL_NTS, sql_text("TABLE"), SQL_NTS), st.h);
        break;
      case CellStep::kColumns:
        o << "columns "
          << stmt_outcome(SQLColumns(st.h, nullptr, 0, nullptr, 0, sql_text(s.text), SQL_NTS, nullptr, 0), st.h);
        break;
      case CellStep::kGetData: {
        std::vector<unsigned char> buf(64, 0xEE);
        SQLLEN got = -77;
        rc = SQLGetData(st.h, static_cast<SQLUSMALLINT>(s.column), static_cast<SQLSMALLINT>(s.ctype), buf.data(),
                        s.length, &got);
        o << "get data " << outcome(rc, SQL_HANDLE_STMT, st.h) << "\n";
        break;
      }
    }
  }
  return o.str();
}

TEST_F(TargetArraysE2e, BoundCellsAreWrittenWhereTheTargetWritesThem) {
  using S = CellStep;
  const Target lite = Target::kSqlite, pg = Target::kPostgres;
  const char* from5 = "SELECT id, t, b FROM t WHERE id >= 5 ORDER BY id";
  const CellCase cases[] = {
      // A column past the last of a catalog result, read at its last rowset
      // of SQL_ROWSET_SIZE rows.
      {"timestamp past the columns, last rowset",
       {lite},
       {{S::kExec, 0, 0, 0, from5},
        {S::kFetch},
        {S::kStatistics, 0, 0, 0, "t"},
        {S::kGetData, 1, SQL_C_TYPE_DATE, 64},
        {S::kRowsetSize, 0, 0, 7},
        {S::kBind, 4, SQL_C_TYPE_TIMESTAMP, 48},
        {S::kScroll, SQL_FETCH_LAST, 11}}},
      // A row array of 7 over a two-row result.
      {"float on a row array longer than the result",
       {lite, pg},
       {{S::kArraySize, 0, 0, 7},
        {S::kStatusPointers},
        {S::kExec, 0, 0, 0, "SELECT id, v FROM w ORDER BY id"},
        {S::kBind, 2, SQL_C_FLOAT, 48},
        {S::kFetch}}},
      // A wide text bound before an execution whose result has fewer columns,
      // on a row array of 64.
      {"wide text past the columns of a later result",
       {lite},
       {{S::kBind, 3, SQL_C_WCHAR, 48},
        {S::kExec, 0, 0, 0, "SELECT id, t, b FROM t ORDER BY id"},
        {S::kFetch},
        {S::kScroll, SQL_FETCH_PRIOR, -1},
        {S::kArraySize, 0, 0, 64},
        {S::kExec, 0, 0, 0, "SELECT id, t FROM t WHERE id > 5 ORDER BY id"},
        {S::kFetch}},
       true},
      // A wide text bound past the columns of a query: SQLite writes its
      // indicator (0) at the bind and leaves it with the fetch.
      {"wide text bound past the columns",
       {lite},
       {{S::kExec, 0, 0, 0, "SELECT id, t, b FROM t WHERE id <= 10 ORDER BY id"},
        {S::kFetch},
        {S::kBind, 4, SQL_C_WCHAR, 48},
        {S::kTables, 0, 0, 0, "%"},
        {S::kFetch}}},
      // ARD records set field by field, the data pointer first (which the
      // type then unsets) or last.
      {"descriptor record with its data pointer first",
       {pg},
       {{S::kExec, 0, 0, 0, from5}, {S::kDescBind, 1, SQL_C_SLONG, 48}, {S::kFetch}}},
      // A text's octet length past the room the server first gave the record.
      {"descriptor record with its data pointer first, a long text",
       {pg},
       {{S::kExec, 0, 0, 0, from5}, {S::kDescBind, 2, SQL_C_CHAR, 100}, {S::kFetch}}},
      {"descriptor records of a catalog result",
       {pg},
       {{S::kBind, 1, SQL_C_SSHORT, 48},
        {S::kExec, 0, 0, 0, from5},
        {S::kBind, 4, SQL_C_WCHAR, 3},
        {S::kFetch},
        {S::kColumns, 0, 0, 0, "w"},
        {S::kDescBind, 3, SQL_C_BIT, 48, nullptr, false},
        {S::kFetch}}},
      {"descriptor records, data pointer first and last",
       {pg},
       {{S::kExec, 0, 0, 0, "SELECT id, b, t FROM t WHERE id <= 40 ORDER BY id"},
        {S::kDescBind, 2, SQL_C_WCHAR, 48},
        {S::kDescBind, 1, SQL_C_BINARY, 48, nullptr, false},
        {S::kFetch},
        {S::kGetData, 3, SQL_C_SLONG, 64}}},
      // Columns past the last of a query, then a catalog result read with
      // SQLExtendedFetch and SQLFetchScroll.
      {"catalog result past a query's columns",
       {pg, lite},
       {{S::kExec, 0, 0, 0, "SELECT id, t FROM t WHERE id > 2 ORDER BY id"},
        {S::kBind, 5, SQL_C_TYPE_DATE, 48},
        {S::kBind, 4, SQL_C_DOUBLE, 48},
        {S::kStatistics, 0, 0, 0, "t"},
        {S::kFetch},
        {S::kExec, 0, 0, 0, from5},
        {S::kExtended, SQL_FETCH_NEXT, 1},
        {S::kArraySize, 0, 0, 3},
        {S::kScroll, SQL_FETCH_FIRST, 0}}},
      // An interval psqlODBC cannot give in the type bound: a zeroed
      // structure of length 0 in every row of the array.
      {"interval structure written as zeros",
       {pg},
       {{S::kArraySize, 0, 0, 3},
        {S::kStatusPointers},
        {S::kExec, 0, 0, 0, "SELECT CAST('3 days 04:05:06.5' AS interval day to second) FROM t ORDER BY id"},
        {S::kBind, 1, SQL_C_INTERVAL_DAY_TO_SECOND, 28},
        {S::kFetch},
        {S::kFetch}}},
      // The columns bound after a day-time interval land in their own
      // buffers, not in the interval's.
      {"columns after an interval structure",
       {pg},
       {{S::kArraySize, 0, 0, 3},
        {S::kExec, 0, 0, 0,
         "SELECT CAST('3 days 04:05:06.5' AS interval day to second), id, t FROM t ORDER BY id"},
        {S::kBind, 1, SQL_C_INTERVAL_HOUR_TO_SECOND, 28},
        {S::kBind, 2, SQL_C_SLONG, 4},
        {S::kBind, 3, SQL_C_CHAR, 7},
        {S::kFetch},
        {S::kFetch}}},
      // A buffer length of 0 is the target's to take: nothing written, the
      // value's length told, the value cut.
      {"text and binary columns bound with no room",
       {pg, lite},
       {{S::kExec, 0, 0, 0, "SELECT id, t, b FROM t WHERE id <= 10 ORDER BY id"},
        {S::kBind, 2, SQL_C_CHAR, 0},
        {S::kBind, 3, SQL_C_BINARY, 0},
        {S::kFetch},
        {S::kBind, 2, SQL_C_WCHAR, 0},
        {S::kFetch}}},
  };
  for (const CellCase& k : cases) {
    SCOPED_TRACE(k.name);
    const auto run = [&](Conn& c, Target) { return cell_steps(c, k.steps); };
    for (Target t : k.targets) compare(t, run);
    if (!k.in_blocks) continue;
    set_dialect(sqlite_dialect());
    compare_direct_and_bridge(
        World::direct(), World::bridge("BLOCKFETCHSIZE=100;"),
        [&](Conn& c, const std::string&) { return cell_steps(c, k.steps); }, "");
  }
}

// Text cells a fetch writes: the value and its terminator, and no byte of
// the cell after them (the application's own stay there, as the targets
// leave them), over values that shrink and grow from row to row, a null,
// values the cell cuts, a wide text cut in a cell of an odd number of bytes
// (SQLite fills a text cell with zeros after the value, and writes the
// terminator of such a cut wide text at the cell's last byte, leaving the
// bytes before it). Bound by column and by row, with each fetch function, a
// row or four at a time, rebound in the other text type after the first
// rowset; with the driver's defaults (rows read ahead) and with blocks.
// Every byte of the application's buffers starts as 0xEE; each rowset shows
// the whole cells of its rows.
struct TextCellCase {
  const char* name;
  SQLULEN rows;  // rowset size
  bool by_row;   // else by column
  int fetch;     // 0 SQLFetch, 1 SQLFetchScroll(SQL_FETCH_NEXT), 2 SQLExtendedFetch
  bool rebind;   // after the first rowset, column 2 as SQL_C_WCHAR and column 3 as SQL_C_CHAR
  size_t len3 = 14;  // bytes of a column 3 cell
};

std::string text_cells(Conn& c, const TextCellCase& k) {
  ten_rows(c);
  std::ostringstream o;
  Stmt st(c);
  // Column 2 cuts "row 10" as text and every value as wide text; column 3
  // cuts "row 10" as wide text.
  // By row: the two indicators, then the two cells (rows of 40 bytes); by
  // column: the indicators of each column, then the cells of each.
  constexpr size_t kLen2 = 6, kRowSize = 40, kRows = 4, kLengths = 2 * kRows * sizeof(SQLLEN);
  const size_t kLen3 = k.len3;
  std::vector<SQLLEN> mem(kRows * kRowSize / sizeof(SQLLEN));
  auto* bytes = reinterpret_cast<unsigned char*>(mem.data());
  std::memset(bytes, 0xEE, kRows * kRowSize);
  const size_t lens[] = {0, 0, kLen2, kLen3};
  auto data = [&](int col, size_t r) -> unsigned char* {
    if (k.by_row) return bytes + r * kRowSize + 2 * sizeof(SQLLEN) + (col == 3 ? kLen2 : 0);
    return bytes + kLengths + (col == 3 ? kRows * kLen2 : 0) + r * lens[col];
  };
  auto ind = [&](int col, size_t r) -> SQLLEN* {
    return k.by_row ? mem.data() + r * kRowSize / sizeof(SQLLEN) + (col == 3 ? 1 : 0)
                    : mem.data() + (col == 3 ? kRows : 0) + r;
  };
  SQLULEN fetched = 999;
  if (k.by_row) SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(kRowSize), 0);
  o << "size "
    << stmt_outcome(SQLSetStmtAttr(st.h, k.fetch == 2 ? SQL_ROWSET_SIZE : SQL_ATTR_ROW_ARRAY_SIZE,
                                   reinterpret_cast<SQLPOINTER>(k.rows), 0),
                    st.h);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  auto bind = [&](int col, SQLSMALLINT type) {
    o << "bind " << col << " " << type << " "
      << stmt_outcome(SQLBindCol(st.h, static_cast<SQLUSMALLINT>(col), type, data(col, 0),
                                 static_cast<SQLLEN>(lens[col]), ind(col, 0)),
                      st.h);
  };
  bind(2, SQL_C_CHAR);
  bind(3, SQL_C_WCHAR);
  o << "execute "
    << st.run("SELECT id, CASE WHEN id = 4 THEN NULL WHEN id % 3 = 0 THEN 'x' ELSE t END, t FROM t ORDER BY id")
    << "\n";
  for (int n = 0; n < 12; ++n) {
    SQLRETURN rc;
    SQLULEN rows = 0;
    std::vector<SQLUSMALLINT> status(kRows, 0xEEEE);
    if (k.fetch == 2) {
      rc = SQLExtendedFetch(st.h, SQL_FETCH_NEXT, 0, &rows, status.data());
    } else {
      rc = k.fetch == 0 ? SQLFetch(st.h) : SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0);
      rows = fetched;
    }
    o << "fetch " << outcome(rc, SQL_HANDLE_STMT, st.h) << "\n";
    if (!SQL_SUCCEEDED(rc)) break;
    for (size_t r = 0; r < std::min<SQLULEN>(rows, kRows); ++r)
      for (int col : {2, 3}) {
        // The value of a null is undefined: its indicator only.
        const SQLLEN i = *ind(col, r);
        o << " c" << col << ":" << i << " " << (i == SQL_NULL_DATA ? "" : hex(data(col, r), lens[col]));
      }
    o << "\n";
    if (n == 0 && k.rebind) {
      bind(2, SQL_C_WCHAR);
      bind(3, SQL_C_CHAR);
    }
  }
  SQLFreeStmt(st.h, SQL_UNBIND);
  return o.str();
}

TEST_F(TargetArraysE2e, TextCellsKeepTheApplicationsBytesAfterTheValue) {
  const TextCellCase cases[] = {
      {"one row, by column", 1, false, 0, false},
      {"four rows, by column", 4, false, 0, false},
      {"four rows, by column, rebound", 4, false, 0, true},
      {"four rows, by row", 4, true, 0, false},
      {"four rows, by row, rebound", 4, true, 0, true},
      {"fetch scroll, four rows, by row", 4, true, 1, false},
      {"fetch scroll, one row, by column, rebound", 1, false, 1, true},
      {"extended fetch, four rows, by column", 4, false, 2, false},
      {"extended fetch, four rows, by row, rebound", 4, true, 2, true},
      {"four rows, by column, odd cells", 4, false, 0, false, 13},
      {"four rows, by row, odd cells, rebound", 4, true, 0, true, 13},
      {"one row, by column, odd cells", 1, false, 0, false, 13},
  };
  for (const TextCellCase& k : cases) {
    SCOPED_TRACE(k.name);
    for (Target t : {Target::kSqlite, Target::kPostgres}) {
      compare(t, [&](Conn& c, Target) { return text_cells(c, k); });
      const bool pg = t == Target::kPostgres;
      SCOPED_TRACE(pg ? "PostgreSQL, blocks" : "SQLite, blocks");
      set_dialect(pg ? postgres_dialect() : sqlite_dialect());
      compare_direct_and_bridge(
          pg ? World::pg_direct() : World::direct(),
          (pg ? World::pg_bridge() : World::bridge()) + "BLOCKFETCHSIZE=100;",
          [&](Conn& c, const std::string&) { return text_cells(c, k); }, "");
    }
  }
}

}  // namespace
}  // namespace kyvek::e2e
