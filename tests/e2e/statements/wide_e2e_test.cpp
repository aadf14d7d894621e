// Text beyond U+FFFF through the driver's wide entry points: a program
// calling the W functions, pyodbc and iusql, through the bridge against the
// same calls straight on psqlODBC (a Unicode driver); SQL, names, parameters
// and diagnostics arrive whole. Over SQLite (an ANSI driver, whose Driver
// Manager conversion would split the pair) the bridge gives the text whole.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// "x 🌜 z" and friends as UTF-16.
std::u16string u(const char16_t* s) { return s; }
SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

std::string units(const SQLWCHAR* p, SQLLEN n) {
  std::ostringstream o;
  for (SQLLEN i = 0; i < n; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x ", p[i]);
    o << b;
  }
  return o.str();
}

std::string wide_outcome(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  std::string s = "rc=" + std::to_string(rc);
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return s;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLWCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, msg, 512, &len))) break;
    s += " " + units(state, 5);
  }
  return s;
}

// The W functions with text beyond U+FFFF: SQL, a column alias, a parameter,
// a catalog name and a diagnostic.
std::string wide_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  c.exec("DROP TABLE IF EXISTS \"kvw\xF0\x9F\x8C\x9C\"");
  c.exec("CREATE TABLE \"kvw\xF0\x9F\x8C\x9C\" (\"c\xF0\x9F\x8C\x9C\" varchar(20))");
  {
    Stmt st(c);
    std::u16string sql = u(u"SELECT 'x \U0001F31C z' AS \"n\U0001F31C\"");
    o << "exec " << wide_outcome(SQLExecDirectW(st.h, w(sql), SQL_NTS), SQL_HANDLE_STMT, st.h) << "\n";
    SQLWCHAR name[32] = {};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeColW(st.h, 1, name, 32, &name_len, &type, &size, &digits, &nullable);
    o << "describe " << rc << " " << units(name, name_len) << "/" << name_len << "\n";
    SQLWCHAR label[32] = {};
    SQLSMALLINT label_len = 0;
    rc = SQLColAttributeW(st.h, 1, SQL_DESC_LABEL, label, sizeof label, &label_len, nullptr);
    o << "label " << rc << " " << units(label, label_len / 2) << "/" << label_len << "\n";
    SQLWCHAR value[32] = {};
    SQLLEN ind = 0;
    SQLFetch(st.h);
    rc = SQLGetData(st.h, 1, SQL_C_WCHAR, value, sizeof value, &ind);
    o << "value " << rc << " " << units(value, ind / 2) << "\n";
  }
  {
    Stmt st(c);
    std::u16string sql = u(u"SELECT ?"), param = u(u"p \U0001F31C q");
    SQLLEN plen = static_cast<SQLLEN>(param.size() * 2);
    SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, w(param), plen, &plen);
    o << "prepare " << wide_outcome(SQLPrepareW(st.h, w(sql), SQL_NTS), SQL_HANDLE_STMT, st.h);
    o << " execute " << wide_outcome(SQLExecute(st.h), SQL_HANDLE_STMT, st.h);
    SQLWCHAR value[32] = {};
    SQLLEN ind = 0;
    SQLFetch(st.h);
    SQLGetData(st.h, 1, SQL_C_WCHAR, value, sizeof value, &ind);
    o << " value " << units(value, ind / 2) << "\n";
  }
  {
    Stmt st(c);
    std::u16string table = u(u"kvw\U0001F31C");
    o << "tables " << wide_outcome(SQLTablesW(st.h, nullptr, 0, nullptr, 0, w(table), SQL_NTS, nullptr, 0),
                                   SQL_HANDLE_STMT, st.h);
    SQLWCHAR value[32] = {};
    SQLLEN ind = 0;
    SQLRETURN rc = SQLFetch(st.h);
    if (SQL_SUCCEEDED(rc)) SQLGetData(st.h, 3, SQL_C_WCHAR, value, sizeof value, &ind);
    o << " fetch " << rc << " " << units(value, ind > 0 ? ind / 2 : 0) << "\n";
  }
  {
    // The state of a failing statement through SQLGetDiagRecW (pyodbc below
    // reads its text).
    Stmt st(c);
    std::u16string sql = u(u"SELECT * FROM \"t\U0001F31C\"");
    o << "missing " << wide_outcome(SQLExecDirectW(st.h, w(sql), SQL_NTS), SQL_HANDLE_STMT, st.h) << "\n";
  }
  c.exec("DROP TABLE \"kvw\xF0\x9F\x8C\x9C\"");
  return o.str();
}

