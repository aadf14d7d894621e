// Waits of a connection's life: connect, one query, disconnect, counted by a
// relay between the driver and the server, in C and in pyodbc, on SQLite and
// PostgreSQL. What the application sees stays as directly: the rows, and the
// return code and records of every call that fails on the way (a target that
// refuses the connect, a server that goes away in the middle, a descriptor
// call or a disconnect the target refuses).
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "turn_relay.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// rc and every record (state, native code, text) of a handle after a call.
std::string said(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  std::string out = "rc=" + std::to_string(rc);
  for (const kytest::DiagRecord& r : kytest::diag_records(type, h))
    out += "\n  " + r.state + " " + std::to_string(r.native) + " " + r.message;
  return out;
}

// The application's connect, one SELECT 1 read with SQLGetData, and its
// disconnect, as a C program makes them; the transcript of what it saw.
std::string c_connection(const std::string& connect) {
  std::string t;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT out_len = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, out, sizeof out, &out_len,
                                  SQL_DRIVER_NOPROMPT);
  t += "connect rc=" + std::to_string(rc) + "\n";
  if (!SQL_SUCCEEDED(rc)) {
    t += said(rc, SQL_HANDLE_DBC, dbc) + "\n";
  } else {
    if (SQL_SUCCEEDED(rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
      t += "exec " + said(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_HANDLE_STMT, st) + "\n";
      t += "fetch " + said(SQLFetch(st), SQL_HANDLE_STMT, st) + "\n";
      SQLINTEGER v = 0;
      SQLLEN ind = 0;
      t += "get " + said(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, st);
      t += " " + std::to_string(v) + "\n";
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    } else {
      t += "alloc " + said(rc, SQL_HANDLE_DBC, dbc) + "\n";
    }
    t += "disconnect " + said(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc) + "\n";
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return t;
}

std::string relayed(const std::string& bridge, const TurnRelay& relay) {
  return bridge + "SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";";
}

// A relay for one link that holds the client's side open for a while after
// the server has closed its own, as a slow link does, and tells how the
// client ended its side: with an orderly end (not a reset) and after every
// byte it sent.
class LingeringRelay {
 public:
  LingeringRelay(int target, int hold_ms) {
    listen_ = kyvek::e2e::listen_on_loopback(&port_);
    thread_ = std::thread([this, target, hold_ms] { run(target, hold_ms); });
  }
  ~LingeringRelay() { finish(); }
  int port() const { return port_; }
  // Waits for the relay's end: whether the client's side ended in order.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return orderly_;
  }

 private:
  void run(int target, int hold_ms) {
    pollfd lp{listen_, POLLIN, 0};
    if (::poll(&lp, 1, 10000) != 1) return;
    int c = ::accept(listen_, nullptr, nullptr);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool client_open = true, server_open = true;
    std::vector<char> buf(1 << 16);
    while (client_open || server_open) {
      pollfd p[2] = {{client_open ? c : -1, POLLIN, 0}, {server_open ? s : -1, POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0) break;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p[i].fd, buf.data(), buf.size());
        if (n <= 0) {
          if (i == 0) {
            orderly_ = n == 0;
            client_open = false;
            ::shutdown(s, SHUT_WR);
          } else {
            server_open = false;
          }
          continue;
        }
        ::send(p[1 - i].fd, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    }
    // The server has closed: its end reaches the client only now.
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    ::close(c);
    ::close(s);
  }

  int listen_ = -1, port_ = 0;
  bool orderly_ = false;
  std::thread thread_;
};

struct Target {
  const char* name;
  bool postgres;
  std::string direct() const { return postgres ? World::pg_direct() : World::direct(); }
  std::string bridge() const { return postgres ? World::pg_bridge() : World::bridge(); }
};
const Target kTargets[] = {{"SQLite", false}, {"PostgreSQL", true}};

// What the calls gave when each step waited for its own answer.
const char* const kNoSuchTarget =
    "rc=-1\n"
    "  IM002 0 [Kyronde ODBC (Client)]Data source not found on the server: TARGETDSN 'nosuch' is not defined there\n"
    "  IM002 0 [Kyronde ODBC (Server)]Data source name not found on the server: nosuch";
const char* const kDescriptorsRefused =
    "set IRD field rc=-1\n"
    "  HY016 0 [Kyronde ODBC (Client)]Cannot modify an implementation row descriptor\n"
    "copy to IRD rc=-1\n"
    "  HY016 0 [Kyronde ODBC (Server)]Cannot modify an implementation row descriptor\n"
    "IRD as ARD rc=-1\n"
    "  HY017 0 [unixODBC][Driver Manager]Invalid use of an automatically allocated descriptor handle\n";
// SQLite's driver lacks the descriptor functions; psqlODBC has them.
const std::string kSqliteDescriptors = std::string(kDescriptorsRefused) +
                                       "ARD type rc=-1\n"
                                       "  IM001 0 [unixODBC][Driver Manager]Driver does not support this function 0\n"
                                       "exec rc=0\n"
                                       "IRD count rc=-1\n"
                                       "  IM001 0 [unixODBC][Driver Manager]Driver does not support this function 0\n";
const std::string kPgDescriptors =
    std::string(kDescriptorsRefused) + "ARD type rc=0 -16\nexec rc=0\nIRD count rc=0 2\n";

class ConnectWaitsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(World::get(), nullptr);
    ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  }
};

