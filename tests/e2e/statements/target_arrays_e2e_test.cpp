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

}  // namespace
}  // namespace kyvek::e2e
