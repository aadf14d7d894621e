// Descriptors end to end on PostgreSQL (psqlODBC; the SQLite driver has no
// descriptor functions): field families read and set, binding through
// descriptor fields, a bound row descriptor copied to one of the
// application's own and fetched through, and an application's parameter
// descriptor with an array of parameters; straight and through the bridge,
// transcript for transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// Returns the descriptor handle that a statement attribute names. The result stays null when
// SQLGetStmtAttr fails, because its return code is not checked.
SQLHDESC stmt_desc(SQLHSTMT h, SQLINTEGER attr) {
  SQLHDESC d = nullptr;
  SQLGetStmtAttr(h, attr, &d, 0, nullptr);
  return d;
}

// A small integer field, read into a zeroed wide buffer: psqlODBC writes four
// bytes for fields ODBC gives as SQLSMALLINT, which would overwrite the
// variable next to a two-byte one.
SQLRETURN get_small(SQLHDESC d, SQLSMALLINT n, SQLSMALLINT field, SQLSMALLINT* out) {
  // Zeroed so that bytes the target does not write cannot carry stale data into the narrowed
  // value.
  SQLLEN wide = 0;
  // The buffer-length argument SQL_IS_SMALLINT tells the driver the field's type. The return code
  // is passed up unchanged, so callers can format it with outcome against the same handle.
  SQLRETURN rc = SQLGetDescField(d, n, field, &wide, SQL_IS_SMALLINT, nullptr);
  *out = static_cast<SQLSMALLINT>(wide);
  return rc;
}

// A descriptor record as SQLGetDescRec gives it, when the driver has the
// function; else the same fields read one by one (SQLGetDescField), as ODBC
// defines SQLGetDescRec, so that the two roads print the same line (return
// codes only: psqlODBC posts no 01004 for a cut name).
std::string desc_rec_line(SQLHDESC d, SQLSMALLINT n, SQLSMALLINT cap, bool records) {
  // Zeroed so that a road which writes no name prints an empty name instead of stack bytes.
  char name[64] = {};
  // Each output starts at -1, so a field that a road leaves unwritten shows the same way in both
  // roads.
  SQLSMALLINT nl = -1, type = -1, sub = -1, precision = -1, scale = -1, nullable = -1;
  SQLLEN length = -1;
  std::string rc;
  if (records) {
    rc = "rc=" + std::to_string(SQLGetDescRec(d, n, (SQLCHAR*)name, cap, &nl, &type, &sub, &length, &precision, &scale,
                                              &nullable));
  } else {
    // This road imitates SQLGetDescRec's end-of-records answer: a record past the header count
    // prints rc=100, which is the numeric value of SQL_NO_DATA. For example, an IRD with three
    // columns and n = 4 gives "rec 4 rc=100".
    SQLSMALLINT count = 0;
    get_small(d, 0, SQL_DESC_COUNT, &count);
    if (n > count) {
      rc = "rc=100";
    } else {
      SQLINTEGER got = -1;
      // Only the name read supplies this road's return code; the other fields' codes are dropped.
      // This matches a record call, which reports one code for everything.
      rc = "rc=" + std::to_string(SQLGetDescField(d, n, SQL_DESC_NAME, name, cap, &got));
      length = 0;  // a driver may write only 32 bits of it
      // SQLGetDescField gives the name length as SQLINTEGER, and SQLGetDescRec gives it as
      // SQLSMALLINT. The value is narrowed so that both roads print the same number.
      nl = static_cast<SQLSMALLINT>(got);
      get_small(d, n, SQL_DESC_TYPE, &type);
      get_small(d, n, SQL_DESC_DATETIME_INTERVAL_CODE, &sub);
      // The octet length is a pointer-wide field and is read into the SQLLEN zeroed just above,
      // not through get_small.
      SQLGetDescField(d, n, SQL_DESC_OCTET_LENGTH, &length, 0, nullptr);
      get_small(d, n, SQL_DESC_PRECISION, &precision);
      get_small(d, n, SQL_DESC_SCALE, &scale);
      get_small(d, n, SQL_DESC_NULLABLE, &nullable);
    }
  }
  std::ostringstream o;
  o << "rec " << n << " " << rc;
  // rfind with position 0 is a prefix test. Only a no-data line leaves out the field values, so
  // record 4 prints identically on both roads even though its buffers were never written.
  if (rc.rfind("rc=100", 0) != 0)
    o << " " << name << "/" << nl << " " << type << " " << sub << " " << length << " " << precision << " " << scale
      << " " << nullable;
  return o.str() + "\n";
}

// SQLSetDescRec when the driver has it; else the fields it sets, in the order
// ODBC gives.
std::string set_desc_rec(SQLHDESC d, SQLSMALLINT n, SQLSMALLINT type, SQLLEN length, SQLPOINTER data, SQLLEN* octets,
                         SQLLEN* ind, bool records) {
  // The subtype, precision and scale passed to SQLSetDescRec are all 0. The fallback sets none of
  // these three, so both roads leave them unset.
  if (records) return outcome(SQLSetDescRec(d, n, type, 0, length, 0, 0, data, octets, ind), SQL_HANDLE_DESC, d);
  // The type goes first and the data pointer goes last. The transcripts below show that psqlODBC
  // can drop a data pointer when a type or length is set after it.
  SQLRETURN rc = SQLSetDescField(d, n, SQL_DESC_TYPE, (SQLPOINTER)(SQLLEN)type, 0);
  // Each later field is set only while the earlier ones succeeded. The reported code and the
  // handle's diagnostics are therefore those of the first failing call.
  if (SQL_SUCCEEDED(rc)) rc = SQLSetDescField(d, n, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)length, 0);
  if (SQL_SUCCEEDED(rc)) rc = SQLSetDescField(d, n, SQL_DESC_OCTET_LENGTH_PTR, octets, 0);
  if (SQL_SUCCEEDED(rc)) rc = SQLSetDescField(d, n, SQL_DESC_INDICATOR_PTR, ind, 0);
  if (SQL_SUCCEEDED(rc)) rc = SQLSetDescField(d, n, SQL_DESC_DATA_PTR, data, 0);
  return outcome(rc, SQL_HANDLE_DESC, d);
}

// Whether the connection's driver claims the descriptor record functions
// (psqlODBC does not; the bridge does, its server standing in).
bool has_desc_records(Conn& c) {
  // Both flags start at SQL_FALSE, so a query that writes nothing counts as absent. The road is
  // taken only when the driver claims both the get and the set function.
  SQLUSMALLINT get = SQL_FALSE, set = SQL_FALSE;
  SQLGetFunctions(c.dbc(), SQL_API_SQLGETDESCREC, &get);
  SQLGetFunctions(c.dbc(), SQL_API_SQLSETDESCREC, &set);
  return get == SQL_TRUE && set == SQL_TRUE;
}

