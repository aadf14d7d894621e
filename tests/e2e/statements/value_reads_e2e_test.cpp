// Values read with SQLFetch and SQLGetData over three equal rows, in every C
// type the target converts a column to: straight on the target, through the
// bridge with the driver's defaults (the first row read at the target, the
// later ones from the cells the driver read ahead) and with BLOCKFETCHSIZE=100
// (the driver's own conversions from its blocks). Each road must give the
// target's bytes, lengths and diagnostics on every row, also in an
// application that runs in a decimal-comma locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "test_files.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// A C type read, with the bytes that make up its value in the buffer.
struct CType {
  SQLSMALLINT type;
  const char* name;
  SQLLEN fixed;  // the value's size, 0 for text and binary
};

const CType kChar{SQL_C_CHAR, "CHAR", 0};
const CType kWchar{SQL_C_WCHAR, "WCHAR", 0};
const CType kBinary{SQL_C_BINARY, "BINARY", 0};
const CType kFloat{SQL_C_FLOAT, "FLOAT", 4};
const CType kDouble{SQL_C_DOUBLE, "DOUBLE", 8};
const CType kSlong{SQL_C_SLONG, "SLONG", 4};
const CType kSbigint{SQL_C_SBIGINT, "SBIGINT", 8};
const CType kBit{SQL_C_BIT, "BIT", 1};
const CType kNumeric{SQL_C_NUMERIC, "NUMERIC", 19};
const CType kDate{SQL_C_TYPE_DATE, "DATE", 6};
const CType kTime{SQL_C_TYPE_TIME, "TIME", 6};
const CType kTimestamp{SQL_C_TYPE_TIMESTAMP, "TIMESTAMP", 16};
const CType kYearToMonth{SQL_C_INTERVAL_YEAR_TO_MONTH, "INTERVAL_YEAR_TO_MONTH", 28};

// One column of the table read in each of the C types given.
struct Column {
  const char* name;
  std::vector<CType> types;
};

// What one road reads: every (column, C type) of the table as a SELECT of
// that column alone, three rows and the end, each value with its return
// code, SQLSTATEs, indicator and bytes.
// With `first_row`, the first row is read in that C type instead.
std::string reads(Conn& c, const std::string& table, const std::vector<Column>& columns,
                  const CType* first_row = nullptr) {
  std::ostringstream o;
  for (const Column& col : columns) {
    for (const CType& later : col.types) {
      Stmt st(c);
      o << col.name << (first_row ? std::string(" as ") + first_row->name + " then " : std::string(" as "))
        << later.name << ": " << st.run(std::string("SELECT ") + col.name + " FROM " + table);
      for (int row = 0; row < 4; ++row) {
        const CType& t = row == 0 && first_row ? *first_row : later;
        const SQLRETURN f = SQLFetch(st.h);
        if (f == SQL_NO_DATA) {
          o << " | end";
          break;
        }
        unsigned char buf[160];
        std::memset(buf, 0x5A, sizeof buf);
        SQLLEN ind = -77;
        const SQLRETURN rc = SQLGetData(st.h, 1, t.type, buf, sizeof buf, &ind);
        o << " | " << outcome(rc, SQL_HANDLE_STMT, st.h) << " ind " << ind;
        if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) continue;
        SQLLEN n = t.fixed;
        if (n == 0) {
          const SQLLEN term = t.type == SQL_C_CHAR ? 1 : t.type == SQL_C_WCHAR ? 2 : 0;
          n = ind < 0 || ind + term > static_cast<SQLLEN>(sizeof buf) ? static_cast<SQLLEN>(sizeof buf) : ind + term;
        }
        o << " " << hex(buf, static_cast<size_t>(n));
        if (t.type == SQL_C_CHAR) o << " '" << reinterpret_cast<const char*>(buf) << "'";
      }
      o << "\n";
    }
  }
  return o.str();
}

std::map<std::string, std::string> lines_by_read(const std::string& transcript) {
  std::map<std::string, std::string> out;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) out[line.substr(0, line.find(':'))] = line;
  return out;
}

// How the driver's own conversions from BLOCKFETCHSIZE blocks answer at
// an edge where the target answers otherwise (docs/driver.md): a
// fractional truncation reported (the targets report none), a value beyond
// the C type refused (22003: the targets give an infinity or a wrong
// number), a text the driver does not read as the C type refused (22018:
// psqlODBC's own interval text), and the full length of a numeric structure
// as its indicator (psqlODBC writes 0).
enum class Edge { kWarns01S07, kRefuses22003, kRefuses22018, kNumericLength };