class WideE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }
  void need_pg() {
    if (!World::get()->has_pg()) FAIL() << "PostgreSQL and psqlODBC are needed (scripts/install-deps)";
  }
};

TEST_F(WideE2e, WideFunctionsCarryTextBeyondTheBmpAsDirect) {
  need_pg();
  set_dialect(postgres_dialect());
  compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), wide_transcript, "pg");
  set_dialect(sqlite_dialect());
}

// What the bridge decides itself: a name cut before a surrogate pair, never
// inside it, with 01004 and the whole length; an unpaired surrogate refused.
TEST_F(WideE2e, CutNamesKeepPairsAndUnpairedSurrogatesAreRefused) {
  Conn c(World::bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  Stmt st(c);
  std::u16string sql = u(u"SELECT 1 AS \"n\U0001F31C\"");
  ASSERT_EQ(SQLExecDirectW(st.h, w(sql), SQL_NTS), SQL_SUCCESS);
  SQLWCHAR name[3] = {0xAAAA, 0xAAAA, 0xAAAA};
  SQLSMALLINT name_len = 0;
  EXPECT_EQ(SQLDescribeColW(st.h, 1, name, 3, &name_len, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(name_len, 3);
  EXPECT_EQ(units(name, 3), "006e 0000 aaaa ");
  EXPECT_EQ(wide_outcome(SQL_SUCCESS_WITH_INFO, SQL_HANDLE_STMT, st.h), "rc=1 0030 0031 0030 0030 0034 ");
  SQLFreeStmt(st.h, SQL_CLOSE);
  for (const std::u16string& bad : {u(u"SELECT '\xD83C'"), u(u"SELECT '\xDF1C x'")}) {
    std::u16string text = bad;
    EXPECT_EQ(SQLExecDirectW(st.h, w(text), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(wide_outcome(SQL_ERROR, SQL_HANDLE_STMT, st.h), "rc=-1 0032 0032 0030 0032 0031 ");
  }
}

// The report's pyodbc program, and a parameter, a column name and a
// diagnostic: through the bridge as on psqlODBC, and whole over SQLite.
TEST_F(WideE2e, PyodbcTextBeyondTheBmp) {
  need_pg();
  const std::string script = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute("SELECT 'x \U0001F31C z'")
print(ascii(cur.fetchone()[0]))
row = cur.execute("SELECT ? AS \"n\U0001F31C\"", "p \U0001F31C q").fetchone()
print(ascii(row[0]), ascii([d[0] for d in cur.description]))
try:
    cur.execute("SELECT * FROM \"t\U0001F31C\"")
except pyodbc.Error as e:
    print("error", e.args[0], "\U0001F31C" in str(e))
)PY";
  const std::string direct = World::run("/usr/bin/python3", {"-c", script, World::pg_direct()}, "", "pyw_direct");
  EXPECT_NE(direct.find("'x \\U0001f31c z'\n'p \\U0001f31c q' ['n\\U0001f31c']\nerror 42P01 True"),
            std::string::npos)
      << direct;
  EXPECT_EQ(direct, World::run("/usr/bin/python3", {"-c", script, World::pg_bridge()}, "", "pyw_bridge"));
  const std::string sqlite = World::run("/usr/bin/python3", {"-c", script, World::bridge()}, "", "pyw_sqlite");
  // (The SQLite driver's own message mangles the name: only the state counts.)
  EXPECT_NE(sqlite.find("'x \\U0001f31c z'\n'p \\U0001f31c q' ['n\\U0001f31c']\nerror HY000"), std::string::npos)
      << sqlite;
}

// Every length a W function answers counts SQLWCHARs, with text beyond
// ASCII and beyond U+FFFF: the lengths and the units the application reads.
std::string wide_lengths_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  auto text = [&](const char* what, SQLRETURN rc, const SQLWCHAR* p, long n) {
    o << what << " " << rc << " " << n << " " << units(p, n > 0 && n < 64 ? n : 0) << "\n";
  };
  {
    Stmt st(c);
    std::u16string sql = u(u"SELECT * FROM nope_caf\u00e9_\u65e5\U0001F31C");
    SQLExecDirectW(st.h, w(sql), SQL_NTS);
    SQLWCHAR state[6] = {}, msg[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, st.h, 1, state, &native, msg, 512, &len);
    o << "diagrec " << rc << " " << len << " "
      << std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(msg)) << "\n";
    SQLSMALLINT flen = 0;
    rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, st.h, 1, SQL_DIAG_MESSAGE_TEXT, msg, sizeof msg, &flen);
    o << "diagfield " << rc << " " << flen << " " << len << "\n";
    SQLSMALLINT elen = 0;
    rc = SQLErrorW(nullptr, nullptr, st.h, state, &native, msg, 512, &elen);
    o << "error " << rc << " " << elen << " " << units(msg, elen) << "\n";
  }
  {
    Stmt st(c);
    std::u16string cursor = u(u"k\u00e9\u65e5\U0001F31C");
    SQLSetCursorNameW(st.h, w(cursor), SQL_NTS);
    SQLWCHAR name[32] = {};
    SQLSMALLINT cursor_len = 0;
    text("cursor", SQLGetCursorNameW(st.h, name, 32, &cursor_len), name, cursor_len);
    std::u16string sql = u(u"SELECT 'caf\u00e9 \u65e5 \U0001F31C' AS \"n\u00e9\u65e5\U0001F31C\"");
    SQLExecDirectW(st.h, w(sql), SQL_NTS);
    SQLSMALLINT name_len = 0;
    text("describe", SQLDescribeColW(st.h, 1, name, 32, &name_len, nullptr, nullptr, nullptr, nullptr), name,
         name_len);
    SQLSMALLINT label_len = 0;
    SQLRETURN rc = SQLColAttributeW(st.h, 1, SQL_DESC_LABEL, name, sizeof name, &label_len, nullptr);
    text("label", rc, name, label_len / 2);
    SQLWCHAR small[3] = {};
    rc = SQLDescribeColW(st.h, 1, small, 3, &name_len, nullptr, nullptr, nullptr, nullptr);
    o << "cut " << wide_outcome(rc, SQL_HANDLE_STMT, st.h) << " " << name_len << "\n";
    SQLHDESC ird = nullptr;
    SQLGetStmtAttrW(st.h, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
    SQLINTEGER field_len = 0;
    rc = SQLGetDescFieldW(ird, 1, SQL_DESC_NAME, name, sizeof name, &field_len);
    text("descfield", rc, name, field_len / 2);
  }
  {
    std::u16string sql = u(u"SELECT '\u00e9\u65e5\U0001F31C'");
    SQLWCHAR out[64] = {};
    SQLINTEGER out_len = 0;
    SQLRETURN rc = SQLNativeSqlW(c.dbc(), w(sql), SQL_NTS, out, 64, &out_len);
    text("native", rc, out, out_len);
    SQLWCHAR value[64] = {};
    SQLSMALLINT info_len = 0;
    rc = SQLGetInfoW(c.dbc(), SQL_DBMS_NAME, value, sizeof value, &info_len);
    o << "info " << rc << " " << info_len << "\n";
    SQLINTEGER attr_len = 0;
    rc = SQLGetConnectAttrW(c.dbc(), SQL_ATTR_CURRENT_CATALOG, value, sizeof value, &attr_len);
    o << "catalog " << rc << " " << attr_len << "\n";
  }
  return o.str();
}

TEST_F(WideE2e, WideLengthsCountUnitsAsDirect) {
  need_pg();
  set_dialect(postgres_dialect());
  compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), wide_lengths_transcript, "pg");
  set_dialect(sqlite_dialect());
  // Straight on SQLite (an ANSI driver) the Driver Manager's own conversion
  // mangles text beyond Latin-1, so the bridge is held to the lengths alone:
  // a name cut inside a character by the target's narrow answer is read
  // again whole, never refused, and gives one 01004.
  Conn c(World::bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  const std::string t = wide_lengths_transcript(c, "sqlite");
  EXPECT_NE(t.find("label 0 5 006e 00e9 65e5 d83c df1c \ncut rc=1 0030 0031 0030 0030 0034  5\n"), std::string::npos)
      << t;
  EXPECT_NE(t.find("native 0 13 0053 0045 004c 0045 0043 0054 0020 0027 00e9 65e5 d83c df1c 0027 \n"),
            std::string::npos)
      << t;
}

// pyodbc reads a diagnostic's text by the length SQLGetDiagRecW gives.
TEST_F(WideE2e, PyodbcDiagnosticTextHasNoTrailingNuls) {
  const std::string script = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
try:
    c.cursor().execute("SELECT * FROM nope_caf\u00e9_\u65e5")
except pyodbc.Error as e:
    print(ascii(e.args[1]))
)PY";
  const std::string direct = World::run("/usr/bin/python3", {"-c", script, World::direct()}, "", "pyd_direct");
  EXPECT_NE(direct.find("nope_caf\\xe9_\\u65e5 (1) (1) (SQLExecDirectW)'"), std::string::npos) << direct;
  EXPECT_EQ(direct, World::run("/usr/bin/python3", {"-c", script, World::bridge()}, "", "pyd_bridge"));
}

