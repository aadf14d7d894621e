// Values read with SQLFetch and SQLGetData over three equal rows, in every C
// type the target converts a column to: straight on the target, through the
// bridge with the driver's defaults (the first row read at the target, the
// later ones from the cells the driver read ahead, the first row read as text
// and the later ones in the type, or the column first read on the second
// row) and with BLOCKFETCHSIZE=100 (the driver's own conversions from its
// blocks); and over 1,000 equal rows, a column read in another C type or
// bound in a rowset of rows read ahead where the server's cursor has left
// them, and bound row arrays that stream bound again in another C type or
// length. Each road must give the target's bytes, lengths and diagnostics on
// every row, in an application that set its locale from LANG, C.UTF-8 or the
// decimal-comma de_DE.UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "turn_relay.h"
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
const CType kStinyint{SQL_C_STINYINT, "STINYINT", 1};
const CType kBit{SQL_C_BIT, "BIT", 1};
const CType kNumeric{SQL_C_NUMERIC, "NUMERIC", 19};
const CType kDate{SQL_C_TYPE_DATE, "DATE", 6};
const CType kTime{SQL_C_TYPE_TIME, "TIME", 6};
const CType kTimestamp{SQL_C_TYPE_TIMESTAMP, "TIMESTAMP", 16};
const CType kYearToMonth{SQL_C_INTERVAL_YEAR_TO_MONTH, "INTERVAL_YEAR_TO_MONTH", 28};
const CType kYear{SQL_C_INTERVAL_YEAR, "INTERVAL_YEAR", 28};
const CType kMonth{SQL_C_INTERVAL_MONTH, "INTERVAL_MONTH", 28};
const CType kDay{SQL_C_INTERVAL_DAY, "INTERVAL_DAY", 28};
const CType kHour{SQL_C_INTERVAL_HOUR, "INTERVAL_HOUR", 28};
const CType kMinute{SQL_C_INTERVAL_MINUTE, "INTERVAL_MINUTE", 28};
const CType kSecond{SQL_C_INTERVAL_SECOND, "INTERVAL_SECOND", 28};
const CType kDayToHour{SQL_C_INTERVAL_DAY_TO_HOUR, "INTERVAL_DAY_TO_HOUR", 28};
const CType kDayToMinute{SQL_C_INTERVAL_DAY_TO_MINUTE, "INTERVAL_DAY_TO_MINUTE", 28};
const CType kDayToSecond{SQL_C_INTERVAL_DAY_TO_SECOND, "INTERVAL_DAY_TO_SECOND", 28};
const CType kHourToMinute{SQL_C_INTERVAL_HOUR_TO_MINUTE, "INTERVAL_HOUR_TO_MINUTE", 28};
const CType kHourToSecond{SQL_C_INTERVAL_HOUR_TO_SECOND, "INTERVAL_HOUR_TO_SECOND", 28};
const CType kMinuteToSecond{SQL_C_INTERVAL_MINUTE_TO_SECOND, "INTERVAL_MINUTE_TO_SECOND", 28};
const CType kGuid{SQL_C_GUID, "GUID", 16};
// The first row fetched and not read: the column is first read on a later row.
const CType kUnread{0, "nothing", 0};

// An application in the C.UTF-8 locale for the object's life: LANG=C.UTF-8
// and setlocale(LC_ALL, ""), as such an application starts; back to the C
// locale at the end.
class Utf8CLocale {
 public:
  Utf8CLocale() {
    if (const char* lang = std::getenv("LANG")) lang_ = lang;
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_NUMERIC");
    ok_ = std::setlocale(LC_ALL, "") != nullptr;
  }
  ~Utf8CLocale() {
    std::setlocale(LC_ALL, "C");
    if (lang_.empty())
      ::unsetenv("LANG");
    else
      ::setenv("LANG", lang_.c_str(), 1);
  }
  Utf8CLocale(const Utf8CLocale&) = delete;
  Utf8CLocale& operator=(const Utf8CLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string lang_;
  bool ok_ = false;
};

// The application's locale for the object's life: C.UTF-8, or with
// `decimal_comma` de_DE.UTF-8 (built with localedef); ok() false when it
// could not be set.
class AppLocale {
 public:
  explicit AppLocale(bool decimal_comma) {
    if (decimal_comma)
      comma_.emplace();
    else
      plain_.emplace();
  }
  bool ok() const { return comma_ ? comma_->ok() : plain_->ok(); }