// The server's export list comes with its greeting, so the client's
// parameters leave with the logon; the server's environment, connection,
// connect and the application's first statement are one call in that send.
// Servers of earlier releases are served too: one that sends its list only
// once it has the client's parameters costs a wait more, one without that
// call (asked for each step as before) two.
TEST_F(ConnectWaitsE2e, ACConnectQueryAndDisconnectIsFiveWaits) {
  struct Server {
    const char* name;
    bool list_after_parameters, without_open_connection;
    long waits;
  } servers[] = {{"this release", false, false, 5},
                 {"list after the parameters", true, false, 6},
                 {"without sql_open_connection", false, true, 7},
                 {"list after the parameters, without sql_open_connection", true, true, 8}};
  for (const Target& target : kTargets) {
    const std::string want = c_connection(target.direct());
    EXPECT_NE(want.find("get rc=0 1\n"), std::string::npos) << want;
    for (const Server& server : servers) {
      SCOPED_TRACE(std::string(target.name) + ", " + server.name);
      TurnRelay relay(World::get()->fixture().port());
      if (server.without_open_connection) relay.hide_procedure("sql_open_connection");
      if (server.list_after_parameters) relay.list_after_parameters();
      EXPECT_EQ(c_connection(relayed(target.bridge(), relay)), want);
      EXPECT_EQ(relay.turns(), server.waits);
      std::fprintf(stderr, "%s, %s: C connect + SELECT 1 + disconnect: %ld waits\n", target.name, server.name,
                   relay.turns());
    }
  }
}

// Attributes set before connecting travel with the connection's one call:
// the connection has them as directly, with a server of this release and
// with one that connects in separate calls.
TEST_F(ConnectWaitsE2e, AttributesSetBeforeConnectingReachTheConnection) {
  struct Attr {
    SQLINTEGER attr;
    SQLULEN value;
  };
  auto connection = [](const std::string& connect, const std::vector<Attr>& before) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string t;
    for (const Attr& a : before)
      t += "set " + std::to_string(a.attr) + " " +
           said(SQLSetConnectAttr(dbc, a.attr, reinterpret_cast<SQLPOINTER>(a.value), SQL_IS_UINTEGER),
                SQL_HANDLE_DBC, dbc) +
           "\n";
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    t += "connect rc=" + std::to_string(rc);
    for (const kytest::DiagRecord& r : kytest::diag_records(SQL_HANDLE_DBC, dbc)) t += " " + r.state;
    t += "\n";
    if (SQL_SUCCEEDED(rc)) {
      for (const Attr& a : before) {
        SQLULEN got = 12345;  // a driver may write a whole SQLULEN
        const SQLRETURN got_rc = SQLGetConnectAttr(dbc, a.attr, &got, SQL_IS_UINTEGER, nullptr);
        t += "get " + std::to_string(a.attr) + " " + said(got_rc, SQL_HANDLE_DBC, dbc) + " " + std::to_string(got) +
             "\n";
      }
      SQLHSTMT st = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
      t += "exec " + said(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_HANDLE_STMT, st) + "\n";
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return t;
  };
  const std::vector<Attr> accepted = {{SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}, {SQL_ATTR_METADATA_ID, SQL_TRUE}};
  for (const Target& target : kTargets) {
    const std::string want = connection(target.direct(), accepted);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::string(target.name) + (older ? ", without sql_open_connection" : ""));
      TurnRelay relay(World::get()->fixture().port());
      if (older) relay.hide_procedure("sql_open_connection");
      EXPECT_EQ(connection(relayed(target.bridge(), relay), accepted), want);
    }
  }
}