// Builds a text transcript of descriptor calls and their outcomes. The test compares the direct
// and bridge transcripts for exact equality, so everything printed must be the same on both
// connections. The records flag picks the record-function road or the field-by-field road.
std::string desc_transcript(Conn& c, bool records) {
  std::ostringstream o;
  // The outcome of the DROP is not checked, so a run where the table is absent still goes on.
  c.exec("DROP TABLE kvd_t");
  c.exec("CREATE TABLE kvd_t (k INTEGER, name VARCHAR(20), amount NUMERIC(10,2))");
  // Row 2 is null in both name and amount. This gives the fetch loop below an indicator case next
  // to two rows that have values.
  c.exec("INSERT INTO kvd_t VALUES (1, 'eins', 1.50), (2, NULL, NULL), (3, 'drei', -3.25)");

  // Field families of the row descriptors after a query.
  {
    Stmt st(c);
    // The alias label_name is 10 characters long. That lets a 4-byte buffer show a cut name: "lab"
    // plus its terminator, with the full length of 10 reported.
    o << "select " << st.run("SELECT k, name AS label_name, amount FROM kvd_t ORDER BY k") << "\n";
    SQLHDESC ird = stmt_desc(st.h, SQL_ATTR_IMP_ROW_DESC), ard = stmt_desc(st.h, SQL_ATTR_APP_ROW_DESC);
    SQLSMALLINT count = -1, type = -1, nullable = -1;
    // After the query, the IRD's header count is the number of result columns, three here.
    SQLRETURN rc = get_small(ird, 0, SQL_DESC_COUNT, &count);
    o << "ird count " << outcome(rc, SQL_HANDLE_DESC, ird) << " " << count << "\n";
    for (SQLSMALLINT col = 1; col <= 3; ++col) {
      char name[64] = {}, tname[64] = {};
      SQLLEN length = 0, octets = 0;
      SQLINTEGER nl = -1, tl = -1;
      o << "col " << col;
      o << " name " << outcome(SQLGetDescField(ird, col, SQL_DESC_NAME, name, sizeof name, &nl), SQL_HANDLE_DESC, ird)
        << " " << name << "/" << nl;
      o << " type " << outcome(get_small(ird, col, SQL_DESC_CONCISE_TYPE, &type), SQL_HANDLE_DESC, ird) << " " << type;
      o << " length " << outcome(SQLGetDescField(ird, col, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_HANDLE_DESC, ird)
        << " " << length;
      o << " octets "
        << outcome(SQLGetDescField(ird, col, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_HANDLE_DESC, ird) << " "
        << octets;
      o << " nullable " << outcome(get_small(ird, col, SQL_DESC_NULLABLE, &nullable), SQL_HANDLE_DESC, ird) << " "
        << nullable;
      // The return code alone: psqlODBC posts no 01004 for a cut text (the
      // bridge does; BridgeKeepsOdbcRulesWherePsqlodbcDeparts).
      o << " type_name rc=" << SQLGetDescField(ird, col, SQL_DESC_TYPE_NAME, tname, 4, &tl) << " " << tname << "/" << tl
        << "\n";
    }
    // Records 1 to 3 are the result's columns. Record 4 lies past the last one and prints as
    // rc=100.
    for (SQLSMALLINT col = 1; col <= 4; ++col) o << desc_rec_line(ird, col, 64, records);
    // A cap of 4 cuts record 2's name "label_name" to "lab", with length 10.
    o << "cut " << desc_rec_line(ird, 2, 4, records);
    // SQL_DESC_NULLABLE belongs to implementation descriptors. This line records how the target
    // answers an attempt to set it on the ARD.
    o << "read-only " << outcome(SQLSetDescField(ard, 1, SQL_DESC_NULLABLE, (SQLPOINTER)1, 0), SQL_HANDLE_DESC, ard)
      << "\n";

    // Binding through the row descriptor's fields (key and name), and through
    // SQLSetDescRec (amount as text).
    SQLINTEGER k = 0;
    // Both 'eins' and 'drei' fit in 8 bytes with their terminator, so no fetched name is
    // truncated.
    char name[8] = {}, amount[16] = {};
    SQLLEN k_ind = 0, name_len = 0, name_ind = 0, amount_len = 0;
    // Column 1 is bound by concise type, indicator and data pointer only. SQL_C_LONG is
    // fixed-size, so no octet length or length pointer is set, and k_ind receives only the null
    // indicator.
    o << "bind "
      << outcome(SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_LONG, 0), SQL_HANDLE_DESC, ard) << " "
      << outcome(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &k_ind, 0), SQL_HANDLE_DESC, ard) << " "
      << outcome(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &k, 0), SQL_HANDLE_DESC, ard) << "\n";
    // Column 2 is bound by SQL_DESC_TYPE with octet length, length pointer, indicator and, last,
    // the data pointer. This follows the same order set_desc_rec uses in its fallback.
    o << "bind name "
      << outcome(SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0), SQL_HANDLE_DESC, ard) << " "
      << outcome(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)sizeof name, 0), SQL_HANDLE_DESC, ard)
      << " " << outcome(SQLSetDescField(ard, 2, SQL_DESC_OCTET_LENGTH_PTR, &name_len, 0), SQL_HANDLE_DESC, ard) << " "
      << outcome(SQLSetDescField(ard, 2, SQL_DESC_INDICATOR_PTR, &name_ind, 0), SQL_HANDLE_DESC, ard) << " "
      << outcome(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, name, 0), SQL_HANDLE_DESC, ard) << "\n";
    // amount_len is passed as both the length pointer and the indicator pointer. A NULL amount
    // therefore writes SQL_NULL_DATA into the variable that the row line tests.
    o << "bind amount " << set_desc_rec(ard, 3, SQL_C_CHAR, sizeof amount, amount, &amount_len, &amount_len, records)
      << "\n";
    SQLSMALLINT bound = 0;
    // Reads how many records the target counts after the three bindings.
    get_small(ard, 0, SQL_DESC_COUNT, &bound);
    o << "ard count " << bound << "\n";
    SQLRETURN f;
    // Both success codes continue the loop. It ends on SQL_NO_DATA or on any error, and the final
    // code is printed as "end".
    while ((f = SQLFetch(st.h)) == SQL_SUCCESS || f == SQL_SUCCESS_WITH_INFO) {
      o << "  row " << f << " " << k << "/" << k_ind << " " << name << "/" << name_len << "/" << name_ind << " "
        << (amount_len == SQL_NULL_DATA ? "NULL" : amount) << "\n";
      // Both text buffers are cleared after each row. Without this, the null row 2 would print row
      // 1's leftover text.
      std::memset(name, 0, sizeof name);
      std::memset(amount, 0, sizeof amount);
    }
    o << "  end " << f << "\n";
    // Setting the header count to 0 unbinds every record. The count is read back to show what the
    // target keeps.
    o << "count 0 " << outcome(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0), SQL_HANDLE_DESC, ard);
    get_small(ard, 0, SQL_DESC_COUNT, &bound);
    o << " " << bound << "\n";
  }

  // A bound row descriptor copied to the application's own descriptor, made
  // current on another statement and fetched through.
  {
    // Statement a binds two columns but never executes. Its ARD exists only as the source for the
    // copy.
    Stmt a(c), b(c);
    SQLINTEGER k = 0;
    // 21 bytes hold a VARCHAR(20) value with its terminator.
    char name[21] = {};
    SQLLEN k_ind = 0, name_ind = 0;
    SQLBindCol(a.h, 1, SQL_C_LONG, &k, 0, &k_ind);
    SQLBindCol(a.h, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
    SQLHDESC mine = nullptr;
    o << "alloc " << outcome(SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &mine), SQL_HANDLE_DBC, c.dbc()) << "\n";
    // The copy carries a's records, including the data and indicator pointers to k, name and their
    // indicators. Fetches on b therefore write into these same variables.
    o << "copy " << outcome(SQLCopyDesc(stmt_desc(a.h, SQL_ATTR_APP_ROW_DESC), mine), SQL_HANDLE_DESC, mine) << "\n";
    // Making the explicit descriptor b's ARD replaces b's implicit one.
    o << "use " << outcome(SQLSetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_HANDLE_STMT, b.h) << "\n";
    SQLHDESC back = nullptr;
    SQLGetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, &back, 0, nullptr);
    // Prints 1 when b reports the explicit handle back as its ARD.
    o << "current is mine " << (back == mine) << "\n";
    // Descending order puts k = 3 first. Because SQLBindCol set one variable as both length and
    // indicator, that row prints as "row 3/4 drei", the text the test expects: 4 is SQL_C_LONG's
    // length.
    o << b.run("SELECT k, name FROM kvd_t ORDER BY k DESC") << "\n";
    SQLRETURN f;
    while ((f = SQLFetch(b.h)) == SQL_SUCCESS || f == SQL_SUCCESS_WITH_INFO)
      o << "  row " << k << "/" << k_ind << " " << (name_ind == SQL_NULL_DATA ? "NULL" : name) << "\n";
    o << "  end " << f << "\n";
    // The cursor is closed before the implicit descriptor is restored.
    SQLFreeStmt(b.h, SQL_CLOSE);
    // Setting the attribute to null gives b back its implicit ARD. This happens before the
    // explicit descriptor is freed below.
    o << "restore " << outcome(SQLSetStmtAttr(b.h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_HANDLE_STMT, b.h) << "\n";
    SQLFreeHandle(SQL_HANDLE_DESC, mine);
  }

  // The application's own parameter descriptor with an array of three sets.
  {
    // a's APD is copied into an explicit descriptor, which becomes b's APD. SQLBindParameter on b
    // then writes its records and header into that explicit descriptor.
    Stmt a(c), b(c);
    SQLHDESC mine = nullptr;
    SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &mine);
    o << "copy apd " << outcome(SQLCopyDesc(stmt_desc(a.h, SQL_ATTR_APP_PARAM_DESC), mine), SQL_HANDLE_DESC, mine)
      << "\n";
    o << "use apd " << outcome(SQLSetStmtAttr(b.h, SQL_ATTR_APP_PARAM_DESC, mine, 0), SQL_HANDLE_STMT, b.h) << "\n";
    SQLINTEGER ks[3] = {10, 11, 12};
    // The third name is empty, but its indicator below is SQL_NULL_DATA, so the third row is
    // inserted with a NULL name.
    char names[3][8] = {"zehn", "elf", ""};
    SQLLEN k_ind[3] = {0, 0, 0}, name_ind[3] = {SQL_NTS, SQL_NTS, SQL_NULL_DATA};
    // Every status starts at 9, so an entry the target never writes stays visible.
    SQLUSMALLINT status[3] = {9, 9, 9};
    SQLULEN processed = 0;
    // A parameter-set size of 3 makes the single execute below insert three rows, with keys 10, 11
    // and 12.
    SQLSetStmtAttr(b.h, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
    SQLSetStmtAttr(b.h, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLSetStmtAttr(b.h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    o << "bind "
      << outcome(SQLBindParameter(b.h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ks, 0, k_ind),
                 SQL_HANDLE_STMT, b.h)
      << " "
      << outcome(SQLBindParameter(b.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 8, name_ind),
                 SQL_HANDLE_STMT, b.h)
      << "\n";
    SQLULEN size = 0;
    SQLSMALLINT count = 0;
    // Reading the array size back from the explicit descriptor shows whether the statement's
    // parameter-set size reached it.
    SQLGetDescField(mine, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr);
    get_small(mine, 0, SQL_DESC_COUNT, &count);
    o << "apd size " << size << " count " << count << "\n";
    // The statuses print as three digits with no separator. With every set succeeding they read
    // "000", since SQL_PARAM_SUCCESS is 0.
    o << "insert " << b.run("INSERT INTO kvd_t (k, name) VALUES (?, ?)") << " processed " << processed << " status "
      << status[0] << status[1] << status[2] << "\n";
    SQLFreeHandle(SQL_HANDLE_DESC, mine);
  }
  // The closing dump of the table also shows the rows that the parameter array inserted.
  o << rows_as_text(c, "SELECT k, name, amount FROM kvd_t ORDER BY k");
  return o.str();
}

TEST(DescriptorsE2e, FieldFamiliesCopiesAndApplicationDescriptorsOnPostgres) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  // The dialect is switched to PostgreSQL for both transcripts and set back to SQLite before the
  // expectations run.
  set_dialect(postgres_dialect());
  std::string a, b;
  {
    Conn c(World::pg_direct());
    ASSERT_TRUE(c.ok()) << c.error();
    // psqlODBC does not claim the record functions, so the direct transcript takes the
    // field-by-field road.
    EXPECT_FALSE(has_desc_records(c));
    a = desc_transcript(c, false);
  }
  {
    Conn c(World::pg_bridge());
    ASSERT_TRUE(c.ok()) << c.error();
    // The bridge claims both record functions, so its transcript goes through SQLGetDescRec and
    // SQLSetDescRec. The two roads must still print the same text.
    EXPECT_TRUE(has_desc_records(c));
    b = desc_transcript(c, true);
  }
  set_dialect(sqlite_dialect());
  // This text comes from the copied-descriptor block, and the next expectation's text from the
  // first fetch loop. Both are checked on the direct transcript before the two transcripts are
  // compared whole.
  EXPECT_NE(a.find("row 3/4 drei"), std::string::npos) << a;
  EXPECT_NE(a.find("row 0 1/0 eins/4/0 1.50"), std::string::npos) << a;
  EXPECT_EQ(a, b);
  // The transcript is printed only when the environment variable is present.
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", a.c_str());
}

