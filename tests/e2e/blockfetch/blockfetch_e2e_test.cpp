// Block fetch end to end: an application in this process reads result sets
// through the unixODBC Driver Manager, the client driver and a kyvekserver on
// loopback, with BLOCKFETCHSIZE 0, 1, 10 and 100, and the same result sets
// straight from the target data source. Every road must give the same bytes,
// lengths, results and SQLSTATEs, against SQLite and against PostgreSQL.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client_side.h"
#include "diag_reader.h"
#include "e2e_fixture.h"
#include "odbc_compare.h"
#include "pg_fixture.h"
#include "turn_relay.h"

namespace kyvek::e2e {
namespace {

std::string states(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[6] = {}, msg[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
    out += std::string(reinterpret_cast<char*>(state)) + " ";
  }
  return out;
}

std::string messages(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[6] = {}, msg[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
    out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(msg) + "\n";
  }
  return out;
}

// Runs statements that return no rows; the first failure's messages.
std::string run_all(Conn& c, const std::vector<std::string>& sqls) {
  for (const std::string& sql : sqls) {
    SQLHSTMT st = c.stmt();
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    std::string err = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : sql + ": " + messages(SQL_HANDLE_STMT, st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (!err.empty()) return err;
  }
  return "";
}

bool variable_type(SQLSMALLINT t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY; }

// Hexadecimal bytes; the untouched tail of the buffer (0xEE) is counted.
std::string hex(const unsigned char* p, size_t n) {
  size_t used = n;
  while (used > 0 && p[used - 1] == 0xEE) --used;
  std::string s = "+" + std::to_string(n - used) + " ";
  n = used;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Bytes of a buffer that carry the value: text up to its terminator (what
// lies beyond it is the driver's business), the rest up to the untouched tail.
size_t meaningful(SQLSMALLINT type, const unsigned char* p, SQLLEN buffer, SQLLEN ind) {
  const size_t n = static_cast<size_t>(buffer);
  if (type == SQL_C_BINARY) return ind >= 0 && ind < buffer ? static_cast<size_t>(ind) : n;
  if (type == SQL_C_CHAR) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == 0) return i + 1;
  } else if (type == SQL_C_WCHAR) {
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i + 2;
  }
  return n;
}

// One way of reading a column: its number, the C type and the buffer size.
struct Read {
  SQLUSMALLINT column;
  SQLSMALLINT type;
  SQLLEN buffer;
};

// Everything the application sees of a query read with SQLFetch and
// SQLGetData: per row and read, each piece's result, SQLSTATEs, length and
// the whole buffer.
std::string transcript(Conn& c, const std::string& sql, const std::vector<Read>& reads) {
  Stmt st(c);
  std::ostringstream out;
  SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
  out << "exec " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  if (!SQL_SUCCEEDED(rc)) return out.str() + messages(SQL_HANDLE_STMT, st.h);
  for (int row = 0; row < 1000; ++row) {
    rc = SQLFetch(st.h);
    out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
    if (!SQL_SUCCEEDED(rc)) break;
    for (const Read& r : reads) {
      for (int piece = 0; piece < 2000; ++piece) {
        std::vector<unsigned char> buf(static_cast<size_t>(r.buffer) + 1, 0xEE);
        SQLLEN ind = -12345;
        rc = SQLGetData(st.h, r.column, r.type, buf.data(), r.buffer, &ind);
        out << " c" << r.column << " t" << r.type << " rc " << rc << " " << states(SQL_HANDLE_STMT, st.h);
        if (!SQL_SUCCEEDED(rc)) {
          out << "\n";
          break;
        }
        // psqlODBC reports a length of 0 for SQL_C_NUMERIC; the driver's own
        // conversion reports the structure's 19 bytes. The value must agree.
        if (r.type == SQL_C_NUMERIC && ind != SQL_NULL_DATA) ind = 19;
        out << "ind " << ind << " "
            << (ind == SQL_NULL_DATA ? "" : hex(buf.data(), meaningful(r.type, buf.data(), r.buffer, ind))) << "\n";
        if (!variable_type(r.type) || ind == SQL_NULL_DATA || rc == SQL_SUCCESS) break;
      }
    }
  }
  return out.str();
}

// The first line where two transcripts differ, or "" when they are equal.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return "";
    if (ea || eb || la != lb)
      return "line " + std::to_string(line) + "\n direct: " + (ea ? "<end>" : la) + "\n bridge: " + (eb ? "<end>" : lb);
  }
}

// The world of the tests: one server, a SQLite data source and, when
// PostgreSQL can be started, a psqlODBC data source.
class World {
 public:
  static World& get() {
    static World w;
    return w;
  }
  Fixture& fx() { return *fx_; }
  bool pg() const { return pg_; }
  std::string error;

  std::string bridge(const std::string& target, int block_size, const std::string& extra = "") const {
    return "DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + fx_->port_text() + ";TARGETDSN=" + target +
           ";BLOCKFETCHSIZE=" + std::to_string(block_size) + ";" + extra;
  }
  // The driver's defaults (no BLOCKFETCHSIZE), through the server's port or another (a relay's).
  std::string bridge_default(const std::string& target, int port = 0) const {
    return "DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + (port ? std::to_string(port) : fx_->port_text()) +
           ";TARGETDSN=" + target + ";";
  }

 private:
  World() {
    kytest::PgCluster& cluster = kytest::PgCluster::get();
    std::string pg_ini;
    if (cluster.ok()) {
      // The cluster names its data source in its own odbc.ini; the fixture's
      // server gets the same section.
      std::ifstream f(std::getenv("ODBCINI"));
      std::stringstream s;
      s << f.rdbuf();
      pg_ini = s.str();
    }
    Options o;
    if (const char* t = std::getenv("KYVEK_BF_TRACE")) {
      o.settings["Logging"] = t;
      o.settings["LogDir"] = "/tmp/kyvek-bf-trace";
    }
    fx_ = std::make_unique<Fixture>(o);
    if (!pg_ini.empty()) {
      std::ofstream(fx_->dir() / "odbc" / "odbcinst.ini", std::ios::app)
          << "\n[PostgreSQL]\nDriver=" << kytest::kPsqlDriver << "\nUsageCount=1\n";
      std::ofstream(fx_->dir() / "odbc" / "odbc.ini", std::ios::app) << "\n" << pg_ini << "\n";
      pg_ = true;
    } else {
      error = "PostgreSQL: " + cluster.error();
    }
    preload_sanitizers(*fx_);
    fx_->apply_env();
    if (!fx_->start_server()) error += " server: " + Fixture::read_file(fx_->server().err);
  }
  std::unique_ptr<Fixture> fx_;
  bool pg_ = false;
};

struct Target {
  const char* name;  // data source of the target driver
  std::vector<std::string> setup;
  std::string query;
  std::vector<Read> reads;
};

// The name column of row i of the mix table as an SQL literal: NULL, German
// and Japanese text among plain names.
std::string mix_name(int i) {
  std::string id = std::to_string(i);
  return i % 5 == 0   ? "NULL"
         : i % 3 == 0 ? "'Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC " + id + "'"
         : i % 4 == 0 ? "'\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E'"
                      : "'name " + id + "'";
}

std::vector<std::string> sqlite_setup() {
  std::vector<std::string> s = {
      "drop table if exists mix",
      "create table mix(id integer, name varchar(20), price double, born date, seen timestamp, "
      "note varchar(5), amount decimal(12,3))"};
  for (int i = 1; i <= 25; ++i) {
    std::string id = std::to_string(i);
    std::string name = mix_name(i);
    std::string note = i == 7 ? "'" + std::string(100, 'x') + "'" : i % 6 == 0 ? "NULL" : "'n" + id + "'";
    s.push_back("insert into mix values(" + id + ", " + name + ", " + std::to_string(i) + ".25e-" +
                std::to_string(i % 12) + ", '20" + (i < 10 ? "0" : "") + id +
                "-02-03', '2001-02-03 04:05:" + (i < 10 ? "0" : "") + id + (i % 2 ? ".5" : "") + "', " + note + ", " +
                (i % 2 ? "-" : "") + id + "123.456)");
  }
  return s;
}

std::vector<std::string> pg_setup() {
  std::vector<std::string> s = {
      "drop table if exists mix",
      "create table mix(id integer, name varchar(20), price float8, born date, seen timestamp, "
      "note varchar(200), amount numeric(12,3), big bigint, r real)"};
  for (int i = 1; i <= 25; ++i) {
    std::string id = std::to_string(i);
    std::string name = mix_name(i);
    std::string note = i == 7 ? "'" + std::string(190, 'y') + "'" : i % 6 == 0 ? "NULL" : "'n" + id + "'";
    s.push_back("insert into mix values(" + id + ", " + name + ", " + id + ".25e-" + std::to_string(i % 12) + ", '20" +
                (i < 10 ? "0" : "") + id + "-02-03', '2001-02-03 04:05:" + (i < 10 ? "0" : "") + id +
                (i % 2 ? ".5" : "") + "', " + note + ", " + (i % 2 ? "-" : "") + id + "123.456, " +
                std::to_string(int64_t{1} << (i + 30)) + ", " + id + ".1)");
  }
  return s;
}

// Reads of every column as text (whole and in pieces), as wide text (whole
// and in pieces) and in its own type.
std::vector<Read> reads_for(int columns, const std::vector<Read>& typed) {
  std::vector<Read> r;
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    r.push_back({c, SQL_C_CHAR, 400});
    r.push_back({c, SQL_C_CHAR, 7});
    r.push_back({c, SQL_C_WCHAR, 800});
    r.push_back({c, SQL_C_WCHAR, 10});
  }
  r.insert(r.end(), typed.begin(), typed.end());
  return r;
}

class BlockFetchE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    World& w = World::get();
    ASSERT_TRUE(w.fx().server_running()) << w.error;
  }
  // SQLite and, where its cluster is up (a failure where it is not),
  // PostgreSQL.
  static std::vector<const char*> both_targets() {
    World& w = World::get();
    std::vector<const char*> targets = {"vekdb"};
    if (w.pg())
      targets.push_back("pgdsn");
    else
      ADD_FAILURE() << w.error;
    return targets;
  }
};

// Each read is its own query run, because a column is read only once per row.
void expect_roads_equal(const Target& t) {
  World& w = World::get();
  Conn direct(std::string("DSN=") + t.name + ";");
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_EQ(run_all(direct, t.setup), "");
  for (int size : {0, 1, 10, 100}) {
    Conn bridge(w.bridge(t.name, size));
    ASSERT_TRUE(bridge.ok()) << bridge.error();
    for (const Read& r : t.reads) {
      const std::string want = transcript(direct, t.query, {r});
      const std::string got = transcript(bridge, t.query, {r});
      EXPECT_EQ(first_difference(want, got), "") << t.name << " BLOCKFETCHSIZE " << size << " column " << r.column
                                                 << " type " << r.type << " buffer " << r.buffer;
    }
  }
}

TEST_F(BlockFetchE2e, SqliteResultSetsEqualDirectAccessAtEveryBlockSize) {
  expect_roads_equal({"vekdb", sqlite_setup(), "select * from mix order by id",
                      reads_for(7, {{1, SQL_C_LONG, 4},
                                    {1, SQL_C_SBIGINT, 8},
                                    {3, SQL_C_DOUBLE, 8},
                                    {4, SQL_C_TYPE_DATE, 6},
                                    {5, SQL_C_TYPE_TIMESTAMP, 16},
                                    {1, SQL_C_DEFAULT, 64},
                                    {3, SQL_C_DEFAULT, 64}})});
}

TEST_F(BlockFetchE2e, PostgresqlResultSetsEqualDirectAccessAtEveryBlockSize) {
  if (!World::get().pg()) GTEST_FAIL() << World::get().error;
  expect_roads_equal({"pgdsn", pg_setup(), "select * from mix order by id",
                      reads_for(9, {{1, SQL_C_LONG, 4},
                                    {8, SQL_C_SBIGINT, 8},
                                    {3, SQL_C_DOUBLE, 8},
                                    {9, SQL_C_FLOAT, 4},
                                    {4, SQL_C_TYPE_DATE, 6},
                                    {5, SQL_C_TYPE_TIMESTAMP, 16},
                                    {7, SQL_C_NUMERIC, 19},
                                    {1, SQL_C_DEFAULT, 64},
                                    {5, SQL_C_DEFAULT, 64}})});
}

// Whether a connection with this block size reads sql's result set in
// blocks: once its first row is fetched the link is cut, and the next rows
// still come (from the block read), where row by row they fail with 08S01.
bool in_block_mode(const std::string& target, int block_size, const std::string& sql, const std::string& extra = "") {
  TurnRelay relay(World::get().fx().port());
  Conn c(World::get().bridge_default(target, relay.port()) + "BLOCKFETCHSIZE=" + std::to_string(block_size) + ";" +
         extra);
  if (!c.ok()) return false;
  Stmt st(c);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS))) return false;
  if (!SQL_SUCCEEDED(SQLFetch(st.h))) return false;
  relay.cut();
  for (int row = 2; row <= 4; ++row)
    if (!SQL_SUCCEEDED(SQLFetch(st.h))) return false;
  return true;
}

// The conversion table through both roads: values of each source type read
// as every target type, through the server's driver (no block fetch) and
// through the driver's own conversions (block fetch), must agree.
struct ConvTable {
  const char* name;
  std::vector<std::string> setup;
  int columns;
  // Whether reals (column 3) are read as text: SQLite writes its own forms
  // ("30000000000.0"); the driver writes the shortest exact form, as PostgreSQL.
  bool text_reals;
};

