// The client stubs of the remote procedures, as the driver calls them.
#ifndef KYVEK_DRIVER_REMOTE_H
#define KYVEK_DRIVER_REMOTE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_stub.h"
#include "remote_stubs.h"

struct diag_header;

namespace kyvek::driver {

struct client_dbc;
struct PassedRecords;

// Whether the server gives every record of a handle in one call
// (sql_get_diag_all); an older server is asked for the count and each record
// apart. Asked of the link once.
bool diag_all_known(client_dbc* dbc);

// One record of a sql_get_diag_all reply.
struct DiagAllRecord {
  char state[6] = {};
  int32_t native = 0;
  std::string text;
};

// The records of a sql_get_diag_all reply of len bytes (the count, then each
// record's SQLSTATE, native code, text length and text, numbers
// little-endian): at most `most` records, each text shorter than text_cap.
// Returns the server's count of records (0 for a reply too short to hold it).
int32_t unpack_diag_all(const char* reply, int32_t len, int most, int16_t text_cap,
                        std::vector<DiagAllRecord>* records);

// Records read behind a call, and the longest text each may have: the most
// SQLGetDiagRec can give (its lengths are SQLSMALLINTs), so that every record
// is the target's whole. A target may split a long message into records of
// about 1,000 bytes (psqlODBC's notices); a fetch gives at most one warning a
// bound column.
constexpr int kRecordsRead = 8;
constexpr int16_t kRecordText = INT16_MAX;
// Asked of a server without sql_get_diag_all, record by record.
constexpr int kOlderRecordsRead = 4;
constexpr int16_t kOlderRecordText = 1025;
// The bytes of text one reply of sql_get_diag_all may bring in all: a record
// that no longer fits ends the list there (traced; the rest is lost). The
// server allocates that much (an earlier server also clears it) for every
// such call, which goes behind every execution and every piece or block
// read ahead, so it is kept to what a few whole records of the targets take
// (psqlODBC's longest are about 4 KiB).
constexpr int32_t kRecordsTextBudget = 16 * 1024;

// The diagnostic records of a server handle, asked for in calls queued right
// behind a call that may fail (every call on the server clears its handle's
// records), before calls that would clear them leave in the same send: the
// records of an execution, of a fetch made ahead, of bytes put ahead. In one
// call (sql_get_diag_all) where the server has it, else the count and each
// record apart. The one place where records read ahead are kept until the
// application's call they belong to posts them.
class RecordsBehind {
 public:
  // How the calls leave: queued for the next send, sent ahead at once
  // (RPCQueueAhead), or asked ahead together with others (RPCQueueAheadHeld).
  enum class Send { kQueued, kAhead, kAheadHeld };
  RecordsBehind() = default;
  RecordsBehind(const RecordsBehind&) = delete;
  RecordsBehind& operator=(const RecordsBehind&) = delete;
  ~RecordsBehind() { drop(); }

  struct Ahead {};
  RecordsBehind(client_dbc* dbc, int16_t server_type, uint64_t server_handle) {
    queue(dbc, server_type, server_handle, kRecordsRead, Send::kQueued);
  }
  RecordsBehind(Ahead, client_dbc* dbc, int16_t server_type, uint64_t server_handle) {
    queue(dbc, server_type, server_handle, kRecordsRead, Send::kAhead);
  }
  // Asks for the count and the first `records` records (at most kRecordsRead).
  void queue(client_dbc* dbc, int16_t server_type, uint64_t server_handle, int records, Send send);
  // The records of a statement call's server statement; ahead: held ahead,
  // behind a call asked so.
  template <class Call>
  void queue(Call& c, int records, bool ahead = false) {
    queue(c.dbc, int16_t{SQL_HANDLE_STMT}, reinterpret_cast<uint64_t>(c.server()), records,
          ahead ? Send::kAheadHeld : Send::kQueued);
  }
  // Reads the answers (once).
  void collect();
  // Forgets the answers still to come.
  void drop();
  // Every record read (and no more) says that a value was cut (01004).
  bool only_cuts() const;
  // The first record's SQLSTATE, "" when none was read.
  std::string first_state() const;
  // Whether the server answered the count (after collect()).
  bool answered() const { return answered_; }
  // Posts the records read on hdr, and marks the server's copy taken (the
  // calls sent behind replaced it); false when the server had more than
  // could be brought.
  bool post(diag_header* hdr) const;
  template <class Call>
  void post(Call& c) const {
    post(c.diags());
  }
  // After post(hdr): the records the server brought past its count (those
  // its Driver Manager passes to SQLGetDiagField only) become passed's, valid
  // while hdr keeps kDiagPassed.
  void keep_passed(diag_header* hdr, PassedRecords& passed) const;
  // collect() and post(hdr).
  bool take(diag_header* hdr) {
    collect();
    return post(hdr);
  }

 private:
  struct Record {
    char state[6] = {};
    int32_t native = 0, cap = 0;
    int16_t len = 0;
    std::string text;
    int rc = SQL_NO_DATA;
    std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_rec>> q;
  };
  void unpack_all();
  client_dbc* dbc_ = nullptr;
  int wanted_ = 0;
  int32_t count_ = 0;
  bool collected_ = false, answered_ = false;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>> count_q_;
  std::unique_ptr<Record[]> records_;
  size_t records_n_ = 0;
  void make_records(size_t n) {
    records_ = std::make_unique<Record[]>(n);
    records_n_ = n;
  }
  std::unique_ptr<char[]> all_;
  int32_t all_len_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_all>> all_q_;
};

// The name the connection's and the fetch paths' code knows the records by.
using QueuedDiags = RecordsBehind;

// The connection attributes the application set before connecting, queued
// for the server's connection: they leave with the next call that waits.
class CachedConnectAttrs {
 public:
  explicit CachedConnectAttrs(client_dbc* dbc);
  ~CachedConnectAttrs();
  CachedConnectAttrs(const CachedConnectAttrs&) = delete;
  CachedConnectAttrs& operator=(const CachedConnectAttrs&) = delete;
  // Reads the answers; false when the server refused one (traced).
  bool take();
  struct Sent;

 private:
  std::vector<std::unique_ptr<Sent>> sent_;
};

// The integer connection attributes the application set before connecting,
// as attribute and value pairs in the order CachedConnectAttrs sends them;
// false (and nothing added) when one of them is a text (the catalog). A wide
// application's kind (SQL_ATTR_ANSI_APP, SQL_AA_FALSE) comes last: the
// server keeps it with its connection and counts it among the pairs it did
// not set on the target (as a server of an earlier release, which refuses
// it, does).
bool numeric_connect_attrs(const client_dbc* dbc, std::vector<int32_t>* pairs);

// Whether the Driver Manager told this driver the application is wide
// (SQL_ATTR_ANSI_APP set to SQL_AA_FALSE when it connected with a W function).
bool wide_application(const client_dbc* dbc);

}  // namespace kyvek::driver

#endif