// The first SQLSTATE on a handle after a call, or "-".
std::string first_state(SQLSMALLINT type, SQLHANDLE h) {
  // Six bytes hold a five-character SQLSTATE plus its terminator.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLCHAR msg[256];
  // Only record 1 is read. "-" stands for a handle with no diagnostic record, or a failed read.
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, msg, sizeof msg, &len))) return "-";
  return reinterpret_cast<char*>(state);
}

// Through the bridge only, where psqlODBC departs from ODBC's rules and the
// bridge keeps them: descriptor records, a cut name's warning, the row
// descriptor's count as the highest bound record, and the checks the driver
// makes itself (negative record numbers, read-only fields, implementation
// row descriptors).
TEST(DescriptorsE2e, BridgeKeepsOdbcRulesWherePsqlodbcDeparts) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  Conn c(World::pg_bridge());
  ASSERT_TRUE(c.ok()) << c.error();
  c.exec("DROP TABLE kvr_t");
  c.exec("CREATE TABLE kvr_t (k INTEGER, name VARCHAR(20), amount NUMERIC(10,2))");
  c.exec("INSERT INTO kvr_t VALUES (1, 'eins', 1.50), (2, 'zwei', 2.50)");
  Stmt st(c);
  // The expectations below need a result set, so a failed execute stops the test here.
  ASSERT_EQ(SQLExecDirect(st.h, (SQLCHAR*)"SELECT k, name AS label_name, amount FROM kvr_t ORDER BY k", SQL_NTS),
            SQL_SUCCESS);
  SQLHDESC ird = stmt_desc(st.h, SQL_ATTR_IMP_ROW_DESC), ard = stmt_desc(st.h, SQL_ATTR_APP_ROW_DESC);

  // SQLGetDescRec agrees with the fields; past the last record: no data;
  // a name cut to the buffer: SQL_SUCCESS_WITH_INFO with 01004.
  char name[32] = {};
  SQLSMALLINT nl = -1, type = -1, sub = -1, precision = -1, scale = -1, nullable = -1;
  SQLLEN length = -1;
  // Record 3 is the NUMERIC(10,2) column, so its precision and scale come back as 10 and 2.
  EXPECT_EQ(
      SQLGetDescRec(ird, 3, (SQLCHAR*)name, sizeof name, &nl, &type, &sub, &length, &precision, &scale, &nullable),
      SQL_SUCCESS);
  EXPECT_STREQ(name, "amount");
  EXPECT_EQ(nl, 6);
  EXPECT_EQ(type, SQL_NUMERIC);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 2);
  // The result has three columns, so record 4 is past the last record and must return SQL_NO_DATA.
  EXPECT_EQ(
      SQLGetDescRec(ird, 4, (SQLCHAR*)name, sizeof name, &nl, &type, &sub, &length, &precision, &scale, &nullable),
      SQL_NO_DATA);
  char cut[4] = {};
  // Null output pointers are passed for every field except the name and its length. The 4-byte
  // buffer gets "lab", while the length still reports all 10 characters of "label_name".
  EXPECT_EQ(SQLGetDescRec(ird, 2, (SQLCHAR*)cut, sizeof cut, &nl, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(SQL_HANDLE_DESC, ird), "01004");
  EXPECT_STREQ(cut, "lab");
  EXPECT_EQ(nl, 10);
  SQLINTEGER got = -1;
  // The field road must warn the same way, reporting the full length in an SQLINTEGER.
  EXPECT_EQ(SQLGetDescField(ird, 2, SQL_DESC_NAME, cut, sizeof cut, &got), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(SQL_HANDLE_DESC, ird), "01004");
  EXPECT_EQ(got, 10);

  // Checks of the driver's own.
  struct Refusal {
    const char* what;
    std::function<SQLRETURN()> call;
    SQLHDESC on;
    const char* state;
  };
  // These are targets for the refused calls, captured by reference. None of them should be
  // written, since every call must fail.
  SQLSMALLINT small = 0;
  SQLINTEGER k = 0;
  SQLLEN k_ind = 0;
  // 07009 is ODBC's invalid descriptor index: for negative record numbers and for a negative
  // count. HY091 is a field that cannot be set on this descriptor type. HY016 is any attempt to
  // modify an implementation row descriptor, including copying into it.
  const Refusal refusals[] = {
      {"get field of record -1", [&] { return get_small(ard, -1, SQL_DESC_TYPE, &small); }, ard, "07009"},
      {"set field of record -1", [&] { return SQLSetDescField(ard, -1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_LONG, 0); },
       ard, "07009"},
      {"get record -1",
       [&] {
         return SQLGetDescRec(ird, -1, (SQLCHAR*)name, sizeof name, &nl, &type, &sub, &length, &precision, &scale,
                              &nullable);
       },
       ird, "07009"},
      {"set record -1", [&] { return SQLSetDescRec(ard, -1, SQL_C_LONG, 0, 4, 0, 0, &k, &k_ind, &k_ind); }, ard,
       "07009"},
      {"negative count", [&] { return SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)-1, 0); }, ard, "07009"},
      {"read-only field", [&] { return SQLSetDescField(ard, 1, SQL_DESC_NULLABLE, (SQLPOINTER)1, 0); }, ard, "HY091"},
      {"set field of an IRD", [&] { return SQLSetDescField(ird, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_LONG, 0); },
       ird, "HY016"},
      {"set record of an IRD", [&] { return SQLSetDescRec(ird, 1, SQL_C_LONG, 0, 4, 0, 0, &k, &k_ind, &k_ind); }, ird,
       "HY016"},
      {"copy into an IRD", [&] { return SQLCopyDesc(ard, ird); }, ird, "HY016"},
  };
  // SCOPED_TRACE tags each failure with the refusal's label, so one failing entry is named among
  // nine.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), SQL_ERROR);
    EXPECT_EQ(first_state(SQL_HANDLE_DESC, r.on), r.state);
  }

}