// pyodbc's connect sets autocommit, asks two items of information and reads
// four result sets of SQLGetTypeInfo (each its own statement) before the
// application's query: most of the waits of a process's first connect are
// those of pyodbc's connect. pyodbc keeps what it read per connection
// string, so the process's next connect with the same string reads none of
// it: the connect 1 (the handshake's parameters travel with the logon), the
// autocommit 1, the query 2 (the execution with the description and the
// column's sign, the first fetch with the first block in the C type the
// process read the text's value in on its first connect: 4 before, the
// description, the fetch and the value each a wait; still 4 on SQLite, whose
// cursor can go back, so the process keeps no texts read there), the
// rollback and the disconnect 1 each. The cursor is closed first, or on
// PostgreSQL also left open to the connection's close, as most pyodbc
// programs leave it (its statement is freed with the connection). SQLite
// refuses the disconnect of a connection whose statement is still open,
// which keeps that link (and the relay) busy.
TEST_F(ConnectWaitsE2e, APyodbcConnectIsAtMostThirtyWaitsAndSixOnceItsProcessConnected) {
  static const char* kScript = R"PY(
import sys, pyodbc
for i in range(2):
    c = pyodbc.connect(sys.argv[1])
    cur = c.cursor()
    cur.execute("SELECT 1")
    print(cur.fetchone())
    if sys.argv[2] == "close":
        cur.close()
    c.close()
)PY";
  Fixture& fx = World::get()->fixture();
  auto run = [](const std::string& connect, const char* cursor) {
    return World::run("/usr/bin/python3", {"-c", kScript, connect, cursor}, "", "py_connect");
  };
  for (const Target& target : kTargets) {
    for (const char* cursor : {"close", "open"}) {
      if (!target.postgres && std::string(cursor) == "open") continue;
      SCOPED_TRACE(std::string(target.name) + ", cursor " + cursor);
      const std::string want = run(target.direct(), cursor);
      EXPECT_EQ(want, "(1, )\n(1, )\n");
      TurnRelay relay(fx.port());
      relay.serve_links(2);
      EXPECT_EQ(run(relayed(target.bridge(), relay), cursor), want);
      const std::vector<long> waits = relay.link_turns(2, 10000);
      ASSERT_EQ(waits.size(), 2u);
      EXPECT_LE(waits[0], 30);  // 71 and 72 when each call waited for its answer
      EXPECT_EQ(waits[1], target.postgres ? 6 : 8);
      std::fprintf(stderr, "%s, cursor %s: pyodbc connect + SELECT 1 + close: %ld waits, %ld once connected before\n",
                   target.name, cursor, waits[0], waits[1]);
    }
  }
}

