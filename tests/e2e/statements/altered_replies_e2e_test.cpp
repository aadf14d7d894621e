// A server whose replies are altered on their way, by a relay between the
// driver and a real kyvekserver: a result code no ODBC function gives, an
// indicator that does not agree with the bytes sent, a block one byte short,
// a procedure missing from the export list, a damaged diagnostics reply. The
// application gets SQL_ERROR with at least one record on the handle it
// called with, never the server's code or a length it did not send, and a
// second connection of the same process keeps working.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bound_cells.h"
#include "diag_reader.h"
#include "odbc_compare.h"
#include "turn_relay.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

// What the relay changes in the server's bytes.
struct Change {
  enum Kind { kNone, kResult, kIndicator, kBlockShort, kHide, kDiagText, kLength, kStatus, kCount } kind = kNone;
  std::string procedure;  // the reply (or export entry) changed: its first one
  int64_t value = 0;
  int skip = 0;       // replies of the procedure passed on unchanged before it
  int64_t from = 0;   // kLength: the first SQLLEN telling this length becomes value
  int occurrence = 0;  // kLength: that many such SQLLENs before it pass; kStatus: the row
};

// A relay for one link that parses the server's frames (a 32-bit big-endian
// length, then the payload), learns the procedures' ordinals from the export
// list ("B<ordinal>!<name>!...") and changes the first reply of the procedure
// named. Replies changed here fit one frame: 'D', the 16-bit ordinal, the
// out values, the 16-bit result last.
class AlteringRelay {
 public:
  AlteringRelay(int target, Change change) : change_(std::move(change)) {
    listen_ = listen_on_loopback(&port_);
    thread_ = std::thread([this, target] { run(target); });
  }
  ~AlteringRelay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  std::string server_port() const { return "SERVERPORT=127.0.0.1:" + std::to_string(port_) + ";"; }
  bool changed() const { return changed_.load(); }