// The row descriptor's count as the target gives it while records are bound
// through it and the count is set: psqlODBC counts the result's columns, not
// the highest bound record. A count of 1 unbinds record 2 (the fetch leaves
// its buffer alone); a count of 0 unbinds all.
std::string ard_count_transcript(Conn& c, const std::string&) {
  // The unnamed second parameter keeps the signature that compare_direct_and_bridge calls. This
  // transcript does not use a table prefix.
  std::ostringstream o;
  Stmt st(c);
  o << "exec " << st.run("SELECT k, name AS label_name, amount FROM kvr_t ORDER BY k") << "\n";
  SQLHDESC ard = stmt_desc(st.h, SQL_ATTR_APP_ROW_DESC);
  SQLINTEGER k = 0;
  SQLLEN k_ind = 0;
  // "-" stays in the buffer when a fetch writes nothing into it.
  char label[8] = "-";
  SQLLEN label_len = 0;
  SQLSMALLINT count = -1;
  // count is reset to -1 before each read, so every line shows the latest answer.
  const auto count_line = [&] {
    count = -1;
    const SQLRETURN rc = get_small(ard, 0, SQL_DESC_COUNT, &count);
    return outcome(rc, SQL_HANDLE_DESC, ard) + " " + std::to_string(count);
  };
  const bool records = has_desc_records(c);
  // Two records are bound. Record 1 is a 4-byte key; record 2 is text in 8 bytes, enough for
  // 'eins' and its terminator. The amount column stays unbound.
  o << "bind " << set_desc_rec(ard, 1, SQL_C_LONG, 4, &k, &k_ind, &k_ind, records) << " "
    << set_desc_rec(ard, 2, SQL_C_CHAR, sizeof label, label, &label_len, &label_len, records) << "\n";
  o << "count " << count_line() << "\n";
  // The first row gives "1 eins" when both records are bound.
  o << "fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " " << k << " " << label << "\n";
  // A count of 1 unbinds record 2. The count is read back in the same line.
  o << "count 1 " << outcome(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)1, 0), SQL_HANDLE_DESC, ard) << " "
    << count_line() << "\n";
  // The label is reset before the second fetch. Row 2 then prints "2 -" if record 2 really is
  // unbound, and "2 zwei" if it is still written.
  std::strcpy(label, "-");
  o << "fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " " << k << " " << label << "\n";
  o << "count 0 " << outcome(SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0), SQL_HANDLE_DESC, ard) << " "
    << count_line() << "\n";
  return o.str();
}

TEST(DescriptorsE2e, RowDescriptorCountIsTheTargets) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  {
    // The table is created once, through the direct connection, before both runs read it.
    Conn c(World::pg_direct());
    ASSERT_TRUE(c.ok()) << c.error();
    c.exec("DROP TABLE kvr_t");
    c.exec("CREATE TABLE kvr_t (k INTEGER, name VARCHAR(20), amount NUMERIC(10,2))");
    c.exec("INSERT INTO kvr_t VALUES (1, 'eins', 1.50), (2, 'zwei', 2.50)");
  }
  compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), ard_count_transcript, "pg");
}

// The record pointers of the implementation descriptors, which ODBC leaves
// unused: each target refuses them or gives null in its own way, before and
// after a parameter is bound and a result set made, for a record that exists
// and one past the last. The driver answers none of them itself.
std::string implementation_pointers_transcript(Conn& c, const std::string&) {
  std::ostringstream o;
  Stmt st(c);
  // Reads 3 record pointers for records 1 and 2 of both implementation descriptors: 12 lines for
  // each call.
  const auto read_all = [&](const char* when) {
    for (const SQLINTEGER attr : {SQL_ATTR_IMP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC}) {
      SQLHDESC d = stmt_desc(st.h, attr);
      for (const SQLSMALLINT field : {SQL_DESC_DATA_PTR, SQL_DESC_INDICATOR_PTR, SQL_DESC_OCTET_LENGTH_PTR})
        for (const SQLSMALLINT rec : {1, 2}) {
          // p starts out non-null. A success that writes nothing therefore prints "set", while one
          // that writes null prints "null".
          SQLPOINTER p = reinterpret_cast<SQLPOINTER>(0x7777);
          const SQLRETURN rc = SQLGetDescField(d, rec, field, &p, SQL_IS_POINTER, nullptr);
          o << when << " " << attr << "/" << field << "/" << rec << " " << outcome(rc, SQL_HANDLE_DESC, d);
          if (SQL_SUCCEEDED(rc)) o << (p == nullptr ? " null" : " set");
          o << "\n";
        }
    }
  };
  read_all("fresh");
  SQLINTEGER key = 2;
  SQLLEN key_ind = 0;
  // The result has one column and the statement one marker, so record 1 exists in both descriptors
  // and record 2 lies past the last.
  SQLPrepare(st.h, (SQLCHAR*)"SELECT 1 AS one WHERE 1 < ?", SQL_NTS);
  SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind);
  o << "execute " << outcome(SQLExecute(st.h), SQL_HANDLE_STMT, st.h) << "\n";
  read_all("executed");
  return o.str();
}

TEST(DescriptorsE2e, ImplementationRecordPointersAreTheTargets) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  // The SQLite pair runs first with the default dialect. The PostgreSQL pair runs under its own
  // dialect, which is then set back.
  compare_direct_and_bridge(World::direct(), World::bridge(), implementation_pointers_transcript, "sqlite");
  set_dialect(postgres_dialect());
  compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), implementation_pointers_transcript, "pg");
  set_dialect(sqlite_dialect());
}

// A column bound, then a field of its row descriptor record set after the
// data pointer: the record's pointers read back, a fetch into it, and the
// record copied onto another statement's row descriptor and fetched there.
// Whether the target unbinds the record (psqlODBC drops the data pointer
// when the type or a length follows it) is the target's.
std::string field_after_the_data_pointer_transcript(Conn& c, const std::string&) {
  // One field to set on record 1 after the binding: its identifier, its value and the
  // buffer-length argument that states its type.
  struct Field {
    const char* name;
    SQLSMALLINT field;
    SQLLEN value;
    SQLINTEGER len;
  };
  // The "nothing" entry sets no field and serves as the baseline. The other entries each set one
  // field to a value that matches the SQL_C_SLONG binding.
  const Field fields[] = {
      {"nothing", 0, 0, 0},
      {"type", SQL_DESC_TYPE, SQL_C_SLONG, SQL_IS_SMALLINT},
      {"concise type", SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, SQL_IS_SMALLINT},
      {"octet length", SQL_DESC_OCTET_LENGTH, 4, SQL_IS_INTEGER},
      {"length", SQL_DESC_LENGTH, 4, SQL_IS_UINTEGER},
      {"precision", SQL_DESC_PRECISION, 10, SQL_IS_SMALLINT},
      {"scale", SQL_DESC_SCALE, 0, SQL_IS_SMALLINT},
  };
  std::ostringstream o;
  // v = -1 and ind = -77 mark a fetch that writes nothing.
  SQLINTEGER v = -1;
  SQLLEN ind = -77;
  // For record 1, prints "mine" when a pointer is v or ind, "null" when it is null, and "other"
  // for any other address.
  const auto pointers = [&](SQLHDESC d) {
    for (const SQLSMALLINT field : {SQL_DESC_DATA_PTR, SQL_DESC_INDICATOR_PTR, SQL_DESC_OCTET_LENGTH_PTR}) {
      SQLPOINTER p = reinterpret_cast<SQLPOINTER>(0x7777);
      const SQLRETURN rc = SQLGetDescField(d, 1, field, &p, SQL_IS_POINTER, nullptr);
      o << " " << field << ":" << outcome(rc, SQL_HANDLE_DESC, d);
      if (SQL_SUCCEEDED(rc)) o << (p == nullptr ? " null" : p == &v || p == &ind ? " mine" : " other");
    }
    o << "\n";
  };
  // Both targets are reset before each execute, so each fetch line shows only what that fetch
  // wrote into the 42 the query returns.
  const auto fetch = [&](Stmt& st) {
    v = -1;
    ind = -77;
    o << " exec " << st.run("SELECT 42 AS v");
    o << " fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " " << v << "/" << ind << "\n";
  };
  for (const Field& f : fields) {
    // Fresh statements for each entry keep one entry's field from carrying over into the next.
    Stmt st(c), other(c);
    SQLHDESC ard = stmt_desc(st.h, SQL_ATTR_APP_ROW_DESC);
    o << f.name << " bind " << outcome(SQLBindCol(st.h, 1, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, st.h);
    if (f.field != 0)
      o << " set " << outcome(SQLSetDescField(ard, 1, f.field, reinterpret_cast<SQLPOINTER>(f.value), f.len),
                              SQL_HANDLE_DESC, ard);
    pointers(ard);
    fetch(st);
    SQLHDESC other_ard = stmt_desc(other.h, SQL_ATTR_APP_ROW_DESC);
    // The possibly altered record is copied onto the other statement's ARD. Its pointers and a
    // fetch there show whether the copy carries the binding.
    o << " copy " << outcome(SQLCopyDesc(ard, other_ard), SQL_HANDLE_DESC, other_ard);
    pointers(other_ard);
    fetch(other);
  }
  return o.str();
}

TEST(DescriptorsE2e, FieldSetAfterTheDataPointerIsTheTargets) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  for (const char* options : {"", "BLOCKFETCHSIZE=100;"}) {
    // Each run is traced by its extra bridge options: the defaults, then the driver's blocks of
    // 100 rows.
    SCOPED_TRACE(options);
    compare_direct_and_bridge(World::direct(), World::bridge(options), field_after_the_data_pointer_transcript,
                              "sqlite");
    set_dialect(postgres_dialect());
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + options,
                              field_after_the_data_pointer_transcript, "pg");
    set_dialect(sqlite_dialect());
  }
}

