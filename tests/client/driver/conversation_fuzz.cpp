// The client side against any bytes a server sends: a stand-in server on a
// loopback socket writes the input as its side of the link (greeting,
// handshake and export list, then the replies, turn by turn) and ends it, while
// the driver's own calls make one conversation: connect, execution, fetch,
// SQLGetData of a long value in pieces, a block fetch into bound arrays, and
// an error's diagnostics. Whatever the bytes, the application's memory stays
// whole (AddressSanitizer), each function returns a code ODBC allows it, an
// SQL_ERROR has a record, and a block fetch counts no more rows than the
// block holds.
//
// The seed corpus holds the server's side of real conversations. It is made
// by running the replay binary with KYVEK_FUZZ_RECORD=<host:port>=<file>: the
// stand-in then passes the driver's bytes on to the real server there and
// writes what the server answered to the file. The server's data source
// `vekdb` is a SQLite database.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "listen_socket.h"

namespace {

[[noreturn]] void broken(const char* what, int rc) {
  std::fprintf(stderr, "conversation fuzz: %s (rc %d)\n", what, rc);
  std::abort();
}

int connect_to(const std::string& host_port) {
  const size_t colon = host_port.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
  ::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &a.sin_addr);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) broken("the server to record is not there", 0);
  return s;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w, n -= static_cast<size_t>(w);
  }
  return true;
}

// The stand-in server of one conversation. The input is the server's side in
// turns, each a 32-bit little-endian length and that many bytes: the first
// (the greeting) is written at once, each other once the driver has sent
// something since the last one, as a server answers, or once it has been
// silent for a second (it waits for the rest of a turn cut short). After the last turn
// the stand-in ends its side and reads the driver's bytes until it goes.
// Recording: it relays both ways to the real server and keeps the server's
// bytes, a turn for each answer to the driver's bytes.
class StandIn {
 public:
  StandIn(const uint8_t* data, size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {
    if (const char* r = std::getenv("KYVEK_FUZZ_RECORD")) {
      const std::string spec = r;
      const size_t eq = spec.find('=');
      record_server_ = spec.substr(0, eq);
      record_file_ = spec.substr(eq + 1);
    }
    listen_ = kytest::listen_on_loopback(&port_, 1);
    thread_ = std::thread([this] { record_server_.empty() ? play() : record(); });
  }
  ~StandIn() {
    thread_.join();
    ::close(listen_);
    if (!record_server_.empty()) std::ofstream(record_file_, std::ios::binary) << recorded_;
  }
  int port() const { return port_; }

 private:
  int accept_one() {
    pollfd p{listen_, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1 ? ::accept(listen_, nullptr, nullptr) : -1;
  }
  static constexpr int kSilence = 1000;
  // Reads what the driver sent within ms; false when it has gone.
  static bool drain(int c, int ms, bool* spoke) {
    char sink[4096];
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, ms) == 1) {
      const ssize_t n = ::read(c, sink, sizeof sink);
      if (n <= 0) return false;
      *spoke = true;
      ms = 0;
    }
    return true;
  }
  void play() {
    const int c = accept_one();
    if (c < 0) return;
    size_t at = 0;
    bool alive = true;
    while (alive && at + 4 <= bytes_.size()) {
      uint32_t len = 0;
      std::memcpy(&len, bytes_.data() + at, 4);
      at += 4;
      const size_t n = std::min<size_t>(len, bytes_.size() - at);
      bool spoke = false;
      alive = (at == 4 || drain(c, kSilence, &spoke)) && write_all(c, bytes_.data() + at, n);
      at += n;
    }
    ::shutdown(c, SHUT_WR);
    bool spoke = false;
    while (drain(c, 10000, &spoke) && spoke) spoke = false;
    ::close(c);
  }
  void record() {
    const int c = accept_one();
    if (c < 0) return;
    const int s = connect_to(record_server_);
    std::vector<char> buf(1 << 16);
    size_t turn = std::string::npos;  // where the length of the turn being recorded is
    for (bool up = true; up;) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (::poll(p, 2, 10000) <= 0) break;
      for (int i = 0; i < 2 && up; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf.data(), buf.size());
        up = n > 0 && write_all(p[1 - i].fd, buf.data(), static_cast<size_t>(n));
        if (!up) break;
        if (i == 0) {
          turn = std::string::npos;
          continue;
        }
        if (turn == std::string::npos) {
          turn = recorded_.size();
          recorded_.append(4, '\0');
        }
        recorded_.append(buf.data(), static_cast<size_t>(n));
        const auto len = static_cast<uint32_t>(recorded_.size() - turn - 4);
        std::memcpy(recorded_.data() + turn, &len, 4);
      }
    }
    ::close(s);
    ::close(c);
  }

  std::string bytes_, record_server_, record_file_, recorded_;
  int listen_ = -1, port_ = 0;
  std::thread thread_;
};