std::vector<Read> conversion_reads(int columns, bool text_reals) {
  static const std::pair<SQLSMALLINT, SQLLEN> kTargets[] = {
      {SQL_C_STINYINT, 1},  {SQL_C_UTINYINT, 1},        {SQL_C_SSHORT, 2},  {SQL_C_USHORT, 2},
      {SQL_C_SLONG, 4},     {SQL_C_ULONG, 4},           {SQL_C_SBIGINT, 8}, {SQL_C_UBIGINT, 8},
      {SQL_C_FLOAT, 4},     {SQL_C_DOUBLE, 8},          {SQL_C_BIT, 1},     {SQL_C_TYPE_DATE, 6},
      {SQL_C_TYPE_TIME, 6}, {SQL_C_TYPE_TIMESTAMP, 16}, {SQL_C_CHAR, 5},    {SQL_C_WCHAR, 6}};
  std::vector<Read> r;
  for (SQLUSMALLINT c = 2; c <= columns; ++c)
    for (const auto& [type, size] : kTargets)
      if (text_reals || c != 3 || (type != SQL_C_CHAR && type != SQL_C_WCHAR)) r.push_back({c, type, size});
  return r;
}

// Where the roads may differ: the server's driver converts silently what the
// driver's own conversions report as lost (an error naming the loss, or
// 01S07).
bool stricter(const std::string& remote, const std::string& block) {
  std::istringstream in(block);
  std::string col, type, rc_word, rc, state;
  in >> col >> type >> rc_word >> rc >> state;
  static const std::vector<std::string> kLoss = {"22003", "22018", "22008", "07006", "22015"};
  if (rc == "-1") return std::find(kLoss.begin(), kLoss.end(), state) != kLoss.end();
  // Fractional truncation, reported; the server's drivers read "1e-10" with
  // atoi (1), so only the report is compared.
  return rc == "1" && state == "01S07" && remote.find(" rc 0 ") != std::string::npos;
}

// Compares line by line; lines that differ must be stricter on the block road.
std::string compare_roads(const std::string& remote, const std::string& block, int* stricter_count) {
  std::istringstream a(remote), b(block);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return "";
    if (ea || eb) return "line " + std::to_string(line) + ": transcripts differ in length";
    if (la == lb) continue;
    if (!stricter(la, lb)) return "line " + std::to_string(line) + "\n remote: " + la + "\n block:  " + lb;
    ++*stricter_count;
    if (std::getenv("KYVEK_BF_SHOW")) std::printf("stricter:\n %s\n %s\n", la.c_str(), lb.c_str());
  }
}

void expect_conversions_agree(const ConvTable& t) {
  World& w = World::get();
  Conn direct(std::string("DSN=") + t.name + ";");
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_EQ(run_all(direct, t.setup), "");
  Conn remote(w.bridge(t.name, 0)), block(w.bridge(t.name, 10));
  ASSERT_TRUE(remote.ok() && block.ok()) << remote.error() << block.error();
  const std::string query = "select * from conv order by id";
  ASSERT_TRUE(in_block_mode(t.name, 10, query));
  int same = 0, strict = 0;
  for (const Read& r : conversion_reads(t.columns, t.text_reals)) {
    // psqlODBC turns the text '2001-02-03' into today's date.
    if (std::string(t.name) == "pgdsn" && r.column == 4 &&
        (r.type == SQL_C_TYPE_DATE || r.type == SQL_C_TYPE_TIMESTAMP))
      continue;
    const std::string want = transcript(remote, query, {r});
    const std::string got = transcript(block, query, {r});
    same += want == got;
    EXPECT_EQ(compare_roads(want, got, &strict), "")
        << t.name << " column " << r.column << " type " << r.type << " buffer " << r.buffer;
  }
  std::printf("%s: %d reads equal on both roads, %d cells stricter on the block road\n", t.name, same, strict);
}

TEST_F(BlockFetchE2e, SqliteConversionsAgreeOnBothRoads) {
  expect_conversions_agree(
      {"vekdb",
       {"drop table if exists conv",
        "create table conv(id integer, i integer, d double, t varchar(40), ts timestamp, dt date)",
        "insert into conv values(1, 200, 3.5, '12:30:61', '2001-02-03 04:05:06.5', '2001-02-03')",
        "insert into conv values(2, 70000, 3.0e10, '2001-02-03', '2001-02-03 00:00:00', '1999-12-31')",
        "insert into conv values(3, -1, 1e-10, 'abc', '2001-02-03 04:05:06', '2000-02-29')",
        "insert into conv values(4, NULL, NULL, NULL, NULL, NULL)",
        "insert into conv values(5, 0, -0.5, ' 42 ', '1970-01-01 23:59:59.125', '1970-01-01')",
        "insert into conv values(6, 1, 1.5, '2001-02-03 04:05:06.5', '2001-02-03 04:05:06.5', '2001-02-03')",
        "insert into conv values(7, 3000000000, 2.0, '3000000000', '2001-02-03 04:05:06', '2001-02-03')",
        "insert into conv values(8, -129, 255.0, '-7.25', '2001-02-03 04:05:06', '2001-02-03')"},
       6,
       false});
}

TEST_F(BlockFetchE2e, PostgresqlConversionsAgreeOnBothRoads) {
  if (!World::get().pg()) GTEST_FAIL() << World::get().error;
  expect_conversions_agree(
      {"pgdsn",
       {"drop table if exists conv",
        "create table conv(id integer, i integer, d float8, t varchar(40), ts timestamp, dt date, "
        "n numeric(20,5), b bigint, s smallint)",
        "insert into conv values(1, 200, 3.5, '12:30:61', '2001-02-03 04:05:06.5', '2001-02-03', 1.5, 200, 200)",
        "insert into conv values(2, 70000, 3.0e10, '2001-02-03', '2001-02-03 00:00:00', '1999-12-31', "
        "70000, 3000000000, -300)",
        "insert into conv values(3, -1, 1e-10, 'abc', '2001-02-03 04:05:06', '2000-02-29', -0.00001, -1, -1)",
        "insert into conv values(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        "insert into conv values(5, 0, -0.5, ' 42 ', '1970-01-01 23:59:59.125', '1970-01-01', 0, 0, 0)",
        "insert into conv values(6, 1, 1.5, '2001-02-03 04:05:06.5', '2001-02-03 04:05:06.5', '2001-02-03', "
        "-123456789012345.12345, 1, 1)",
        "insert into conv values(7, 2147483647, 2.0, '3000000000', '2001-02-03 04:05:06', '2001-02-03', "
        "99999999999999.99999, 9223372036854775807, 32767)",
        "insert into conv values(8, -129, 255.0, '-7.25', '2001-02-03 04:05:06', '2001-02-03', 255, -129, -129)"},
       9,
       true});
}

// The ids of a query read with a mix of SQLFetch and SQLFetchScroll(NEXT)
// through a one-row status array with guards, one SQLFetchScroll(PRIOR)
// among them.
TEST_F(BlockFetchE2e, EveryRowOnceWhateverTheFetchCallAndOtherOrientationsAtTheTarget) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, sqlite_setup()), "");
  Conn c(w.bridge("vekdb", 10));
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_TRUE(in_block_mode("vekdb", 10, "select id from mix"));
  Stmt st(c);
  SQLUSMALLINT status[3] = {0xEEEE, 0xEEEE, 0xEEEE};
  SQLULEN fetched = 99;
  ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, &status[1], 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"select id from mix order by id", SQL_NTS)));
  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) {
    SQLRETURN rc = i % 3 == 0 ? SQLFetch(st.h) : SQLFetchScroll(st.h, SQL_FETCH_NEXT, 0);
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << i << " " << messages(SQL_HANDLE_STMT, st.h);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    ids.push_back(id);
    if (i == 4) {
      SQLINTEGER v = 0;
      // Columns outside the cached result set are the target's to refuse.
      for (SQLUSMALLINT column : {0, 2, 65535}) {
        EXPECT_EQ(SQLGetData(st.h, column, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR) << column;
        EXPECT_EQ(states(SQL_HANDLE_STMT, st.h), "07009 ") << column;
      }
      // Another orientation goes to the target, which moves from the
      // application's row (SQLite's cursor goes back): row 4, then on.
      ASSERT_EQ(SQLFetchScroll(st.h, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << messages(SQL_HANDLE_STMT, st.h);
      ASSERT_EQ(SQLGetData(st.h, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
      EXPECT_EQ(v, 4);
    }
  }
  std::vector<int> want(25);
  for (int i = 0; i < 25; ++i) want[i] = i + 1;
  want.insert(want.begin() + 5, 5);
  EXPECT_EQ(ids, want);
  EXPECT_EQ(SQLFetch(st.h), SQL_NO_DATA);
  EXPECT_EQ(status[0], 0xEEEE);
  EXPECT_EQ(status[2], 0xEEEE);
}

TEST_F(BlockFetchE2e, ExtendedFetchServesOneRowAtATimeWithoutOverrunningTheStatusArray) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, sqlite_setup()), "");
  Conn c(w.bridge("vekdb", 10));
  ASSERT_TRUE(c.ok()) << c.error();
  Stmt st(c);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"select id, name from mix order by id", SQL_NTS)));
  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) {
    SQLUSMALLINT status[3] = {0xEEEE, 0xEEEE, 0xEEEE};
    SQLULEN rows = 99;
    SQLRETURN rc = SQLExtendedFetch(st.h, SQL_FETCH_NEXT, 0, &rows, &status[1]);
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << messages(SQL_HANDLE_STMT, st.h);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[0], 0xEEEE);
    EXPECT_EQ(status[2], 0xEEEE);
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
    ids.push_back(id);
  }
  EXPECT_EQ(ids.size(), 25u);
  EXPECT_EQ(ids.back(), 25);
}

// A stored value longer than the column's declared size and than the cache
// cell: reported as an error on the block road, never returned cut or mixed
// with the next row.
TEST_F(BlockFetchE2e, ValueBeyondItsCacheCellIsAnErrorNotWrongData) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, {"drop table if exists longer", "create table longer(id integer, s varchar(5))",
                             "insert into longer values(1, '" + std::string(5000, 'a') + "')",
                             "insert into longer values(2, 'bb')"}),
            "");
  Conn c(w.bridge("vekdb", 10));
  ASSERT_TRUE(c.ok()) << c.error();
  Stmt st(c);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"select id, s from longer order by id", SQL_NTS)));
  // The block's fetch already says that a value was cut.
  ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(states(SQL_HANDLE_STMT, st.h).substr(0, 6), "01004 ");
  std::vector<char> buf(6000);
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(st.h, 2, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind), SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, st.h).substr(0, 6), "HY000 ");
  SQLINTEGER id = 0;
  EXPECT_EQ(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(SQLFetch(st.h), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(st.h, 2, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind), SQL_SUCCESS);
  EXPECT_EQ(std::string(buf.data()), "bb");
}

// The statement transcripts of the statements' end-to-end tests, read with
// block fetch: every block size gives what direct access gives.
TEST_F(BlockFetchE2e, StatementTranscriptsEqualDirectAccessAtEveryBlockSize) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_EQ(run_all(direct, sqlite_setup()), "");
  const std::string want_types = c_types_transcript(direct, "bf");
  const std::string want_prepared = prepared_transcript(direct, "bf");
  const std::string want_rows = rows_as_text(direct, "select * from mix order by id");
  for (int size : {1, 10, 100}) {
    Conn c(w.bridge("vekdb", size));
    ASSERT_TRUE(c.ok()) << c.error();
    // SQLite's driver stores an SQL_C_STINYINT parameter of -12 as 244 and
    // wraps it back when read as SQL_C_STINYINT; the block road reports that
    // 244 does not fit (22003). Every other line agrees.
    std::string types = c_types_transcript(c, "bf");
    std::istringstream a(want_types), b(types);
    for (std::string la, lb; std::getline(a, la) && std::getline(b, lb);) {
      if (la == lb) continue;
      const bool stinyint =
          la.find("getdata rc=0 ind=1 f4") != std::string::npos && lb.find("getdata rc=-1 22003") != std::string::npos;
      EXPECT_TRUE(stinyint) << size << "\n direct: " << la << "\n bridge: " << lb;
    }
    EXPECT_EQ(std::count(want_types.begin(), want_types.end(), '\n'), std::count(types.begin(), types.end(), '\n'));
    EXPECT_EQ(first_difference(want_prepared, prepared_transcript(c, "bf")), "") << size;
    EXPECT_EQ(first_difference(want_rows, rows_as_text(c, "select * from mix order by id")), "") << size;
  }
}

// pyodbc reads text as SQL_C_CHAR (SQLite) or SQL_C_WCHAR (psqlODBC), in
// pieces when a value is longer than the column's declared size.
std::string pyodbc_rows(const std::string& connect, const std::string& query, const std::string& tag) {
  static const char* kScript = R"PY(
import sys, pyodbc
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
cur.execute(sys.argv[2])
print([(d[0], d[1].__name__, d[3], d[5]) for d in cur.description])
n = 0
while True:
    r = cur.fetchone()
    if r is None:
        break
    n += 1
    print(repr(tuple(r)))
print(n, "rows")
)PY";
  Fixture& fx = World::get().fx();
  Process p = fx.spawn("/usr/bin/python3", {"-c", kScript, connect, query}, -1, tag);
  int status = Fixture::wait(p, 120000);
  std::string out = Fixture::read_file(p.out);
  EXPECT_EQ(status, 0) << out << Fixture::read_file(p.err);
  return out;
}

