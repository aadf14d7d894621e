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

// The records of a server handle, asked for in calls queued behind one that
// may fail, before calls that would clear them leave in the same send: the
// first records whole, as retrieve_server_diags gives them. In one call
// (sql_get_diag_all) where the server has it, else the count and each record.
class QueuedDiags {
 public:
  QueuedDiags(client_dbc* dbc, int16_t server_type, uint64_t server_handle);
  // Asked at once behind a call queued ahead (RPCQueueAhead), whose answer
  // may wait across other calls.
  struct Ahead {};
  QueuedDiags(Ahead, client_dbc* dbc, int16_t server_type, uint64_t server_handle);
  // Reads the answers and posts the records on hdr; false when the server had
  // more, or longer, than the queued calls could bring.
  bool take(diag_header* hdr);

 private:
  static constexpr int kRecords = 4;
  struct Record {
    char state[6] = {};
    int32_t native = 0, msg_len = sizeof text;
    char text[1024] = {};
    int16_t text_len = 0;
    std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_rec>> q;
  };
  static constexpr int16_t kTextCap = sizeof(Record::text) + 1;  // a text that fills text is cut
  void queue(int16_t server_type, uint64_t server_handle, bool ahead);
  bool take_all(diag_header* hdr);
  client_dbc* dbc_;
  int32_t count_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>> count_q_;
  Record records_[kRecords];
  std::vector<char> all_;
  int32_t all_len_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_all>> all_q_;
};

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

}  // namespace kyvek::driver

#endif