 private:
  static bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w <= 0) return false;
      p += w, n -= static_cast<size_t>(w);
    }
    return true;
  }

  // One frame of the server's, changed when it is the one asked for.
  void alter(std::string& payload) {
    if (payload.size() > 2 && payload[0] == 'B') {
      const size_t bang = payload.find('!');
      const size_t end = bang == std::string::npos ? bang : payload.find('!', bang + 1);
      if (end != std::string::npos) {
        const std::string name = payload.substr(bang + 1, end - bang - 1);
        ordinals_[static_cast<uint16_t>(std::atoi(payload.c_str() + 1))] = name;
        if (change_.kind == Change::kHide && name == change_.procedure && !changed_) {
          payload[bang + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(payload[bang + 1])));
          changed_ = true;
        }
      }
      return;
    }
    if (changed_ || change_.kind == Change::kHide || payload.size() < 5 || payload[0] != 'D') return;
    uint16_t ordinal = 0;
    std::memcpy(&ordinal, payload.data() + 1, 2);
    auto it = ordinals_.find(ordinal);
    if (it == ordinals_.end() || it->second != change_.procedure || seen_++ < change_.skip) return;
    const size_t n = payload.size();
    switch (change_.kind) {
      case Change::kResult: {
        const auto v = static_cast<int16_t>(change_.value);
        std::memcpy(payload.data() + n - 2, &v, 2);
        break;
      }
      case Change::kIndicator: {  // the SQLLEN before the result
        const int64_t v = change_.value;
        std::memcpy(payload.data() + n - 10, &v, 8);
        break;
      }
      case Change::kBlockShort: {  // the first block's length, right after the ordinal
        int32_t len = 0;
        std::memcpy(&len, payload.data() + 3, 4);
        --len;
        std::memcpy(payload.data() + 3, &len, 4);
        break;
      }
      case Change::kDiagText: {  // the first record's text length in the records' block
        if (n < 7 + 4 + 11) return;
        const uint16_t v = 0xFFFF;
        std::memcpy(payload.data() + 7 + 4 + 9, &v, 2);
        break;
      }
      case Change::kLength: {  // a length in a row array's element of lengths
        // The server sends a length the target wrote with its value plain,
        // or with a code of the bytes it wrote past the value.
        auto tells_from = [&](size_t at) {
          int64_t v = 0;
          std::memcpy(&v, payload.data() + at, 8);
          return kyvek::cells::plain(v) && kyvek::cells::decode(v).length == change_.from;
        };
        size_t at = 3;
        for (int passed = 0;; ++passed, at += 8) {
          while (at + 8 <= n && !tells_from(at)) ++at;
          if (at + 8 > n) return;
          if (passed == change_.occurrence) break;
        }
        std::memcpy(payload.data() + at, &change_.value, 8);
        break;
      }
      case Change::kStatus: {  // a row's status in the status block (its length, then 16 bits a row)
        const size_t at = 7 + 2 * static_cast<size_t>(change_.occurrence);
        if (at + 2 + 2 > n) return;
        const auto v = static_cast<uint16_t>(change_.value);
        std::memcpy(payload.data() + at, &v, 2);
        break;
      }
      case Change::kCount: {  // the rows processed, the first count after the ordinal
        if (n < 3 + 8 + 2) return;
        std::memcpy(payload.data() + 3, &change_.value, 8);
        break;
      }
      default: return;
    }
    changed_ = true;
  }

  void run(int target) {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) c = ::accept(listen_, nullptr, nullptr);
    }
    if (c < 0) return;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target));
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    std::string pending;  // the server's bytes not yet a whole frame
    std::vector<char> buf(1 << 16);
    while (!stop_ && up) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0) break;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(c, buf.data(), buf.size());
        up = n > 0 && write_all(s, buf.data(), static_cast<size_t>(n));
      }
      if (up && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::read(s, buf.data(), buf.size());
        up = n > 0;
        if (n > 0) pending.append(buf.data(), static_cast<size_t>(n));
        std::string out;
        while (pending.size() >= 4) {
          const auto* h = reinterpret_cast<const unsigned char*>(pending.data());
          const uint32_t len = uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
          const size_t body = len == 0xFFFFFFFFu ? pending.size() - 4 : len;
          if (pending.size() < 4 + body) break;
          std::string payload = pending.substr(4, body);
          alter(payload);
          out += pending.substr(0, 4) + payload;
          pending.erase(0, 4 + body);
        }
        if (up) up = write_all(c, out.data(), out.size());
      }
    }
    ::close(c);
    ::close(s);
  }

  Change change_;
  std::map<uint16_t, std::string> ordinals_;
  int seen_ = 0;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> changed_{false};
  std::thread thread_;
};

std::string states(SQLSMALLINT type, SQLHANDLE h) {
  std::string o;
  for (const kytest::DiagRecord& r : kytest::diag_records(type, h)) o += " " + r.state + ":" + r.message;
  return o;
}

// The stages' connection: through the relay on port (a SERVERPORT
// keyword), or straight on the target for kDirect.
constexpr const char* kDirect = "direct";
std::string target(const std::string& port, const std::string& extra = "") {
  return port == kDirect ? World::direct() : World::bridge(port + extra);
}

// What the application saw at the stage changed.
struct Seen {
  SQLRETURN rc = SQL_SUCCESS;
  std::string records;
  SQLLEN indicator = 0;
  std::string after = {};  // what the calls after the changed one gave
};

constexpr const char* kValueQuery = "SELECT 'abcdef'";

// The stages: each runs the application's calls up to the one whose reply is
// changed, and reports that call.
Seen connect_stage(const std::string& port) {
  Conn c(target(port));
  Seen s;
  s.records = c.connected();  // "rc=<n> <SQLSTATE>..."
  s.rc = static_cast<SQLRETURN>(std::atoi(s.records.c_str() + 3));
  return s;
}

Seen execute_stage(const std::string& port, const char* sql) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  Seen s;
  s.rc = SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS);
  s.records = states(SQL_HANDLE_STMT, st.h);
  return s;
}