// A column bound field by field after the first rows of a result set were
// fetched, then read on: the data pointer first (psqlODBC drops it when the
// type is set after it, so the column stays unbound) or last, alone or with
// another column bound (which ends the reading ahead: the target fetches the
// rest), with a call on another statement between, while the driver reads
// the result set ahead. What the later fetches write into the record's
// buffers, up to the end of the result set, and its data pointer there are
// the target's. (SQLite's driver has no descriptor functions: the sequence
// binds nothing there.)
std::string bound_after_rows_transcript(Conn& c, const std::string& prefix) {
  // Whether the data pointer is set before or after the other fields, and whether column 2 is also
  // bound.
  struct Variant {
    const char* name;
    bool data_first, other_bound;
  };
  constexpr Variant kVariants[] = {
      {"data first", true, false},
      {"data last", false, false},
      {"data first, column 2 bound", true, true},
  };
  std::ostringstream o;
  c.exec("DROP TABLE " + prefix + "_b");
  c.exec("CREATE TABLE " + prefix + "_b (k INTEGER, s VARCHAR(20))");
  std::string values;
  // Builds 40 rows whose text is the key's parity, for example "(1, '1'), (2, '0')". Each text
  // therefore converts to a single bit.
  for (int k = 1; k <= 40; ++k) values += (k > 1 ? ", (" : "(") + std::to_string(k) + ", '" + std::to_string(k % 2) + "')";
  c.exec("INSERT INTO " + prefix + "_b VALUES " + values);
  for (const Variant& v : kVariants) {
    Stmt s0(c), s1(c);
    // Filled with 0xee, so a byte the fetch leaves alone prints as 238.
    unsigned char col1[48];
    SQLLEN ind1 = -77, ind2 = -77;
    SQLINTEGER col2 = -1;
    std::fill(std::begin(col1), std::end(col1), 0xee);
    const auto stmt = [&](Stmt& s, SQLRETURN rc) { return outcome(rc, SQL_HANDLE_STMT, s.h); };
    o << v.name << ": exec " << s0.run("SELECT s, k FROM " + prefix + "_b ORDER BY k");
    // Two rows are fetched before anything is bound. The later bindings take effect from row 3.
    o << " fetch " << stmt(s0, SQLFetch(s0.h)) << " fetch " << stmt(s0, SQLFetch(s0.h)) << "\n";
    SQLHDESC ard = stmt_desc(s0.h, SQL_ATTR_APP_ROW_DESC);
    const auto set = [&](SQLSMALLINT field, SQLPOINTER value, SQLINTEGER len) {
      o << " " << outcome(SQLSetDescField(ard, 1, field, value, len), SQL_HANDLE_DESC, ard);
    };
    if (v.data_first) set(SQL_DESC_DATA_PTR, col1, 0);
    set(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_BIT), 0);
    set(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), 0);
    set(SQL_DESC_INDICATOR_PTR, &ind1, 0);
    set(SQL_DESC_OCTET_LENGTH_PTR, &ind1, 0);
    if (!v.data_first) set(SQL_DESC_DATA_PTR, col1, 0);
    // Binding column 2 through SQLBindCol is the variant that ends the reading ahead, per the
    // comment above.
    if (v.other_bound) o << " bind " << stmt(s0, SQLBindCol(s0.h, 2, SQL_C_SLONG, &col2, 0, &ind2));
    // s1 has executed nothing. This call on another statement comes between the binding and the
    // later fetches, and its outcome is recorded.
    o << "\n other " << stmt(s1, SQLFetchScroll(s1.h, SQL_FETCH_ABSOLUTE, 2)) << "\n";
    // The rest of the result set: the rows read ahead, then the target's own.
    for (SQLRETURN rc = SQL_SUCCESS; rc != SQL_NO_DATA && rc != SQL_ERROR;) {
      rc = SQLFetch(s0.h);
      o << " " << stmt(s0, rc) << " " << static_cast<int>(col1[0]) << " " << static_cast<int>(col1[1]) << "/"
        << ind1 << " " << col2 << "/" << ind2 << "\n";
      std::fill(std::begin(col1), std::end(col1), 0xee);
      ind1 = ind2 = -77;
      col2 = -1;
    }
    // p starts at col1. A success that writes nothing therefore reads "mine", and only a different
    // pointer shows as "other" or "null".
    SQLPOINTER p = col1;
    o << " data " << outcome(SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, &p, SQL_IS_POINTER, nullptr),
                             SQL_HANDLE_DESC, ard)
      << (p == nullptr ? " null" : p == col1 ? " mine" : " other") << "\n";
  }
  return o.str();
}

TEST(DescriptorsE2e, ColumnBoundAfterRowsIsFilledAsTheTargetFills) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  for (const char* options : {"", "BLOCKFETCHSIZE=100;"}) {
    SCOPED_TRACE(options);
    // Both pairs use the same table prefix, so each run rebuilds the same table before it reads
    // it.
    compare_direct_and_bridge(World::direct(), World::bridge() + options, bound_after_rows_transcript, "kdb");
    set_dialect(postgres_dialect());
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + options, bound_after_rows_transcript, "kdb");
    set_dialect(sqlite_dialect());
  }
}

// The header fields that shape a fetch, set on each of a statement's four
// descriptors and then fetched through: a target without SQLSetDescField
// (SQLite) refuses every one and fetches as before; psqlODBC takes them and
// fetches in rowsets, at an offset, row-wise, with statuses and a count. The
// set, the field read back, and what the fetch writes must be the target's.
struct HeaderCase {
  const char* name;
  SQLINTEGER desc;
  SQLSMALLINT field;
};

// Twelve cases: four header fields on each application descriptor, and status and processed
// pointers on each implementation descriptor.
constexpr HeaderCase kHeaderCases[] = {
    {"ard array size", SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_SIZE},
    {"ard bind offset", SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_OFFSET_PTR},
    {"ard bind type", SQL_ATTR_APP_ROW_DESC, SQL_DESC_BIND_TYPE},
    {"ard status", SQL_ATTR_APP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR},
    {"apd array size", SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_SIZE},
    {"apd bind offset", SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_OFFSET_PTR},
    {"apd bind type", SQL_ATTR_APP_PARAM_DESC, SQL_DESC_BIND_TYPE},
    {"apd status", SQL_ATTR_APP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR},
    {"ird status", SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ARRAY_STATUS_PTR},
    {"ird processed", SQL_ATTR_IMP_ROW_DESC, SQL_DESC_ROWS_PROCESSED_PTR},
    {"ipd status", SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ARRAY_STATUS_PTR},
    {"ipd processed", SQL_ATTR_IMP_PARAM_DESC, SQL_DESC_ROWS_PROCESSED_PTR},
};

