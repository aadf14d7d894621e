// Where the application's cursor stands while the driver reads ahead, with
// the driver's defaults: call sequences that move, or fail to move, the
// cursor between reads, each replayed straight on the target and through the
// bridge on a table of 300 rows, every return code, record and value alike.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// The table the sequences read: 300 rows of an integer, a text, a double, a
// timestamp and a binary value, with NULLs among them.
std::string make_dt(Conn& c, bool pg) {
  SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  std::vector<std::string> sqls = {
      "DROP TABLE IF EXISTS dt",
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

struct Case {
  const char* name;
  bool pg;
  Sequence sequence;
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.name; }

const Case kCases[] = {
    {"FetchAfterAFailedExecutionIsTheTargets", false, fetch_after_failed_execution},
    {"ReadAgainAfterARefusedScrollOnTheSameRow", true, read_again_after_refused_scroll},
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
    return k.sequence(st.h);
  };
  if (k.pg)
    compare_direct_and_bridge(World::pg_direct(), World::pg_bridge(), workload, "pg");
  else
    compare_direct_and_bridge(World::direct(), World::bridge(), workload, "sqlite");
}

INSTANTIATE_TEST_SUITE_P(Sequences, FetchStateE2e, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kyvek::e2e