TEST_F(BlockFetchE2e, PyodbcReadsEqualDirectAccessAtEveryBlockSize) {
  World& w = World::get();
  struct Db {
    const char* dsn;
    std::vector<std::string> setup;
  };
  std::vector<Db> dbs = {{"vekdb", sqlite_setup()}};
  if (w.pg())
    dbs.push_back({"pgdsn", pg_setup()});
  else
    ADD_FAILURE() << w.error;
  for (const Db& db : dbs) {
    Conn direct(std::string("DSN=") + db.dsn + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, db.setup), "");
    const std::string query = "select * from mix order by id";
    const std::string want = pyodbc_rows(std::string("DSN=") + db.dsn + ";", query, "py_direct");
    EXPECT_NE(want.find("25 rows"), std::string::npos) << want;
    // -1: the driver's defaults (no BLOCKFETCHSIZE: it reads ahead itself).
    for (int size : {-1, 0, 1, 10, 100})
      EXPECT_EQ(first_difference(want, pyodbc_rows(size < 0 ? w.bridge_default(db.dsn) : w.bridge(db.dsn, size),
                                                    query, "py_bridge")),
                "")
          << db.dsn << " BLOCKFETCHSIZE " << size;
  }
}

TEST_F(BlockFetchE2e, BlockModeStartsOnlyWithABlockSize) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, sqlite_setup()), "");
  EXPECT_FALSE(in_block_mode("vekdb", 0, "select * from mix"));
  EXPECT_TRUE(in_block_mode("vekdb", 10, "select * from mix"));
  if (!w.pg()) GTEST_FAIL() << w.error;
  Conn pg_direct("DSN=pgdsn;");
  ASSERT_EQ(run_all(pg_direct, pg_setup()), "");
  EXPECT_TRUE(in_block_mode("pgdsn", 10, "select * from mix"));
  // A long-text column is read remotely.
  EXPECT_FALSE(in_block_mode("pgdsn", 10, "select id, cast(name as text) from mix"));
  // Wide columns disguised as narrow ones are cached and read alike.
  Conn disguised(w.bridge("pgdsn", 10, "DISGUISEWIDE=1;"));
  ASSERT_TRUE(disguised.ok()) << disguised.error();
  EXPECT_TRUE(in_block_mode("pgdsn", 10, "select * from mix", "DISGUISEWIDE=1;"));
  for (const Read& r : reads_for(2, {}))
    EXPECT_EQ(first_difference(transcript(pg_direct, "select * from mix order by id", {r}),
                               transcript(disguised, "select * from mix order by id", {r})),
              "")
        << r.column << " " << r.type << " " << r.buffer;
}

// ---- the driver's own read-ahead (no BLOCKFETCHSIZE) -------------------------

// A table of 25 rows whose values the target's own conversions treat in
// their own ways: timestamps with and without fractions read as text, integers
// beyond a small integer's range, wide text.
std::vector<std::string> seq_setup(bool pg) {
  std::vector<std::string> s = {"drop table if exists seq",
                                std::string("create table seq(id integer, i integer, ts timestamp, name varchar(20), "
                                            "s smallint, d ") +
                                    (pg ? "float8" : "double") + ")"};
  static const char* kInts[] = {"70000", "-129", "300", "0", "NULL", "255", "-32769", "65536", "128", "7"};
  for (int i = 1; i <= 25; ++i) {
    const std::string id = std::to_string(i);
    s.push_back("insert into seq values(" + id + ", " + kInts[i % 10] + ", '2001-02-03 04:05:" + (i < 10 ? "0" : "") +
                id + (i % 3 == 0 ? ".25" : i % 3 == 1 ? "" : ".5") + "', " + mix_name(i) + ", " +
                std::to_string(i % 2 ? -i * 9 : i * 11) + ", " + id + ".5)");
  }
  return s;
}

// One sequence of calls replayed straight and through the bridge with the
// driver's defaults: the reads of the first row, those of every later row,
// the row after which the application sets a row array size of 3 and reads
// it back (then closes the cursor, or fetches on: fetch_on), and the row
// after which it binds columns 1, 3 and 4 (4 into a buffer too small for
// some values) and unbinds them again 8 rows on. sqlite_only: where the
// target's cursor can go back (the driver fetches such rows again).
struct Sequence {
  const char* name;
  std::vector<Read> first, later;
  int array_size_after = 0;
  int bind_after = 0;
  bool fetch_on = false;
  bool sqlite_only = false;
  // With fetch_on: columns 1, 3 and 4 bound with the row array size, by
  // column or by row (SQL_BIND_BY_COLUMN, or the size of a row's struct),
  // and each rowset's second row positioned and read.
  enum class RowsetBinds { kNone, kByColumn, kByRow } binds = RowsetBinds::kNone;
};

// Three rows of columns 1, 3 and 4 in one struct each (bound by row).
struct BoundRow {
  SQLINTEGER id;
  SQLLEN id_ind;
  char ts[64];
  SQLLEN ts_ind;
  char name[8];
  SQLLEN name_ind;
};

// Text of a bound value as the transcript shows it (what a buffer holds
// after a NULL is the driver's business).
std::string bound_text(const char* p, size_t n, SQLLEN ind) {
  return ind == SQL_NULL_DATA ? std::string("NULL")
                              : hex(reinterpret_cast<const unsigned char*>(p),
                                    meaningful(SQL_C_CHAR, reinterpret_cast<const unsigned char*>(p),
                                               static_cast<SQLLEN>(n), ind));
}

// Fetches on three rows at a time after the row array size was set: rows
// fetched, statuses, the rowset's first value of column 1 read with
// SQLGetData (column 2 where columns are bound), the row number, and with
// bindings every bound row and the second row positioned, read and numbered.
void fetch_rowsets_on(SQLHSTMT h, const Sequence& q, std::ostringstream& out) {
  SQLULEN fetched = 0;
  SQLUSMALLINT status[3] = {9, 9, 9};
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  BoundRow rows[3];
  SQLINTEGER ids[3];
  SQLLEN id_inds[3], ts_inds[3], name_inds[3];
  char tss[3][64], names[3][8];
  const bool bound = q.binds != Sequence::RowsetBinds::kNone;
  if (q.binds == Sequence::RowsetBinds::kByRow) {
    out << "bind rows " << SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(BoundRow)), 0)
        << SQLBindCol(h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind)
        << SQLBindCol(h, 3, SQL_C_CHAR, rows[0].ts, sizeof rows[0].ts, &rows[0].ts_ind)
        << SQLBindCol(h, 4, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind) << "\n";
  } else if (q.binds == Sequence::RowsetBinds::kByColumn) {
    out << "bind columns " << SQLBindCol(h, 1, SQL_C_SLONG, ids, 0, id_inds)
        << SQLBindCol(h, 3, SQL_C_CHAR, tss, sizeof tss[0], ts_inds)
        << SQLBindCol(h, 4, SQL_C_CHAR, names, sizeof names[0], name_inds) << "\n";
  }
  SQLRETURN rc;
  for (int n = 0; n < 40 && SQL_SUCCEEDED(rc = SQLFetch(h)); ++n) {
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    const SQLRETURN g = SQLGetData(h, bound ? 2 : 1, SQL_C_SLONG, &v, 0, &ind);
    SQLULEN number = 0;
    const SQLRETURN nr = SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr);
    out << "fetch " << rc << " rows " << fetched << " status " << status[0] << status[1] << status[2] << " get " << g
        << " " << states(SQL_HANDLE_STMT, h) << v << (bound && SQL_SUCCEEDED(g) ? " ind " + std::to_string(ind) : "")
        << " row number " << nr << " " << (SQL_SUCCEEDED(nr) ? number : 0) << "\n";
    if (!bound) continue;
    for (SQLULEN r = 0; r < fetched && r < 3; ++r) {
      if (q.binds == Sequence::RowsetBinds::kByRow)
        out << " row " << rows[r].id << "/" << rows[r].id_ind << " " << bound_text(rows[r].ts, 64, rows[r].ts_ind)
            << "/" << rows[r].ts_ind << " " << bound_text(rows[r].name, 8, rows[r].name_ind) << "/"
            << rows[r].name_ind << "\n";
      else
        out << " row " << ids[r] << "/" << id_inds[r] << " " << bound_text(tss[r], 64, ts_inds[r]) << "/"
            << ts_inds[r] << " " << bound_text(names[r], 8, name_inds[r]) << "/" << name_inds[r] << "\n";
    }
    if (fetched >= 2) {
      v = 0;
      const SQLRETURN p = SQLSetPos(h, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      const SQLRETURN g2 = SQLGetData(h, 2, SQL_C_SLONG, &v, 0, &ind);
      SQLULEN positioned = 0;
      const SQLRETURN pr = SQLGetStmtAttr(h, SQL_ATTR_ROW_NUMBER, &positioned, 0, nullptr);
      out << " row number " << pr << " " << (SQL_SUCCEEDED(pr) ? positioned : 0);
      out << " pos " << p << " get " << g2 << " " << states(SQL_HANDLE_STMT, h) << v
          << (SQL_SUCCEEDED(g2) ? " ind " + std::to_string(ind) : "") << "\n";
    }
  }
  out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, h) << "\n";
}

std::string sequence_transcript(Conn& c, const Sequence& q) {
  Stmt st(c);
  std::ostringstream out;
  SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)"select * from seq order by id", SQL_NTS);
  out << "exec " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  SQLINTEGER id = -1;
  char ts[64], name[8];
  SQLLEN id_ind = -5, ts_ind = -5, name_ind = -5;
  bool bound = false;
  for (int row = 1; row <= 30 && SQL_SUCCEEDED(rc); ++row) {
    rc = SQLFetch(st.h);
    out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
    if (!SQL_SUCCEEDED(rc)) break;
    if (bound) {
      // What a buffer holds after a NULL is the driver's business.
      auto text = [](const char* p, size_t n, SQLLEN ind) {
        return ind == SQL_NULL_DATA
                   ? std::string("NULL")
                   : hex(reinterpret_cast<const unsigned char*>(p),
                         meaningful(SQL_C_CHAR, reinterpret_cast<const unsigned char*>(p), static_cast<SQLLEN>(n), ind));
      };
      out << " bound " << id << "/" << id_ind << " " << text(ts, sizeof ts, ts_ind) << "/" << ts_ind << " "
          << text(name, sizeof name, name_ind) << "/" << name_ind << "\n";
    }
    if (row == q.bind_after) {
      out << "bind " << SQLBindCol(st.h, 1, SQL_C_SLONG, &id, 0, &id_ind)
          << SQLBindCol(st.h, 3, SQL_C_CHAR, ts, sizeof ts, &ts_ind)
          << SQLBindCol(st.h, 4, SQL_C_CHAR, name, sizeof name, &name_ind) << "\n";
      bound = true;
    } else if (bound && row == q.bind_after + 8) {
      out << "unbind " << SQLFreeStmt(st.h, SQL_UNBIND) << "\n";
      bound = false;
    }
    for (const Read& r : row == 1 ? q.first : q.later) {
      for (int piece = 0; piece < 200; ++piece) {
        std::vector<unsigned char> buf(static_cast<size_t>(r.buffer) + 1, 0xEE);
        SQLLEN ind = -12345;
        rc = SQLGetData(st.h, r.column, r.type, buf.data(), r.buffer, &ind);
        out << " c" << r.column << " t" << r.type << " rc " << rc << " " << states(SQL_HANDLE_STMT, st.h);
        if (!SQL_SUCCEEDED(rc)) {
          out << "\n";
          break;
        }
        out << "ind " << ind << " "
            << (ind == SQL_NULL_DATA ? "" : hex(buf.data(), meaningful(r.type, buf.data(), r.buffer, ind))) << "\n";
        if (!variable_type(r.type) || ind == SQL_NULL_DATA || rc == SQL_SUCCESS) break;
      }
      rc = SQL_SUCCESS;
    }
    if (row == q.array_size_after) {
      SQLULEN size = 0;
      out << "set size " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
      out << " get " << SQLGetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr) << " " << size << "\n";
      if (q.fetch_on) {
        fetch_rowsets_on(st.h, q, out);
        break;
      }
      out << "close " << SQLCloseCursor(st.h) << "\n";
      // The next result set is fetched three rows at a time.
      SQLULEN fetched = 0;
      SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
      out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)"select id from seq order by id", SQL_NTS) << "\n";
      while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) out << "fetch " << rc << " rows " << fetched << "\n";
      out << "fetch " << rc << "\n";
      break;
    }
  }
  return out.str();
}