std::string at_edge(const std::string& line, Edge edge) {
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  switch (edge) {
    case Edge::kWarns01S07: return replace_all(line, " | rc=0 ind", " | rc=1 01S07 ind");
    case Edge::kNumericLength: return replace_all(line, " ind 0 ", " ind 19 ");
    case Edge::kRefuses22003:
    case Edge::kRefuses22018: {
      const std::string row = edge == Edge::kRefuses22003 ? " | rc=-1 22003 ind -77" : " | rc=-1 22018 ind -77";
      return line.substr(0, line.find(" | ")) + row + row + row + " | end";
    }
  }
  return line;
}

// Every read of a road as direct access gives it, or at its edge.
void expect_reads(const std::string& want, const std::string& got, const std::map<std::string, Edge>& edges,
                  const char* road) {
  const auto wanted = lines_by_read(want);
  const auto read = lines_by_read(got);
  EXPECT_EQ(read.size(), wanted.size()) << road;
  for (const auto& [what, line] : wanted) {
    const auto edge = edges.find(what);
    const auto it = read.find(what);
    ASSERT_NE(it, read.end()) << road << ": " << what;
    EXPECT_EQ(it->second, edge == edges.end() ? line : at_edge(line, edge->second)) << road;
  }
}

// The reads of one target on the three roads, compared with direct access
// in the C locale (the server's: the application's locale is no business of
// the target's there); `in_app_locale` runs the bridge's roads in the
// decimal-comma locale an application may run in.
void compare_roads(const std::string& direct, const std::string& bridge, const std::string& table,
                   const std::vector<Column>& columns, const std::map<std::string, Edge>& block_edges,
                   bool in_app_locale) {
  std::string want, by_default, by_blocks;
  {
    Conn c(direct);
    ASSERT_TRUE(c.ok()) << c.error();
    want = reads(c, table, columns);
  }
  std::optional<kytest::DecimalCommaLocale> locale;
  if (in_app_locale) {
    locale.emplace();
    ASSERT_TRUE(locale->ok()) << "localedef could not build de_DE.UTF-8";
  }
  {
    Conn c(bridge);
    ASSERT_TRUE(c.ok()) << c.error();
    by_default = reads(c, table, columns);
  }
  {
    Conn c(bridge + "BLOCKFETCHSIZE=100;");
    ASSERT_TRUE(c.ok()) << c.error();
    by_blocks = reads(c, table, columns);
  }
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
  expect_reads(want, by_default, {}, "with the driver's defaults");
  expect_reads(want, by_blocks, block_edges, "with BLOCKFETCHSIZE");
}

const std::vector<Column> kSqliteColumns = {
    {"r", {kChar, kWchar, kFloat, kDouble, kSlong, kBit}},
    {"dmax", {kChar, kDouble, kFloat}},
    {"d17", {kChar, kDouble}},
    {"dsub", {kChar, kDouble}},
    {"i", {kChar, kSlong, kSbigint, kDouble, kFloat}},
    {"n", {kChar, kSlong, kDouble}},
    {"tnum", {kChar, kDouble, kFloat, kSlong}},
    {"tword", {kChar, kWchar, kBinary}},
    {"dt", {kChar, kDate, kTimestamp}},
    {"ts", {kChar, kDate, kTimestamp}},
};

void make_sqlite_table(Conn& c) {
  c.exec("DROP TABLE IF EXISTS kv_reads");
  ASSERT_TRUE(SQL_SUCCEEDED(
      c.exec("CREATE TABLE kv_reads (r REAL, dmax DOUBLE, d17 DOUBLE, dsub DOUBLE, i INTEGER, n NUMERIC(10,3), "
             "tnum VARCHAR(10), tword VARCHAR(20), dt DATE, ts TIMESTAMP)")));
  for (int row = 0; row < 3; ++row)
    ASSERT_TRUE(SQL_SUCCEEDED(
        c.exec("INSERT INTO kv_reads VALUES (1.5, 1.7976931348623157e308, 0.30000000000000004, 4.9e-324, 919, "
               "-984.162, '1.5', 'Z\xC3\xBCrich-6', '2024-02-29', '2024-02-29 13:14:15.123')")));
}