// How an application connects: the function it calls, which the Driver
// Manager tells the driver (SQL_ATTR_ANSI_APP), and with it whether a
// Unicode driver describes text columns with the wide SQL types.
enum class ConnectWith { kDriverConnectW, kConnectW, kDriverConnect };

// An environment and a connection made with one of them; text is a
// connection string, or a data source name for SQLConnectW.
class AppConn {
 public:
  AppConn(ConnectWith how, const std::string& text) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::u16string wide(text.begin(), text.end());  // the names are ASCII
    SQLRETURN rc = SQL_ERROR;
    if (how == ConnectWith::kDriverConnectW)
      rc = SQLDriverConnectW(dbc_, nullptr, w(wide), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    else if (how == ConnectWith::kConnectW)
      rc = SQLConnectW(dbc_, w(wide), SQL_NTS, nullptr, 0, nullptr, 0);
    else
      rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    connected_ = wide_outcome(rc, SQL_HANDLE_DBC, dbc_);
    ok_ = SQL_SUCCEEDED(rc);
  }
  ~AppConn() {
    if (ok_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  AppConn(const AppConn&) = delete;
  AppConn& operator=(const AppConn&) = delete;
  bool ok() const { return ok_; }
  // The connect's answer: its return code and the states of its records.
  const std::string& connected() const { return connected_; }
  SQLHDBC dbc() const { return dbc_; }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  bool ok_ = false;
  std::string connected_;
};

// A wide application's work on its connection: text columns described with
// SQLDescribeColW and SQLColAttributeW; values with characters beyond
// U+FFFF, written through narrow and wide SQL and parameters of both widths,
// read back as SQL_C_WCHAR, SQL_C_CHAR and the default C type, bound and
// with SQLGetData; names through catalog functions, a descriptor, a cursor
// and SQLNativeSqlW, and a diagnostic's text.
std::string wide_application_transcript(SQLHDBC dbc) {
  std::ostringstream o;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  auto run = [&](const char* what, SQLRETURN rc) {
    o << what << " " << wide_outcome(rc, SQL_HANDLE_STMT, st) << "\n";
    SQLFreeStmt(st, SQL_CLOSE);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
  };
  run("drop", SQLExecDirect(st, (SQLCHAR*)"DROP TABLE IF EXISTS kvwapp", SQL_NTS));
  run("create", SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE kvwapp (id integer, v varchar(20), t text, c char(6))",
                              SQL_NTS));
  run("narrow insert",
      SQLExecDirect(st, (SQLCHAR*)"INSERT INTO kvwapp VALUES (1, 'caf\xC3\xA9 \xF0\x9F\x8C\x9C', 'n \xE6\x97\xA5', 'ab')",
                    SQL_NTS));
  std::u16string wide_insert = u(u"INSERT INTO kvwapp VALUES (2, 'w \U0001F31C', 'x', '\U0001F31C')");
  run("wide insert", SQLExecDirectW(st, w(wide_insert), SQL_NTS));
  char narrow_param[] = "p \xF0\x9F\x8C\x9C";
  SQLLEN narrow_len = SQL_NTS;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, narrow_param, 0, &narrow_len);
  run("narrow parameter",
      SQLExecDirect(st, (SQLCHAR*)"INSERT INTO kvwapp VALUES (3, ?, 'y', 'cd')", SQL_NTS));
  std::u16string wide_param = u(u"q \U0001F31C");
  SQLLEN wide_len = static_cast<SQLLEN>(wide_param.size() * 2);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, w(wide_param), wide_len, &wide_len);
  run("wide parameter",
      SQLExecDirect(st, (SQLCHAR*)"INSERT INTO kvwapp VALUES (4, ?, 'z', 'ef')", SQL_NTS));
  std::u16string sql = u(u"SELECT id, v, t, c, 'l \U0001F31C' AS \"n\U0001F31C\" FROM kvwapp ORDER BY id");
  o << "select " << wide_outcome(SQLExecDirectW(st, w(sql), SQL_NTS), SQL_HANDLE_STMT, st) << "\n";
  for (SQLUSMALLINT col = 1; col <= 5; ++col) {
    SQLWCHAR name[32] = {};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeColW(st, col, name, 32, &name_len, &type, &size, &digits, &nullable);
    o << "describe " << col << " rc=" << rc << " " << units(name, name_len) << " type=" << type << " size=" << size
      << "\n";
    for (SQLUSMALLINT field : {SQL_DESC_CONCISE_TYPE, SQL_DESC_TYPE, SQL_DESC_OCTET_LENGTH, SQL_DESC_LENGTH}) {
      SQLLEN num = 0;
      rc = SQLColAttributeW(st, col, field, nullptr, 0, nullptr, &num);
      o << "  field " << field << " rc=" << rc << " " << num << "\n";
    }
    SQLWCHAR type_name[32] = {};
    SQLSMALLINT type_name_len = 0;
    rc = SQLColAttributeW(st, col, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &type_name_len, nullptr);
    o << "  type name rc=" << rc << " " << units(type_name, type_name_len / 2) << "\n";
    char narrow_name[32] = {};
    rc = SQLDescribeCol(st, col, (SQLCHAR*)narrow_name, sizeof narrow_name, &name_len, nullptr, nullptr, nullptr,
                        nullptr);
    o << "  narrow name rc=" << rc << " " << hex(narrow_name, static_cast<size_t>(name_len)) << "\n";
  }
  unsigned char bound[64] = {};
  SQLLEN bound_ind = 0;
  SQLBindCol(st, 2, SQL_C_DEFAULT, bound, sizeof bound, &bound_ind);
  // Each row's text in another C type.
  for (SQLSMALLINT c_type : {SQL_C_WCHAR, SQL_C_CHAR, SQL_C_DEFAULT, SQL_C_CHAR}) {
    o << "fetch " << wide_outcome(SQLFetch(st), SQL_HANDLE_STMT, st) << " bound " << bound_ind << " "
      << hex(bound, bound_ind > 0 ? static_cast<size_t>(bound_ind) : 0) << "\n";
    for (SQLUSMALLINT col : {3, 4, 5}) {
      unsigned char value[64] = {};
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(st, col, c_type, value, sizeof value, &ind);
      o << "  get " << col << " as " << c_type << " rc=" << rc << " " << ind << " "
        << hex(value, ind > 0 ? static_cast<size_t>(ind) : 0) << "\n";
    }
  }
  {
    SQLHDESC ird = nullptr;
    SQLGetStmtAttr(st, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr);
    SQLWCHAR name[32] = {};
    SQLINTEGER name_len = 0;
    const SQLRETURN rc = SQLGetDescFieldW(ird, 5, SQL_DESC_NAME, name, sizeof name, &name_len);
    o << "ird name rc=" << rc << " " << units(name, name_len / 2) << "\n";
  }
  SQLFreeStmt(st, SQL_CLOSE);
  SQLFreeStmt(st, SQL_UNBIND);
  // Names and messages beyond U+FFFF through the other W functions.
  std::u16string drop_named = u(u"DROP TABLE IF EXISTS \"kvw\U0001F31C\"");
  run("drop named first", SQLExecDirectW(st, w(drop_named), SQL_NTS));
  std::u16string create = u(u"CREATE TABLE \"kvw\U0001F31C\" (\"c\U0001F31C\" integer)");
  run("create named", SQLExecDirectW(st, w(create), SQL_NTS));
  std::u16string table = u(u"kvw\U0001F31C");
  for (int catalog = 0; catalog < 2; ++catalog) {
    const SQLRETURN rc = catalog == 0 ? SQLTablesW(st, nullptr, 0, nullptr, 0, w(table), SQL_NTS, nullptr, 0)
                                      : SQLColumnsW(st, nullptr, 0, nullptr, 0, w(table), SQL_NTS, nullptr, 0);
    o << "catalog " << catalog << " " << wide_outcome(rc, SQL_HANDLE_STMT, st);
    SQLWCHAR value[32] = {};
    SQLLEN ind = 0;
    const SQLRETURN fetched = SQLFetch(st);
    if (SQL_SUCCEEDED(fetched)) SQLGetData(st, static_cast<SQLUSMALLINT>(3 + catalog), SQL_C_WCHAR, value, sizeof value, &ind);
    o << " fetch " << fetched << " " << units(value, ind > 0 ? ind / 2 : 0) << "\n";
    SQLFreeStmt(st, SQL_CLOSE);
  }
  std::u16string missing = u(u"SELECT * FROM \"t\U0001F31C\"");
  o << "missing " << wide_outcome(SQLExecDirectW(st, w(missing), SQL_NTS), SQL_HANDLE_STMT, st);
  {
    SQLWCHAR state[6] = {}, message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT message_len = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, st, 1, state, &native, message, 256, &message_len);
    o << " rec " << rc << " " << units(message, message_len) << "\n";
    rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, st, 1, SQL_DIAG_MESSAGE_TEXT, message, sizeof message, &message_len);
    o << " field " << rc << " " << units(message, message_len / 2) << "\n";
  }
  SQLFreeStmt(st, SQL_CLOSE);
  {
    std::u16string cursor = u(u"k\U0001F31C");
    SQLSetCursorNameW(st, w(cursor), SQL_NTS);
    SQLWCHAR name[32] = {};
    SQLSMALLINT name_len = 0;
    const SQLRETURN rc = SQLGetCursorNameW(st, name, 32, &name_len);
    o << "cursor " << rc << " " << units(name, name_len) << "\n";
    std::u16string native_sql = u(u"SELECT '\U0001F31C'");
    SQLWCHAR native[64] = {};
    SQLINTEGER native_len = 0;
    const SQLRETURN native_rc = SQLNativeSqlW(dbc, w(native_sql), SQL_NTS, native, 64, &native_len);
    o << "native " << native_rc << " " << units(native, native_len) << "\n";
  }
  run("drop named", SQLExecDirectW(st, w(drop_named), SQL_NTS));
  run("drop", SQLExecDirect(st, (SQLCHAR*)"DROP TABLE kvwapp", SQL_NTS));
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return o.str();
}