TEST_F(BlockFetchE2e, DefaultReadAheadGivesWhatDirectAccessGives) {
  World& w = World::get();
  const std::vector<Sequence> sequences = {
      {"timestamp as text", {{3, SQL_C_CHAR, 64}}, {{3, SQL_C_CHAR, 64}}},
      {"timestamp as text in pieces", {{3, SQL_C_CHAR, 9}}, {{3, SQL_C_CHAR, 9}}},
      {"small integers", {{2, SQL_C_SSHORT, 2}, {5, SQL_C_STINYINT, 1}}, {{2, SQL_C_SSHORT, 2}, {5, SQL_C_STINYINT, 1}}},
      {"unsigned small integers",
       {{2, SQL_C_UTINYINT, 1}, {5, SQL_C_USHORT, 2}},
       {{2, SQL_C_UTINYINT, 1}, {5, SQL_C_USHORT, 2}}},
      {"wide text", {{4, SQL_C_WCHAR, 800}, {6, SQL_C_WCHAR, 80}}, {{4, SQL_C_WCHAR, 800}, {6, SQL_C_WCHAR, 80}}},
      {"wide text in pieces", {{4, SQL_C_WCHAR, 10}}, {{4, SQL_C_WCHAR, 10}}},
      {"as the driver chooses", {{2, SQL_C_DEFAULT, 64}, {3, SQL_C_DEFAULT, 64}}, {{2, SQL_C_DEFAULT, 64}, {3, SQL_C_DEFAULT, 64}}},
      {"another type after the first row",
       {{1, SQL_C_CHAR, 64}, {3, SQL_C_CHAR, 64}, {4, SQL_C_CHAR, 64}},
       {{1, SQL_C_SLONG, 4}, {3, SQL_C_TYPE_TIMESTAMP, 16}, {4, SQL_C_WCHAR, 200}}},
      {"columns read only after the first row", {}, {{2, SQL_C_CHAR, 64}, {6, SQL_C_DOUBLE, 8}}},
      {"row array size set and read back with rows unread", {{1, SQL_C_SLONG, 4}}, {{1, SQL_C_SLONG, 4}}, 4},
      {"row array size set and read back on the first row", {{1, SQL_C_SLONG, 4}}, {{1, SQL_C_SLONG, 4}}, 1},
      {"row array size set with rows unread, fetched on", {{1, SQL_C_SLONG, 4}}, {{1, SQL_C_SLONG, 4}}, 4, 0, true},
      {"row array size set at the end of a block, fetched on", {{1, SQL_C_SLONG, 4}}, {{1, SQL_C_SLONG, 4}}, 11, 0,
       true},
      {"row array size and bindings by column set at the end of a block",
       {{1, SQL_C_SLONG, 4}},
       {{1, SQL_C_SLONG, 4}},
       11,
       0,
       true,
       false,
       Sequence::RowsetBinds::kByColumn},
      {"row array size and bindings by row set at the end of a block",
       {{1, SQL_C_SLONG, 4}},
       {{1, SQL_C_SLONG, 4}},
       11,
       0,
       true,
       false,
       Sequence::RowsetBinds::kByRow},
      {"row array size and bindings by column set with rows unread",
       {{1, SQL_C_SLONG, 4}},
       {{1, SQL_C_SLONG, 4}},
       5,
       0,
       true,
       false,
       Sequence::RowsetBinds::kByColumn},
      {"row array size and bindings by row set with rows unread",
       {{1, SQL_C_SLONG, 4}},
       {{1, SQL_C_SLONG, 4}},
       7,
       0,
       true,
       false,
       Sequence::RowsetBinds::kByRow},
      {"columns bound with rows unread", {{2, SQL_C_SSHORT, 2}}, {{2, SQL_C_SSHORT, 2}}, 0, 4},
      {"columns bound at the end of a block", {{2, SQL_C_CHAR, 16}}, {{2, SQL_C_CHAR, 16}}, 0, 11},
  };
  std::vector<const char*> targets = {"vekdb"};
  if (w.pg())
    targets.push_back("pgdsn");
  else
    ADD_FAILURE() << w.error;
  for (const char* target : targets) {
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, seq_setup(std::string(target) == "pgdsn")), "");
    // On loopback the blocks seldom stream this early; through a relay that
    // holds each request 3 ms the fetches wait, and the next blocks are on
    // their way while the application reads a block.
    for (int delay : {0, 3}) {
      TurnRelay relay(w.fx().port());
      relay.delay_requests(delay);
      Conn bridge(w.bridge_default(target, delay ? relay.port() : 0));
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      for (const Sequence& q : sequences) {
        if (q.sqlite_only && std::string(target) != "vekdb") continue;
        EXPECT_EQ(first_difference(sequence_transcript(direct, q), sequence_transcript(bridge, q)), "")
            << target << " delay " << delay << ": " << q.name;
      }
    }
  }
}

// Values longer than the cells the driver reads them ahead into: a SQLite
// column holds what it is given, whatever its declared size, and psqlODBC
// describes a varchar without a length as 255 characters (MaxVarcharSize)
// whatever it holds. Every read gives what direct access gives, within a block
// and at its first row, and where blocks stream: SQLite's cursor goes back and
// the row is fetched again; PostgreSQL's forward-only one does not, and the
// value is read whole from the server's rowset (one block on its way at a
// time for such a column).
TEST_F(BlockFetchE2e, DefaultReadAheadGivesValuesLongerThanTheirCellsAsTheTargetDoes) {
  World& w = World::get();
  std::vector<std::pair<const char*, const char*>> targets = {{"vekdb", "varchar(5)"}};
  if (w.pg())
    targets.push_back({"pgdsn", "varchar"});
  else
    ADD_FAILURE() << w.error;
  const std::vector<Read> reads = {
      {2, SQL_C_CHAR, 6000}, {2, SQL_C_CHAR, 700}, {2, SQL_C_WCHAR, 2000}, {2, SQL_C_WCHAR, 9000}};
  for (const auto& [target, type] : targets) {
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    Conn bridge(w.bridge_default(target));
    ASSERT_TRUE(bridge.ok()) << bridge.error();
    // 1000: where blocks stream (from the 211th row), in a result set of 1,200.
    for (int long_row : {5, 12, 30, 1000}) {
      std::string create = "create table longer(id integer, s ";
      create.append(type).append(")");
      std::vector<std::string> setup = {"drop table if exists longer", create};
      if (long_row == 1000) {
        const bool pg = std::string(target) == "pgdsn";
        setup.push_back(pg ? "insert into longer select i, 'r' || i from generate_series(31, 1200) as i"
                           : "insert into longer with recursive n(i) as (select 31 union all select i + 1 from n "
                             "where i < 1200) select i, 'r' || i from n");
      }
      for (int i = 1; i <= 30; ++i) {
        // Two long values in the first case: a block with more than one.
        // Row 3: just over its declared size, within what a cell held before
        // cells were sized from the column.
        const bool is_long = i == long_row || (long_row == 5 && i == 8);
        const std::string value = is_long ? std::string(3000, 'a' + i % 26)
                                  : i == 3 ? std::string(40, 'm')
                                           : "r" + std::to_string(i);
        setup.push_back("insert into longer values(" + std::to_string(i) + ", '" + value + "')");
      }
      if (long_row == 1000) setup.push_back("update longer set s = '" + std::string(3000, 'q') + "' where id = 1000");
      ASSERT_EQ(run_all(direct, setup), "");
      for (const Read& r : reads)
        EXPECT_EQ(first_difference(transcript(direct, "select * from longer order by id", {r}),
                                   transcript(bridge, "select * from longer order by id", {r})),
                  "")
            << target << ": long row " << long_row << " type " << r.type << " buffer " << r.buffer;
    }
  }
}

// Waits of one read of a result set (every row, columns 1 and 2 as text)
// through a relay on a connection of its own; set: statement attributes
// given before the execution.
long waits_of_read(const std::string& connect_tail, const std::string& sql, bool describe,
                   const std::function<void(SQLHSTMT)>& set) {
  World& w = World::get();
  TurnRelay relay(w.fx().port());
  Conn c("DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";" + connect_tail);
  EXPECT_TRUE(c.ok()) << c.error();
  if (!c.ok()) return -1;
  Stmt st(c);
  if (set) set(st.h);
  const long before = relay.turns();
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS)));
  if (describe) {
    SQLCHAR name[64];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    for (SQLUSMALLINT col : {1, 2}) SQLDescribeCol(st.h, col, name, sizeof name, &len, &type, &size, &digits, &nullable);
  }
  while (SQL_SUCCEEDED(SQLFetch(st.h))) {
    char buf[64];
    SQLLEN ind = 0;
    for (SQLUSMALLINT col : {1, 2}) SQLGetData(st.h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
  }
  return relay.turns() - before;
}

TEST_F(BlockFetchE2e, DefaultReadAheadCostsAtMostOneWaitPerResultSet) {
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, seq_setup(false)), "");
  for (int rows : {0, 1, 2, 25}) {
    for (bool describe : {false, true}) {
      const std::string sql = "select id, name from seq where id <= " + std::to_string(rows) + " order by id";
      const long off = waits_of_read("TARGETDSN=vekdb;BLOCKFETCHSIZE=0;", sql, describe, nullptr);
      const long on = waits_of_read("TARGETDSN=vekdb;", sql, describe, nullptr);
      EXPECT_LE(on, off + 1) << rows << " rows, described " << describe;
      // Row by row: a fetch and two reads a row; ahead: the first row, then a block.
      if (rows == 25) {
        EXPECT_LE(on, 10) << "described " << describe << ", row by row " << off;
      }
    }
  }
}

// A table of 1,500 rows (or `rows`) that the streaming tests read.
std::vector<std::string> stream_setup(bool pg, const std::string& table = "stream", int rows = 1500) {
  const std::string n = std::to_string(rows);
  return {"drop table if exists " + table,
          "create table " + table + "(id integer, name varchar(20), price " + std::string(pg ? "float8" : "double") +
              ")",
          pg ? "insert into " + table + " select i, 'row ' || i, i * 0.5 from generate_series(1, " + n + ") as i"
             : "insert into " + table + " with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                   n + ") select i, 'row ' || i, i * 0.5 from n"};
}

// The server goes away while the driver reads ahead: the fetch fails with the
// lost link's 08S01 records and nothing else (no word of a refusal). The
// result set is longer than what can be on its way before the cut, however
// slow the machine: a first row that took over a millisecond makes the first
// block of the driver's own 404 rows, and eight more are asked when it comes
// in (3,637 rows), so that a request always meets the cut.
TEST_F(BlockFetchE2e, LinkLostDuringReadAheadGivesOnlyTheLinksRecords) {
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, stream_setup(false, "stream_cut", 5000)), "");
  for (const char* block : {"", "BLOCKFETCHSIZE=5;"}) {
    for (int cut_after : {0, 1, 2, 6}) {
      SCOPED_TRACE(std::string(*block ? block : "the driver's own read-ahead") + " cut after row " +
                   std::to_string(cut_after));
      TurnRelay relay(World::get().fx().port());
      Conn c("DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";TARGETDSN=vekdb;" + block);
      ASSERT_TRUE(c.ok()) << c.error();
      Stmt st(c);
      ASSERT_TRUE(
          SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"select id, name from stream_cut order by id", SQL_NTS)));
      char buf[64];
      SQLLEN ind = 0;
      for (int row = 1; row <= cut_after; ++row) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.h)));
        for (SQLUSMALLINT col : {1, 2}) SQLGetData(st.h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
      }
      relay.cut_at_next_request();
      SQLRETURN rc = SQL_SUCCESS;
      for (int row = 2; row <= 6000 && SQL_SUCCEEDED(rc); ++row) rc = SQLFetch(st.h);
      EXPECT_EQ(rc, SQL_ERROR);
      const auto records = kytest::diag_records(SQL_HANDLE_STMT, st.h);
      ASSERT_FALSE(records.empty());
      for (const kytest::DiagRecord& r : records) {
        EXPECT_EQ(r.state, "08S01") << r.message;
        EXPECT_EQ(r.message.find("refused"), std::string::npos) << r.message;
      }
    }
  }
}

TEST_F(BlockFetchE2e, DefaultReadAheadOnlyWhereTheApplicationCannotTell) {
  Conn direct("DSN=vekdb;");
  ASSERT_EQ(run_all(direct, seq_setup(false)), "");
  auto attr = [](SQLINTEGER a, SQLULEN v) {
    return [a, v](SQLHSTMT h) { SQLSetStmtAttr(h, a, reinterpret_cast<SQLPOINTER>(v), 0); };
  };
  static SQLINTEGER bound = 0;
  static SQLLEN bound_ind = 0;
  struct Case {
    const char* name;
    const char* connect;
    std::function<void(SQLHSTMT)> set;
    bool ahead;
  };
  const std::vector<Case> cases = {
      {"defaults", "", nullptr, true},
      {"BLOCKFETCHSIZE=0", "BLOCKFETCHSIZE=0;", nullptr, false},
      {"scrollable cursor", "", attr(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), false},
      {"static cursor", "", attr(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), false},
      {"updatable", "", attr(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK), false},
      {"bookmarks", "", attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE), false},
      {"data not retrieved", "", attr(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF), false},
      {"cursor named", "", [](SQLHSTMT h) { SQLSetCursorName(h, (SQLCHAR*)"c1", SQL_NTS); }, false},
      {"column bound", "", [](SQLHSTMT h) { SQLBindCol(h, 3, SQL_C_SLONG, &bound, 0, &bound_ind); }, false},
  };
  const std::string sql = "select id, name, i from seq order by id";
  for (const Case& k : cases) {
    const long off = waits_of_read(std::string("TARGETDSN=vekdb;BLOCKFETCHSIZE=0;"), sql, true, k.set);
    const long got = waits_of_read(std::string("TARGETDSN=vekdb;") + k.connect, sql, true, k.set);
    if (k.ahead)
      EXPECT_LE(got * 4, off) << k.name;
    else
      EXPECT_EQ(got, off) << k.name;
  }
}

// Streamed blocks: with the driver's defaults and with BLOCKFETCHSIZE 10, the
// next blocks are on their way while the application reads one. A long result
// set read whole, and read partly before a close, a cancel, a new execution
// or a binding with blocks in flight, gives what direct access gives.

// What the application sees: rows read (id and name) up to `stop` fetches,
// then the interruption, then what the statement gives after it.
std::string stream_transcript(Conn& c, int stop, const std::string& interrupt) {
  Stmt st(c);
  std::ostringstream out;
  const char* sql = "select id, name, price from stream order by id";
  auto read_rows = [&](int most) {
    SQLRETURN rc = SQL_SUCCESS;
    int n = 0;
    for (; n < most; ++n) {
      rc = SQLFetch(st.h);
      if (!SQL_SUCCEEDED(rc)) break;
      SQLINTEGER id = 0;
      char name[32] = {};
      SQLLEN ind = 0, name_ind = 0;
      const SQLRETURN a = SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind);
      const SQLRETURN b = SQLGetData(st.h, 2, SQL_C_CHAR, name, sizeof name, &name_ind);
      out << id << " " << name << " " << a << b << "\n";
    }
    out << "read " << n << " fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  };
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << "\n";
  read_rows(stop);
  if (interrupt == "close") {
    out << "close " << SQLCloseCursor(st.h) << "\n";
  } else if (interrupt == "free close") {
    out << "free close " << SQLFreeStmt(st.h, SQL_CLOSE) << "\n";
  } else if (interrupt == "cancel") {
    out << "cancel " << SQLCancel(st.h) << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
    read_rows(2000);
    out << "close " << SQLCloseCursor(st.h) << "\n";
  } else if (interrupt == "more results") {
    out << "more " << SQLMoreResults(st.h) << "\n";
  } else if (interrupt == "bind") {
    SQLINTEGER id = 0;
    SQLLEN ind = 0;
    out << "bind " << SQLBindCol(st.h, 1, SQL_C_SLONG, &id, 0, &ind) << "\n";
    SQLRETURN rc;
    int n = 0;
    while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
      if (id != stop + 1 + n) out << "bound " << id << " at " << n << "\n";
      ++n;
    }
    out << "bound rows " << n << " fetch " << rc << "\n";
    SQLFreeStmt(st.h, SQL_UNBIND);
    out << "close " << SQLCloseCursor(st.h) << "\n";
  } else if (interrupt == "other statement") {
    // Another statement of the connection runs while a block is in flight.
    Stmt other(c);
    out << "other " << other.run("select count(*) from stream") << "\n";
    read_rows(2000);
    out << "close " << SQLCloseCursor(st.h) << "\n";
  }
  // A new execution on the same statement, a block of the last one perhaps
  // still in flight ("execute": without a close).
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  read_rows(interrupt == "execute" ? 2000 : 30);
  return out.str();
}

