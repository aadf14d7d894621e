// A call's diagnostic records, read right behind it on the server (every
// call there clears its handle's records): after an execution, and after
// each fetch the driver makes before the application asks for its rows.
#ifndef KYVEK_DRIVER_RECORDS_BEHIND_H
#define KYVEK_DRIVER_RECORDS_BEHIND_H

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "remote.h"
#include "statements.h"
#include "trace.h"

namespace kyvek::driver {

// Records read behind a call, and the longest text each may have. A target
// may split a long message into records of about 1,000 bytes (psqlODBC's
// notices); a fetch gives at most one warning a bound column.
constexpr int kRecordsRead = 8;
constexpr int16_t kRecordText = 2048;

// A call's diagnostic records, read right behind it: in one call where the
// server has sql_get_diag_all, else the count and each record apart.
class RecordsBehind {
 public:
  RecordsBehind() = default;
  RecordsBehind(const RecordsBehind&) = delete;
  RecordsBehind& operator=(const RecordsBehind&) = delete;

  // Reads the count and the first `records` records (at most kRecordsRead).
  // ahead: queued ahead and held (RPCQueueAheadHeld), behind a call queued so.
  void queue(StmtCall& c, int records, bool ahead = false) {
    wanted_ = std::min(records, kRecordsRead);
    if (diag_all_known(c.dbc)) {
      all_len_ = static_cast<int32_t>(4 + wanted_ * (5 + 4 + 2 + kRecordText));
      all_.assign(static_cast<size_t>(all_len_), '\0');
      emplace(all_q_, ahead, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), static_cast<int16_t>(wanted_),
              kRecordText, &all_len_, all_.data());
      return;
    }
    emplace(count_q_, ahead, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{0}, int16_t{SQL_DIAG_NUMBER},
            &count_);
    for (int i = 0; i < wanted_; ++i) {
      Record& r = recs_[i];
      r.text.assign(kRecordText, '\0');
      r.cap = kRecordText;
      emplace(r.q, ahead, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), static_cast<int16_t>(i + 1), r.state,
              &r.native, &r.cap, r.text.data(), kRecordText, &r.len);
    }
  }
  // Every record read (and no more) says that a value was cut (01004).
  bool only_cuts() const {
    if (count_ < 1 || count_ > wanted_) return false;
    for (int i = 0; i < count_; ++i)
      if (!rc_ok(recs_[i].rc) || std::memcmp(recs_[i].state, "01004", 5) != 0) return false;
    return true;
  }
  void collect() {
    if (all_q_) {
      if (all_q_->take() != SQL_SUCCESS) all_len_ = 0;
      all_q_.reset();
      unpack_all();
      return;
    }
    if (!count_q_) return;
    if (count_q_->take() != SQL_SUCCESS) count_ = 0;
    count_q_.reset();
    for (Record& r : recs_) {
      if (!r.q) continue;
      r.rc = r.q->take();
      r.q.reset();
    }
  }
  void drop() {
    if (all_q_) all_q_->drop();
    all_q_.reset();
    if (count_q_) count_q_->drop();
    count_q_.reset();
    for (Record& r : recs_) {
      if (r.q) r.q->drop();
      r.q.reset();
    }
  }
  // Posts the records read to the statement; the server's copy is not
  // listed after them (the calls sent behind replaced it).
  void post(StmtCall& c) const {
    for (int i = 0; i < wanted_ && i < count_; ++i) {
      const Record& r = recs_[i];
      if (!rc_ok(r.rc)) break;
      char state[6];
      std::memcpy(state, r.state, 5);
      state[5] = '\0';
      std::string text(r.text.data(), strnlen(r.text.data(), r.text.size()));
      post_server_record(c.diags(), c.dbc, state, r.native, text.c_str());
    }
    if (count_ > wanted_) TRACE(kTraceDiag, "\t%d records behind the call, %d kept\n", count_, wanted_);
    diag_mark(c.diags(), kDiagServerTaken);
  }

 private:
  template <class Q, class... A>
  static void emplace(std::optional<Q>& q, bool ahead, A... a) {
    if (ahead)
      q.emplace(typename Q::AheadHeld{}, a...);
    else
      q.emplace(a...);
  }
  struct Record {
    char state[6] = {};
    int32_t native = 0, cap = 0;
    int16_t len = 0;
    std::vector<char> text;
    SQLRETURN rc = SQL_NO_DATA;
    std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_rec>> q;
  };
  // The records of the sql_get_diag_all reply.
  void unpack_all() {
    std::vector<DiagAllRecord> got;
    count_ = unpack_diag_all(all_.data(), all_len_, wanted_, kRecordText, &got);
    for (size_t i = 0; i < got.size(); ++i) {
      Record& r = recs_[i];
      std::memcpy(r.state, got[i].state, 5);
      r.native = got[i].native;
      r.text.assign(got[i].text.begin(), got[i].text.end());
      r.text.push_back('\0');
      r.rc = SQL_SUCCESS;
    }
  }
  int32_t count_ = 0;
  int wanted_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>> count_q_;
  Record recs_[kRecordsRead];
  std::vector<char> all_;
  int32_t all_len_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_all>> all_q_;
};

}  // namespace kyvek::driver

#endif