Seen fetch_stage(const std::string& port, SQLULEN rows) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  char cells[16][16] = {};
  SQLLEN ind[16] = {};
  SQLULEN fetched = 0;
  if (rows > 1) {
    SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLBindCol(st.h, 1, SQL_C_CHAR, cells, sizeof cells[0], ind);
  }
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)kValueQuery, SQL_NTS)))
    return {SQL_SUCCESS_WITH_INFO, "no execute:" + states(SQL_HANDLE_STMT, st.h)};
  Seen s;
  s.rc = SQLFetch(st.h);
  s.records = states(SQL_HANDLE_STMT, st.h);
  return s;
}

Seen get_data_stage(const std::string& port) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)kValueQuery, SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(st.h)))
    return {SQL_SUCCESS_WITH_INFO, "no row:" + states(SQL_HANDLE_STMT, st.h)};
  char buf[64];
  Seen s;
  s.rc = SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &s.indicator);
  s.records = states(SQL_HANDLE_STMT, st.h);
  return s;
}

// Each row of a result set of 'abcdef' fetched and read with SQLGetData
// (extra: the connection's further keywords): the first call that does not
// give the value whole with SQL_SUCCESS.
Seen rows_stage(const std::string& port, const std::string& extra, const char* sql) {
  Conn c(target(port, extra));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS)))
    return {SQL_SUCCESS_WITH_INFO, "no execute:" + states(SQL_HANDLE_STMT, st.h)};
  Seen s;
  for (int row = 1;; ++row) {
    s.rc = SQLFetch(st.h);
    s.records = "row " + std::to_string(row) + " fetch:" + states(SQL_HANDLE_STMT, st.h);
    if (s.rc != SQL_SUCCESS) return s;
    char buf[64] = {};
    s.rc = SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &s.indicator);
    s.records = "row " + std::to_string(row) + " get-data:" + states(SQL_HANDLE_STMT, st.h);
    if (s.rc != SQL_SUCCESS || s.indicator != 6 || std::string(buf) != "abcdef") return s;
  }
}

// A value longer than the application's small buffer: its first piece, then
// the rest, which the driver reads ahead while the application takes the
// first (the reply changed is the piece read ahead).
Seen pieces_stage(const std::string& port) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"SELECT 'abcdefghijklmnopqrstuvwxyz'", SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLFetch(st.h)))
    return {SQL_SUCCESS_WITH_INFO, "no row:" + states(SQL_HANDLE_STMT, st.h)};
  char small[4];
  SQLLEN ind = 0;
  if (SQLGetData(st.h, 1, SQL_C_CHAR, small, sizeof small, &ind) != SQL_SUCCESS_WITH_INFO)
    return {SQL_SUCCESS_WITH_INFO, "first piece not cut:" + states(SQL_HANDLE_STMT, st.h)};
  char rest[64];
  Seen s;
  s.rc = SQLGetData(st.h, 1, SQL_C_CHAR, rest, sizeof rest, &s.indicator);
  s.records = states(SQL_HANDLE_STMT, st.h);
  return s;
}

// SQLGetData of an integer.
// SQLGetData of an integer with the buffer length given: its size goes as an
// integer read, any other length (0) as a read of bytes with that length.
Seen integer_stage(const std::string& port, SQLLEN buflen) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)"SELECT 42", SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(st.h)))
    return {SQL_SUCCESS_WITH_INFO, "no row:" + states(SQL_HANDLE_STMT, st.h)};
  SQLINTEGER v = 0;
  Seen s;
  s.rc = SQLGetData(st.h, 1, SQL_C_SLONG, &v, buflen, &s.indicator);
  s.records = states(SQL_HANDLE_STMT, st.h);
  return s;
}

// A prepared statement with a parameter executed twice, the parameter's
// value changed between: the first execution is the changed one, and the
// second must run with the value the application has then.
Seen executed_twice_stage(const std::string& port) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  SQLINTEGER param = 7, v = 0;
  SQLLEN pind = 0, ind = 0;
  if (!SQL_SUCCEEDED(SQLPrepare(st.h, (SQLCHAR*)"SELECT ?", SQL_NTS)) ||
      !SQL_SUCCEEDED(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &param, 0, &pind)))
    return {SQL_SUCCESS_WITH_INFO, "no prepare:" + states(SQL_HANDLE_STMT, st.h)};
  Seen s;
  s.rc = SQLExecute(st.h);
  s.records = states(SQL_HANDLE_STMT, st.h);
  param = 8;
  SQLFreeStmt(st.h, SQL_CLOSE);
  if (!SQL_SUCCEEDED(SQLExecute(st.h)) || !SQL_SUCCEEDED(SQLFetch(st.h)) ||
      !SQL_SUCCEEDED(SQLGetData(st.h, 1, SQL_C_SLONG, &v, 0, &ind)))
    s.after = "failed:" + states(SQL_HANDLE_STMT, st.h);
  else
    s.after = std::to_string(v);
  return s;
}