 private:
  std::optional<kytest::DecimalCommaLocale> comma_;
  std::optional<Utf8CLocale> plain_;
};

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
        if (t.type == 0) continue;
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

// One SQLGetData of column 1 in C type t: " | " and its outcome, indicator
// and the bytes of the value.
std::string one_read(SQLHSTMT h, const CType& t) {
  unsigned char buf[160];
  std::memset(buf, 0x5A, sizeof buf);
  SQLLEN ind = -77;
  const SQLRETURN rc = SQLGetData(h, 1, t.type, buf, sizeof buf, &ind);
  std::ostringstream o;
  o << " | " << outcome(rc, SQL_HANDLE_STMT, h) << " ind " << ind;
  if (!SQL_SUCCEEDED(rc) || ind == SQL_NULL_DATA) return o.str();
  SQLLEN n = t.fixed;
  if (n == 0) {
    const SQLLEN term = t.type == SQL_C_CHAR ? 1 : t.type == SQL_C_WCHAR ? 2 : 0;
    n = ind < 0 || ind + term > static_cast<SQLLEN>(sizeof buf) ? static_cast<SQLLEN>(sizeof buf) : ind + term;
  }
  o << " " << hex(buf, static_cast<size_t>(n));
  if (t.type == SQL_C_CHAR) o << " '" << reinterpret_cast<const char*>(buf) << "'";
  return o.str();
}

// The rows of the tall table (1,000 equal rows): enough for the driver's own
// blocks to reach their last size (640 rows) full and stream, the server's
// cursor blocks past the application's row.
constexpr int kTallRows = 1000;
// Rows read in the cells' C type before the switch: past the 211th, from which
// the blocks stream on loopback too.
constexpr int kStreaming = 240;

// A column read in one C type on the first `switch_after` rows (the cells'
// type) and in another on the next three: for each column, text then each
// of its types, and each of its types then text. Only the first row and the
// three after the switch are written down.
std::string switched_reads(Conn& c, const std::string& table, const std::vector<Column>& columns, int switch_after) {
  std::ostringstream o;
  for (const Column& col : columns) {
    std::vector<std::pair<CType, CType>> pairs;
    for (const CType& t : col.types) {
      pairs.emplace_back(kChar, t);
      if (t.type != SQL_C_CHAR) pairs.emplace_back(t, kChar);
    }
    for (const auto& [first, later] : pairs) {
      Stmt st(c);
      o << col.name << " as " << first.name << " then " << later.name << ": "
        << st.run(std::string("SELECT ") + col.name + " FROM " + table);
      for (int row = 1; row <= switch_after + 3; ++row) {
        const CType& t = row <= switch_after ? first : later;
        const SQLRETURN f = SQLFetch(st.h);
        if (f == SQL_NO_DATA) {
          o << " | end";
          break;
        }
        const std::string read = one_read(st.h, t);
        if (row == 1 || row > switch_after) o << read;
      }
      o << "\n";
    }
  }
  return o.str();
}

// The first `unread_after` rows read as text with SQLGetData, then a row
// array size of 3 with the column bound in each of its types (by column):
// two rowsets, each with its rows fetched and every row's indicator and bytes.
std::string rowset_reads(Conn& c, const std::string& table, const std::vector<Column>& columns, int unread_after,
                         bool skip_floats) {
  std::ostringstream o;
  for (const Column& col : columns) {
    for (const CType& later : col.types) {
      // SQLite's driver steps a row array of floats by the size of a double,
      // which the bridge's own row arrays do not copy byte for byte.
      if (later.type == SQL_C_FLOAT && skip_floats) continue;
      // Bound buffers outlive the statement; room past the three values
      // (SQLite's driver steps a row array of floats by the size of a double).
      const SQLLEN step = later.fixed ? later.fixed : 160;
      std::vector<unsigned char> values(3 * 160, 0x5A);
      SQLLEN inds[3] = {-77, -77, -77};
      SQLULEN fetched = 99;
      Stmt st(c);
      o << col.name << " as CHAR then bound as " << later.name << ": "
        << st.run(std::string("SELECT ") + col.name + " FROM " + table);
      bool ended = false;
      for (int row = 1; row <= unread_after && !ended; ++row) {
        ended = SQLFetch(st.h) == SQL_NO_DATA;
        if (!ended) o << one_read(st.h, kChar);
      }
      o << " | size " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)
        << SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0) << " bind "
        << SQLBindCol(st.h, 1, later.type, values.data(), step, inds);
      for (int rowset = 0; rowset < 2 && !ended; ++rowset) {
        const SQLRETURN f = SQLFetch(st.h);
        o << " | fetch " << outcome(f, SQL_HANDLE_STMT, st.h);
        if (!SQL_SUCCEEDED(f)) break;
        o << " rows " << fetched;
        for (SQLULEN r = 0; r < fetched && r < 3; ++r) {
          const unsigned char* v = values.data() + r * static_cast<size_t>(step);
          o << " / ind " << inds[r];
          if (inds[r] == SQL_NULL_DATA) continue;
          const SQLLEN term = later.type == SQL_C_CHAR ? 1 : later.type == SQL_C_WCHAR ? 2 : 0;
          const SQLLEN n = later.fixed ? later.fixed : inds[r] < 0 || inds[r] + term > step ? step : inds[r] + term;
          o << " " << hex(v, static_cast<size_t>(n));
        }
      }
      o << "\n";
    }
  }
  return o.str();
}