std::string header_fields_transcript(Conn& c, const std::string& prefix) {
  std::ostringstream o;
  c.exec("DROP TABLE " + prefix + "_h");
  c.exec("CREATE TABLE " + prefix + "_h (k INTEGER)");
  // Eight rows, so array sizes of 5 and 2 both leave rows for a second fetch.
  c.exec("INSERT INTO " + prefix + "_h VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
  for (const HeaderCase& t : kHeaderCases) {
    Stmt st(c);
    // k starts at -1, the indicators at -7 and the statuses at 77, so entries that a fetch does
    // not write stay visible.
    SQLINTEGER k[16];
    SQLLEN ind[16];
    SQLUSMALLINT status[8];
    // An offset of two SQLINTEGERs, 8 bytes, moves the first row's value to k[2].
    SQLLEN offset = 2 * sizeof(SQLINTEGER);
    SQLULEN processed = 99;
    std::fill(std::begin(k), std::end(k), -1);
    std::fill(std::begin(ind), std::end(ind), -7);
    std::fill(std::begin(status), std::end(status), 77);
    SQLPOINTER value = nullptr;
    switch (t.field) {
      // An array size of 5 lets one fetch fill k[0] through k[4] with 1 to 5.
      case SQL_DESC_ARRAY_SIZE: value = reinterpret_cast<SQLPOINTER>(5); break;
      case SQL_DESC_BIND_OFFSET_PTR: value = &offset; break;
      // A row-wise stride of 8 bytes with two rows puts row 2's value at byte 8 of k, which is
      // k[2], and its indicator at byte 8 of ind, which is ind[1].
      case SQL_DESC_BIND_TYPE: value = reinterpret_cast<SQLPOINTER>(sizeof(SQLLEN)); break;
      case SQL_DESC_ARRAY_STATUS_PTR: value = status; break;
      // The default branch covers the two ROWS_PROCESSED_PTR cases.
      default: value = &processed; break;
    }
    o << t.name << ": exec " << st.run("SELECT k FROM " + prefix + "_h ORDER BY k");
    o << " bind " << outcome(SQLBindCol(st.h, 1, SQL_C_SLONG, k, sizeof k[0], ind), SQL_HANDLE_STMT, st.h);
    // Two rows a rowset, so that a bind type shows.
    if (t.field == SQL_DESC_BIND_TYPE)
      o << " rows " << outcome(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_HANDLE_STMT, st.h);
    SQLHDESC d = stmt_desc(st.h, t.desc);
    o << " set " << outcome(SQLSetDescField(d, 0, t.field, value, 0), SQL_HANDLE_DESC, d);
    // The field is read as a pointer into a pointer-wide variable. "as set" means it matches the
    // value given, and anything else is printed as a number.
    SQLLEN got = 0x7777;
    const SQLRETURN get_rc = SQLGetDescField(d, 0, t.field, &got, SQL_IS_POINTER, nullptr);
    o << " get " << outcome(get_rc, SQL_HANDLE_DESC, d);
    if (SQL_SUCCEEDED(get_rc)) o << (got == reinterpret_cast<SQLLEN>(value) ? " as set" : " " + std::to_string(got));
    o << "\n  fetch " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " k";
    for (const SQLINTEGER v : k) o << " " << v;
    o << " ind";
    // Only the first six indicators are printed, enough to cover a rowset of 5 and any offset
    // shift.
    for (int i = 0; i < 6; ++i) o << " " << ind[i];
    o << " status";
    for (const SQLUSMALLINT v : status) o << " " << v;
    o << " processed " << processed;
    // The second fetch's k[0] and k[2] show where the next rowset lands. With an array size of 5,
    // for example, it starts at 6.
    o << "\n  again " << outcome(SQLFetch(st.h), SQL_HANDLE_STMT, st.h) << " " << k[0] << " " << k[2] << "\n";
  }
  return o.str();
}

TEST(DescriptorsE2e, HeaderFieldsAreTheTargets) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  // With the defaults and with the driver's blocks asked for.
  for (const std::string options : {"", "BLOCKFETCHSIZE=100;"}) {
    SCOPED_TRACE(options);
    compare_direct_and_bridge(World::direct(), World::bridge() + options, header_fields_transcript, "kdh");
    set_dialect(postgres_dialect());
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + options, header_fields_transcript, "kdh");
    set_dialect(sqlite_dialect());
  }
}

// Sequences where psqlODBC's answer is one the driver could give without the
// server, each replayed call for call on tables shaped as the tester's: the
// bridge must answer as the target does. A value is read into a variable
// filled with a pattern, so the bytes the target leaves alone show.
void make_kpd_tables(Conn& c) {
  c.exec("DROP TABLE kpd_t");
  c.exec("DROP TABLE kpd_w");
  c.exec("CREATE TABLE kpd_t (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(60), d FLOAT8, ts TIMESTAMP, b BYTEA)");
  c.exec("CREATE TABLE kpd_w (id INTEGER, v INTEGER)");
  // 24 rows. For id 1: n = 37 % 1000 - 100 = -63, s = 'r1-x' (id % 7 x's), d = 1.25, a timestamp
  // with month and day 2 and minute 1, and bytes 07 and 1f.
  for (int id = 1; id <= 24; ++id) {
    char row[160];
    std::snprintf(row, sizeof row,
                  "INSERT INTO kpd_t VALUES (%d, %d, 'r%d-%s', %g, '2024-%02d-%02d 10:%02d:07', decode('%02x%02x', 'hex'))",
                  id, id * 37 % 1000 - 100, id, std::string(static_cast<size_t>(id % 7), 'x').c_str(), id * 1.25,
                  id % 12 + 1, id % 28 + 1, id % 60, id * 7 % 256, id * 31 % 256);
    c.exec(row);
  }
  // kpd_w starts with two rows, ids 1 and 2.
  c.exec("INSERT INTO kpd_w VALUES (1, 10), (2, 20)");
}

SQLHDESC row_desc(SQLHSTMT h, bool implementation) {
  return stmt_desc(h, implementation ? SQL_ATTR_IMP_ROW_DESC : SQL_ATTR_APP_ROW_DESC);
}

// A length field read as the tester reads it (SQL_IS_INTEGER into a
// pointer-wide variable holding -77).
std::string length_field(SQLHDESC d, SQLSMALLINT n, SQLSMALLINT field) {
  // -77 in a pointer-wide variable read as SQL_IS_INTEGER. The printed value differs between a
  // target that writes four bytes and one that writes eight.
  SQLLEN v = -77;
  const SQLRETURN rc = SQLGetDescField(d, n, field, &v, SQL_IS_INTEGER, nullptr);
  return outcome(rc, SQL_HANDLE_DESC, d) + (SQL_SUCCEEDED(rc) ? " value=" + std::to_string(v) : "") + "\n";
}

struct TargetCase {
  const char* name;
  std::function<std::string(Conn&)> run;
  // A case-specific bridge option, used by only one case here.
  const char* bridge_options = "";  // added to the bridge's connection string
};

// A small integer field's return code and, where it succeeds, its value.
std::string small_field(SQLHDESC d, SQLSMALLINT n, SQLSMALLINT field, bool value) {
  // -77 stays when nothing is written. With value false, only the return code is printed.
  SQLSMALLINT v = -77;
  const SQLRETURN rc = SQLGetDescField(d, n, field, &v, SQL_IS_SMALLINT, nullptr);
  return outcome(rc, SQL_HANDLE_DESC, d) + (SQL_SUCCEEDED(rc) && value ? " value=" + std::to_string(v) : "") + "\n";
}