TEST_F(BlockFetchE2e, StreamedBlocksGiveWhatDirectAccessGivesWhateverEndsThem) {
  World& w = World::get();
  const std::vector<const char*> targets = both_targets();
  const std::vector<std::string> interrupts = {"close",        "free close", "cancel",         "execute",
                                               "more results", "bind",       "other statement"};
  for (const char* target : targets) {
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, stream_setup(std::string(target) == "pgdsn")), "");
    // The driver's own blocks grow to their last size within the first 210
    // rows and stream from there; blocks of 10 stream from the first.
    for (const std::string& connect : {w.bridge_default(target), w.bridge(target, 10)}) {
      Conn bridge(connect);
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      EXPECT_EQ(first_difference(stream_transcript(direct, 2000, ""), stream_transcript(bridge, 2000, "")), "")
          << target << " " << connect;

      // 1495: in the last block, with blocks past the end on their way.
      for (int stop : {15, 700, 1495}) {
        for (const std::string& interrupt : interrupts) {
          if (interrupt == "bind" && connect != w.bridge_default(target)) continue;  // refused in block mode
          EXPECT_EQ(first_difference(stream_transcript(direct, stop, interrupt),
                                     stream_transcript(bridge, stop, interrupt)),
                    "")
              << target << " " << connect << " after " << stop << " rows: " << interrupt;
        }
      }
    }
  }
}

// Streamed blocks read through a relay that counts the turns: several blocks
// are on their way at once and more are asked, several in one send, when
// half of them are read, so a read takes fewer turns than half the blocks.
// Blocks of 10 over 1,500 rows (150 blocks) and the driver's own over 20,000
// (at least 49 blocks of at most 404 rows: the name, a VARCHAR(20), is read
// as text); row by row (BLOCKFETCHSIZE=0) every fetch and read is a turn.
// Through a relay that holds each request 50 ms, as a long link does (longer
// than the application takes to read the blocks on their way, whatever the
// build), the fetches wait: the driver's own blocks are of their last size
// from the first on (the first row took a round trip) and more of them are
// on their way each time, so the read takes fewer turns still (10, where 15
// if nothing grew).
TEST_F(BlockFetchE2e, StreamedBlocksTakeFewerWaitsThanBlocks) {
  World& w = World::get();
  // Over a link (each send held 50 ms) the blocks on their way grow at the
  // first wait, to the whole result set where the execution told its row
  // count (PostgreSQL: most_turns_told), and no block is asked past the one
  // that tells the end: the server's bytes are those of the rows
  // (most_bytes_a_row_told; a block past the end brings its cells again).
  // With BLOCKFETCHSIZE the first row costs the mode's set-up, 5 turns.
  struct Case {
    const char* tail;
    int rows;
    long most_turns;
    int delay_ms;
    long most_turns_told = 0;
    double most_bytes_a_row_told = 0;
  };
  const std::vector<Case> cases = {
      {"BLOCKFETCHSIZE=10;", 1500, 150 / 4, 0},
      {"", 20000, 20000 / 404 / 2, 0},
      {"", 20000, 13, 50, 9, 15},
      {"BLOCKFETCHSIZE=100;", 20000, 13, 50, 10, 15},
      {"BLOCKFETCHSIZE=0;", 1500, 1500 * 3 + 10, 0},
  };
  for (const char* target : both_targets()) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_EQ(run_all(direct, stream_setup(pg)), "");
    ASSERT_EQ(run_all(direct, stream_setup(pg, "stream_many", 20000)), "");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(target) + " " + (*k.tail ? k.tail : "the driver's own blocks") + " delay " +
                   std::to_string(k.delay_ms));
      TurnRelay relay(w.fx().port());
      relay.delay_requests(k.delay_ms);
      Conn bridge(w.bridge_default(target, relay.port()) + k.tail);
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      Stmt st(bridge);
      const std::string table = k.rows == 1500 ? "stream" : "stream_many";
      ASSERT_EQ(st.run("select id, name, price from " + table + " order by id"), "rc=0");
      const long before = relay.turns();
      const long bytes_before = relay.server_bytes();
      int expected = 1;
      SQLRETURN rc;
      while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
        SQLINTEGER id = 0;
        char name[32] = {};
        SQLLEN ind = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st.h, 2, SQL_C_CHAR, name, sizeof name, &ind)));
        ASSERT_EQ(id, expected);
        ASSERT_EQ(std::string(name), "row " + std::to_string(expected));
        ++expected;
      }
      const long turns = relay.turns() - before;
      // What was on its way past the end is read before the next call.
      EXPECT_EQ(SQLCloseCursor(st.h), SQL_SUCCESS);
      const double bytes_a_row = double(relay.server_bytes() - bytes_before) / k.rows;
      EXPECT_EQ(rc, SQL_NO_DATA);
      EXPECT_EQ(expected, k.rows + 1);
      EXPECT_LE(turns, pg && k.most_turns_told ? k.most_turns_told : k.most_turns);
      if (pg && k.most_bytes_a_row_told > 0) {
        EXPECT_LE(bytes_a_row, k.most_bytes_a_row_told);
      }
      // Row by row: a fetch and two reads a row, perhaps a few in one turn.
      if (k.most_turns > k.rows) {
        EXPECT_GE(turns, k.rows);
      }
    }
  }
}

// With BLOCKFETCHSIZE the first fetch waits for what decides the mode (the
// access mode, the cursor type, the driver's name, the column count: one
// wait), the columns' descriptions (none where the application described
// them first, as pyodbc does), the server's set-up for the cells (the row
// array size, the bind type, the rows-fetched counter and a binding per
// column: one wait) and the block (one wait: how the target numbers rows is
// asked with the blocks asked ahead). Every row read after is direct access's,
// also on a second statement of the connection and after the columns were
// described in part.
TEST_F(BlockFetchE2e, BlockFetchSizeSetUpTakesOneWait) {
  World& w = World::get();
  struct Case {
    const char* name;
    int described;  // columns described before the first fetch
    long first_fetch_turns;
  };
  const Case cases[] = {
      {"nothing described", 0, 4},
      {"every column described", 3, 3},
      {"one column described", 1, 3},
  };
  const std::string sql = "select id, name, price from stream order by id";
  auto read_all = [&](SQLHSTMT h, int described, long* first_turns, const TurnRelay* relay) {
    std::string out;
    if (!SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS))) return std::string("no execute");
    if (described > 0) {
      SQLSMALLINT n = 0;
      SQLNumResultCols(h, &n);
      out += "columns " + std::to_string(n) + "\n";
    }
    for (SQLUSMALLINT col = 1; col <= described; ++col) {
      SQLCHAR name[64];
      SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(h, col, name, sizeof name, &len, &type, &size, &digits, &nullable);
      out += reinterpret_cast<char*>(name) + std::string(" ") + std::to_string(type) + "\n";
    }
    const long before = relay ? relay->turns() : 0;
    SQLRETURN rc;
    bool first = true;
    while (SQL_SUCCEEDED(rc = SQLFetch(h))) {
      if (first && relay) *first_turns = relay->turns() - before;
      first = false;
      SQLINTEGER id = 0;
      char name[32] = {};
      double price = 0;
      SQLLEN ind[3] = {};
      SQLGetData(h, 1, SQL_C_SLONG, &id, 0, &ind[0]);
      SQLGetData(h, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
      SQLGetData(h, 3, SQL_C_DOUBLE, &price, 0, &ind[2]);
      out += std::to_string(id) + " " + name + " " + std::to_string(price) + "\n";
    }
    out += "end " + std::to_string(rc) + "\n";
    SQLCloseCursor(h);
    return out;
  };
  for (const char* target : both_targets()) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_EQ(run_all(direct, stream_setup(pg)), "");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(target) + " " + k.name);
      Stmt d(direct);
      const std::string want = read_all(d.h, k.described, nullptr, nullptr);
      TurnRelay relay(w.fx().port());
      Conn bridge(w.bridge_default(target, relay.port()) + "BLOCKFETCHSIZE=100;");
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      for (int statement = 1; statement <= 2; ++statement) {
        Stmt st(bridge);
        long turns = -1;
        EXPECT_EQ(first_difference(want, read_all(st.h, k.described, &turns, &relay)), "") << statement;
        EXPECT_EQ(turns, k.first_fetch_turns) << statement;
      }
    }
  }
}

// Bound row arrays: column-wise bindings of 100 rows (a name cell that cuts
// the longer names, a row status array, rows fetched) read in SQLFetch
// loops. After `stop` rowsets the application changes the row array size,
// rebinds a column, moves the bind offset, closes or executes again; every
// rowset it sees, before and after, is what direct access gives.
std::string bound_transcript(Conn& c, int stop, const std::string& change) {
  Stmt st(c);
  std::ostringstream out;
  const char* sql = "select id, name, price from stream order by id";
  constexpr int kCap = 200;
  SQLINTEGER id[kCap];
  SQLLEN id_ind[kCap], name_ind[kCap], price_ind[kCap];
  char name[kCap][8];
  char wide_name[kCap][32];
  double price[kCap];
  SQLUSMALLINT status[kCap];
  SQLULEN fetched = 0;
  SQLLEN offset = 0;
  bool wide = false;
  // The bytes of a cell past what the target writes are the application's:
  // the same on both sides.
  std::memset(name, 0xEE, sizeof name);
  std::memset(wide_name, 0xEE, sizeof wide_name);
  auto bind = [&] {
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(st.h, 2, SQL_C_CHAR, name, sizeof name[0], name_ind);
    SQLBindCol(st.h, 3, SQL_C_DOUBLE, price, 0, price_ind);
  };
  // Byte offset `offset` applies to every bound buffer, as the application set it.
  auto at = [&](auto* base, size_t i) {
    return reinterpret_cast<decltype(base)>(reinterpret_cast<char*>(base + i) + offset);
  };
  auto read_rowsets = [&](int most) {
    SQLRETURN rc = SQL_SUCCESS;
    int n = 0;
    for (; n < most; ++n) {
      std::memset(status, 0xEE, sizeof status);
      fetched = 9999;
      rc = SQLFetch(st.h);
      out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << " rows " << fetched << "\n";
      if (!SQL_SUCCEEDED(rc)) break;
      for (SQLULEN r = 0; r < fetched && r < kCap; ++r) {
        out << status[r] << " " << *at(id, r) << "/" << *at(id_ind, r) << " ";
        if (wide)
          out << hex(reinterpret_cast<unsigned char*>(at(wide_name, r)), sizeof wide_name[0]);
        else
          out << std::string(*at(name, r), strnlen(*at(name, r), sizeof name[0]));
        out << "/" << *at(name_ind, r) << " " << *at(price, r) << "/" << *at(price_ind, r) << "\n";
      }
    }
    out << "read " << n << " fetch " << rc << "\n";
  };
  bind();
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << "\n";
  read_rowsets(stop);
  if (change == "size") {
    out << "size " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(37), 0) << "\n";
    read_rowsets(100);
  } else if (change == "rebind") {
    wide = true;
    out << "rebind " << SQLBindCol(st.h, 2, SQL_C_WCHAR, wide_name, sizeof wide_name[0], name_ind) << "\n";
    read_rowsets(100);
  } else if (change == "offset") {
    offset = 50 * sizeof(double);
    out << "offset " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0) << "\n";
    read_rowsets(100);
  } else if (change == "close") {
    out << "close " << SQLCloseCursor(st.h) << "\n";
  } else if (change == "free close") {
    out << "free close " << SQLFreeStmt(st.h, SQL_CLOSE) << "\n";
  } else if (change == "more results") {
    out << "more " << SQLMoreResults(st.h) << "\n";
  } else if (change == "cancel") {
    // With nothing running, the cursor stays: the rowsets go on.
    out << "cancel " << SQLCancel(st.h) << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
    read_rowsets(100);
  } else if (change == "row-wise") {
    // The same rows bound by row into one structure of the three values.
    struct Row {
      SQLINTEGER id;
      SQLLEN id_ind;
      char name[8];
      SQLLEN name_ind;
      double price;
      SQLLEN price_ind;
    } rows[kCap];
    out << "row-wise " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
    out << SQLBindCol(st.h, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind)
        << SQLBindCol(st.h, 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind)
        << SQLBindCol(st.h, 3, SQL_C_DOUBLE, &rows[0].price, 0, &rows[0].price_ind) << "\n";
    for (int n = 0; n < 100; ++n) {
      fetched = 9999;
      const SQLRETURN rc = SQLFetch(st.h);
      out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << " rows " << fetched << "\n";
      if (!SQL_SUCCEEDED(rc)) break;
      for (SQLULEN r = 0; r < fetched && r < kCap; ++r)
        out << status[r] << " " << rows[r].id << "/" << rows[r].id_ind << " "
            << std::string(rows[r].name, strnlen(rows[r].name, sizeof rows[r].name)) << "/" << rows[r].name_ind << " "
            << rows[r].price << "/" << rows[r].price_ind << "\n";
    }
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
    SQLFreeStmt(st.h, SQL_UNBIND);
    bind();
  } else {
    read_rowsets(100);
  }
  // A new execution on the same statement ("execute": without a close).
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  read_rowsets(change == "execute" ? 100 : 2);
  SQLFreeStmt(st.h, SQL_UNBIND);
  return out.str();
}