// One binding of a column with row arrays: a C type and its buffer length.
struct Bound {
  CType type;
  SQLLEN length;
};

// Column 1 bound with a row array size of 3 in `first`, two rowsets fetched
// (with the defaults, the rowsets after them stream from the second fetch
// on), then bound in `later` and two rowsets more: the first rowset and the
// two after the change, each with its rows fetched and every row's
// indicator and bytes.
std::string rebound_rowsets(Conn& c, const std::string& table, const std::string& column, const Bound& first,
                            const Bound& later) {
  std::vector<unsigned char> values(3 * 160, 0x5A);
  SQLLEN inds[3] = {-77, -77, -77};
  SQLULEN fetched = 99;
  Stmt st(c);
  std::ostringstream o;
  o << column << " bound as " << first.type.name << "(" << first.length << ") then " << later.type.name << "("
    << later.length << "): " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0)
    << SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)
    << SQLBindCol(st.h, 1, first.type.type, values.data(), first.length, inds) << " "
    << st.run("SELECT " + column + " FROM " + table);
  const Bound* b = &first;
  for (int rowset = 1; rowset <= 4; ++rowset) {
    if (rowset == 3) {
      b = &later;
      o << " | bind " << SQLBindCol(st.h, 1, later.type.type, values.data(), later.length, inds);
    }
    std::fill(values.begin(), values.end(), 0x5A);
    const SQLRETURN f = SQLFetch(st.h);
    if (rowset == 2) continue;
    o << " | fetch " << outcome(f, SQL_HANDLE_STMT, st.h);
    if (!SQL_SUCCEEDED(f)) break;
    o << " rows " << fetched;
    const SQLLEN step = b->type.fixed ? b->type.fixed : b->length;
    for (SQLULEN r = 0; r < fetched && r < 3; ++r) {
      o << " / ind " << inds[r];
      if (inds[r] == SQL_NULL_DATA) continue;
      const SQLLEN term = b->type.type == SQL_C_CHAR ? 1 : b->type.type == SQL_C_WCHAR ? 2 : 0;
      const SQLLEN n = b->type.fixed ? b->type.fixed : inds[r] < 0 || inds[r] + term > step ? step : inds[r] + term;
      o << " " << hex(values.data() + r * static_cast<size_t>(step), static_cast<size_t>(n));
    }
  }
  return o.str() + "\n";
}