constexpr const char* kRowsQuery =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 40) SELECT 'abcdef' FROM r";

// A result set of 40 rows read into a bound row array of 10, with its
// rows-fetched count and status array, fetch by fetch (the driver streams
// the rowsets after the second): the first fetch that does not give ten
// rows of 'abcdef' whole with SQL_SUCCESS.
Seen bound_rows_stage(const std::string& port, const char* sql) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  constexpr SQLULEN kArray = 10;
  char cells[kArray][16] = {};
  SQLLEN ind[kArray] = {};
  SQLUSMALLINT status[kArray] = {};
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLBindCol(st.h, 1, SQL_C_CHAR, cells, sizeof cells[0], ind);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)sql, SQL_NTS)))
    return {SQL_SUCCESS_WITH_INFO, "no execute:" + states(SQL_HANDLE_STMT, st.h)};
  Seen s;
  for (int rowset = 1;; ++rowset) {
    s.rc = SQLFetch(st.h);
    s.records = "rowset " + std::to_string(rowset) + ":" + states(SQL_HANDLE_STMT, st.h);
    if (s.rc != SQL_SUCCESS) return s;
    for (SQLULEN r = 0; r < kArray; ++r)
      if (fetched != kArray || status[r] != SQL_ROW_SUCCESS || ind[r] != 6 || std::string(cells[r]) != "abcdef") {
        s.indicator = ind[r];
        s.records += " row " + std::to_string(r + 1) + " status " + std::to_string(status[r]);
        return s;
      }
  }
}

// A rowset of 10 rows fetched with its status array and rows-fetched count,
// then SQLSetPos on its second row (op): that call.
Seen set_pos_stage(const std::string& port, SQLUSMALLINT op) {
  Conn c(target(port));
  if (!c.ok()) return {SQL_SUCCESS_WITH_INFO, "no connect: " + c.error()};
  Stmt st(c);
  constexpr SQLULEN kArray = 10;
  char cells[kArray][16] = {};
  SQLLEN ind[kArray] = {};
  SQLUSMALLINT status[kArray] = {};
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(st.h, SQL_ATTR_ROW_STATUS_PTR, status, 0);
  SQLBindCol(st.h, 1, SQL_C_CHAR, cells, sizeof cells[0], ind);
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)kRowsQuery, SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(st.h)))
    return {SQL_SUCCESS_WITH_INFO, "no rowset:" + states(SQL_HANDLE_STMT, st.h)};
  Seen s;
  s.rc = SQLSetPos(st.h, 2, op, SQL_LOCK_NO_CHANGE);
  s.records = states(SQL_HANDLE_STMT, st.h);
  s.after = "fetched " + std::to_string(fetched);
  for (SQLULEN r = 0; r < kArray; ++r) s.after += " " + std::to_string(status[r]);
  return s;
}


// Codes of a length of 6 whose bytes reach outside a cell of 16 bytes.
constexpr int64_t kZerosPastCell = kyvek::cells::encode({true, true, 6, false, 0, 0, 10, -1});
constexpr int64_t kCutPastStart = kyvek::cells::encode({true, true, 6, false, 8, 1, 1, -1});

struct Case {
  const char* name;
  Change change;
  std::function<Seen(const std::string&)> stage;
  const char* state;  // the record expected
  const char* after = nullptr;  // what the calls after it give, as directly
};