// An application that connects with a W function is told apart from one
// that connects with a narrow one, as directly: psqlODBC describes varchar
// and text as SQL_WVARCHAR and SQL_WLONGVARCHAR to the first and as
// SQL_VARCHAR and SQL_LONGVARCHAR to the second, and the values of a wide
// application, beyond U+FFFF too, come through whole in every width.
// Through the bridge in one call, in the separate calls (DEFAULTPARAMSIZE),
// and reading ahead in blocks.
TEST_F(WideE2e, AWideApplicationsConnectionIsWideOnTheTargetAsDirect) {
  need_pg();
  struct Case {
    const char* name;
    ConnectWith how;
    std::string direct;
    std::vector<std::string> bridges;
    const char* varchar;  // how the target describes the varchar column directly
  };
  auto bridges = [](const std::string& bridge) {
    return std::vector<std::string>{bridge, bridge + "DEFAULTPARAMSIZE=300;", bridge + "BLOCKFETCHSIZE=10;"};
  };
  const Case cases[] = {
      {"psqlODBC SQLDriverConnectW", ConnectWith::kDriverConnectW, World::pg_direct(), bridges(World::pg_bridge()),
       "type=-9 "},
      {"psqlODBC SQLDriverConnect", ConnectWith::kDriverConnect, World::pg_direct(), bridges(World::pg_bridge()),
       "type=12 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string direct;
    {
      AppConn c(k.how, k.direct);
      ASSERT_TRUE(c.ok()) << c.connected();
      EXPECT_EQ(c.connected(), "rc=0");
      direct = wide_application_transcript(c.dbc());
      EXPECT_NE(direct.find(std::string("describe 2 rc=0 0076  ") + k.varchar), std::string::npos)
          << direct;
    }
    for (const std::string& bridge : k.bridges) {
      SCOPED_TRACE(bridge);
      AppConn c(k.how, bridge);
      ASSERT_TRUE(c.ok()) << c.connected();
      EXPECT_EQ(c.connected(), "rc=0");
      EXPECT_EQ(wide_application_transcript(c.dbc()), direct);
    }
  }
}

// iusql names data sources only: a client data source for the PostgreSQL
// target joins the world's "kyvek" (for SQLite).
TEST_F(WideE2e, IusqlTextBeyondTheBmp) {
  need_pg();
  Fixture& fx = World::get()->fixture();
  {
    FILE* ini = std::fopen((fx.dir() / "odbc" / "user-odbc.ini").c_str(), "a");
    ASSERT_NE(ini, nullptr);
    std::fprintf(ini, "\n[kyvekpg]\nDriver=Kyvek\nSERVERPORT=127.0.0.1:%d\nTARGETDSN=pgdsn\n", fx.port());
    std::fclose(ini);
  }
  // iusql copies its own argument onto itself with strncpy, which the
  // preloaded sanitizer reports: its string checks stay off for iusql.
  const auto asan = fx.env().find("ASAN_OPTIONS");
  const std::string asan_before = asan != fx.env().end() ? asan->second : "";
  if (!asan_before.empty()) fx.set_env("ASAN_OPTIONS", asan_before + ":replace_str=0");
  const std::string script = "SELECT 'x \xF0\x9F\x8C\x9C z' AS \"n\xF0\x9F\x8C\x9C\"\n";
  const std::string direct = World::run("/usr/bin/iusql", {"pgdsn", "-b"}, script, "iusql_direct");
  EXPECT_NE(direct.find("x \xF0\x9F\x8C\x9C z"), std::string::npos) << direct;
  EXPECT_EQ(direct, World::run("/usr/bin/iusql", {"kyvekpg", "-b"}, script, "iusql_bridge"));
  const std::string sqlite = World::run("/usr/bin/iusql", {Fixture::kClientDsn, "-b"}, script, "iusql_sqlite");
  EXPECT_NE(sqlite.find("x \xF0\x9F\x8C\x9C z"), std::string::npos) << sqlite;
  if (!asan_before.empty()) fx.set_env("ASAN_OPTIONS", asan_before);
}

}  // namespace
}  // namespace kyvek::e2e