// A query on a new statement as pyodbc reads it, with more around it: a
// field asked before the description (psqlODBC answers some otherwise
// there), the description, SQL_DESC_UNSIGNED of every column and a field
// of another kind, the row, a record past the list, the statement executed
// again; the transcript of what the application saw.
std::string described_query(SQLHDBC dbc) {
  SQLHSTMT st = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return "alloc failed\n";
  auto field = [&](SQLUSMALLINT column, SQLUSMALLINT id) {
    SQLLEN v = -7;
    const SQLRETURN rc = SQLColAttribute(st, column, id, nullptr, 0, nullptr, &v);
    return "field " + std::to_string(column) + "/" + std::to_string(id) + " " + said(rc, SQL_HANDLE_STMT, st) + " " +
           std::to_string(v) + "\n";
  };
  const char* sql = "SELECT id, name, big FROM cw_signs ORDER BY id";
  std::string t = "exec " + said(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st) + "\n";
  t += field(2, SQL_DESC_LENGTH);
  for (SQLUSMALLINT col = 1; col <= 3; ++col) {
    SQLCHAR name[64] = {};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const SQLRETURN rc = SQLDescribeCol(st, col, name, sizeof name, &len, &type, &size, &digits, &nullable);
    t += "describe " + said(rc, SQL_HANDLE_STMT, st) + " " + reinterpret_cast<char*>(name) + " " +
         std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(digits) + " " +
         std::to_string(nullable) + "\n";
  }
  for (SQLUSMALLINT col = 1; col <= 3; ++col) t += field(col, SQL_DESC_UNSIGNED);
  t += field(3, SQL_DESC_DISPLAY_SIZE);
  t += "fetch " + said(SQLFetch(st), SQL_HANDLE_STMT, st) + "\n";
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  t += "get " + said(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, st) + " " + std::to_string(v) + "\n";
  t += field(1, SQL_DESC_UNSIGNED);
  SQLCHAR state[6] = {};
  t += "record past the list rc=" +
       std::to_string(SQLGetDiagField(SQL_HANDLE_STMT, st, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr)) + "\n";
  SQLFreeStmt(st, SQL_CLOSE);
  t += "again " + said(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st) + "\n";
  t += field(1, SQL_DESC_UNSIGNED) + field(2, SQL_DESC_UNSIGNED);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return t;
}

// pyodbc asks SQL_DESC_UNSIGNED of the integer columns it described, on every
// cursor of every connection. Once the process has asked it of a described
// result set, the next description asks it of the target in its own send, on
// the process's later connections too: the answers are the target's, read
// where the application's own asks would find the target, and cost no wait.
// Two connections in turn in one environment, each its query as above.
TEST_F(ConnectWaitsE2e, ADescribedColumnsSignednessComesWithTheDescriptionOnLaterConnections) {
  auto life = [](const std::string& connect) {
    std::string t;
    SQLHENV env = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    for (int i = 0; i < 2; ++i) {
      SQLHDBC dbc = nullptr;
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      const SQLRETURN rc =
          SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
      t += "connect " + said(rc, SQL_HANDLE_DBC, dbc) + "\n";
      if (SQL_SUCCEEDED(rc)) {
        t += described_query(dbc);
        t += "disconnect " + said(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc) + "\n";
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return t;
  };
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    {
      Conn c(target.direct());
      ASSERT_TRUE(c.ok()) << c.error();
      c.exec("DROP TABLE cw_signs");
      ASSERT_EQ(c.exec("CREATE TABLE cw_signs (id INTEGER, name VARCHAR(20), big BIGINT)"), SQL_SUCCESS);
      ASSERT_EQ(c.exec("INSERT INTO cw_signs VALUES (4, 'four', 40), (5, 'five', 50)"), SQL_SUCCESS);
    }
    const std::string want = life(target.direct());
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
    TurnRelay relay(World::get()->fixture().port());
    relay.serve_links(2);
    EXPECT_EQ(life(relayed(target.bridge(), relay)), want);
    const std::vector<long> waits = relay.link_turns(2, 10000);
    ASSERT_EQ(waits.size(), 2u);
    // The connect, the execution, the field before the description, the
    // description with the three signs, the display size, the fetch, the
    // value, the record past the list, the execution again (which brings
    // the signs asked on the statement), the disconnect: 10, three fewer
    // than when each sign was asked alone.
    EXPECT_EQ(waits[1], 10);
    EXPECT_LE(waits[1], waits[0]);
    std::fprintf(stderr, "%s: a described query's connection: %ld waits, %ld on the next\n", target.name, waits[0],
                 waits[1]);
  }
}

// The statement the driver makes with the connect is the application's
// first one only while nothing a new statement takes from its connection has
// changed since: a statement attribute set on the connection after the
// connect reaches the first statement as directly; autocommit leaves it be.
TEST_F(ConnectWaitsE2e, TheFirstStatementTakesAttributesSetOnTheConnectionAfterTheConnect) {
  auto first_statement = [](const std::string& connect, SQLINTEGER attr, SQLULEN value) {
    Conn c(connect);
    if (!c.ok()) return "connect " + c.error();
    std::string t = "set " + said(SQLSetConnectAttr(c.dbc(), attr, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER),
                                  SQL_HANDLE_DBC, c.dbc()) + "\n";
    Stmt s(c);
    SQLULEN got = 99;
    t += "statement's " + said(SQLGetStmtAttr(s.h, attr, &got, 0, nullptr), SQL_HANDLE_STMT, s.h) + " " +
         std::to_string(got) + "\n";
    t += "exec " + s.run("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3") + "\n";
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(s.h))) ++rows;
    return t + "rows " + std::to_string(rows) + "\n";
  };
  struct Case {
    const char* name;
    SQLINTEGER attr;
    SQLULEN value;
  } cases[] = {{"metadata id", SQL_ATTR_METADATA_ID, SQL_TRUE}, {"autocommit off", SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF}};
  for (const Target& target : kTargets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(target.name) + ", " + c.name);
      const std::string want = first_statement(target.direct(), c.attr, c.value);
      EXPECT_EQ(first_statement(target.bridge(), c.attr, c.value), want);
      if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", want.c_str());
    }
  }
}

