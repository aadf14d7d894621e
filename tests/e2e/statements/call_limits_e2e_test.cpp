// A server the driver cannot trust, through a relay that passes the server's
// frames on whole but late, or with its export list changed: a call ends
// within the time-out the application set however the server trickles its
// reply, and a server that lists a procedure with other arguments than the
// driver passes is refused at the connect. Directly, the same calls succeed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag_reader.h"
#include "odbc_compare.h"
#include "turn_relay.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Passes the client's bytes on as they come and the server's frame by frame:
// each server text `from` becomes `to` (same length), and once armed the
// next frames leave late, their header and their body each after a pause,
// so that no single wait of the client is long but a reply is.
class FrameRelay {
 public:
  explicit FrameRelay(int target, std::string from = "", std::string to = "")
      : from_(std::move(from)), to_(std::move(to)) {
    listen_ = listen_on_loopback(&port_);
    accept_ = std::thread([this, target] { run(target); });
  }
  ~FrameRelay() {
    closing_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (accept_.joinable()) accept_.join();
    for (int fd : {client_, server_})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (up_.joinable()) up_.join();
    if (down_.joinable()) down_.join();
    for (int fd : {client_, server_, listen_})
      if (fd >= 0) ::close(fd);
  }
  int port() const { return port_; }
  // The next `frames` frames of the server each wait `pause_ms` before their
  // header and again before their body.
  void trickle(int frames, int pause_ms) {
    pause_ms_ = pause_ms;
    trickled_ = frames;
  }
  // From now on the client's bytes stay unread, as with a server that
  // stopped reading: the client's sends fill the sockets and then wait.
  void stop_reading() { deaf_ = true; }

 private:
  void run(int target) {
    client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return;
    server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target));
    if (::connect(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const int one = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    up_ = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (ssize_t n; (n = ::read(client_, buf.data(), buf.size())) > 0;) {
        if (!write_all(server_, buf.data(), static_cast<size_t>(n))) break;
        while (deaf_ && !closing_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::shutdown(server_, SHUT_WR);
    });
    down_ = std::thread([this] {
      std::string head(4, '\0'), body;
      while (read_all(server_, head.data(), 4)) {
        const auto* h = reinterpret_cast<const unsigned char*>(head.data());
        const uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
        if (n > (1u << 20)) break;  // a refusal text or worse: not relayed
        body.assign(n, '\0');
        if (!read_all(server_, body.data(), n)) break;
        if (!from_.empty())
          for (size_t at = body.find(from_); at != std::string::npos; at = body.find(from_, at + 1))
            body.replace(at, to_.size(), to_);
        const bool late = trickled_ > 0;
        if (late) --trickled_;
        pause(late);
        if (!write_all(client_, head.data(), 4)) break;
        pause(late);
        if (!write_all(client_, body.data(), body.size())) break;
      }
      ::shutdown(client_, SHUT_WR);
    });
  }
  void pause(bool late) const {
    if (late) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_.load()));
  }
  static bool read_all(int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  static bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  std::string from_, to_;
  int listen_ = -1, client_ = -1, server_ = -1;
  int port_ = 0;
  std::atomic<int> trickled_{0};
  std::atomic<int> pause_ms_{0};
  std::atomic<bool> deaf_{false}, closing_{false};
  std::thread accept_, up_, down_;
};

std::string states(SQLSMALLINT type, SQLHANDLE h) {
  std::string o;
  for (const kytest::DiagRecord& r : kytest::diag_records(type, h)) o += " " + r.state + " " + r.message;
  return o;
}

// An application's connection with its connection time-out set before the
// connect (0: none).
struct App {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLRETURN connected = SQL_ERROR;
  App(const std::string& connect, SQLULEN connection_timeout) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (connection_timeout > 0)
      SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(connection_timeout), 0);
    connected = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
  }
  ~App() {
    if (SQL_SUCCEEDED(connected)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;
};

constexpr int kRows = 40;

// One call of the application on a statement prepared for it (not timed),
// then the timed call; its return code.
struct Step {
  const char* name;
  const char* query;
  SQLULEN query_timeout;  // seconds, 0: none
  std::function<SQLRETURN(SQLHSTMT)> call;
  const char* state;  // what a call past its time-out reports
};

struct Bound {
  SQLINTEGER id[kRows];
  SQLLEN id_ind[kRows];
  SQLULEN fetched = 0;
};

std::vector<Step> steps(Bound* b) {
  const std::string values = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 20000) ";
  static const std::string rows_query = values + "SELECT i FROM r";
  return {
      {"SQLGetData of a short value", "SELECT 'short value'", 0,
       [](SQLHSTMT h) {
         char text[64];
         SQLLEN ind = 0;
         return SQLGetData(h, 1, SQL_C_CHAR, text, sizeof text, &ind);
       },
       "HYT01"},
      {"SQLGetData of a long value's piece", "SELECT replace(hex(zeroblob(300000)), '00', 'ab')", 0,
       [](SQLHSTMT h) {
         std::vector<char> piece(600);
         SQLLEN ind = 0;
         SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
         for (int i = 0; i < 2000 && rc == SQL_SUCCESS_WITH_INFO; ++i)
           rc = SQLGetData(h, 1, SQL_C_CHAR, piece.data(), static_cast<SQLLEN>(piece.size()), &ind);
         return rc;
       },
       "HYT01"},
      {"a block fetch", rows_query.c_str(), 0,
       [b](SQLHSTMT h) {
         SQLRETURN rc = SQL_SUCCESS;
         for (int i = 0; i < 200 && rc == SQL_SUCCESS; ++i) rc = SQLFetch(h);
         return rc == SQL_SUCCESS && b->fetched == kRows ? SQL_SUCCESS : rc;
       },
       "HYT01"},
      {"an execution with a query time-out", nullptr, 1,
       [](SQLHSTMT h) { return SQLExecDirect(h, (SQLCHAR*)"SELECT 1", SQL_NTS); }, "HYT00"},
  };
}