const TargetCase kTargetCases[] = {
    {"row descriptor count after a catalog function",
     [](Conn& c) {
       Stmt s0(c), s1(c);
       std::ostringstream o;
       // s0 has executed nothing when it fetches.
       o << "fetch " << outcome(SQLFetch(s0.h), SQL_HANDLE_STMT, s0.h) << "\n";
       // A table pattern of kpd% matches both kpd_t and kpd_w.
       o << "tables "
         << outcome(SQLTables(s0.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"kpd%", SQL_NTS, nullptr, 0), SQL_HANDLE_STMT,
                    s0.h)
         << "\n";
       // The first of the tester's 18 fetches and reads ends the loop.
       o << "fetch s1 " << outcome(SQLFetch(s1.h), SQL_HANDLE_STMT, s1.h) << "\n";
       o << "fetch s1 " << outcome(SQLFetch(s1.h), SQL_HANDLE_STMT, s1.h) << "\n";
       SQLHDESC ard = row_desc(s0.h, false);
       SQLSMALLINT count = -77;
       const SQLRETURN rc = get_small(ard, 1, SQL_DESC_COUNT, &count);
       o << "ard count " << outcome(rc, SQL_HANDLE_DESC, ard) << " " << count << "\n";
       // Both status pointers are cleared to null on s0 after the catalog call.
       o << "status "
         << outcome(SQLSetStmtAttr(s0.h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0), SQL_HANDLE_STMT, s0.h) << " "
         << outcome(SQLSetStmtAttr(s0.h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0), SQL_HANDLE_STMT, s0.h) << "\n";
       return o.str();
     }},
    {"column length after SQLTables, in the target's width",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       char buf[256];
       SQLSMALLINT len = -77;
       // The row count is read on a statement that has not executed anything yet.
       o << "row count "
         << outcome(SQLGetDiagField(SQL_HANDLE_STMT, s0.h, 0, SQL_DIAG_ROW_COUNT, buf, 256, &len), SQL_HANDLE_STMT,
                    s0.h)
         << "\n";
       // Catalog and schema are empty strings passed with length 0, and the table pattern matches
       // everything.
       o << "tables "
         << outcome(SQLTables(s0.h, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0),
                    SQL_HANDLE_STMT, s0.h)
         << "\n";
       // The IRD's first column after SQLTables, read into a pointer-wide variable so the written
       // width shows.
       o << "length " << length_field(row_desc(s0.h, true), 1, SQL_DESC_LENGTH);
       o << "exec " << s0.run("SELECT id, n, s, d, ts FROM kpd_t ORDER BY id") << "\n";
       // The same reads after an ordinary query. Column 3 is VARCHAR(60).
       o << "length " << length_field(row_desc(s0.h, true), 1, SQL_DESC_LENGTH);
       o << "octet length " << length_field(row_desc(s0.h, true), 3, SQL_DESC_OCTET_LENGTH);
       o << "display size " << length_field(row_desc(s0.h, true), 3, SQL_DESC_DISPLAY_SIZE);
       return o.str();
     }},
    {"octet length after SQLColumns, in the target's width",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       o << "columns "
         << outcome(SQLColumns(s0.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"kpd_w", SQL_NTS, nullptr, 0), SQL_HANDLE_STMT,
                    s0.h)
         << "\n";
       // The first column of SQLColumns' result, read the same way.
       o << "octet length " << length_field(row_desc(s0.h, true), 1, SQL_DESC_OCTET_LENGTH);
       return o.str();
     }},
    {"description after the end of a result set whose execution was refused for its open cursor",
     [](Conn& c) {
       Stmt s0(c), s1(c);
       std::ostringstream o;
       const auto stmt = [&](SQLHSTMT h, SQLRETURN rc) { return outcome(rc, SQL_HANDLE_STMT, h) + "\n"; };
       char ptext[80] = {};
       SQLLEN p1ind = 0, p2ind = 0;
       SQLINTEGER p1 = 0, p2 = 0;
       // The tester's two texts with markers, bound as it binds them.
       const auto exec_text_and_key = [&](SQLHSTMT h, long b, long k) {
         std::string r = stmt(h, SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM kpd_t WHERE s = ? OR id = ?", SQL_NTS));
         p2 = static_cast<SQLINTEGER>(k);
         std::snprintf(ptext, sizeof ptext, "r%ld-%s", b, std::string(static_cast<size_t>(b % 37), 'x').c_str());
         p1ind = SQL_NTS;
         p2ind = 0;
         r += stmt(h, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 60, 0, ptext, sizeof ptext,
                                       &p1ind));
         r += stmt(h, SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p2, 0, &p2ind));
         return r + stmt(h, SQLExecute(h));
       };
       // This leaves a cursor open on s0.
       o << exec_text_and_key(s0.h, 290, 105);
       o << stmt(s1.h, SQLPrepare(s1.h, (SQLCHAR*)"SELECT id, s, ts FROM kpd_t WHERE id >= ? ORDER BY id", SQL_NTS));
       p1 = 194;
       SQLLEN key_ind = 0;
       o << stmt(s1.h, SQLBindParameter(s1.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p1, 0, &key_ind));
       // s1's range id >= 194 finds no row, since ids end at 24, but its cursor stays open.
       o << stmt(s1.h, SQLExecute(s1.h));
       o << exec_text_and_key(s0.h, 234, 110);
       o << stmt(s0.h, SQLFreeStmt(s0.h, SQL_UNBIND));
       o << stmt(s1.h, SQLFreeStmt(s1.h, SQL_UNBIND));
       // s1's cursor from the earlier execute is still open. This call records the target's answer
       // to executing over it.
       o << "exec refused " << stmt(s1.h, SQLExecDirect(s1.h, (SQLCHAR*)"SELECT s, id, ts FROM kpd_t ORDER BY id", SQL_NTS));
       char col2[64] = {}, col5[64] = {}, buf[64] = {};
       SQLLEN ind2[16] = {}, ind5[16] = {}, ind = 0;
       // Column 2 is bound as a big integer with a 7-byte length, then rebound as text below. A
       // null data pointer on column 1 unbinds it.
       o << stmt(s0.h, SQLBindCol(s0.h, 2, SQL_C_SBIGINT, col2, 7, ind2));
       o << stmt(s0.h, SQLBindCol(s0.h, 1, SQL_C_CHAR, nullptr, 0, nullptr));
       o << stmt(s0.h, SQLBindCol(s0.h, 2, SQL_C_CHAR, col2, 48, ind2));
       // A rowset of two rows on s1, before its extended and scrolling fetches.
       o << stmt(s1.h, SQLSetStmtAttr(s1.h, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0));
       SQLUSMALLINT status[16], ext_status[16];
       SQLULEN fetched = 0, crow = 0;
       o << stmt(s0.h, SQLSetStmtAttr(s0.h, SQL_ATTR_ROW_STATUS_PTR, status, 0));
       o << stmt(s0.h, SQLSetStmtAttr(s0.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
       o << stmt(s0.h, SQLFreeStmt(s0.h, SQL_RESET_PARAMS));
       o << stmt(s0.h, SQLFetch(s0.h));
       o << stmt(s1.h, SQLExtendedFetch(s1.h, SQL_FETCH_RELATIVE, 1, &crow, ext_status));
       o << "more " << stmt(s1.h, SQLMoreResults(s1.h));
       o << stmt(s1.h, SQLFetch(s1.h));
       o << stmt(s0.h, SQLGetData(s0.h, 4, SQL_C_TYPE_DATE, buf, 1, &ind));
       o << stmt(s0.h, SQLBindCol(s0.h, 5, SQL_C_BIT, col5, 48, ind5));
       o << stmt(s0.h, SQLFetch(s0.h));
       o << stmt(s1.h, SQLFetchScroll(s1.h, SQL_FETCH_LAST, 1));
       SQLCHAR name[64] = {};
       SQLSMALLINT len = -77, type = -77, digits = -77, nullable = -77;
       SQLULEN size = 7777;
       // size 7777 and the -77 values mark outputs that the description leaves unwritten. They are
       // printed only on success.
       const SQLRETURN rc = SQLDescribeCol(s1.h, 2, name, 64, &len, &type, &size, &digits, &nullable);
       o << "describe " << outcome(rc, SQL_HANDLE_STMT, s1.h);
       if (SQL_SUCCEEDED(rc)) o << " " << name << " " << type << " " << size;
       // This insert adds a row to kpd_w. It comes after the description, at the end of the
       // sequence.
       o << "\n"
         << stmt(s0.h, SQLExecDirect(s0.h, (SQLCHAR*)"INSERT INTO kpd_w (id, v) VALUES (3, 30)", SQL_NTS));
       return o.str();
     }},
    {"record pointers of a parameter descriptor: a record never bound, one bound, one past it",
     [](Conn& c) {
       Stmt s0(c), s1(c);
       std::ostringstream o;
       SQLINTEGER key = 1;
       SQLLEN key_ind = 0;
       // Reads the data pointer on s1's APD before and after record 1 is bound.
       SQLHDESC apd = stmt_desc(s1.h, SQL_ATTR_APP_PARAM_DESC);
       const auto pointer = [&](SQLSMALLINT rec) {
         SQLPOINTER p = reinterpret_cast<SQLPOINTER>(0x7777);
         const SQLRETURN rc = SQLGetDescField(apd, rec, SQL_DESC_DATA_PTR, &p, SQL_IS_POINTER, nullptr);
         return outcome(rc, SQL_HANDLE_DESC, apd) +
                (SQL_SUCCEEDED(rc) ? (p == &key ? " key" : p == nullptr ? " null" : " other") : "") + "\n";
       };
       // Record 3 was never bound and lies past any count.
       o << "fresh 3 " << pointer(3);
       o << "bind "
         << outcome(SQLBindParameter(s1.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, &key_ind),
                    SQL_HANDLE_STMT, s1.h)
         << "\n";
       // Record 1 prints "key" once it points at key. Record 2 lies past the one bound record.
       o << "bound 1 " << pointer(1) << "past 2 " << pointer(2);
       return o.str();
     }},
    {"a column past the result unbound while the driver reads ahead, then a record before it",
     [](Conn& c) {
       Stmt s0(c), s1(c);
       std::ostringstream o;
       const auto stmt = [&](SQLHSTMT h, SQLRETURN rc) { return outcome(rc, SQL_HANDLE_STMT, h) + "\n"; };
       char buf[64];
       SQLLEN ind = 0;
       // Both status pointers are cleared on s0 before anything runs.
       o << stmt(s0.h, SQLSetStmtAttr(s0.h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0));
       o << stmt(s0.h, SQLSetStmtAttr(s0.h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0));
       o << stmt(s1.h, SQLExecDirect(s1.h, (SQLCHAR*)"SELECT id, v FROM kpd_w ORDER BY id", SQL_NTS));
       o << stmt(s0.h, SQLFetch(s0.h));
       o << stmt(s0.h, SQLSetPos(s0.h, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
       o << stmt(s0.h, SQLGetData(s0.h, 3, SQL_C_TYPE_TIMESTAMP, buf, 64, &ind));
       // The condition id <= 300 keeps all 24 rows, and the result has four columns.
       o << stmt(s0.h, SQLExecDirect(s0.h,
                                     (SQLCHAR*)"SELECT id, n * 2, s || '!', id / 7.0 FROM kpd_t WHERE id <= 300 ORDER BY id",
                                     SQL_NTS));
       // These two fetches take kpd_w's rows with ids 1 and 2.
       o << stmt(s1.h, SQLFetch(s1.h));
       o << stmt(s1.h, SQLFetch(s1.h));
       // s1's result has two columns, so record 4 is past the result when it is unbound.
       o << stmt(s1.h, SQLBindCol(s1.h, 4, SQL_C_CHAR, nullptr, 0, nullptr));
       // The type of a record the application never set is the target's
       // unset memory: its return code only.
       o << "type " << small_field(row_desc(s1.h, false), 3, SQL_DESC_TYPE, false);
       o << stmt(s0.h, SQLGetData(s0.h, 4, SQL_C_SLONG, buf, 5, &ind));
       o << stmt(s0.h, SQLColumns(s0.h, nullptr, 0, nullptr, 0, (SQLCHAR*)"kpd_t", SQL_NTS, nullptr, 0));
       return o.str();
     }},
    {"a record bound through its fields after a column past the result was unbound, with BLOCKFETCHSIZE",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       const auto stmt = [&](SQLRETURN rc) { return outcome(rc, SQL_HANDLE_STMT, s0.h) + "\n"; };
       char buf[64], col2[64];
       SQLLEN ind = 0, ind2 = 0;
       SQLULEN crow = 0;
       SQLUSMALLINT status[4] = {};
       // The count is 24, so buf reads "24".
       o << stmt(SQLExecDirect(s0.h, (SQLCHAR*)"SELECT COUNT(*) FROM kpd_t", SQL_NTS));
       o << stmt(SQLFetch(s0.h));
       o << stmt(SQLGetData(s0.h, 1, SQL_C_CHAR, buf, 64, &ind)) << buf << "\n";
       // The one-column result makes record 3 lie past it when it is unbound. Record 2 is then
       // bound field by field, data pointer first.
       o << stmt(SQLBindCol(s0.h, 3, SQL_C_CHAR, nullptr, 0, nullptr));
       o << stmt(SQLFetch(s0.h));
       SQLHDESC ard = row_desc(s0.h, false);
       const auto set = [&](SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
         return outcome(SQLSetDescField(ard, 2, field, v, len), SQL_HANDLE_DESC, ard) + "\n";
       };
       o << "data " << set(SQL_DESC_DATA_PTR, col2, SQL_IS_POINTER);
       o << "type " << set(SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_BINARY), SQL_IS_SMALLINT);
       o << "octets " << set(SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(48), SQL_IS_INTEGER);
       o << "indicator " << set(SQL_DESC_INDICATOR_PTR, &ind2, SQL_IS_POINTER);
       o << "length " << set(SQL_DESC_OCTET_LENGTH_PTR, &ind2, SQL_IS_POINTER);
       // The statement is then fetched absolutely from row 1, with the driver's blocks of 100 rows
       // requested.
       o << stmt(SQLExtendedFetch(s0.h, SQL_FETCH_ABSOLUTE, 1, &crow, status));
       return o.str();
     },
     "BLOCKFETCHSIZE=100;"},
    {"allocation type of the statement's own row descriptor and of an explicit one made its row descriptor",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       // The header's allocation type of the implicit ARD.
       o << "own header " << small_field(row_desc(s0.h, false), 0, SQL_DESC_ALLOC_TYPE, true);
       SQLHDESC mine = nullptr;
       SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &mine);
       o << "use " << outcome(SQLSetStmtAttr(s0.h, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_HANDLE_STMT, s0.h) << "\n";
       // The same field on the explicit descriptor's header, and on record 1 before any record has
       // been bound.
       o << "explicit header " << small_field(mine, 0, SQL_DESC_ALLOC_TYPE, true);
       o << "explicit record 1 " << small_field(mine, 1, SQL_DESC_ALLOC_TYPE, true);
       SQLFreeHandle(SQL_HANDLE_DESC, mine);
       return o.str();
     }},
    {"row descriptor copied onto itself",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       SQLHDESC mine = nullptr;
       SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &mine);
       o << "use " << outcome(SQLSetStmtAttr(s0.h, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_HANDLE_STMT, s0.h) << "\n";
       // The statement's ARD is now the explicit descriptor, so this copies it onto itself.
       o << "copy " << outcome(SQLCopyDesc(row_desc(s0.h, false), mine), SQL_HANDLE_DESC, mine) << "\n";
       // The descriptor still binds as before.
       SQLINTEGER id = 0;
       SQLLEN ind = 0;
       o << "bind " << outcome(SQLBindCol(s0.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_HANDLE_STMT, s0.h) << "\n";
       // A second self-copy, this time while record 1 is bound.
       o << "copy bound " << outcome(SQLCopyDesc(mine, mine), SQL_HANDLE_DESC, mine) << "\n";
       o << "exec " << s0.run("SELECT id FROM kpd_w ORDER BY id") << "\n";
       // A binding that survives both copies fetches kpd_w's first id, 1.
       o << "fetch " << outcome(SQLFetch(s0.h), SQL_HANDLE_STMT, s0.h) << " " << id << "/" << ind << "\n";
       SQLFreeHandle(SQL_HANDLE_DESC, mine);
       return o.str();
     }},    {"explicit row descriptor given an array size while no statement uses it, its indicator and length one array",
     [](Conn& c) {
       Stmt s0(c);
       std::ostringstream o;
       SQLHDESC mine = nullptr;
       SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &mine);
       // n starts at -1 and ind at -77, so array entries a fetch leaves alone show.
       SQLINTEGER n[5] = {-1, -1, -1, -1, -1};
       SQLLEN ind[5] = {-77, -77, -77, -77, -77};
       const auto set = [&](SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER v, SQLINTEGER len) {
         return outcome(SQLSetDescField(mine, rec, field, v, len), SQL_HANDLE_DESC, mine) + "\n";
       };
       o << "type " << set(1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), SQL_IS_SMALLINT);
       // ind is used as both the indicator and the length array.
       o << "indicator " << set(1, SQL_DESC_INDICATOR_PTR, ind, SQL_IS_POINTER);
       o << "length " << set(1, SQL_DESC_OCTET_LENGTH_PTR, ind, SQL_IS_POINTER);
       o << "data " << set(1, SQL_DESC_DATA_PTR, n, SQL_IS_POINTER);
       // The array size is set before any statement uses the descriptor, with the records already
       // bound.
       o << "array size " << set(0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), SQL_IS_UINTEGER);
       o << "use " << outcome(SQLSetStmtAttr(s0.h, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_HANDLE_STMT, s0.h) << "\n";
       // Even ids give NULL. A fetch that honours the array size writes -63, 11 and 85 for ids 1,
       // 3 and 5 at positions 0, 2 and 4, and marks positions 1 and 3 null.
       o << "exec " << s0.run("SELECT CASE WHEN id % 2 = 0 THEN NULL ELSE n END FROM kpd_t ORDER BY id") << "\n";
       for (int rowset = 0; rowset < 2; ++rowset) {
         o << "fetch " << outcome(SQLFetch(s0.h), SQL_HANDLE_STMT, s0.h);
         for (int i = 0; i < 5; ++i) o << " " << n[i] << "/" << ind[i];
         o << "\n";
       }
       // The cursor is closed and the implicit ARD restored before the explicit descriptor is
       // freed.
       SQLFreeStmt(s0.h, SQL_CLOSE);
       SQLSetStmtAttr(s0.h, SQL_ATTR_APP_ROW_DESC, nullptr, 0);
       SQLFreeHandle(SQL_HANDLE_DESC, mine);
       return o.str();
     }},
};

TEST(DescriptorsE2e, AnswersAreTheTargetsOnPostgres) {
  ASSERT_NE(World::get(), nullptr);
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  {
    Conn c(World::pg_direct());
    ASSERT_TRUE(c.ok()) << c.error();
    // The tables are made once, through the direct connection, and every case reads them.
    make_kpd_tables(c);
  }
  for (const TargetCase& t : kTargetCases) {
    SCOPED_TRACE(t.name);
    // Each case runs on both connections with its own bridge options added. Its name serves as
    // both the trace and the comparison label.
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge() + t.bridge_options,
                              [&](Conn& c, const std::string&) { return t.run(c); }, t.name);
  }
}

}  // namespace
}  // namespace kyvek::e2e
