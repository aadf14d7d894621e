// Catalog functions end to end: every catalog function with patterns, null,
// empty and explicit-length names, straight on the target data source and
// through the bridge with metadata block fetch on and off, on SQLite and on
// PostgreSQL; pyodbc's catalog methods; isql's "help" and "help TABLE".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// Casts away const so string literals can be passed where ODBC takes SQLCHAR*; only input
// arguments are passed through it here.
SQLCHAR* S(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// The result set of a catalog call: its outcome, column names and every row
// as text read with SQLGetData (which lets metadata block fetch switch on).
std::string dump(const std::string& label, SQLRETURN rc, SQLHSTMT h) {
  std::ostringstream o;
  o << label << " " << outcome(rc, SQL_HANDLE_STMT, h) << "\n";
  if (SQL_SUCCEEDED(rc)) {
    // If SQLNumResultCols fails, cols stays 0, so the header line is empty and each fetched row
    // prints as two spaces.
    SQLSMALLINT cols = 0;
    SQLNumResultCols(h, &cols);
    for (SQLUSMALLINT i = 1; i <= cols; ++i) {
      char name[128] = {};
      SQLSMALLINT nl = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      // Names longer than 127 bytes come back cut to fit the 128-byte buffer with its terminator.
      SQLDescribeCol(h, i, S(name), sizeof name, &nl, &type, &size, &digits, &nullable);
      // The header reads like "  TABLE_CAT:12,TABLE_SCHEM:12": two spaces before the first column,
      // a comma before the rest, each name with its SQL type number.
      o << (i > 1 ? "," : "  ") << name << ":" << type;
    }
    o << "\n";
    SQLRETURN f;
    int rows = 0;
    // SQL_SUCCESS_WITH_INFO keeps the loop going; SQL_NO_DATA or an error ends it, and f keeps
    // that last code for the summary line.
    while ((f = SQLFetch(h)) == SQL_SUCCESS || f == SQL_SUCCESS_WITH_INFO) {
      o << "  ";
      for (SQLUSMALLINT i = 1; i <= cols; ++i) {
        // A value of 300 bytes or more comes back cut with SQL_SUCCESS_WITH_INFO, which
        // SQL_SUCCEEDED accepts, so only its first 299 bytes show.
        char buf[300] = {};
        SQLLEN ind = 0;
        SQLRETURN g = SQLGetData(h, i, SQL_C_CHAR, buf, sizeof buf, &ind);
        // NULL is written as the word NULL so it differs from an empty string; a failed read puts
        // the call's outcome text in the cell instead.
        o << (i > 1 ? "|" : "")
          << (SQL_SUCCEEDED(g) ? (ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf))
                               : outcome(g, SQL_HANDLE_STMT, h));
      }
      o << "\n";
      ++rows;
    }
    // The final return code is printed so that a fetch error reads differently from a normal end
    // of rows.
    o << "  rows=" << rows << " end " << f << "\n";
  }
  // Closing the cursor lets the next catalog call run on the same handle.
  SQLFreeStmt(h, SQL_CLOSE);
  return o.str();
}

// The tables the transcripts look at, made once (their identities show in
// some catalog columns).
void catalog_setup(Conn& c, bool pg) {
  // kvcat_b is dropped first because it references kvcat_a; the results of these execs are not
  // checked, so drops of tables not yet made do not stop setup.
  c.exec("DROP TABLE kvcat_b");
  c.exec("DROP TABLE kvcat_a");
  c.exec("CREATE TABLE kvcat_a (k INTEGER PRIMARY KEY, v VARCHAR(20) NOT NULL, d DATE)");
  c.exec("CREATE TABLE kvcat_b (id INTEGER, a INTEGER REFERENCES kvcat_a(k), note VARCHAR(30))");
  // The unique index gives SQLStatistics rows for kvcat_b.
  c.exec("CREATE UNIQUE INDEX kvcat_b_id ON kvcat_b(id)");
  if (pg) {
    // PostgreSQL only: the function feeds the procedure calls and the grant feeds the privilege
    // calls.
    c.exec("CREATE OR REPLACE FUNCTION kvcat_f(x integer, OUT y integer) AS $$ SELECT x + 1 $$ LANGUAGE sql");
    c.exec("GRANT SELECT ON kvcat_a TO PUBLIC");
  }
}