TEST_F(BlockFetchE2e, BoundRowArraysGiveWhatDirectAccessGivesWhateverChangesBetweenRowsets) {
  World& w = World::get();
  const std::vector<const char*> targets = both_targets();
  const std::vector<std::string> changes = {"",           "size",         "rebind",  "offset", "close",
                                            "free close", "more results", "execute", "cancel", "row-wise"};
  for (const char* target : targets) {
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, stream_setup(std::string(target) == "pgdsn")), "");
    Conn bridge(w.bridge_default(target));
    ASSERT_TRUE(bridge.ok()) << bridge.error();
    // The whole read cuts names from row 1000 on and ends with no data.
    const std::string whole = bound_transcript(direct, 3, "");
    EXPECT_NE(whole.find("fetch 1 01004"), std::string::npos) << whole.substr(0, 400);
    EXPECT_NE(whole.find("read 12 fetch 100"), std::string::npos) << target;
    for (int stop : {3, 14}) {
      for (const std::string& change : changes) {
        if (stop == 14 && change.empty()) continue;  // the same whole read
        EXPECT_EQ(first_difference(bound_transcript(direct, stop, change), bound_transcript(bridge, stop, change)),
                  "")
            << target << " after " << stop << " rowsets: " << (change.empty() ? "none" : change);
      }
    }
  }
}

// Bound row arrays read through a relay that counts the turns: with the
// driver's defaults the rowsets after the second are asked before they are
// needed, several in one send, so a read of 15 rowsets takes about half as
// many turns as rowsets; with reading ahead off (BLOCKFETCHSIZE=0), one each.
// Over a link (each send held 50 ms) a read of 200 rowsets takes a few
// turns: the rowsets on their way grow at the first wait (the second
// rowset's counts), to the whole result set where the execution told its
// row count (PostgreSQL), and no rowset is asked past the one that tells
// the end: the server's bytes are those of the rows.
TEST_F(BlockFetchE2e, BoundRowArraysStreamWithFewerWaitsThanRowsets) {
  World& w = World::get();
  struct Case {
    const char* tail;
    const char* table;
    int rows;
    int delay_ms;
  };
  const std::vector<Case> cases = {
      {"", "stream", 1500, 0},
      {"BLOCKFETCHSIZE=0;", "stream", 1500, 0},
      {"", "stream_many", 20000, 50},
  };
  for (const char* target : both_targets()) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_EQ(run_all(direct, stream_setup(pg)), "");
    ASSERT_EQ(run_all(direct, stream_setup(pg, "stream_many", 20000)), "");
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(target) + " " + k.tail + " " + k.table + " delay " + std::to_string(k.delay_ms));
      TurnRelay relay(w.fx().port());
      relay.delay_requests(k.delay_ms);
      Conn bridge(w.bridge_default(target, relay.port()) + k.tail);
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      Stmt st(bridge);
      SQLINTEGER id[100];
      SQLLEN id_ind[100];
      SQLULEN fetched = 0;
      SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0);
      SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
      SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, id_ind);
      ASSERT_EQ(st.run(std::string("select id, name, price from ") + k.table + " order by id"), "rc=0");
      const long before = relay.turns();
      const long bytes_before = relay.server_bytes();
      int rowsets = 0, expected = 1;
      SQLRETURN rc;
      while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
        ++rowsets;
        for (SQLULEN r = 0; r < fetched; ++r) ASSERT_EQ(id[r], expected++);
      }
      const long turns = relay.turns() - before;
      // What was on its way past the end is read before the next call.
      EXPECT_EQ(SQLCloseCursor(st.h), SQL_SUCCESS);
      const double bytes_a_row = double(relay.server_bytes() - bytes_before) / k.rows;
      EXPECT_EQ(rc, SQL_NO_DATA);
      EXPECT_EQ(rowsets, k.rows / 100);
      EXPECT_EQ(expected, k.rows + 1);
      if (*k.tail) {
        EXPECT_EQ(turns, rowsets + 1);
      } else if (k.delay_ms == 0) {
        EXPECT_LE(turns, rowsets / 2 + 3);
      } else {
        // SQLite tells no row count: its rowsets grow at each long wait, and
        // how many a wait brings follows how fast each side is (9 turns on a
        // quiet machine, up to 25 on a loaded one), still far fewer than the
        // 200 rowsets.
        EXPECT_LE(turns, pg ? 6 : rowsets / 4);
        if (pg) {
          EXPECT_LE(bytes_a_row, 6.0);
        }
      }
    }
  }
}

// An application that positions in each rowset and reads an unbound column
// there: a row array of 10 with the first of three columns bound, and per
// rowset SQLFetch, SQLSetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE) and
// SQLGetData of the second column as text, to the end; then, on the same
// statement, a close, the query again and a plain SQLFetch loop. With and
// without a rows-fetched pointer (the bound rows stream only with one, or a
// row status array).
std::string positioned_transcript(Conn& c, bool with_count, long* turns, const std::function<long()>& turns_now) {
  Stmt st(c);
  std::ostringstream out;
  const char* sql = "select id, name, price from habit order by id";
  SQLINTEGER id[10];
  SQLLEN id_ind[10];
  SQLULEN fetched = 9999;
  out << "size " << SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0) << "\n";
  if (with_count) out << "count " << SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0) << "\n";
  out << "bind " << SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, id_ind) << "\n";
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << "\n";
  auto rowset = [&](SQLRETURN rc) {
    out << "fetch " << rc << " " << messages(SQL_HANDLE_STMT, st.h);
    if (with_count) out << " rows " << fetched;
    out << "\n";
    if (SQL_SUCCEEDED(rc))
      for (int r = 0; r < 10; ++r) out << id[r] << "/" << id_ind[r] << " ";
    out << "\n";
  };
  SQLRETURN rc;
  for (int n = 0; n < 10 && SQL_SUCCEEDED(rc = SQLFetch(st.h)); ++n) {
    rowset(rc);
    const SQLRETURN pos = SQLSetPos(st.h, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    out << "setpos " << pos << " " << messages(SQL_HANDLE_STMT, st.h) << "\n";
    char name[32] = {};
    SQLLEN ind = 0;
    const SQLRETURN get = SQLGetData(st.h, 2, SQL_C_CHAR, name, sizeof name, &ind);
    // SQL_NO_DATA leaves the buffer and the indicator undefined.
    out << "getdata " << get << " " << messages(SQL_HANDLE_STMT, st.h);
    if (get != SQL_NO_DATA) out << " " << name << "/" << ind;
    out << "\n";
  }
  rowset(rc);
  out << "close " << SQLCloseCursor(st.h) << "\n";
  out << "exec " << SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS) << "\n";
  const long before = turns_now();
  for (int n = 0; n < 10 && SQL_SUCCEEDED(rc = SQLFetch(st.h)); ++n) rowset(rc);
  rowset(rc);
  *turns = turns_now() - before;
  SQLFreeStmt(st.h, SQL_UNBIND);
  return out.str();
}

// The bridge gives that application what direct access gives: no rowset is
// asked ahead before the application's second fetch, and a statement on
// which it read at the server's cursor with a row array never streams again
// (its plain loop afterwards waits once per fetch).
TEST_F(BlockFetchE2e, PositionedReadsInRowArraysGiveWhatDirectAccessGives) {
  World& w = World::get();
  const std::vector<const char*> targets = both_targets();
  for (const char* target : targets) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, {"drop table if exists habit",
                               "create table habit(id integer, name varchar(20), price " +
                                   std::string(pg ? "float8" : "double") + ")",
                               pg ? "insert into habit select i, 'row ' || i, i * 0.5 from generate_series(1, 53) as i"
                                  : "insert into habit with recursive n(i) as (select 1 union all select i + 1 from n "
                                    "where i < 53) select i, 'row ' || i, i * 0.5 from n"}),
              "");
    for (bool with_count : {false, true}) {
      TurnRelay relay(w.fx().port());
      Conn bridge(w.bridge_default(target, relay.port()));
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      long direct_turns = 0, bridge_turns = 0;
      const std::string want = positioned_transcript(direct, with_count, &direct_turns, [] { return 0L; });
      const std::string got =
          positioned_transcript(bridge, with_count, &bridge_turns, [&relay] { return relay.turns(); });
      // Both targets position and read there (SQLite's driver reads a row
      // further on and moves its cursor: 12 in the first rowset, 13 next).
      EXPECT_NE(want.find(pg ? "setpos 0 \ngetdata 0  row 3/5" : "setpos 0 \ngetdata 0  row 12/6"), std::string::npos)
          << target << "\n"
          << want.substr(0, 600);
      EXPECT_EQ(first_difference(want, got), "") << target << (with_count ? " with" : " without") << " a count";
      // Seven fetches (six rowsets and the end), each its own wait
      // (streamed, the loop takes about half as many).
      EXPECT_EQ(bridge_turns, 7) << target << (with_count ? " with" : " without") << " a count";
    }
  }
}

// The server killed with bound rowsets on their way: those that came in are
// given in order, then the fetch that needs the server fails with 08S01, and
// so does every later one.
TEST_F(BlockFetchE2e, ServerKilledWithBoundRowsetsInFlightGivesLinkFailureAfterThem) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  // More rows than a statement ever has in flight (12,800).
  ASSERT_EQ(run_all(direct, {"drop table if exists stream_long", "create table stream_long(id integer, name text)",
                             "insert into stream_long with recursive n(i) as (select 1 union all select i + 1 from n "
                             "where i < 20000) select i, 'row ' || i from n"}),
            "");
  const int port = Fixture::free_port();
  Process server = w.fx().spawn(Fixture::program("kyvekserver"), {"standalone", std::to_string(port)}, -1, "killed");
  for (int i = 0; i < 1000 && !Fixture::listening(port); ++i) ::usleep(10000);
  ASSERT_TRUE(Fixture::listening(port)) << Fixture::read_file(server.err);
  Conn bridge("DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(port) + ";TARGETDSN=vekdb;");
  ASSERT_TRUE(bridge.ok()) << bridge.error();
  Stmt st(bridge);
  SQLINTEGER id[100];
  SQLLEN id_ind[100];
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(100), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(st.h, 1, SQL_C_SLONG, id, 0, id_ind);
  ASSERT_EQ(st.run("select id, name from stream_long order by id"), "rc=0");
  int expected = 1;
  SQLRETURN rc = SQL_SUCCESS;
  for (int n = 0; n < 3 && SQL_SUCCEEDED(rc = SQLFetch(st.h)); ++n)
    for (SQLULEN r = 0; r < fetched; ++r) ASSERT_EQ(id[r], expected++);
  ::usleep(300000);  // the rowsets asked ahead are in
  ASSERT_EQ(::kill(server.pid, SIGKILL), 0);
  EXPECT_EQ(Fixture::wait(server, 10000), 128 + SIGKILL);
  int after = 0;
  while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
    for (SQLULEN r = 0; r < fetched; ++r) ASSERT_EQ(id[r], expected++);
    after += static_cast<int>(fetched);
  }
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(states(SQL_HANDLE_STMT, st.h).substr(0, 5), "08S01");
  // The rowsets on their way when the server went: at least one, at most
  // what a statement has in flight.
  EXPECT_GE(after, 100);
  EXPECT_LE(after, 12800);
  EXPECT_EQ(SQLFetch(st.h), SQL_ERROR);
}

// A server killed with a block on its way: the rows that came in are served
// in order, then the fetch that needs the server fails with 08S01, and so
// does every later one.
TEST_F(BlockFetchE2e, ServerKilledMidStreamGivesLinkFailureAfterTheRowsThatCameIn) {
  World& w = World::get();
  Conn direct("DSN=vekdb;");
  // More rows than a statement has on their way (12,800 at most).
  ASSERT_EQ(run_all(direct, stream_setup(false, "stream_many", 20000)), "");
  for (const std::string& tail : {std::string("BLOCKFETCHSIZE=10;"), std::string()}) {
    const int port = Fixture::free_port();
    Process server = w.fx().spawn(Fixture::program("kyvekserver"), {"standalone", std::to_string(port)}, -1, "killed");
    for (int i = 0; i < 1000 && !Fixture::listening(port); ++i) ::usleep(10000);
    ASSERT_TRUE(Fixture::listening(port)) << Fixture::read_file(server.err);
    {
      Conn bridge("DRIVER={Kyvek};SERVERPORT=127.0.0.1:" + std::to_string(port) + ";TARGETDSN=vekdb;" + tail);
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      Stmt st(bridge);
      ASSERT_EQ(st.run("select id, name from stream_many order by id"), "rc=0");
      const int before = tail.empty() ? 700 : 15;  // past the point where blocks stream
      int id = 0, expected = 1;
      SQLLEN ind = 0;
      SQLRETURN rc = SQL_SUCCESS;
      for (; expected <= before && SQL_SUCCEEDED(rc = SQLFetch(st.h)); ++expected) {
        SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind);
        ASSERT_EQ(id, expected);
      }
      ::usleep(300000);  // the block asked ahead is in
      ASSERT_EQ(::kill(server.pid, SIGKILL), 0);
      EXPECT_EQ(Fixture::wait(server, 10000), 128 + SIGKILL);
      int after = 0;
      while (SQL_SUCCEEDED(rc = SQLFetch(st.h))) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(st.h, 1, SQL_C_SLONG, &id, 0, &ind))) << messages(SQL_HANDLE_STMT, st.h);
        ASSERT_EQ(id, expected++);
        ++after;
      }
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(states(SQL_HANDLE_STMT, st.h).substr(0, 5), "08S01") << tail;
      // What was in the cache and the blocks on their way, whole: with
      // blocks of 10, the 5 rows left of the second and at least the eight
      // asked when it came in; at most a block and the 12,800 rows a
      // statement has in flight.
      EXPECT_GT(after, 0) << tail;
      EXPECT_LE(after, (tail.empty() ? 640 : 10) + 12800) << tail;
      if (!tail.empty()) {
        EXPECT_GE(after, 5 + 8 * 10) << "the blocks on their way were not served";
        EXPECT_EQ((after - 5) % 10, 0) << "a block on its way was served in part";
      }
      EXPECT_EQ(SQLFetch(st.h), SQL_ERROR);
    }
  }
}