TEST(AlteredRepliesE2e, TheApplicationGetsAnErrorWithARecordAndTheOtherConnectionWorks) {
  Fixture& fx = World::get()->fixture();
  auto exec = [](const char* sql) { return [sql](const std::string& p) { return execute_stage(p, sql); }; };
  auto fetch = [](SQLULEN rows) { return [rows](const std::string& p) { return fetch_stage(p, rows); }; };
  auto rows = [](const char* extra) {
    return [extra](const std::string& p) { return rows_stage(p, extra, kRowsQuery); };
  };
  auto bound_rows = [](const std::string& p) { return bound_rows_stage(p, kRowsQuery); };
  auto set_pos = [](SQLUSMALLINT op) { return [op](const std::string& p) { return set_pos_stage(p, op); }; };
  const Case cases[] = {
      {"connect result 99", {Change::kResult, "sql_open_connection", 99}, connect_stage, "HY000"},
      {"connect result -31072", {Change::kResult, "sql_open_connection", -31072}, connect_stage, "HY000"},
      {"execute result 2", {Change::kResult, "sql_exec_direct", 2}, exec(kValueQuery), "HY000"},
      {"execute result 12345", {Change::kResult, "sql_exec_direct", 12345}, exec(kValueQuery), "HY000"},
      {"fetch result 7", {Change::kResult, "sql_fetch", 7}, fetch(1), "HY000"},
      {"block fetch result 512", {Change::kResult, "fetch_bound_colswv", 512}, fetch(10), "HY000"},
      {"get-data result 5", {Change::kResult, "sql_get_data", 5}, get_data_stage, "HY000"},
      {"get-data indicator 1,000,000,000", {Change::kIndicator, "sql_get_data", 1000000000}, get_data_stage, "HY000"},
      {"get-data indicator -77", {Change::kIndicator, "sql_get_data", -77}, get_data_stage, "HY000"},
      {"get-data block one byte short", {Change::kBlockShort, "sql_get_data", 0}, get_data_stage, ""},
      {"sql_fetch not offered", {Change::kHide, "sql_fetch", 0}, fetch(1), "HY000"},
      {"damaged diagnostics reply", {Change::kDiagText, "sql_get_diag_all", 0}, exec("SELECT * FROM no_such_table"),
       "HY000"},
      {"execute result 99 with no parameter at execution", {Change::kResult, "sql_exec_direct", SQL_NEED_DATA},
       exec(kValueQuery), "HY000"},
      {"execute result 2 then executed again", {Change::kResult, "sql_execute", SQL_STILL_EXECUTING},
       executed_twice_stage, "HY000", "8"},
      {"integer get-data indicator 1,000,000,000", {Change::kIndicator, "get_data_long", 1000000000},
       [](const std::string& port) { return integer_stage(port, sizeof(SQLINTEGER)); }, "HY000"},
      {"integer get-data indicator -77", {Change::kIndicator, "get_data_long", -77},
       [](const std::string& port) { return integer_stage(port, sizeof(SQLINTEGER)); }, "HY000"},
      {"integer get-data of length 0 indicator 1,000,000,000", {Change::kIndicator, "sql_get_data", 1000000000},
       [](const std::string& port) { return integer_stage(port, 0); }, "HY000"},
      {"piece read ahead indicator 1,000,000,000", {Change::kIndicator, "sql_get_data", 1000000000, 1}, pieces_stage,
       "HY000"},
      {"piece read ahead indicator -77", {Change::kIndicator, "sql_get_data", -77, 1}, pieces_stage, "HY000"},
      {"bound column length 3", {Change::kLength, "fetch_bound_colswv", 3, 0, 6}, fetch(10), "HY000"},
      {"bound column length -77", {Change::kLength, "fetch_bound_colswv", -77, 0, 6}, fetch(10), "HY000"},
      {"block cell length 3", {Change::kLength, "fetch_bound_colswv", 3, 0, 6}, rows("BLOCKFETCHSIZE=10;"), "HY000"},
      {"block cell length -77", {Change::kLength, "fetch_bound_colswv", -77, 0, 6}, rows("BLOCKFETCHSIZE=10;"),
       "HY000"},
      {"driver's own block cell length 3", {Change::kLength, "fetch_bound_colswv", 3, 0, 6}, rows(""), "HY000"},
      {"driver's own block cell length -77", {Change::kLength, "fetch_bound_colswv", -77, 0, 6}, rows(""), "HY000"},
      // The rowsets the driver streams into bound row arrays (the third on),
      // a row past the first.
      {"streamed rowset row 5 length 3", {Change::kLength, "fetch_bound_colswv", 3, 2, 6, 4}, bound_rows, "HY000"},
      {"streamed rowset row 7 length -77", {Change::kLength, "fetch_bound_colswv", -77, 3, 6, 6}, bound_rows,
       "HY000"},
      {"streamed rowset row 4 status 77", {Change::kStatus, "fetch_row_status", 77, 2, 0, 3}, bound_rows, "HY000"},
      {"streamed rowset 11 rows fetched", {Change::kCount, "fetch_rows_processed", 11, 2}, bound_rows, "HY000"},
      {"fetched rowset row 9 length 3", {Change::kLength, "fetch_bound_colswv", 3, 0, 6, 8}, bound_rows, "HY000"},
      // A length whose code tells zero bytes past the 16-byte cell, or
      // bytes of the value left alone before its start.
      {"bound column zeros past the cell", {Change::kLength, "fetch_bound_colswv", kZerosPastCell, 0, 6}, fetch(10),
       "HY000"},
      {"streamed rowset row 5 zeros past the cell", {Change::kLength, "fetch_bound_colswv", kZerosPastCell, 2, 6, 4},
       bound_rows, "HY000"},
      {"fetched rowset row 2 bytes left before the cell", {Change::kLength, "fetch_bound_colswv", kCutPastStart, 0, 6, 1},
       bound_rows, "HY000"},
      // SQLSetPos's row status and rows processed (each after the fetch's).
      {"refresh row status 77", {Change::kStatus, "fetch_row_status", 77, 1, 0, 1}, set_pos(SQL_REFRESH), "HY000"},
      {"refresh row 10 status 9", {Change::kStatus, "fetch_row_status", 9, 1, 0, 9}, set_pos(SQL_REFRESH), "HY000"},
      {"refresh 11 rows processed", {Change::kCount, "fetch_rows_processed", 11, 1}, set_pos(SQL_REFRESH), "HY000"},
  };
  Conn other(World::bridge(""));
  ASSERT_TRUE(other.ok()) << other.error();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Seen seen;
    {
      AlteringRelay relay(fx.port(), k.change);
      seen = k.stage(relay.server_port());
      ASSERT_TRUE(relay.changed()) << "the relay met no " << k.change.procedure;
    }
    EXPECT_EQ(seen.rc, SQL_ERROR) << seen.records << " indicator " << seen.indicator;
    EXPECT_NE(seen.records.find(k.state), std::string::npos) << seen.records;
    EXPECT_NE(seen.records, "") << "no record";
    if (k.after) {
      EXPECT_EQ(seen.after, k.after);
    }
    Stmt st(other);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)kValueQuery, SQL_NTS))) << k.name;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.h)));
    char buf[64] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(ind, 6);
    EXPECT_STREQ(buf, "abcdef");
  }
}