// Every column bound as text, then in each of its types, and each of its
// types then text; and as text in a buffer that holds every value of the
// table, then a buffer of 32 bytes (every value fits) and of 6 (values cut).
// Floats are left out where `skip_floats` (SQLite's driver steps a row
// array of floats by the size of a double).
std::string rebound_reads(Conn& c, const std::string& table, const std::vector<Column>& columns, bool skip_floats) {
  std::string out;
  const auto bound = [](const CType& t) { return Bound{t, t.fixed ? t.fixed : 160}; };
  for (const Column& col : columns) {
    std::vector<std::pair<Bound, Bound>> pairs;
    for (const CType& t : col.types) {
      if (t.type == SQL_C_FLOAT && skip_floats) continue;
      if (t.type == SQL_C_CHAR) continue;
      pairs.emplace_back(bound(kChar), bound(t));
      pairs.emplace_back(bound(t), bound(kChar));
    }
    pairs.push_back({bound(kChar), Bound{kChar, 32}});
    pairs.push_back({bound(kChar), Bound{kChar, 6}});
    for (const auto& [first, later] : pairs) out += rebound_rowsets(c, table, col.name, first, later);
  }
  return out;
}

// Whether a road's line is the direct line, a read or fetch of it refused
// with the driver's HY000 (the server's cursor has left the row and the cell
// does not hold the value in the C type asked) where `refusals` allows it:
// never another value. Counts the parts refused in *refused.
bool same_or_refused(const std::string& want, const std::string& got, bool refusals, int* refused) {
  if (want == got) return true;
  if (!refusals) return false;
  auto parts = [](const std::string& line) {
    std::vector<std::string> out;
    for (size_t at = 0;;) {
      const size_t next = line.find(" | ", at);
      out.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) return out;
      at = next + 3;
    }
  };
  const std::vector<std::string> w = parts(want), g = parts(got);
  const auto is_refusal = [](const std::string& part) {
    return part.rfind("rc=-1 HY000", 0) == 0 || part.rfind("fetch rc=-1 HY000", 0) == 0;
  };
  for (size_t i = 0; i < g.size(); ++i) {
    if (i < w.size() && g[i] == w[i]) continue;
    if (!is_refusal(g[i])) return false;
    ++*refused;
    // A refused fetch ends the line; a refused read is one row's.
    if (g[i].rfind("fetch", 0) == 0) return i + 1 == g.size();
  }
  return g.size() == w.size();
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
// the target's there); the bridge's roads run in an application that set
// its locale from LANG: C.UTF-8, or with `in_app_locale` the decimal-comma
// de_DE.UTF-8.
void compare_roads(const std::string& direct, const std::string& bridge, const std::string& table,
                   const std::vector<Column>& columns, const std::map<std::string, Edge>& block_edges,
                   bool in_app_locale) {
  std::string want, by_default, by_blocks, want_unread, unread_by_default, want_text_first, text_first_by_default;
  {
    Conn c(direct);
    ASSERT_TRUE(c.ok()) << c.error();
    want = reads(c, table, columns);
    want_unread = reads(c, table, columns, &kUnread);
    want_text_first = reads(c, table, columns, &kChar);
  }
  const AppLocale locale(in_app_locale);
  ASSERT_TRUE(locale.ok()) << (in_app_locale ? "localedef could not build de_DE.UTF-8" : "no C.UTF-8 locale");
  {
    Conn c(bridge);
    ASSERT_TRUE(c.ok()) << c.error();
    by_default = reads(c, table, columns);
    unread_by_default = reads(c, table, columns, &kUnread);
    text_first_by_default = reads(c, table, columns, &kChar);
  }
  {
    Conn c(bridge + "BLOCKFETCHSIZE=100;");
    ASSERT_TRUE(c.ok()) << c.error();
    by_blocks = reads(c, table, columns);
  }
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
  expect_reads(want, by_default, {}, "with the driver's defaults");
  expect_reads(want_unread, unread_by_default, {}, "with the driver's defaults, first read on the second row");
  expect_reads(want_text_first, text_first_by_default, {}, "with the driver's defaults, the first row read as text");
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
    {"tmf", {kChar, kTime}},
};