bool has_record(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  return SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len));
}

// Each call's code is one its function may give, and an error has a record.
// KYVEK_FUZZ_VERBOSE prints each code (to see how far a recorded
// conversation goes; reading the records would change the conversation).
SQLRETURN checked(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, bool no_data = false) {
  static const bool verbose = std::getenv("KYVEK_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "rc %d\n", rc);
  const bool allowed = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR || (no_data && rc == SQL_NO_DATA);
  if (!allowed) broken("a return code the function may not give", rc);
  if (rc == SQL_ERROR && !has_record(type, h)) broken("SQL_ERROR without a record", rc);
  return rc;
}

// SQLGetData of a text in pieces of a 64-byte buffer, until the value ends.
void read_pieces(SQLHSTMT st, SQLUSMALLINT column) {
  for (int piece = 0; piece < 64; ++piece) {
    char buf[64];
    SQLLEN ind = 0;
    const SQLRETURN rc = checked(SQLGetData(st, column, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, st, true);
    if (rc != SQL_SUCCESS_WITH_INFO) return;
  }
}

// A block of five rows into bound arrays: the count fits the block.
void read_block(SQLHSTMT st) {
  constexpr SQLULEN kRows = 5;
  SQLINTEGER numbers[kRows] = {};
  char texts[kRows][16] = {};
  SQLLEN number_ind[kRows] = {}, text_ind[kRows] = {};
  SQLUSMALLINT status[kRows] = {};
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLBindCol(st, 1, SQL_C_SLONG, numbers, 0, number_ind);
  SQLBindCol(st, 2, SQL_C_CHAR, texts, sizeof texts[0], text_ind);
  const char* sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 12) SELECT x, 'row ' || x FROM c";
  if (!SQL_SUCCEEDED(checked(SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS), SQL_HANDLE_STMT, st, true))) return;
  for (int block = 0; block < 8; ++block) {
    const SQLRETURN rc = checked(SQLFetch(st), SQL_HANDLE_STMT, st, true);
    if (!SQL_SUCCEEDED(rc)) break;
    if (fetched > kRows) broken("more rows than the block holds", static_cast<int>(fetched));
  }
  SQLFreeStmt(st, SQL_UNBIND);
  SQLFreeStmt(st, SQL_CLOSE);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

void conversation(SQLHDBC dbc) {
  SQLHSTMT st = nullptr;
  if (!SQL_SUCCEEDED(checked(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc))) return;
  const char* value = "SELECT replace(hex(zeroblob(100)), '00', 'ab'), 42";
  if (SQL_SUCCEEDED(checked(SQLExecDirect(st, (SQLCHAR*)value, SQL_NTS), SQL_HANDLE_STMT, st, true)) &&
      SQL_SUCCEEDED(checked(SQLFetch(st), SQL_HANDLE_STMT, st, true))) {
    read_pieces(st, 1);
    SQLINTEGER n = 0;
    SQLLEN ind = 0;
    checked(SQLGetData(st, 2, SQL_C_SLONG, &n, 0, &ind), SQL_HANDLE_STMT, st, true);
  }
  SQLFreeStmt(st, SQL_CLOSE);
  read_block(st);
  checked(SQLExecDirect(st, (SQLCHAR*)"SELECT * FROM no_such_table", SQL_NTS), SQL_HANDLE_STMT, st, true);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KYVEK_REGISTRY", "/nonexistent/kyvek-fuzz-registry.reg", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = LLVMFuzzerInitialize(nullptr, nullptr) == 0;
  (void)initialised;
  StandIn server(data, size);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  // A stalled link (a length announced and never sent) ends at once: the
  // stand-in closes its side after the input.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
  SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
  if (const char* trace = std::getenv("KYVEK_FUZZ_TRACE")) {
    SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, (SQLPOINTER)trace, SQL_NTS);
    SQLSetConnectAttr(dbc, SQL_ATTR_TRACE, reinterpret_cast<SQLPOINTER>(SQL_OPT_TRACE_ON), 0);
  }
  const std::string in = "DRIVER=kyvekcnt;SERVERPORT=127.0.0.1:" + std::to_string(server.port()) + ";TARGETDSN=vekdb;";
  SQLCHAR out[1024];
  SQLSMALLINT outlen = 0;
  const SQLRETURN rc = checked(
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT),
      SQL_HANDLE_DBC, dbc);
  if (SQL_SUCCEEDED(rc)) {
    conversation(dbc);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