// A wide application's connect in the separate calls (a DEFAULTPARAMSIZE
// of its own): its kind goes to the server last among the attributes set
// before connecting, and a server of an earlier release refuses it. That
// refusal leaves the connect as direct access gives it; a refusal of an
// attribute the application set still warns with IM006.
TEST(AlteredRepliesE2e, AnEarlierServersRefusalOfAWideApplicationsKindLeavesItsConnectAsDirect) {
  Fixture& fx = World::get()->fixture();
  auto connect_wide = [](const std::string& text) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    std::u16string wide(text.begin(), text.end());
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS, nullptr,
                                           0, nullptr, SQL_DRIVER_NOPROMPT);
    std::string seen = "rc=" + std::to_string(rc);
    for (const kytest::DiagRecord& r : kytest::diag_records(SQL_HANDLE_DBC, dbc)) seen += " " + r.state;
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return seen;
  };
  const std::string direct = connect_wide(World::direct());
  EXPECT_EQ(direct, "rc=0");
  struct Refusal {
    const char* name;
    int skip;  // the attribute replies passed on before the refused one
    std::string connected;
  };
  const Refusal refusals[] = {
      {"the application's autocommit refused", 0, "rc=1 IM006"},
      {"the application's kind refused", 1, direct},
  };
  for (const Refusal& k : refusals) {
    SCOPED_TRACE(k.name);
    AlteringRelay relay(fx.port(), {Change::kResult, "sql_set_connect_attr_long", SQL_ERROR, k.skip});
    EXPECT_EQ(connect_wide(World::bridge(relay.server_port() + "DEFAULTPARAMSIZE=300;")), k.connected);
    EXPECT_TRUE(relay.changed()) << "the relay met no such reply";
  }
}