// ---- calls that reach past what the driver read ahead -------------------------

// One call of an application: fetch, read a column, position, scroll, ask
// the row number. A step of repeat n runs n times.
struct Call {
  enum Kind { kFetch, kGet, kSetPos, kScroll, kRowNumber } kind;
  int a = 0, b = 0;
  SQLLEN c = 0;
};
Call fetch_call() { return {Call::kFetch}; }
Call get_call(int column, int type, SQLLEN buffer) { return {Call::kGet, column, type, buffer}; }

struct CallSequence {
  const char* name;
  std::string sql;
  std::vector<Call> calls;
  bool pg_only = false;
  bool sqlite_only = false;
};

// n times the calls given.
std::vector<Call> times(int n, const std::vector<Call>& calls) {
  std::vector<Call> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), calls.begin(), calls.end());
  return out;
}
std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The records of a statement: state and text without the bracketed
// prefixes each layer puts before it.
std::string record_texts(SQLHSTMT h) {
  std::string out;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[6] = {}, msg[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, i, state, &native, msg, sizeof msg, &len))) break;
    std::string text = reinterpret_cast<char*>(msg);
    while (!text.empty() && text[0] == '[' && text.find(']') != std::string::npos) text.erase(0, text.find(']') + 1);
    out += std::string(reinterpret_cast<char*>(state)) + " " + text + "; ";
  }
  return out;
}

// What the application sees of each call, in order.
std::string call_transcript(Conn& c, const CallSequence& q) {
  Stmt st(c);
  std::ostringstream out;
  SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)q.sql.c_str(), SQL_NTS);
  out << "exec " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
  for (const Call& k : q.calls) {
    switch (k.kind) {
      case Call::kFetch:
        rc = SQLFetch(st.h);
        out << "fetch " << rc << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
        break;
      case Call::kGet: {
        std::vector<unsigned char> buf(static_cast<size_t>(k.c) + 1, 0xEE);
        SQLLEN ind = -12345;
        const auto type = static_cast<SQLSMALLINT>(k.b);
        rc = SQLGetData(st.h, static_cast<SQLUSMALLINT>(k.a), type, buf.data(), k.c, &ind);
        out << " c" << k.a << " t" << k.b << " rc " << rc << " " << record_texts(st.h);
        if (SQL_SUCCEEDED(rc))
          out << "ind " << ind << " "
              << (ind == SQL_NULL_DATA ? "" : hex(buf.data(), meaningful(type, buf.data(), k.c, ind)));
        out << "\n";
        break;
      }
      case Call::kSetPos:
        out << "setpos " << SQLSetPos(st.h, static_cast<SQLSETPOSIROW>(k.a), SQL_POSITION, SQL_LOCK_NO_CHANGE) << " "
            << states(SQL_HANDLE_STMT, st.h) << "\n";
        break;
      case Call::kScroll:
        rc = SQLFetchScroll(st.h, static_cast<SQLSMALLINT>(k.a), k.c);
        out << "scroll " << k.a << " " << rc << " " << record_texts(st.h) << "\n";
        break;
      case Call::kRowNumber: {
        SQLULEN n = 0;
        rc = SQLGetStmtAttr(st.h, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr);
        out << "row number " << rc << " " << n << " " << states(SQL_HANDLE_STMT, st.h) << "\n";
        break;
      }
    }
  }
  return out.str();
}

std::vector<std::string> calls_setup(bool pg) {
  const std::string real = pg ? "float8" : "double";
  std::vector<std::string> s = {
      "drop table if exists t",
      "create table t(s varchar(20), id integer, ts timestamp, n numeric(10,3), d " + real +
          ", dt date, tm time, w varchar(20), f " + real + ", big numeric(38,0))"};
  const char* specials[] = {"'NaN'", "'Infinity'", "'-Infinity'", "1.5"};
  std::string values;
  for (int i = 1; i <= 1200; ++i) {
    const std::string id = std::to_string(i);
    const std::string d = i % 2 ? "919" : std::to_string(i) + ".75";
    const std::string f = pg ? specials[i % 4] : std::to_string(i) + ".5";
    values += std::string(values.empty() ? "" : ", ") + "('name " + id + "', " + id + ", '2024-03-0" +
              std::to_string(i % 9 + 1) + " 12:34:56', -984.162, " + d + ", '2024-05-06', '07:08:09', 'Z\xC3\xBCrich-6', " +
              f + ", " + (i % 2 ? "12345678901234567890123456789012345678" : "-98765432109876543210987654321098765432") +
              ")";
    if (i % 200 == 0) {
      s.push_back("insert into t values " + values);
      values.clear();
    }
  }
  return s;
}

// Calls that reach past what the driver read ahead, each sequence straight
// on the target and through the bridge with the driver's defaults, over
// loopback and through a relay that holds each request 3 ms (a link: the
// driver's own blocks are of their last size from the first): the row
// number of the application's row, SQLSetPos on the row read, a scroll
// after the end, a column read in another C type than on the first row or
// not read there (the target converts it, where the server's cursor can go
// back by fetching the row again, else on the server's rowset).
TEST_F(BlockFetchE2e, CallsPastWhatWasReadAheadGiveWhatDirectAccessGives) {
  World& w = World::get();
  const std::string q3 = "SELECT s, id, ts FROM t ORDER BY id";
  const std::string all = "SELECT id, n, ts, d, w, dt, tm, f, big FROM t ORDER BY id";
  const std::vector<Call> first_as_text = {fetch_call(), get_call(2, SQL_C_CHAR, 64), get_call(3, SQL_C_CHAR, 64),
                                           get_call(6, SQL_C_CHAR, 64), get_call(7, SQL_C_CHAR, 64)};
  const std::vector<CallSequence> sequences = {
      {"row number after 400 fetches", q3, times(400, {fetch_call()}) + std::vector<Call>{{Call::kRowNumber}}},
      {"row number after two fetches", q3, times(2, {fetch_call()}) + std::vector<Call>{{Call::kRowNumber}}},
      {"row number of rows read", q3,
       times(250, {fetch_call(), get_call(2, SQL_C_SLONG, 4), {Call::kRowNumber}})},
      // SQLite numbers each row of this result 1 (of the one above none).
      {"row number of a filtered result's rows", "SELECT s, id, ts FROM t WHERE id <= 40 ORDER BY id",
       times(2, {fetch_call()}) + std::vector<Call>{{Call::kRowNumber}} +
           times(30, {fetch_call(), get_call(2, SQL_C_SLONG, 4), {Call::kRowNumber}})},
      // psqlODBC reads a column the server's rowset holds bound as a
      // timestamp as a date with 01S07, where directly it gives none.
      {"positioned again and read in another type", q3,
       times(30, {fetch_call(), get_call(3, SQL_C_TYPE_TIMESTAMP, 16)}) +
           std::vector<Call>{{Call::kSetPos, 1}, get_call(3, SQL_C_TYPE_DATE, 6), get_call(3, SQL_C_TYPE_TIMESTAMP, 16)},
       false, true},
      {"positioned again and read again", q3,
       times(30, {fetch_call(), get_call(3, SQL_C_TYPE_TIMESTAMP, 16)}) +
           std::vector<Call>{{Call::kSetPos, 1}, get_call(3, SQL_C_TYPE_TIMESTAMP, 16), get_call(3, SQL_C_CHAR, 64)}},
      {"read whole, then in another type", q3,
       times(12, {fetch_call(), get_call(3, SQL_C_TYPE_TIMESTAMP, 16), get_call(3, SQL_C_CHAR, 64)})},
      {"read whole, then again in the same type", q3,
       times(12, {fetch_call(), get_call(3, SQL_C_TYPE_TIMESTAMP, 16), get_call(3, SQL_C_TYPE_TIMESTAMP, 16),
                  get_call(1, SQL_C_CHAR, 64), get_call(1, SQL_C_CHAR, 64)})},
      {"prior after the end", "SELECT id FROM t WHERE id <= 10 ORDER BY id",
       times(11, {fetch_call(), get_call(1, SQL_C_SLONG, 4)}) +
           std::vector<Call>{{Call::kScroll, SQL_FETCH_PRIOR}, get_call(1, SQL_C_SLONG, 4)}},
      {"prior in the middle", "SELECT id FROM t WHERE id <= 30 ORDER BY id",
       times(6, {fetch_call(), get_call(1, SQL_C_SLONG, 4)}) +
           std::vector<Call>{{Call::kScroll, SQL_FETCH_PRIOR}, get_call(1, SQL_C_SLONG, 4),
                             {Call::kScroll, SQL_FETCH_RELATIVE, 0, 3}, get_call(1, SQL_C_SLONG, 4), fetch_call(),
                             get_call(1, SQL_C_SLONG, 4)}},
      {"first row in one type, later rows in another", all,
       std::vector<Call>{fetch_call(), get_call(2, SQL_C_SLONG, 4), get_call(3, SQL_C_TYPE_DATE, 6),
                         get_call(4, SQL_C_SLONG, 4), get_call(5, SQL_C_TYPE_DATE, 6)} +
           times(25, {fetch_call(), get_call(2, SQL_C_CHAR, 64), get_call(3, SQL_C_TYPE_TIMESTAMP, 16),
                      get_call(4, SQL_C_DOUBLE, 8), get_call(5, SQL_C_CHAR, 64)})},
      {"a column not read on the first row", all,
       std::vector<Call>{fetch_call(), get_call(1, SQL_C_SLONG, 4)} +
           times(25, {fetch_call(), get_call(1, SQL_C_SLONG, 4), get_call(4, SQL_C_CHAR, 64)})},
      {"first row as text, later rows in date and time types", all,
       first_as_text + times(25, {fetch_call(), get_call(6, SQL_C_TYPE_TIME, 6), get_call(7, SQL_C_TYPE_TIMESTAMP, 16),
                                  get_call(3, SQL_C_TYPE_DATE, 6), get_call(2, SQL_C_CHAR, 64)})},
      {"first row as text, later rows as big integers", all,
       std::vector<Call>{fetch_call(), get_call(8, SQL_C_CHAR, 64), get_call(9, SQL_C_CHAR, 64)} +
           times(25, {fetch_call(), get_call(8, SQL_C_SBIGINT, 8), get_call(9, SQL_C_SBIGINT, 8)}),
       true},
  };
  for (const char* target : both_targets()) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, calls_setup(pg)), "");
    for (int delay : {0, 3}) {
      TurnRelay relay(w.fx().port());
      relay.delay_requests(delay);
      Conn bridge(delay ? w.bridge_default(target, relay.port()) : w.bridge_default(target));
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      for (const CallSequence& q : sequences) {
        if ((q.pg_only && !pg) || (q.sqlite_only && pg)) continue;
        const std::string want = call_transcript(direct, q);
        EXPECT_EQ(first_difference(want, call_transcript(bridge, q)), "")
            << target << (delay ? " over a link: " : ": ") << q.name;
        if (std::getenv("KYVEK_SHOW_TRANSCRIPTS") && delay == 0)
          std::fprintf(stderr, "== %s %s\n%s", target, q.name, want.c_str());
      }
    }
  }
}

// ---- calls that change what the application binds while rows are read ahead ----

// 3,000 rows of eight columns of every kind.
std::vector<std::string> ahead_setup(bool pg) {
  std::vector<std::string> s = {
      "drop table if exists ahead",
      std::string("create table ahead(id integer, n integer, s varchar(20), r ") + (pg ? "float8" : "double") +
          ", d date, ts timestamp, sm smallint, amount numeric(10,2))"};
  if (pg) {
    s.push_back(
        "insert into ahead select g, g * 3, 'name ' || g, g / 4.0, date '2001-01-01' + g, "
        "timestamp '2001-02-03 04:05:06' + g * interval '1 minute', g % 300, g * 1.25 "
        "from generate_series(1, 3000) g");
  } else {
    s.push_back(
        "insert into ahead with recursive c(g) as (select 1 union all select g + 1 from c where g < 3000) "
        "select g, g * 3, 'name ' || g, g / 4.0, date('2001-01-01', '+' || g || ' days'), "
        "datetime('2001-02-03 04:05:06', '+' || g || ' minutes'), g % 300, g * 1.25 from c");
  }
  return s;
}

// What the application sees of one call: its result and SQLSTATEs.
std::string said(SQLRETURN rc, SQLHSTMT h) { return std::to_string(rc) + " " + states(SQL_HANDLE_STMT, h); }

// A read whose outcome is the driver's own conversion (a C type the column
// was not read in on the first row: docs/driver.md lists where those differ),
// made but not compared.
constexpr SQLUSMALLINT kDriversConversion = 0x100;