// The disconnect returns once the server has answered: the application does
// not wait for the server's end of the link to come back (a link's round
// trip; a relay holds it a second here), and the server reads the client's
// orderly end after the disconnect's calls, not a reset.
TEST_F(ConnectWaitsE2e, ADisconnectDoesNotWaitForTheServersClose) {
  LingeringRelay relay(World::get()->fixture().port(), 1000);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const std::string in = World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";");
  ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, st);  // leaves with the disconnect
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 0.5);
  std::fprintf(stderr, "disconnect took %.3f s\n", took);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  EXPECT_TRUE(relay.finish());
}

// A server that goes away at each of the waits of a connection's life: the
// call fails with the link's records, never succeeds or hangs; gone at the
// disconnect, the disconnect still succeeds (the connection is let go).
TEST_F(ConnectWaitsE2e, AServerGoneAtAnyWaitGivesTheLinksRecords) {
  long full = 0;
  {
    TurnRelay relay(World::get()->fixture().port());
    c_connection(relayed(World::bridge(), relay));
    full = relay.turns();
  }
  const std::string lost =
      "rc=-1\n"
      "  08S01 45 [Kyronde ODBC (Client)]Communication link failure\n"
      "  08S01 4 [Kyronde ODBC (Client)]Connection closed by peer\n";
  for (long cut = 1; cut <= full; ++cut) {
    SCOPED_TRACE("cut at wait " + std::to_string(cut) + " of " + std::to_string(full));
    TurnRelay relay(World::get()->fixture().port(), cut);
    const std::string t = c_connection(relayed(World::bridge(), relay));
    if (cut == 1) {
      // The handshake's parameters, the logon and the server's connection
      // are one send.
      EXPECT_EQ(t, "connect rc=-1\n" + lost);
    } else if (cut == full) {
      // At the disconnect: the connection is let go all the same.
      EXPECT_EQ(t, "connect rc=0\nexec rc=0\nfetch rc=0\nget rc=0 1\ndisconnect rc=0\n");
    } else {
      // The call that met the broken link says so, with the connection's first record.
      EXPECT_NE(t.find("  08S01 45 [Kyronde ODBC (Client)]Communication link failure"), std::string::npos) << t;
      EXPECT_EQ(t.substr(t.size() - 16), "disconnect rc=0\n") << t;
    }
  }
  {
    // A server that sends its list once it has the parameters, gone before
    // it answered them: the link never came up.
    TurnRelay relay(World::get()->fixture().port(), 1);
    relay.list_after_parameters();
    EXPECT_EQ(c_connection(relayed(World::bridge(), relay)),
              "connect rc=-1\nrc=-1\n  08001 4 [Kyronde ODBC (Client)]Could not connect to 127.0.0.1 port " +
                  std::to_string(relay.port()) + ": Connection closed by peer\n");
  }
  EXPECT_EQ(c_connection(World::bridge()).find("connect rc=0"), 0u);
}