constexpr const char* kSqliteColumnsDeclared =
    " (r REAL, dmax DOUBLE, d17 DOUBLE, dsub DOUBLE, i INTEGER, n NUMERIC(10,3), tnum VARCHAR(10), "
    "tword VARCHAR(20), dt DATE, ts TIMESTAMP, tmf TIME)";
const std::string kSqliteTallTable = std::string("CREATE TABLE kv_tall") + kSqliteColumnsDeclared;

void make_sqlite_table(Conn& c) {
  c.exec("DROP TABLE IF EXISTS kv_reads");
  ASSERT_TRUE(SQL_SUCCEEDED(
      c.exec("CREATE TABLE kv_reads" + std::string(kSqliteColumnsDeclared))));
  for (int row = 0; row < 3; ++row)
    ASSERT_TRUE(SQL_SUCCEEDED(
        c.exec("INSERT INTO kv_reads VALUES (1.5, 1.7976931348623157e308, 0.30000000000000004, 4.9e-324, 919, "
               "-984.162, '1.5', 'Z\xC3\xBCrich-6', '2024-02-29', '2024-02-29 13:14:15.123', '13:14:15.5')")));
}

const std::vector<Column> kPgColumns = {
    {"v", {kChar, kDouble, kFloat, kNumeric, kSlong}},
    {"r", {kChar, kFloat, kDouble}},
    {"d", {kChar, kDouble, kFloat, kNumeric}},
    {"n", {kChar, kNumeric, kDouble, kSlong}},
    {"iv", {kChar, kYearToMonth}},
    {"ids", {kChar, kDayToSecond}},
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
    {"tmf as TIME", Edge::kWarns01S07},
};
const std::map<std::string, Edge> kPgBlockEdges = {
    {"d as FLOAT", Edge::kRefuses22003},
    {"n as NUMERIC", Edge::kNumericLength},
    {"tm as TIME", Edge::kWarns01S07},
};

// More of each target's types, in a table of their own (kv_more) read on
// the three-row roads: integers of each width, numbers of 38 digits, the
// doubles at their edges, text that holds a date, times and timestamps of
// each precision and at the ends of the calendar, bits, binary values, and
// (psqlODBC) intervals of each kind and GUIDs.
const std::vector<Column> kSqliteMoreColumns = {
    {"ti", {kChar, kStinyint, kSlong, kDouble}},
    {"si", {kChar, kSlong, kSbigint, kDouble}},
    {"bi", {kChar, kSbigint, kDouble, kSlong}},
    {"nz", {kChar, kDouble, kFloat}},
    {"inf", {kChar, kDouble, kFloat}},
    {"n38", {kChar, kDouble, kSbigint}},
    {"tdate", {kChar, kDate, kTimestamp}},
    {"tm", {kChar, kTime, kTimestamp}},
    {"tmf", {kChar, kTime}},
    {"ts0", {kChar, kTimestamp, kDate}},
    {"ts1", {kChar, kTimestamp}},
    {"ts6", {kChar, kTimestamp}},
    {"ts9", {kChar, kTimestamp}},
    {"t0001", {kChar, kTimestamp, kDate}},
    {"t9999", {kChar, kTimestamp, kDate}},
    {"bt", {kChar, kBit, kSlong}},
    {"bl", {kChar, kBinary}},
};

void make_sqlite_more(Conn& c) {
  c.exec("DROP TABLE IF EXISTS kv_more");
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec(
      "CREATE TABLE kv_more (ti TINYINT, si SMALLINT, bi BIGINT, nz DOUBLE, inf DOUBLE, n38 NUMERIC(38,0), tdate VARCHAR(10), tm TIME, "
      "tmf TIME, ts0 TIMESTAMP, ts1 TIMESTAMP, ts6 TIMESTAMP, ts9 TIMESTAMP, t0001 TIMESTAMP, t9999 TIMESTAMP, "
      "bt BIT, bl BLOB)")));
  for (int row = 0; row < 3; ++row)
    ASSERT_TRUE(SQL_SUCCEEDED(c.exec(
        "INSERT INTO kv_more VALUES (-128, -32768, 9223372036854775807, -0.0, 9e999, '12345678901234567890123456789012345678', "
        "'2024-02-29', '13:14:15', '13:14:15.5', '2024-02-29 13:14:15', '2024-02-29 13:14:15.1', "
        "'2024-02-29 13:14:15.123456', '2024-02-29 13:14:15.123456789', '0001-01-01 00:00:00', "
        "'9999-12-31 23:59:59.999', 1, x'00FF10')")));
}

