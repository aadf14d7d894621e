// Reads of rows fetched in BLOCKFETCHSIZE blocks that the cells cannot
// answer as the target does, and the calls that move or position the cursor
// meanwhile: straight on the target and through the bridge with
// BLOCKFETCHSIZE=100 the return codes, records and values must be the
// target's. Each case is a sequence as an application made it, call for call.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

class BlockReadsE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }
  void TearDown() override { set_dialect(sqlite_dialect()); }
};

// 300 rows: n NULL on every 11th, s on every 13th, b on every 17th.
void make_table(Conn& c, bool pg) {
  c.exec("DROP TABLE IF EXISTS kv_bf");
  c.exec("DROP TABLE IF EXISTS kv_bfw");
  c.exec("CREATE TABLE kv_bfw (id INTEGER, v INTEGER)");
  c.exec(std::string("CREATE TABLE kv_bf (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(60), d ") +
         (pg ? "FLOAT8" : "DOUBLE") + ", ts TIMESTAMP, b " + (pg ? "BYTEA" : "BLOB") + ")");
  std::ostringstream q;
  q << "INSERT INTO kv_bf VALUES ";
  for (int id = 1; id <= 300; ++id) {
    q << (id > 1 ? ", (" : "(") << id << ", ";
    if (id % 11 == 0) q << "NULL"; else q << (id * 37) % 1000 - 100;
    q << ", ";
    if (id % 13 == 0) q << "NULL"; else q << "'r" << id << "-" << std::string(static_cast<size_t>(id % 37), 'x') << "'";
    char ts[64];
    std::snprintf(ts, sizeof ts, "'2024-%02d-%02d %02d:%02d:07'", id % 12 + 1, id % 28 + 1, id % 24, id % 60);
    q << ", " << id * 1.25 << ", " << ts << ", ";
    if (id % 17 == 0) {
      q << "NULL";
    } else {
      std::string h;
      for (int k = 0; k < 3 + id % 9; ++k) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", (id * 7 + k * 31) % 256);
        h += b;
      }
      q << (pg ? "decode('" + h + "', 'hex')" : "X'" + h + "'");
    }
    q << ")";
  }
  c.exec(q.str());
}

struct Step {
  enum Kind { kExec, kPrepared, kUpdate, kFetch, kExtended, kArraySize, kGetData, kSetPos, kExplicitArd, kRowNumber,
              kBind, kDiagColumn, kDescribe, kColumnAttribute, kTypeInfo } kind;
  long a = 0, b = 0, c = 0;
  const char* sql = nullptr;
  int on = 0;  // the statement: 0, or 1 for a second one
};

struct Case {
  const char* name;
  bool pg;
  std::vector<Step> steps;
  const char* options = "BLOCKFETCHSIZE=100;";  // the bridge's connection options
};