// Runs the step's preparation; for a block fetch binds a rowset.
SQLRETURN prepare(const Step& s, SQLHSTMT h, Bound* b) {
  if (s.query_timeout > 0)
    SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(s.query_timeout), 0);
  if (s.query == nullptr) return SQL_SUCCESS;
  if (std::string(s.name) == "a block fetch") {
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kRows)), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &b->fetched, 0);
    SQLBindCol(h, 1, SQL_C_SLONG, b->id, 0, b->id_ind);
  }
  SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)s.query, SQL_NTS);
  if (SQL_SUCCEEDED(rc) && std::string(s.name) != "a block fetch") rc = SQLFetch(h);
  return rc;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class CallLimitsE2e : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(World::get(), nullptr); }
};

TEST_F(CallLimitsE2e, AReplyTrickledFrameByFrameEndsWithinTheTimeOut) {
  Fixture& fx = World::get()->fixture();
  Bound b;
  for (const Step& s : steps(&b)) {
    SCOPED_TRACE(s.name);
    {
      // Directly the call succeeds.
      App direct(World::direct(), 0);
      ASSERT_TRUE(SQL_SUCCEEDED(direct.connected)) << states(SQL_HANDLE_DBC, direct.dbc);
      SQLHSTMT h = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, direct.dbc, &h);
      ASSERT_TRUE(SQL_SUCCEEDED(prepare(s, h, &b))) << states(SQL_HANDLE_STMT, h);
      EXPECT_TRUE(SQL_SUCCEEDED(s.call(h))) << states(SQL_HANDLE_STMT, h);
      SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    // Through a server whose next frames, header and body, each come 700 ms
    // late: no wait reaches the time-out of 1 s, the call would take longer.
    FrameRelay relay(fx.port());
    App app(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), 1);
    ASSERT_TRUE(SQL_SUCCEEDED(app.connected)) << states(SQL_HANDLE_DBC, app.dbc);
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, app.dbc, &h);
    ASSERT_TRUE(SQL_SUCCEEDED(prepare(s, h, &b))) << states(SQL_HANDLE_STMT, h);
    relay.trickle(12, 700);
    const auto start = Clock::now();
    const SQLRETURN rc = s.call(h);
    const double took = seconds_since(start);
    EXPECT_EQ(rc, SQL_ERROR) << states(SQL_HANDLE_STMT, h);
    const std::string said = states(SQL_HANDLE_STMT, h);
    EXPECT_EQ(said.rfind(std::string(" ") + s.state, 0), 0u) << said;
    EXPECT_LT(took, 1.5) << "the call ran past its time-out";
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

TEST_F(CallLimitsE2e, AServerListingAProcedureWithOtherArgumentsIsRefusedAtTheConnect) {
  Fixture& fx = World::get()->fixture();
  struct Case {
    const char* procedure;
    std::string from, to;  // the server's entry, and as the relay changes it
  } cases[] = {
      // The statement handle announced as a block of bytes.
      {"sql_fetch", "!sql_fetch!1088!", "!sql_fetch!1028!"},
      // The column number announced as a block of bytes.
      {"sql_get_data", "!sql_get_data!1088!0!n!1025!", "!sql_get_data!1088!0!n!1028!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    FrameRelay relay(fx.port(), c.from, c.to);
    App app(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), 0);
    const std::string said = states(SQL_HANDLE_DBC, app.dbc);
    if (SQL_SUCCEEDED(app.connected)) {
      // The conversation that went wrong: execute, fetch, read the value.
      SQLHSTMT h = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, app.dbc, &h);
      SQLExecDirect(h, (SQLCHAR*)"SELECT 'value'", SQL_NTS);
      SQLFetch(h);
      char text[64];
      SQLLEN ind = 0;
      SQLGetData(h, 1, SQL_C_CHAR, text, sizeof text, &ind);
      SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    EXPECT_EQ(app.connected, SQL_ERROR);
    EXPECT_EQ(said.rfind(" 08001 ", 0), 0u) << said;
    EXPECT_NE(said.find(std::string(" ") + c.procedure + " "), std::string::npos) << said;
  }
  // The same server unchanged is taken.
  FrameRelay relay(fx.port());
  App app(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), 0);
  EXPECT_TRUE(SQL_SUCCEEDED(app.connected)) << states(SQL_HANDLE_DBC, app.dbc);
}