const std::vector<Column> kPgMoreColumns = {
    {"si", {kChar, kSlong, kSbigint, kDouble}},
    {"ii", {kChar, kSlong, kSbigint, kDouble}},
    {"bi", {kChar, kSbigint, kDouble, kSlong}},
    {"n38", {kChar, kNumeric, kDouble, kSbigint}},
    {"ns", {kChar, kNumeric, kDouble}},
    {"dnan", {kChar, kDouble, kFloat, kSbigint}},
    {"dinf", {kChar, kDouble, kFloat, kSbigint}},
    {"dninf", {kChar, kDouble, kFloat}},
    {"dnz", {kChar, kDouble, kFloat}},
    {"dsub", {kChar, kDouble}},
    {"d17", {kChar, kDouble}},
    {"tdate", {kChar, kDate}},
    {"tword", {kChar, kWchar, kBinary}},
    {"dt", {kChar, kDate, kTimestamp}},
    {"dt1", {kChar, kDate}},
    {"dt9", {kChar, kDate}},
    {"tm0", {kChar, kTime}},
    {"ts0", {kChar, kTimestamp, kDate}},
    {"ts1", {kChar, kTimestamp}},
    {"t0001", {kChar, kTimestamp}},
    {"t9999", {kChar, kTimestamp}},
    {"iy", {kChar, kYear}},
    {"iday", {kChar, kDay}},
    {"ihs", {kChar, kHourToSecond}},
    {"imo", {kChar, kMonth}},
    {"iym", {kChar, kYearToMonth}},
    {"ih", {kChar, kHour}},
    {"imi", {kChar, kMinute}},
    {"isec", {kChar, kSecond}},
    {"idh", {kChar, kDayToHour}},
    {"idm", {kChar, kDayToMinute}},
    {"ihm", {kChar, kHourToMinute}},
    {"ims", {kChar, kMinuteToSecond}},
    {"idts", {kChar, kDayToSecond}},
    {"g", {kChar, kGuid}},
    {"by", {kChar, kBinary}},
};

void make_pg_more(Conn& c) {
  c.exec("DROP TABLE IF EXISTS kv_more");
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec(
      "CREATE TABLE kv_more (si smallint, ii integer, bi bigint, n38 numeric(38,0), ns numeric(38,10), "
      "dnan float8, dinf float8, dninf float8, dnz float8, dsub float8, d17 float8, tdate varchar(10), "
      "tword varchar(20), dt date, dt1 date, dt9 date, tm0 time, ts0 timestamp(0), ts1 timestamp(1), "
      "t0001 timestamp, t9999 timestamp, iy interval year, iday interval day, ihs interval hour to second, "
      "imo interval month, iym interval year to month, ih interval hour, imi interval minute, isec interval second, "
      "idh interval day to hour, idm interval day to minute, ihm interval hour to minute, "
      "ims interval minute to second, idts interval day to second, g uuid, by bytea)")));
  for (int row = 0; row < 3; ++row)
    ASSERT_TRUE(SQL_SUCCEEDED(c.exec(
        "INSERT INTO kv_more VALUES (-32768, -2147483648, 9223372036854775807, "
        "12345678901234567890123456789012345678, -1234567890123456789012345678.0123456789, 'NaN', 'Infinity', "
        "'-Infinity', '-0', 4.9e-324, 0.30000000000000004, '2024-02-29', 'Z\xC3\xBCrich-6', '2024-02-29', "
        "'0001-01-01', '9999-12-31', '13:14:15', '2024-02-29 13:14:15', '2024-02-29 13:14:15.1', "
        "'0001-01-01 00:00:00', '9999-12-31 23:59:59.999999', '3 years', '4 days', '05:06:07.5', "
        "'14 mons', '1 year 2 mons', '27:00:00', '00:45:00', '00:00:07.25', '2 days 03:00:00', '2 days 03:04:00', "
        "'03:04:00', '00:04:05.5', '3 days 04:05:06.5', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\\x00ff10')")));
}