// One SQLGetData: result, SQLSTATEs, length and the bytes that carry the value.
std::string got(SQLHSTMT h, SQLUSMALLINT column, SQLSMALLINT type) {
  unsigned char buf[128];
  std::memset(buf, 0xEE, sizeof buf);
  SQLLEN ind = -12345;
  const bool compared = !(column & kDriversConversion);
  column &= ~kDriversConversion;
  const SQLRETURN rc = SQLGetData(h, column, type, buf, 64, &ind);
  if (!compared) return " c" + std::to_string(column) + " read";
  std::string out = " c" + std::to_string(column) + "/" + std::to_string(type) + " " + said(rc, h);
  if (SQL_SUCCEEDED(rc))
    out += std::to_string(ind) + " " +
           (ind == SQL_NULL_DATA ? "" : hex(buf, meaningful(type, buf, 64, ind)));
  return out;
}

std::string fetched(SQLHSTMT h, const std::vector<std::pair<SQLUSMALLINT, SQLSMALLINT>>& reads) {
  std::string out = "fetch " + said(SQLFetch(h), h);
  for (const auto& [column, type] : reads) out += got(h, column, type);
  return out + "\n";
}

const char kOffsetQuery[] = "SELECT id, n * 2, s || '!', id / 7.0 FROM ahead WHERE id <= 300 ORDER BY id";
const std::vector<std::pair<SQLUSMALLINT, SQLSMALLINT>> kOffsetReads = {
    {1, SQL_C_SLONG}, {3 | kDriversConversion, SQL_C_TYPE_DATE}, {4, SQL_C_DOUBLE}, {2, SQL_C_SLONG}};
const std::vector<std::pair<SQLUSMALLINT, SQLSMALLINT>> kEveryColumn = {
    {1, SQL_C_SLONG}, {2, SQL_C_SBIGINT}, {3, SQL_C_CHAR}, {4, SQL_C_DOUBLE},
    {5, SQL_C_TYPE_DATE}, {6, SQL_C_TYPE_TIMESTAMP}, {7, SQL_C_SSHORT}, {8, SQL_C_DOUBLE}};

// A sequence of calls on one statement, written down as the application sees it.
// defaults_only: where BLOCKFETCHSIZE's documented restrictions (a refused
// SQLBindCol, a row array size taking over at the end of the block, its
// conversions) differ; sqlite_only: where the target's cursor must go back
// for the driver to fetch rows again as the application now asks.
struct Changes {
  const char* name;
  std::function<void(Conn&, SQLHSTMT, std::ostringstream&)> run;
  bool defaults_only = false;
  bool sqlite_only = false;
  bool pg_only = false;
  // On PostgreSQL compared up to the call that starts this line: after it
  // psqlODBC fails fetches (an ARD of the application's set) or fetches row
  // arrays (an array size set) where the rest of the block is served a row
  // at a time (its cursor cannot go back: docs/driver.md).
  const char* pg_until = nullptr;
};

// The transcript up to and with its line that starts with `call`.
std::string until(const std::string& transcript, const std::string& call) {
  const size_t at = transcript.find("\n" + call);
  if (at == std::string::npos) return transcript;
  const size_t end = transcript.find('\n', at + 1);
  return transcript.substr(0, end == std::string::npos ? transcript.size() : end + 1);
}

std::vector<Changes> binding_changes() {
  static SQLLEN off = 0;
  return {
      {"bind offset set after two fetches, nothing bound",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)kOffsetQuery, SQL_NTS), h) << "\n";
         out << fetched(h, {}) << fetched(h, {});
         off = 24;
         out << "offset " << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &off, 0), h) << "\n";
         for (int i = 0; i < 12; ++i) out << fetched(h, kOffsetReads);
       }},
      {"bind offset set before the first fetch, extended fetch from the first row",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         off = 24;
         out << "offset " << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &off, 0), h) << "\n";
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)kOffsetQuery, SQL_NTS), h) << "\n";
         SQLULEN rows = 0;
         SQLUSMALLINT status[4] = {9, 9, 9, 9};
         // The count and the status of a refused fetch are undefined (a
         // target may write anything there): shown only after a success.
         auto counts = [&](SQLRETURN rc) {
           return SQL_SUCCEEDED(rc) ? std::to_string(rows) + " " + std::to_string(status[0]) : std::string("-");
         };
         const SQLRETURN first = SQLExtendedFetch(h, SQL_FETCH_FIRST, 0, &rows, status);
         out << "extended " << said(first, h) << counts(first) << "\n";
         for (int i = 0; i < 12; ++i) {
           const SQLRETURN rc = SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &rows, status);
           out << "extended " << said(rc, h) << counts(rc);
           for (const auto& [column, type] : kOffsetReads) out << got(h, column, type);
           out << "\n";
         }
       }},
      {"bind offset set after 1,000 rows",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s, ts FROM ahead ORDER BY id", SQL_NTS), h)
             << "\n";
         // The first row read as the later ones: a column first read, or
         // read in another C type, once the blocks streamed past it is
         // refused by the driver (docs/driver.md).
         out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}, {3, SQL_C_CHAR}});
         for (int i = 1; i < 1000; ++i) SQLFetch(h);
         off = 8;
         out << "offset " << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &off, 0), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}, {3, SQL_C_CHAR}});
       }},
      {"extended fetch of the last rowset after a first one",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)kOffsetQuery, SQL_NTS), h) << "\n";
         SQLULEN rows = 0;
         SQLUSMALLINT status[1] = {9};
         for (const auto& [orientation, offset] : {std::pair{SQL_FETCH_NEXT, 11}, std::pair{SQL_FETCH_LAST, 3}}) {
           const SQLRETURN rc = SQLExtendedFetch(h, orientation, offset, &rows, status);
           out << "extended " << said(rc, h)
               << (SQL_SUCCEEDED(rc) ? std::to_string(rows) + " " + std::to_string(status[0]) : std::string("-"));
           out << got(h, 1, SQL_C_SLONG) << "\n";
         }
       }},
      {"bindings dropped while blocks are on their way",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT * FROM ahead ORDER BY id", SQL_NTS), h) << "\n";
         for (int i = 0; i < 1000; ++i) {
           const std::string row = fetched(h, kEveryColumn);
           if (i % 97 == 0) out << row;
         }
         out << "unbind " << said(SQLFreeStmt(h, SQL_UNBIND), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, kEveryColumn);
       }},
      {"parameters reset and row-wise binding set between fetches",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM ahead ORDER BY id", SQL_NTS), h) << "\n";
         for (int i = 0; i < 5; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "reset " << said(SQLFreeStmt(h, SQL_RESET_PARAMS), h) << "\n";
         for (int i = 0; i < 5; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "row-wise " << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(64), 0), h)
             << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
       }},
      {"refused extended fetch on a one-row result, then SQLFetch",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT COUNT(*) FROM ahead", SQL_NTS), h) << "\n";
         out << "rowset " << said(SQLSetStmtAttr(h, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), h) << "\n";
         SQLULEN rows = 77;
         SQLUSMALLINT status[1] = {9};
         out << "extended " << said(SQLExtendedFetch(h, SQL_FETCH_FIRST, 3, &rows, status), h) << "\n";
         SQLSMALLINT cols = 0;
         out << "cols " << said(SQLNumResultCols(h, &cols), h) << cols << "\n";
         SQLCHAR name[64] = {};
         SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         out << "describe "
             << said(SQLDescribeCol(h, 1, name, sizeof name, &name_len, &type, &size, &digits, &nullable), h)
             << "\n";
         out << fetched(h, {{1, SQL_C_SLONG}}) << fetched(h, {});
       }},
      {"an ARD of the application's set after some rows of a statement with a parameter",
       [](Conn& c, SQLHSTMT h, std::ostringstream& out) {
         static SQLINTEGER param = 200, bound = -1;
         static SQLLEN param_ind = 0, bound_ind = -5;
         SQLHDESC ard = nullptr;
         out << "prepare "
             << said(SQLPrepare(h, (SQLCHAR*)"SELECT id, s FROM ahead WHERE id <= ? ORDER BY id", SQL_NTS), h) << "\n";
         out << "parameter "
             << said(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, &param_ind), h)
             << "\n";
         out << "execute " << said(SQLExecute(h), h) << "\n";
         for (int i = 0; i < 5; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "alloc " << SQLAllocHandle(SQL_HANDLE_DESC, c.dbc(), &ard) << "\n";
         out << "set ard " << said(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, ard, 0), h) << "\n";
         for (int i = 0; i < 5; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "bind in it " << SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0)
             << SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &bound_ind, 0)
             << SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &bound_ind, 0)
             << SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &bound, 0) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{2, SQL_C_CHAR}}) << " bound " << bound << "/" << bound_ind;
         out << "\nimplicit again " << said(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, nullptr, 0), h) << "\n";
         for (int i = 0; i < 5; ++i) out << fetched(h, {{1, SQL_C_SLONG}});
         SQLFreeStmt(h, SQL_CLOSE);
         SQLFreeHandle(SQL_HANDLE_DESC, ard);
       },
       false, false, false, "set ard"},
      {"a record of the statement's own ARD set through descriptor fields after some rows",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         static SQLINTEGER bound = -1;
         static SQLLEN bound_ind = -5;
         SQLHDESC ard = nullptr;
         SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM ahead ORDER BY id", SQL_NTS), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "fields " << SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0)
             << SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &bound_ind, 0)
             << SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH_PTR, &bound_ind, 0)
             << SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, &bound, 0) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{2, SQL_C_CHAR}}) << " bound " << bound << "/" << bound_ind;
         out << "\n";
       }},
      {"the ARD's array size and bind offset set through its header fields after some rows",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         static SQLULEN rows = 0;
         SQLHDESC ard = nullptr;
         SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM ahead ORDER BY id", SQL_NTS), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         off = 16;
         out << "header " << SQLSetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &off, 0)
             << SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(7), 0) << "\n";
         SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0);
         for (int i = 0; i < 10; ++i) out << fetched(h, {{1, SQL_C_SLONG}}) << " rows " << rows << "\n";
       },
       false, false, true, "header"},
      {"row array size set while blocks are read, fetched on with a status array",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         static SQLULEN rows = 0;
         static SQLUSMALLINT status[20];
         out << "exec " << said(SQLExecDirect(h, (SQLCHAR*)"SELECT id, s FROM ahead ORDER BY id", SQL_NTS), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_SLONG}, {2, SQL_C_CHAR}});
         out << "size "
             << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), h);
         SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0);
         SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
         SQLULEN size = 0;
         out << "get " << SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr) << " " << size << "\n";
         for (int i = 0; i < 10; ++i)
           out << fetched(h, {{1, SQL_C_SLONG}}) << " rows " << rows << " status " << status[0] << "\n";
       },
       true, true},
      {"catalog result: a column of NULLs read as an integer on every row",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         out << "tables " << said(SQLTables(h, nullptr, 0, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, (SQLCHAR*)"%", SQL_NTS), h)
             << "\n";
         for (int i = 0; i < 8; ++i) out << fetched(h, {{2, SQL_C_SLONG}});
       },
       true},
      {"catalog result: a column bound after some rows were read",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         static char name[64];
         static SQLLEN name_ind = -5;
         out << "tables " << said(SQLTables(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0), h) << "\n";
         for (int i = 0; i < 4; ++i) out << fetched(h, {{3, SQL_C_CHAR}, {4, SQL_C_CHAR}});
         out << "bind " << said(SQLBindCol(h, 3, SQL_C_CHAR, name, sizeof name, &name_ind), h) << "\n";
         for (int i = 0; i < 8; ++i)
           out << fetched(h, {{4, SQL_C_CHAR}}) << " bound " << (name_ind == SQL_NULL_DATA ? "NULL" : name) << "/"
               << name_ind << "\n";
       },
       true},
      {"catalog result: row array size set after rows were read",
       [](Conn&, SQLHSTMT h, std::ostringstream& out) {
         static SQLULEN rows = 0;
         out << "procedures " << said(SQLProcedures(h, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS), h) << "\n";
         for (int i = 0; i < 30; ++i) out << fetched(h, {{1, SQL_C_CHAR}, {3, SQL_C_CHAR}, {8, SQL_C_SSHORT}});
         out << "size " << said(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20), 0), h)
             << "\n";
         SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0);
         for (int i = 0; i < 10; ++i) out << fetched(h, {{3, SQL_C_CHAR}, {8, SQL_C_SSHORT}}) << " rows " << rows << "\n";
       },
       true},
  };
}

// Each sequence straight on the target and through the bridge, with the
// driver's defaults and with BLOCKFETCHSIZE=100: the same results, records,
// lengths and bytes, and never a crash.
TEST_F(BlockFetchE2e, BindingChangesBetweenFetchesGiveWhatDirectAccessGives) {
  World& w = World::get();
  for (const char* target : both_targets()) {
    const bool pg = std::string(target) == "pgdsn";
    Conn direct(std::string("DSN=") + target + ";");
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_EQ(run_all(direct, ahead_setup(pg)), "");
    for (const std::string& connect : {w.bridge_default(target), w.bridge(target, 100)}) {
      Conn bridge(connect);
      ASSERT_TRUE(bridge.ok()) << bridge.error();
      for (const Changes& q : binding_changes()) {
        if ((q.defaults_only && connect != w.bridge_default(target)) || (q.sqlite_only && pg) || (q.pg_only && !pg))
          continue;
        std::ostringstream want, seen;
        {
          Stmt st(direct);
          q.run(direct, st.h, want);
        }
        {
          Stmt st(bridge);
          q.run(bridge, st.h, seen);
        }
        const auto shown = [&](const std::string& t) { return q.pg_until && pg ? until(t, q.pg_until) : t; };
        EXPECT_EQ(first_difference(shown(want.str()), shown(seen.str())), "")
            << target << " " << connect << ": " << q.name;
      }
    }
  }
}

}  // namespace
}  // namespace kyvek::e2e