std::string run_steps(Conn& c, bool pg, const std::vector<Step>& steps) {
  make_table(c, pg);
  std::ostringstream o;
  Stmt s0(c), s1(c);
  SQLHDESC desc = nullptr;
  SQLINTEGER p2 = 0;
  SQLLEN p1ind = SQL_NTS, p2ind = 0;
  char ptext[64] = {};
  // Column 2's bound rows: room for 64 rows of 64 bytes.
  std::vector<unsigned char> col(64 * 64);
  std::vector<SQLLEN> colind(64);
  std::vector<unsigned char> buf(64);
  for (const Step& s : steps) {
    SQLHSTMT h = s.on ? s1.h : s0.h;
    SQLRETURN rc = SQL_SUCCESS;
    switch (s.kind) {
      case Step::kExec: o << "exec " << (s.on ? s1 : s0).run(s.sql); break;
      case Step::kPrepared:
        // s = the text of row a, or id = b.
        SQLPrepare(h, (SQLCHAR*)s.sql, SQL_NTS);
        std::snprintf(ptext, sizeof ptext, "r%ld-%s", s.a, std::string(static_cast<size_t>(s.a % 37), 'x').c_str());
        p2 = static_cast<SQLINTEGER>(s.b);
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, ptext, sizeof ptext, &p1ind);
        SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &p2ind);
        o << "execute " << outcome(SQLExecute(h), SQL_HANDLE_STMT, h);
        break;
      case Step::kUpdate:
        SQLPrepare(h, (SQLCHAR*)"UPDATE kv_bfw SET v = v + 1 WHERE id >= ?", SQL_NTS);
        p2 = static_cast<SQLINTEGER>(s.a);
        SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &p2ind);
        o << "update " << outcome(SQLExecute(h), SQL_HANDLE_STMT, h);
        break;
      case Step::kDescribe: {
        SQLCHAR name[64] = {};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeCol(h, static_cast<SQLUSMALLINT>(s.a), name, 64, &len, &type, &size, &digits, &nullable);
        o << "describe " << s.a << " " << outcome(rc, SQL_HANDLE_STMT, h);
        break;
      }
      case Step::kColumnAttribute: {
        char text[64] = {};
        SQLSMALLINT len = 0;
        SQLLEN num = 0;
        rc = SQLColAttribute(h, static_cast<SQLUSMALLINT>(s.a), static_cast<SQLUSMALLINT>(s.b), text, 64, &len, &num);
        o << "column attribute " << s.a << " " << outcome(rc, SQL_HANDLE_STMT, h) << " " << num;
        break;
      }
      case Step::kFetch:
        for (long i = 0; i < std::max(s.a, 1L); ++i) rc = SQLFetch(h);
        o << "fetch x" << std::max(s.a, 1L) << " " << outcome(rc, SQL_HANDLE_STMT, h);
        break;
      case Step::kExtended: {
        SQLULEN crow = 999;
        SQLUSMALLINT status[4] = {7, 7, 7, 7};
        rc = SQLExtendedFetch(h, static_cast<SQLUSMALLINT>(s.a), s.b, &crow, status);
        o << "extended fetch " << s.a << " " << outcome(rc, SQL_HANDLE_STMT, h);
        if (SQL_SUCCEEDED(rc)) o << " rows " << crow << " status " << status[0];
        break;
      }
      case Step::kArraySize:
        o << "array size " << s.a << " "
          << outcome(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(s.a), 0),
                     SQL_HANDLE_STMT, h);
        break;
      case Step::kBind:
        o << "bind " << s.a << " "
          << outcome(SQLBindCol(h, static_cast<SQLUSMALLINT>(s.a), static_cast<SQLSMALLINT>(s.b), col.data(), s.c,
                                     colind.data()),
                     SQL_HANDLE_STMT, h);
        break;
      case Step::kGetData: {
        std::fill(buf.begin(), buf.end(), 0xEE);
        SQLLEN ind = -77;
        rc = SQLGetData(h, static_cast<SQLUSMALLINT>(s.a), static_cast<SQLSMALLINT>(s.b), buf.data(), s.c, &ind);
        o << "get data " << s.a << " as " << s.b << " " << outcome(rc, SQL_HANDLE_STMT, h);
        if (SQL_SUCCEEDED(rc)) {
          const SQLLEN shown = ind < 0 ? 0 : std::min<SQLLEN>({ind, s.c, 16});
          o << " ind " << ind << " " << hex(buf.data(), static_cast<size_t>(shown));
        }
        break;
      }
      case Step::kSetPos:
        o << "setpos " << s.a << " "
          << outcome(SQLSetPos(h, static_cast<SQLSETPOSIROW>(s.a), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                     SQL_HANDLE_STMT, h);
        break;
      case Step::kExplicitArd:
        if (!desc) SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &desc);
        o << "explicit ard " << outcome(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_HANDLE_STMT, h);
        break;
      case Step::kTypeInfo: o << "type info " << outcome(SQLGetTypeInfo(h, SQL_ALL_TYPES), SQL_HANDLE_STMT, h); break;
      case Step::kRowNumber: {
        SQLULEN row = 0;
        rc = SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &row, 0, nullptr);
        o << "row number " << outcome(rc, SQL_HANDLE_STMT, h) << " " << (SQL_SUCCEEDED(rc) ? row : 0);
        break;
      }
      case Step::kDiagColumn: {
        SQLINTEGER n = -77;
        rc = SQLGetDiagField(SQL_HANDLE_STMT, h, 1, SQL_DIAG_COLUMN_NUMBER, &n, 0, nullptr);
        o << "diag column rc=" << rc;
        break;
      }
    }
    o << "\n";
  }
  if (desc) SQLFreeHandle(SQL_HANDLE_DESC, desc);
  return o.str();
}

// The queries of the cases.
constexpr const char* kSid = "SELECT s, id, ts FROM kv_bf ORDER BY id";
constexpr const char* kAll = "SELECT id, n, s, d, ts FROM kv_bf ORDER BY id";
constexpr const char* kExpr = "SELECT id, n * 2, s || '!', id / 7.0 FROM kv_bf WHERE id <= 300 ORDER BY id";