// BLOCKFETCHSIZE's mode is decided and its cells set up in a wait each,
// their calls sent together: the target's refusal of one of them (the
// cursor type that decides, a binding of the set-up) leaves the mode off
// and the rows read one by one, as direct access reads them, with no record.
TEST(AlteredRepliesE2e, ARefusedBlockSetUpLeavesTheRowsAsDirectAccess) {
  Fixture& fx = World::get()->fixture();
  const Seen d = rows_stage(kDirect, "", kRowsQuery);
  const std::pair<const char*, const char*> refusals[] = {
      {"the cursor type refused", "sql_get_stmt_attr_integer"},
      {"a binding refused", "sql_bind_col"},
  };
  for (const auto& [name, procedure] : refusals) {
    SCOPED_TRACE(name);
    AlteringRelay relay(fx.port(), {Change::kResult, procedure, SQL_ERROR});
    const Seen b = rows_stage(relay.server_port(), "BLOCKFETCHSIZE=10;", kRowsQuery);
    EXPECT_TRUE(relay.changed()) << "the relay met no " << procedure;
    EXPECT_EQ(b.rc, d.rc) << b.records << " / " << d.records;
    EXPECT_EQ(b.records, d.records);
    EXPECT_EQ(b.indicator, d.indicator);
  }
}

// The same calls straight on the target and through an unaltered relay
// succeed with the value whole: the cases above fail because of the change.
TEST(AlteredRepliesE2e, UnalteredTheSameCallsSucceedAsDirectAccess) {
  Fixture& fx = World::get()->fixture();
  AlteringRelay relay(fx.port(), {});
  const Seen bridged = get_data_stage(relay.server_port());
  EXPECT_EQ(bridged.rc, SQL_SUCCESS) << bridged.records;
  EXPECT_EQ(bridged.indicator, 6);
  // The stages of the changes above, each through an unaltered relay and
  // straight on the target.
  const std::pair<const char*, std::function<Seen(const std::string&)>> stages[] = {
      {"rows", [](const std::string& p) { return rows_stage(p, "", kRowsQuery); }},
      {"rows in blocks", [](const std::string& p) { return rows_stage(p, "BLOCKFETCHSIZE=10;", kRowsQuery); }},
      {"pieces", pieces_stage},
      {"integer", [](const std::string& p) { return integer_stage(p, sizeof(SQLINTEGER)); }},
      {"integer of length 0", [](const std::string& p) { return integer_stage(p, 0); }},
      {"executed twice", executed_twice_stage},
      {"bound rows streamed", [](const std::string& p) { return bound_rows_stage(p, kRowsQuery); }},
      {"refresh", [](const std::string& p) { return set_pos_stage(p, SQL_REFRESH); }},
  };
  for (const auto& [name, stage] : stages) {
    SCOPED_TRACE(name);
    const Seen d = stage(kDirect);
    AlteringRelay plain(fx.port(), {});
    const Seen b = stage(plain.server_port());
    EXPECT_EQ(b.rc, d.rc) << b.records << " / " << d.records;
    EXPECT_EQ(b.indicator, d.indicator);
    EXPECT_EQ(b.after, d.after);
  }
  Conn direct(World::direct());
  ASSERT_TRUE(direct.ok()) << direct.error();
  Stmt st(direct);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)kValueQuery, SQL_NTS)));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st.h)));
  char buf[64] = {};
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, bridged.indicator);
}

}  // namespace
}  // namespace kyvek::e2e