// A server that stops reading: the call's bytes fill the sockets and the
// send waits. The call ends within its time-out, the connection time-out of
// a prepare (HYT01) or the query time-out of an execution (HYT00), and
// another connection of the application keeps working. Directly the same
// statement runs.
TEST_F(CallLimitsE2e, ASendTheServerStopsReadingEndsWithinTheTimeOut) {
  Fixture& fx = World::get()->fixture();
  // More than the sockets of both ends hold: 24 MiB of text.
  const std::string sql = "SELECT length('" + std::string(24u << 20, 'x') + "')";
  {
    App direct(World::direct(), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(direct.connected)) << states(SQL_HANDLE_DBC, direct.dbc);
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, direct.dbc, &h);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS))) << states(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
  App other(World::bridge(""), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(other.connected)) << states(SQL_HANDLE_DBC, other.dbc);
  const struct {
    const char* name;
    SQLULEN connection_timeout, query_timeout;
    const char* state;
  } cases[] = {{"SQLPrepare with a connection time-out", 1, 0, "HYT01"},
               {"SQLExecDirect with a query time-out", 0, 1, "HYT00"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FrameRelay relay(fx.port());
    App app(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), k.connection_timeout);
    ASSERT_TRUE(SQL_SUCCEEDED(app.connected)) << states(SQL_HANDLE_DBC, app.dbc);
    SQLHSTMT h = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, app.dbc, &h);
    if (k.query_timeout > 0)
      SQLSetStmtAttr(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(k.query_timeout), 0);
    relay.stop_reading();
    const auto start = Clock::now();
    const SQLRETURN rc = k.query_timeout > 0 ? SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS)
                                             : SQLPrepare(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    const double took = seconds_since(start);
    const std::string said = states(SQL_HANDLE_STMT, h);
    EXPECT_EQ(rc, SQL_ERROR) << said;
    EXPECT_EQ(said.rfind(std::string(" ") + k.state, 0), 0u) << said << " /" << states(SQL_HANDLE_DBC, app.dbc);
    EXPECT_LT(took, 1.5) << "the send ran past its time-out";
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    // The application's other connection is untouched.
    SQLHSTMT o = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, other.dbc, &o);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(o, (SQLCHAR*)"SELECT 1", SQL_NTS))) << states(SQL_HANDLE_STMT, o);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetch(o))) << states(SQL_HANDLE_STMT, o);
    SQLFreeHandle(SQL_HANDLE_STMT, o);
  }
}

// Two threads on one connection: the first's execution has no time-out and
// its answer comes late; the second's statement, with a query time-out of
// 1 s, waits behind it. The second call ends within its own time-out (the
// link is closed, as past any time-out), not when the first is answered.
TEST_F(CallLimitsE2e, ACallWaitingBehindAnotherThreadsEndsWithinItsOwnTimeOut) {
  Fixture& fx = World::get()->fixture();
  FrameRelay relay(fx.port());
  App app(World::bridge("SERVERPORT=127.0.0.1:" + std::to_string(relay.port()) + ";"), 0);
  ASSERT_TRUE(SQL_SUCCEEDED(app.connected)) << states(SQL_HANDLE_DBC, app.dbc);
  SQLHSTMT first = nullptr, second = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, app.dbc, &first);
  SQLAllocHandle(SQL_HANDLE_STMT, app.dbc, &second);
  SQLSetStmtAttr(second, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
  // The server's next frames, each 1.5 s late before its header and body.
  relay.trickle(6, 1500);
  std::atomic<SQLRETURN> first_rc{SQL_SUCCESS};
  std::thread runner([&] { first_rc = SQLExecDirect(first, (SQLCHAR*)"SELECT 1", SQL_NTS); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  const SQLRETURN rc = SQLExecDirect(second, (SQLCHAR*)"SELECT 2", SQL_NTS);
  const double took = seconds_since(start);
  const std::string said = states(SQL_HANDLE_STMT, second);
  runner.join();
  EXPECT_EQ(rc, SQL_ERROR) << said;
  EXPECT_EQ(said.rfind(" HYT00", 0), 0u) << said;
  EXPECT_LT(took, 1.5) << "the call waited past its time-out";
  // The first call's link is gone: it fails with a record, never hangs.
  EXPECT_EQ(first_rc.load(), SQL_ERROR) << states(SQL_HANDLE_STMT, first);
  EXPECT_NE(states(SQL_HANDLE_STMT, first), "");
  SQLFreeHandle(SQL_HANDLE_STMT, first);
  SQLFreeHandle(SQL_HANDLE_STMT, second);
}

}  // namespace
}  // namespace kyvek::e2e