// Calls that fail on the way give the application the return code and the
// records they gave when each step waited for its own answer: a target that
// refuses the connect, descriptor calls refused, and (as directly) a
// disconnect SQLite refuses while a statement holds its transaction.
TEST_F(ConnectWaitsE2e, FailuresOnTheWayGiveTheSameCodesAndRecords) {
  auto connect_refused = [](const std::string& connect) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string t = said(
        SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return t;
  };
  auto descriptors = [](const std::string& connect) {
    std::string t;
    Conn c(connect);
    if (!c.ok()) return "connect " + c.error();
    Stmt s(c);
    SQLHDESC ird = nullptr, ard = nullptr;
    SQLGetStmtAttr(s.h, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr);
    SQLGetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr);
    t += "set IRD field " +
         said(SQLSetDescField(ird, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_INTEGER), 0), SQL_HANDLE_DESC,
              ird) +
         "\n";
    t += "copy to IRD " + said(SQLCopyDesc(ard, ird), SQL_HANDLE_DESC, ird) + "\n";
    t += "IRD as ARD " + said(SQLSetStmtAttr(s.h, SQL_ATTR_APP_ROW_DESC, ird, 0), SQL_HANDLE_STMT, s.h) + "\n";
    SQLSMALLINT type = 0;
    t += "ARD type " + said(SQLSetDescField(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), 0),
                            SQL_HANDLE_DESC, ard);
    SQLGetDescField(ard, 1, SQL_DESC_TYPE, &type, sizeof type, nullptr);
    t += " " + std::to_string(type) + "\n";
    t += "exec " + s.run("SELECT 1, 2") + "\n";
    SQLSMALLINT count = 0;
    t += "IRD count " +
         said(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, sizeof count, nullptr), SQL_HANDLE_DESC, ird);
    t += " " + std::to_string(count) + "\n";
    return t;
  };
  auto disconnect_refused = [](const std::string& connect) {
    std::string t;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT st = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    t += "connect " +
         std::to_string(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT)) +
         "\n";
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    t += "exec " + said(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_HANDLE_STMT, st) + "\n";
    const SQLRETURN rc = SQLDisconnect(dbc);
    // The states: the texts name the driver that spoke.
    t += "disconnect " + std::to_string(rc);
    for (const kytest::DiagRecord& r : kytest::diag_records(SQL_HANDLE_DBC, dbc)) t += " " + r.state;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    t += "\nagain " + said(SQLDisconnect(dbc), SQL_HANDLE_DBC, dbc) + "\n";
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return t;
  };
  struct Case {
    const char* name;
    std::string got, want;
  } cases[] = {
      {"SQLite, no such target", connect_refused(World::bridge("TARGETDSN=nosuch;")), kNoSuchTarget},
      // The target's own record, passed on as it came.
      {"PostgreSQL, no such role", connect_refused(World::pg_bridge() + "PWD=wrong;UID=nosuchrole;"),
       connect_refused(World::pg_direct() + "PWD=wrong;UID=nosuchrole;")},
      {"SQLite, descriptors", descriptors(World::bridge()), kSqliteDescriptors},
      {"PostgreSQL, descriptors", descriptors(World::pg_bridge()), kPgDescriptors},
      {"SQLite, disconnect refused", disconnect_refused(World::bridge()), disconnect_refused(World::direct())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
    if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", c.got.c_str());
  }
}

}  // namespace
}  // namespace kyvek::e2e