// A whole number beyond an integer C type (bi as SLONG) is read by the
// target, which wraps it, while the block is the server's rowset.
const std::map<std::string, Edge> kSqliteMoreBlockEdges = {
    {"tmf as TIME", Edge::kWarns01S07},
};
const std::map<std::string, Edge> kPgMoreBlockEdges = {
    {"n38 as NUMERIC", Edge::kNumericLength},
    {"ns as NUMERIC", Edge::kNumericLength},
};

// The table's first row again until the table holds kTallRows rows, as
// table_tall.
void make_tall(Conn& c, bool pg) {
  c.exec("DROP TABLE IF EXISTS kv_tall");
  const std::string rows = std::to_string(kTallRows);
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec(pg ? std::string("CREATE TABLE kv_tall (LIKE kv_reads)") : kSqliteTallTable)));
  ASSERT_TRUE(SQL_SUCCEEDED(c.exec(
      pg ? "INSERT INTO kv_tall SELECT kv_reads.* FROM (SELECT * FROM kv_reads LIMIT 1) AS kv_reads, "
           "generate_series(1, " + rows + ")"
         : "INSERT INTO kv_tall SELECT kv_reads.* FROM (SELECT * FROM kv_reads LIMIT 1) AS kv_reads, "
           "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + rows + ") SELECT i FROM n)")));
}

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
    {
      Conn c(World::direct());
      ASSERT_TRUE(c.ok()) << c.error();
      make_sqlite_more(c);
    }
    compare_roads(World::direct(), World::bridge(), "kv_more", kSqliteMoreColumns, kSqliteMoreBlockEdges,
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
    {
      Conn c(World::pg_direct());
      ASSERT_TRUE(c.ok()) << c.error();
      make_pg_more(c);
    }
    compare_roads(World::pg_direct(), World::pg_bridge(), "kv_more", kPgMoreColumns, kPgMoreBlockEdges,
                  in_app_locale);
  }
};

TEST_F(ValueReadsE2e, SqliteValuesOnEveryRowAndRoadAsTheTargetGivesThem) { sqlite_roads(false); }