const std::vector<Column> kPgColumns = {
    {"v", {kChar, kDouble, kFloat, kNumeric, kSlong}},
    {"r", {kChar, kFloat, kDouble}},
    {"d", {kChar, kDouble, kFloat, kNumeric}},
    {"n", {kChar, kNumeric, kDouble, kSlong}},
    {"iv", {kChar, kYearToMonth}},
    {"ids", {kChar}},
    {"tm", {kChar, kTime}},
    {"bc", {kChar, kTimestamp}},
    {"ts", {kChar, kTimestamp, kDate}},
    {"b", {kChar, kBit}},
};

void make_pg_table(Conn& c) {
  c.exec("DROP TABLE IF EXISTS kv_reads");
  ASSERT_TRUE(SQL_SUCCEEDED(
      c.exec("CREATE TABLE kv_reads (v varchar(10), r real, d double precision, n numeric(10,3), iv interval, "
             "ids interval day to second, tm time, bc timestamp, ts timestamp(6), b boolean)")));
  for (int row = 0; row < 3; ++row)
    ASSERT_TRUE(SQL_SUCCEEDED(
        c.exec("INSERT INTO kv_reads VALUES ('1.5', 1.5, 1.7976931348623157e308, -984.162, '1 year 2 mons', "
               "'3 days 04:05:06.5', '23:59:59.999999', '0001-12-31 23:00 BC', '2024-02-29 13:14:15.123456', "
               "true)")));
}

// The edges of reads the cells answer (the column in its own C type or
// one the driver converts it to as the targets do); the other reads of these
// three rows go to the target, the block being the server's rowset.
const std::map<std::string, Edge> kSqliteBlockEdges = {
    {"dmax as DOUBLE", Edge::kRefuses22003},
    {"dmax as FLOAT", Edge::kRefuses22003},
};
const std::map<std::string, Edge> kPgBlockEdges = {
    {"d as FLOAT", Edge::kRefuses22003},
    {"n as NUMERIC", Edge::kNumericLength},
    {"tm as TIME", Edge::kWarns01S07},
};

class ValueReadsE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }

  void sqlite_roads(bool in_app_locale) {
    {
      Conn c(World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      make_sqlite_table(c);
    }
    compare_roads(World::direct(), World::bridge(), "kv_reads", kSqliteColumns, kSqliteBlockEdges,
                  in_app_locale);
  }

  void pg_roads(bool in_app_locale) {
    ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
    {
      Conn c(World::pg_direct());
      ASSERT_TRUE(c.ok()) << c.error();
      make_pg_table(c);
    }
    compare_roads(World::pg_direct(), World::pg_bridge(), "kv_reads", kPgColumns, kPgBlockEdges, in_app_locale);
  }
};

TEST_F(ValueReadsE2e, SqliteValuesOnEveryRowAndRoadAsTheTargetGivesThem) { sqlite_roads(false); }

TEST_F(ValueReadsE2e, PostgresValuesOnEveryRowAndRoadAsTheTargetGivesThem) { pg_roads(false); }

// A number text read as text on the first row and as a double on the
// later ones (the driver converts what it read ahead), by an application in
// a decimal-comma locale: 1.5 as the target gives it.
TEST_F(ValueReadsE2e, NumberTextReadAsDoubleAfterTheFirstRowInADecimalCommaLocale) {
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  struct Target {
    std::string direct, bridge;
    void (*make)(Conn&);
    std::vector<Column> columns;
  } targets[] = {
      {World::direct(), World::bridge(), make_sqlite_table, {{"r", {kDouble, kFloat}}, {"tnum", {kDouble}}}},
      {World::pg_direct(), World::pg_bridge(), make_pg_table, {{"v", {kDouble, kFloat}}, {"r", {kDouble}}}},
  };
  for (const Target& t : targets) {
    std::string want;
    {
      Conn c(t.direct);
      ASSERT_TRUE(c.ok()) << c.error();
      t.make(c);
      want = reads(c, "kv_reads", t.columns, &kChar);
    }
    kytest::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.ok()) << "localedef could not build de_DE.UTF-8";
    Conn c(t.bridge);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(reads(c, "kv_reads", t.columns, &kChar), want) << t.direct;
  }
}

// An application in a decimal-comma locale (setlocale(LC_ALL, "") with
// LANG=de_DE.UTF-8): no conversion of the driver's follows it.
TEST_F(ValueReadsE2e, SqliteValuesInADecimalCommaLocale) { sqlite_roads(true); }

TEST_F(ValueReadsE2e, PostgresValuesInADecimalCommaLocale) { pg_roads(true); }

}  // namespace
}  // namespace kyvek::e2e