std::string catalog_transcript(Conn& c) {
  Stmt st(c);
  // Every call below shares this one handle; dump closes its cursor each time.
  const SQLHSTMT h = st.h;
  std::string o;
  // A catalog result set replaces a query's on the same statement.
  o += st.run("SELECT k, v FROM kvcat_a") + "\n";
  o += dump("tables-after-select", SQLTables(h, nullptr, 0, nullptr, 0, S("kvcat%"), SQL_NTS, nullptr, 0), h);
  // Length 7 cuts "kvcat_axyz" to "kvcat_a", so only kvcat_a matches when the length is honoured.
  o += dump("tables-explicit-length", SQLTables(h, nullptr, 0, nullptr, 0, S("kvcat_axyz"), 7, S("TABLE"), SQL_NTS), h);
  o += dump("tables-empty-name", SQLTables(h, nullptr, 0, nullptr, 0, S(""), 0, nullptr, 0), h);
  // Empty catalog, schema and table names with type "%" is the ODBC form that asks for the list of
  // table types instead of tables.
  o += dump("tables-types", SQLTables(h, S(""), 0, S(""), 0, S(""), 0, S("%"), SQL_NTS), h);
  // A length of -5 is neither SQL_NTS nor a byte count; the transcript records whatever outcome
  // each side gives.
  o += dump("tables-bad-length", SQLTables(h, nullptr, 0, nullptr, 0, S("kvcat_a"), -5, nullptr, 0), h);
  o += dump("columns", SQLColumns(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, S("%"), SQL_NTS), h);
  o += dump("columns-null-column", SQLColumns(h, nullptr, 0, nullptr, 0, S("kvcat_b"), SQL_NTS, nullptr, 0), h);
  o += dump("columns-empty-column", SQLColumns(h, nullptr, 0, nullptr, 0, S("kvcat_b"), SQL_NTS, S(""), 0), h);
  // "_" matches any one-character column: k, v and d of kvcat_a and a of kvcat_b, while id and
  // note are left out; "_" in "kvcat_%" is a wildcard too.
  o += dump("columns-pattern", SQLColumns(h, nullptr, 0, nullptr, 0, S("kvcat_%"), SQL_NTS, S("_"), SQL_NTS), h);
  o += dump("primary-keys", SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS), h);
  o += dump("primary-keys-null", SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, nullptr, 0), h);
  o += dump("foreign-keys-pk",
            SQLForeignKeys(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0), h);
  o += dump("foreign-keys-fk",
            SQLForeignKeys(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, S("kvcat_b"), SQL_NTS), h);
  o += dump("foreign-keys-none",
            SQLForeignKeys(h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), h);
  o += dump("statistics", SQLStatistics(h, nullptr, 0, nullptr, 0, S("kvcat_b"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), h);
  o += dump("statistics-unique",
            SQLStatistics(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_ENSURE), h);
  // The bad length here is on the catalog name, not the table name.
  o += dump("statistics-bad-length",
            SQLStatistics(h, nullptr, -5, nullptr, 0, S("kvcat_a"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), h);
  o += dump("special-columns",
            SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, SQL_SCOPE_SESSION,
                              SQL_NULLABLE),
            h);
  o += dump(
      "special-rowver",
      SQLSpecialColumns(h, SQL_ROWVER, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, SQL_SCOPE_CURROW, SQL_NO_NULLS),
      h);
  o += dump("table-privileges", SQLTablePrivileges(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS), h);
  o += dump("column-privileges", SQLColumnPrivileges(h, nullptr, 0, nullptr, 0, S("kvcat_a"), SQL_NTS, S("%"), SQL_NTS),
            h);
  o += dump("procedures", SQLProcedures(h, nullptr, 0, nullptr, 0, S("kvcat%"), SQL_NTS), h);
  o += dump("procedure-columns", SQLProcedureColumns(h, nullptr, 0, nullptr, 0, S("kvcat%"), SQL_NTS, nullptr, 0), h);
  o += dump("type-info-all", SQLGetTypeInfo(h, SQL_ALL_TYPES), h);
  o += dump("type-info-varchar", SQLGetTypeInfo(h, SQL_VARCHAR), h);
  o += dump("type-info-date", SQLGetTypeInfo(h, SQL_TYPE_DATE), h);
  return o;
}

class CatalogE2e : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp stops the test before its body runs.
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }
};

// Transcript for transcript: straight, then through the bridge with metadata
// block fetch on (and a block size that splits the type list) and off.
void compare_catalogs(const std::string& direct, const std::string& bridge, bool pg) {
  std::string a;
  {
    // The direct Conn lives only in this block, so it goes out of scope before any bridge
    // connection is opened.
    Conn c(direct);
    ASSERT_TRUE(c.ok()) << c.error();
    // Setup runs only on the direct connection; the bridge transcripts read the same tables.
    catalog_setup(c, pg);
    a = catalog_transcript(c);
  }
  // An empty transcript on both sides would compare equal, so the direct one must at least mention
  // kvcat_b.
  EXPECT_NE(a.find("kvcat_b"), std::string::npos) << a;
  for (const char* extra :
       {"METADATABLOCKFETCH=1;", "METADATABLOCKFETCH=0;", "METADATABLOCKFETCH=1;BLOCKFETCHSIZE=3;"}) {
    Conn c(bridge + extra);
    ASSERT_TRUE(c.ok()) << c.error();
    // Equality is on the whole text, so column types, row order and return codes must all match.
    EXPECT_EQ(a, catalog_transcript(c)) << extra;
  }
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", a.c_str());
}