TEST_F(BlockReadsE2e, ReadsMovesAndPositionsAnswerAsTheTarget) {
  using S = Step;
  const Case cases[] = {
      // A column read in a C type the target answers with NULL (SQLite: a
      // blob or an integer as a date or timestamp, a text as a number) or a
      // value of its own (a text or integer as a bit), after an
      // SQLExtendedFetch: the row is fetched again by the function that
      // fetched the blocks.
      {"blob as date after an extended fetch", false,
       {{S::kExec, 0, 0, 0, "SELECT id, b, s FROM kv_bf WHERE id <= 40 ORDER BY id"},
        {S::kExtended, SQL_FETCH_NEXT, 11},
        {S::kGetData, 2, SQL_C_TYPE_DATE, 64}}},
      {"integer as timestamp after an extended fetch", false,
       {{S::kExec, 0, 0, 0, kAll}, {S::kExtended, SQL_FETCH_NEXT, -1}, {S::kGetData, 1, SQL_C_TYPE_TIMESTAMP, 64}}},
      {"integer as bit after an extended fetch", false,
       {{S::kExec, 0, 0, 0, kExpr}, {S::kDiagColumn}, {S::kExtended, SQL_FETCH_NEXT, 7}, {S::kGetData, 2, SQL_C_BIT, 7},
        {S::kRowNumber}, {S::kExec, 0, 0, 0, kSid}}},
      {"text as bit after an extended fetch", false,
       {{S::kExec, 0, 0, 0, kSid}, {S::kExtended, SQL_FETCH_NEXT, 6}, {S::kGetData, 1, SQL_C_BIT, 64}}},
      // A row array size set after the row was fetched: the row read again
      // at the target is the one fetched, alone.
      {"text as number after a row array size", false,
       {{S::kPrepared, 268, 223, 0, "SELECT id, s FROM kv_bf WHERE s = ? OR id = ?"}, {S::kFetch},
        {S::kArraySize, 20}, {S::kGetData, 2, SQL_C_SSHORT, 64}}},
      // The next fetch takes a row array size set while the blocks were
      // read: SQLite's SQLGetData then reads its rowset's last row.
      {"rowset of a row array size set while the blocks were read", false,
       {{S::kExec, 0, 0, 0, kExpr}, {S::kFetch}, {S::kBind, 2, SQL_C_SLONG, 48}, {S::kArraySize, 20}, {S::kFetch},
        {S::kGetData, 1, SQL_C_SBIGINT, 3}, {S::kGetData, 2, SQL_C_TYPE_TIMESTAMP, 64}}},
      {"that rowset among calls on another statement", false,
       {{S::kExec, 0, 0, 0, kExpr}, {S::kDescribe, 5}, {S::kColumnAttribute, 3, SQL_DESC_SCALE}, {S::kFetch, 1, 0, 0,
        nullptr, 1}, {S::kFetch}, {S::kBind, 2, SQL_C_SLONG, 48}, {S::kUpdate, 43, 0, 0, nullptr, 1},
        {S::kArraySize, 20}, {S::kFetch}, {S::kGetData, 1, SQL_C_SBIGINT, 3},
        {S::kGetData, 2, SQL_C_TYPE_TIMESTAMP, 64}, {S::kBind, 2, SQL_C_BINARY, 48}}},
      // A column past the last after the blocks went on behind the row:
      // the target's own refusal.
      {"column past the last", false,
       {{S::kExec, 0, 0, 0, kSid}, {S::kFetch}, {S::kFetch}, {S::kGetData, 4, SQL_C_BINARY, 64}}},
      // An ARD of the application's set after the fetch: the target reads
      // in it (psqlODBC refuses an integer as a date there).
      {"read in an explicit ARD", true,
       {{S::kExec, 0, 0, 0, kSid}, {S::kFetch}, {S::kExplicitArd}, {S::kGetData, 2, SQL_C_TYPE_DATE, 64}}},
      // An ARD of the application's set before the execution, with the
      // driver's own reading ahead: every row comes, read in that ARD.
      {"rows of an explicit ARD read ahead", true,
       {{S::kExplicitArd}, {S::kExec, 0, 0, 0, "SELECT id, s, n FROM kv_bf WHERE id <= 10 ORDER BY id"}, {S::kFetch},
        {S::kFetch}, {S::kGetData, 1, SQL_C_SLONG, 4}, {S::kFetch, 8}, {S::kGetData, 1, SQL_C_SLONG, 4}, {S::kFetch}},
       ""},
      // The same ARD set after the first row of a catalog result.
      {"explicit ARD after a catalog row", true,
       {{S::kTypeInfo, 0, 0, 0, nullptr, 1}, {S::kFetch, 0, 0, 0, nullptr, 1}, {S::kExplicitArd, 0, 0, 0, nullptr, 1},
        {S::kFetch, 0, 0, 0, nullptr, 1}, {S::kFetch, 3, 0, 0, nullptr, 1}},
       ""},
      // A NULL read again in another C type is NULL again.
      {"NULL read again", true,
       {{S::kExec, 0, 0, 0, kSid}, {S::kFetch, 38}, {S::kFetch}, {S::kGetData, 1, SQL_C_SSHORT, 6},
        {S::kGetData, 1, SQL_C_TYPE_DATE, 64}}},
      // A scrolling SQLExtendedFetch on psqlODBC's forward-only cursor: its
      // own refusal.
      {"extended fetch prior on a forward-only cursor", true,
       {{S::kExec, 0, 0, 0, kAll}, {S::kExtended, SQL_FETCH_NEXT, -1}, {S::kExtended, SQL_FETCH_PRIOR, -3}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set_dialect(k.pg ? postgres_dialect() : sqlite_dialect());
    if (k.pg) {
      ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    }
    const auto run = [&](Conn& c, const std::string&) { return run_steps(c, k.pg, k.steps); };
    if (k.pg)
      compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + k.options, run, "");
    else
      compare_direct_and_bridge(World::direct(), World::bridge(k.options), run, "");
  }
}

}  // namespace
}  // namespace kyvek::e2e