// With the driver's defaults, reads the cells do not hold in the C type asked,
// on rows the server's cursor has left: a column read in another C type than
// on the rows before, after 240 rows (the driver's blocks streaming, its
// cursor past them), and a row array size set with a binding in another C
// type than the cells' (a rowset the driver makes of rows read ahead), after
// 2 rows (the block is the server's rowset) and after 240. Over loopback and
// through a relay that holds each request 3 ms (blocks of the last size and
// streaming from the first rows), in the C locale and a decimal-comma one.
// Each read gives the target's answer, or where the server's cursor cannot
// go back (psqlODBC's) and has left the row, the driver's refusal (HY000);
// never a value of the driver's making.
// One target (psqlODBC: `pg`) in one locale of the application's.
void reads_on_rows_the_server_left(bool pg, bool in_app_locale) {
  if (pg) {
    ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  }
  struct Target {
    std::string direct, dsn;
    bool pg;
    void (*make)(Conn&);
    const std::vector<Column>* columns;
  } targets[] = {
      {World::direct(), Fixture::kServerDsn, false, make_sqlite_table, &kSqliteColumns},
      {World::pg_direct(), "pgdsn", true, make_pg_table, &kPgColumns},
  };
  const int port = World::get()->fixture().port();
  for (const Target& t : targets) {
    if (t.pg != pg) continue;
    std::string want_switched, want_rowsets_2, want_rowsets_late, want_rebound;
    {
      Conn c(t.direct);
      ASSERT_TRUE(c.ok()) << c.error();
      t.make(c);
      make_tall(c, t.pg);
      want_switched = switched_reads(c, "kv_tall", *t.columns, kStreaming);
      want_rowsets_2 = rowset_reads(c, "kv_tall", *t.columns, 2, !t.pg);
      want_rowsets_late = rowset_reads(c, "kv_tall", *t.columns, kStreaming, !t.pg);
      want_rebound = rebound_reads(c, "kv_tall", *t.columns, !t.pg);
    }
    {
      const AppLocale locale(in_app_locale);
      ASSERT_TRUE(locale.ok()) << (in_app_locale ? "localedef could not build de_DE.UTF-8" : "no C.UTF-8 locale");
      for (const int delay : {0, 3}) {
        TurnRelay relay(port);
        relay.delay_requests(delay);
        Conn c("DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(delay ? relay.port() : port) +
               ";TARGETDSN=" + t.dsn + ";");
        ASSERT_TRUE(c.ok()) << c.error();
        const std::string road = t.dsn + (delay ? " over a link" : " on loopback") +
                                 (in_app_locale ? " in de_DE.UTF-8" : " in C.UTF-8");
        int refused = 0;
        const auto compare = [&](const std::string& want, const std::string& got, bool refusals, const char* what) {
          const auto wanted = lines_by_read(want), read = lines_by_read(got);
          EXPECT_EQ(read.size(), wanted.size()) << road << ": " << what;
          for (const auto& [key, line] : wanted) {
            const auto it = read.find(key);
            ASSERT_NE(it, read.end()) << road << ": " << key;
            EXPECT_TRUE(same_or_refused(line, it->second, refusals, &refused))
                << road << ": " << what << "\n want " << line << "\n  got " << it->second;
          }
        };
        // SQLite's cursor goes back: the rows are fetched again and every
        // read is the target's. A rowset made after 2 rows is read on the
        // server's rowset (its block), and is the target's too.
        compare(want_switched, switched_reads(c, "kv_tall", *t.columns, kStreaming), t.pg, "another C type after 240 rows");
        compare(want_rowsets_2, rowset_reads(c, "kv_tall", *t.columns, 2, !t.pg), false, "bound after 2 rows");
        const int before = refused;
        compare(want_rowsets_late, rowset_reads(c, "kv_tall", *t.columns, kStreaming, !t.pg), t.pg, "bound after 240 rows");
        // The roads were taken: psqlODBC's cursor had left the rows.
        if (t.pg) {
          EXPECT_GT(before, 0) << road << ": no read past the server's rowset";
          EXPECT_GT(refused, before) << road << ": no rowset past the server's rowset";
        }
        // Bound row arrays that stream, bound again in another C type or
        // length with rowsets on their way (past the server's cursor on
        // both targets): the target's values, or refused; a buffer every
        // value fits gets the target's values.
        const int before_rebound = refused;
        const std::string rebound = rebound_reads(c, "kv_tall", *t.columns, !t.pg);
        compare(want_rebound, rebound, true, "bound again with rowsets streaming");
        EXPECT_GT(refused, before_rebound) << road << ": no rowset on its way bound again";
        const auto wanted = lines_by_read(want_rebound), read = lines_by_read(rebound);
        for (const auto& [key, line] : wanted)
          if (key.find("then CHAR(32)") != std::string::npos) {
            EXPECT_EQ(read.at(key), line) << road;
          }
      }
    }
  }
}

// Each target in each locale a test of its own: the value reads run as
// shards, and these are the longest.
TEST_F(ValueReadsE2e, ReadsInAnotherCTypeOnRowsTheServerLeftAreTheTargetsOrRefusedSqlite) {
  reads_on_rows_the_server_left(false, false);
}

TEST_F(ValueReadsE2e, ReadsInAnotherCTypeOnRowsTheServerLeftAreTheTargetsOrRefusedPostgres) {
  reads_on_rows_the_server_left(true, false);
}

TEST_F(ValueReadsE2e, ReadsInAnotherCTypeOnRowsTheServerLeftAreTheTargetsOrRefusedSqliteInADecimalCommaLocale) {
  reads_on_rows_the_server_left(false, true);
}

TEST_F(ValueReadsE2e, ReadsInAnotherCTypeOnRowsTheServerLeftAreTheTargetsOrRefusedPostgresInADecimalCommaLocale) {
  reads_on_rows_the_server_left(true, true);
}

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