TEST_F(CatalogE2e, EveryCatalogFunctionOnSqlite) { compare_catalogs(World::direct(), World::bridge(), false); }

TEST_F(CatalogE2e, EveryCatalogFunctionOnPostgres) {
  // ASSERT failures inside compare_catalogs return only from that helper, so the dialect is still
  // set back to SQLite below.
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  set_dialect(postgres_dialect());
  compare_catalogs(World::pg_direct(), World::pg_bridge(), true);
  set_dialect(sqlite_dialect());
}

TEST_F(CatalogE2e, PyodbcCatalogMethods) {
  // The script makes its own tables with autocommit, prints each catalog method's rows as tuples,
  // and ends with the column names from the description.
  const std::string script = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
for sql in ("DROP TABLE IF EXISTS kvpy_b", "DROP TABLE IF EXISTS kvpy_a",
            "CREATE TABLE kvpy_a (k INTEGER PRIMARY KEY, v VARCHAR(20))",
            "CREATE TABLE kvpy_b (id INTEGER, a INTEGER REFERENCES kvpy_a(k))",
            "CREATE INDEX kvpy_b_a ON kvpy_b(a)"):
    cur.execute(sql)
def show(label, rows):
    print(label, len(rows))
    for r in rows:
        print("  ", tuple(r))
show("tables", cur.tables(table="kvpy%").fetchall())
show("tables-views", cur.tables(tableType="VIEW").fetchall())
show("columns", cur.columns(table="kvpy_a").fetchall())
show("columns-one", cur.columns(table="kvpy_b", column="a").fetchall())
show("primaryKeys", cur.primaryKeys("kvpy_a").fetchall())
show("foreignKeys", cur.foreignKeys(table="kvpy_a").fetchall())
show("foreignKeys-fk", cur.foreignKeys(foreignTable="kvpy_b").fetchall())
show("statistics", cur.statistics("kvpy_b").fetchall())
show("rowIdColumns", cur.rowIdColumns("kvpy_a").fetchall())
show("rowVerColumns", cur.rowVerColumns("kvpy_a").fetchall())
show("procedures", cur.procedures(procedure="kvpy%").fetchall())
show("getTypeInfo", cur.getTypeInfo().fetchall())
show("getTypeInfo-int", cur.getTypeInfo(pyodbc.SQL_INTEGER).fetchall())
print([d[0] for d in cur.columns(table="kvpy_a").description])
)PY";
  // Three runs of one script: straight, through the bridge, and through the bridge with metadata
  // block fetch off; the last argument labels each run.
  std::string a = World::run("/usr/bin/python3", {"-c", script, World::direct()}, "", "pycat_direct");
  std::string b = World::run("/usr/bin/python3", {"-c", script, World::bridge()}, "", "pycat_bridge");
  std::string n =
      World::run("/usr/bin/python3", {"-c", script, World::bridge("METADATABLOCKFETCH=0;")}, "", "pycat_noblock");
  EXPECT_NE(a.find("kvpy_b"), std::string::npos) << a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, n);
}

TEST_F(CatalogE2e, IsqlHelpAndHelpTable) {
  // IF NOT EXISTS lets the table survive from earlier runs without an error.
  Conn(World::direct()).exec("CREATE TABLE IF NOT EXISTS kvisql_t (i INTEGER PRIMARY KEY, s VARCHAR(10))");
  const std::string script = "help\nhelp kvisql_t\n";
  for (bool v3 : {false, true}) {
    std::vector<std::string> args_d = {Fixture::kServerDsn, "-b"}, args_b = {Fixture::kClientDsn, "-b"};
    // -b runs isql in batch mode and -3 makes it use ODBC 3 calls; both sides get the same flags.
    if (v3) args_d.push_back("-3"), args_b.push_back("-3");
    std::string a = World::run("/usr/bin/isql", args_d, script, v3 ? "isqlhelp3_direct" : "isqlhelp_direct");
    std::string b = World::run("/usr/bin/isql", args_b, script, v3 ? "isqlhelp3_bridge" : "isqlhelp_bridge");
    EXPECT_NE(a.find("kvisql_t"), std::string::npos) << a;
    EXPECT_EQ(a, b) << (v3 ? "isql -3" : "isql");
  }
}

}  // namespace
}  // namespace kyvek::e2e
