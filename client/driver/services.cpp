// Connection-level services shared by the driver's units: descriptor record
// arrays, server diagnostics, cached connection attributes, option spreading
// and small look-ups.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "kyrpc.h"
#include "records_behind.h"
#include "remote.h"
#include "trace.h"

namespace kyvek::driver {

client_desc_rec* vekc_expand_desc_recs(client_desc* desc, int n) {
  if (vekc_chk_handle(kDesc, desc)) {
    TRACE(kTraceExit, "\t-vekc_expand_desc_recs()=NULL (invalid descriptor)\n");
    return nullptr;
  }
  if (n < 0 || n + 1 > INT16_MAX) return nullptr;
  if (desc->n_descrec < n + 1) {
    TRACE(kTraceDetail, "\tExpanding %p, n_descrec=%d, expanding to %d\n", static_cast<void*>(desc), desc->n_descrec,
          n + 1);
    auto* grown = static_cast<client_desc_rec*>(
        std::realloc(desc->records, sizeof(client_desc_rec) * static_cast<size_t>(n + 1)));
    if (!grown) {
      TRACE(kTraceInternal | kTraceExit, "-^vekc_expand_desc_recs()=NULL (realloc for %d failed)\n", n + 1);
      return nullptr;
    }
    for (int i = desc->n_descrec; i <= n; ++i) {
      std::memset(&grown[i], 0, sizeof grown[i]);
      std::memcpy(grown[i].tag, "DESR", 4);
    }
    desc->records = grown;
    desc->n_descrec = static_cast<int16_t>(n + 1);
  }
  return &desc->records[n];
}

namespace {
void release_rec(client_desc_rec* r) {
  std::free(r->name);
  std::free(r->label);
  for (int i = 0; i < 3; ++i) {
    std::free(r->transfer[i]);
    r->transfer[i] = nullptr;
    r->transfer_cap[i] = 0;
  }
  r->name = r->label = nullptr;
  r->data_ptr = nullptr;
  r->octet_length_ptr = nullptr;
  r->indicator_ptr = nullptr;
  r->staged = false;
  r->data_dropped = false;
}
}  // namespace

void vekc_release_desc_recs(client_desc* desc, int count, int mode) {
  if (!desc) return;
  int lowest = mode == 0 ? 1 : mode == 2 ? count + 1 : 0;
  // The highest record left in place once the walk ends.
  int stopped = desc->n_descrec > 0 ? std::min(lowest - 1, desc->n_descrec - 1) : 0;
  for (int i = desc->n_descrec - 1; i >= lowest && i >= 0; --i) {
    client_desc_rec* r = &desc->records[i];
    if (mode == 0 && (r->data_ptr || r->octet_length_ptr || r->indicator_ptr)) {
      stopped = i;
      break;
    }
    release_rec(r);
  }
  desc->bound_count = static_cast<int16_t>(stopped < 0 ? 0 : stopped);
  if (mode == 1) {
    std::free(desc->records);
    desc->records = nullptr;
    desc->n_descrec = 0;
    desc->bound_count = 0;
  }
}

namespace {

diag_header* diag_header_of(int client_kind, void* client_rec) {
  if (!client_rec) return nullptr;
  switch (client_kind) {
    case 1: return &static_cast<client_env*>(client_rec)->diag;
    case 2: return &static_cast<client_dbc*>(client_rec)->diag;
    case 3: return &static_cast<client_stmt*>(client_rec)->diags;
    case 4:
    case kDesc: return &static_cast<client_desc*>(client_rec)->diag;
    default: TRACE(kTraceDiag, "\tretrieve_server_diags: default hit - unrecognised handle\n"); return nullptr;
  }
}

}  // namespace

namespace {
thread_local CutKind current_cut_kind = CutKind::kNone;

bool is_cut(const char* state) { return std::strcmp(state, "01004") == 0; }
}  // namespace

CutKindScope::CutKindScope(CutKind kind) : saved_(current_cut_kind) { current_cut_kind = kind; }
CutKindScope::~CutKindScope() { current_cut_kind = saved_; }
CutKind CutKindScope::current() { return current_cut_kind; }

void LearntRecords::learn(const char* state, int32_t native, const char* text) {
  // Only the condition the driver meets itself where it reads ahead, inside
  // a call of its kind.
  if (!is_cut(state)) return;
  const CutKind kind = CutKindScope::current();
  if (kind == CutKind::kNone) return;
  // A record without its text is no answer to give again: SQLite keeps the
  // state of its last record across calls that succeed, its native code and
  // text gone once the record was read, and passes that to a read of a
  // record past the list.
  if (!text || !*text) return;
  std::lock_guard<std::mutex> g(lock_);
  for (const Record& r : records_)
    if (r.state == state && r.kind == kind) return;
  records_.push_back({state, native, text ? text : "", kind});
}

std::optional<LearntRecords::Record> LearntRecords::find(const char* state, CutKind kind) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const Record& r : records_)
    if (r.state == state && r.kind == kind) return r;
  return std::nullopt;
}

void RowRefusals::learn(Kind kind, const char* state, int32_t native, const char* text) {
  if (!state || !text || !*text) return;
  if (kind != kOnCatalog && std::strcmp(state, "HY107") != 0 && std::strcmp(state, "S1107") != 0) return;
  std::lock_guard<std::mutex> g(lock_);
  if (!records_[kind]) records_[kind] = LearntRecords::Record{state, native, text, CutKind::kNone};
}

std::optional<LearntRecords::Record> RowRefusals::find(Kind kind) const {
  std::lock_guard<std::mutex> g(lock_);
  return records_[kind];
}

bool RowRefusals::first_ask(Kind kind) {
  std::lock_guard<std::mutex> g(lock_);
  return !std::exchange(asked_[kind], true);
}

void RowRefusals::learn_short_rowset_reads_nothing() {
  std::lock_guard<std::mutex> g(lock_);
  short_reads_nothing_ = true;
}

bool RowRefusals::short_rowset_reads_nothing() const {
  std::lock_guard<std::mutex> g(lock_);
  return short_reads_nothing_;
}

bool post_learnt_record(diag_header* hdr, const client_dbc* dbc, const char* state, CutKind kind) {
  if (!dbc) return false;
  const std::optional<LearntRecords::Record> r = dbc->learnt.find(state, kind);
  if (!r) return false;
  post_server_record(hdr, dbc, r->state.c_str(), r->native, r->text.c_str());
  return true;
}

bool post_learnt_refusal(diag_header* hdr, const client_dbc* dbc, RowRefusals::Kind kind) {
  if (!dbc) return false;
  const std::optional<LearntRecords::Record> r = dbc->row_refusals.find(kind);
  if (!r) return false;
  post_server_record(hdr, dbc, r->state.c_str(), r->native, r->text.c_str());
  return true;
}

void post_server_record(diag_header* hdr, const client_dbc* dbc, const char* state_in, int32_t native,
                        const char* text) {
  char state[6] = {};
  std::memcpy(state, state_in, strnlen(state_in, 5));
  // What is not five visible characters is no SQLSTATE: the record says the
  // server failed, and every reader may take five bytes of it. A target's
  // own placeholder of five visible characters (psqlODBC's "?????" for an
  // error it gives no state) is its record's, as directly.
  if (!std::all_of(state, state + 5, [](char ch) { return std::isgraph(static_cast<unsigned char>(ch)) != 0; }))
    std::memcpy(state, "HY000", 5);
  if (dbc) dbc->learnt.learn(state, native, text);
  post_error(hdr, VENDOR_NONE, CLASS_ISO, 0, nullptr, dbc->dsn_name, native, 0, "ISO 9075", state, "%s", text);
  // The server's text already carries its vendor prefixes: keep it as sent,
  // without the empty "[]" that posting would put before it.
  DiagLock held(hdr);
  if (hdr->record_count > 0) {
    auto* rec = const_cast<error_record*>(diag_record(hdr, hdr->record_count));
    if (char* copy = rec ? strdup(text) : nullptr) {
      std::free(rec->message_text);
      rec->message_text = copy;
    }
  }
}

void retrieve_server_diags(client_dbc* dbc, int client_kind, void* client_rec, int16_t server_type,
                           uint64_t server_handle) {
  diag_header* hdr = diag_header_of(client_kind, client_rec);
  if (!hdr || !dbc || !dbc->rpc || dbc->dead || !server_handle) return;
  void* sh = reinterpret_cast<void*>(server_handle);
  int32_t count = 0;
  int rc = remote_sql_get_diag_field_integer(dbc->rpc, server_type, sh, 0, SQL_DIAG_NUMBER, &count);
  if (!rc_ok(rc)) {
    TRACE(kTraceDiag, "remote SQLGetDiagField(SQL_DIAG_NUMBER)=%d\n", rc);
    return;
  }
  TRACE(kTraceDiag, "\t%ld diags found in server\n", static_cast<long>(count));
  for (int32_t i = 1; i <= count && i <= INT16_MAX; ++i) {
    char state[6] = {};
    int32_t native = 0;
    int16_t text_len = 0;
    // A text longer than the first buffer is read again whole.
    std::vector<char> msg(1024, '\0');
    for (int pass = 0; pass < 2; ++pass) {
      int32_t msg_len = static_cast<int32_t>(msg.size());
      rc = remote_sql_get_diag_rec(dbc->rpc, server_type, sh, static_cast<int16_t>(i), state, &native, &msg_len,
                                   msg.data(), static_cast<int16_t>(msg.size()), &text_len);
      if (!rc_ok(rc) || text_len < static_cast<int16_t>(msg.size())) break;
      // The lengths are SQLSMALLINTs: 32,766 characters is the most there is.
      msg.assign(std::min<size_t>(static_cast<size_t>(text_len) + 1, INT16_MAX), '\0');
    }
    if (!rc_ok(rc)) break;  // the server has no more to give
    msg.back() = '\0';
    post_server_record(hdr, dbc, state, native, msg.data());
  }
  // The records now live here: the server's copy is not listed again after
  // them (it stays there until the next call on the handle clears it).
  diag_mark(hdr, kDiagServerTaken);
}

bool diag_all_known(client_dbc* dbc) {
  int32_t known = dbc->diag_all_support.load();
  if (known < 0) {
    known = RPCFuncExists(dbc->rpc, "sql_get_diag_all") == 1 ? 1 : 0;
    dbc->diag_all_support = known;
  }
  return known == 1;
}

int32_t unpack_diag_all(const char* reply, int32_t len, int most, int16_t text_cap,
                        std::vector<DiagAllRecord>* records) {
  const auto* p = reinterpret_cast<const unsigned char*>(reply);
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  auto le = [&](size_t at, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[at + i]) << (8 * i);
    return v;
  };
  records->clear();
  if (n < 4) return 0;
  const auto count = static_cast<int32_t>(le(0, 4));
  size_t at = 4;
  for (int i = 0; i < most && at + 11 <= n; ++i) {
    DiagAllRecord r;
    std::memcpy(r.state, p + at, 5);
    r.native = static_cast<int32_t>(le(at + 5, 4));
    const size_t text_len = le(at + 9, 2);
    at += 11;
    if (text_len > n - at || text_len >= static_cast<size_t>(text_cap)) break;
    r.text.assign(reinterpret_cast<const char*>(p + at), text_len);
    at += text_len;
    records->push_back(std::move(r));
  }
  return count;
}

namespace {

template <class Q, class... A>
void emplace(std::optional<Q>& q, RecordsBehind::Send send, A... a) {
  switch (send) {
    case RecordsBehind::Send::kQueued: q.emplace(a...); break;
    case RecordsBehind::Send::kAhead: q.emplace(typename Q::Ahead{}, a...); break;
    case RecordsBehind::Send::kAheadHeld: q.emplace(typename Q::AheadHeld{}, a...); break;
  }
}

}  // namespace

void RecordsBehind::queue(client_dbc* dbc, int16_t server_type, uint64_t server_handle, int records, Send send) {
  drop();
  dbc_ = dbc;
  count_ = 0;
  collected_ = false;
  make_records(0);
  wanted_ = std::clamp(records, 0, kRecordsRead);
  if (!dbc || !dbc->rpc || dbc->dead || !server_handle) return;
  void* sh = reinterpret_cast<void*>(server_handle);
  if (diag_all_known(dbc)) {
    all_len_ = 4 + wanted_ * (5 + 4 + 2) + kRecordsTextBudget;
    all_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(all_len_));
    emplace(all_q_, send, dbc->rpc, server_type, sh, static_cast<int16_t>(wanted_), kRecordText, &all_len_,
            all_.get());
    return;
  }
  // A server of an earlier release: a call for the count and one for each
  // record, each of which has the server clear its whole text buffer. Behind
  // every piece or block read ahead that is the server's time the reading
  // ahead waits for, so these ask as many records and as much text as that
  // release's driver did.
  emplace(count_q_, send, dbc->rpc, server_type, sh, int16_t{0}, int16_t{SQL_DIAG_NUMBER}, &count_);
  const int each = std::min(wanted_, kOlderRecordsRead);
  make_records(static_cast<size_t>(each));
  for (int i = 0; i < each; ++i) {
    Record& r = records_[static_cast<size_t>(i)];
    r.text.assign(static_cast<size_t>(kOlderRecordText), '\0');
    r.cap = kOlderRecordText;
    emplace(r.q, send, dbc->rpc, server_type, sh, static_cast<int16_t>(i + 1), r.state, &r.native, &r.cap,
            r.text.data(), kOlderRecordText, &r.len);
  }
}

void RecordsBehind::unpack_all() {
  std::vector<DiagAllRecord> got;
  count_ = unpack_diag_all(all_.get(), all_len_, wanted_, kRecordText, &got);
  all_.reset();
  make_records(got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    Record& r = records_[i];
    std::memcpy(r.state, got[i].state, 5);
    r.native = got[i].native;
    r.text = std::move(got[i].text);
    r.rc = SQL_SUCCESS;
  }
}

void RecordsBehind::collect() {
  if (collected_) return;
  collected_ = true;
  if (all_q_) {
    answered_ = all_q_->take() == SQL_SUCCESS;
    if (!answered_) all_len_ = 0;
    all_q_.reset();
    unpack_all();
    return;
  }
  if (!count_q_) return;
  answered_ = count_q_->take() == SQL_SUCCESS;
  if (!answered_) count_ = 0;
  count_q_.reset();
  for (size_t i = 0; i < records_n_; ++i) {
    Record& r = records_[i];
    if (!r.q) continue;
    r.rc = r.q->take();
    r.q.reset();
    if (rc_ok(r.rc)) r.text.resize(strnlen(r.text.data(), r.text.size()));
  }
}

void RecordsBehind::drop() {
  if (all_q_) all_q_->drop();
  all_q_.reset();
  if (count_q_) count_q_->drop();
  count_q_.reset();
  for (size_t i = 0; i < records_n_; ++i) {
    Record& r = records_[i];
    if (r.q) r.q->drop();
    r.q.reset();
  }
}

bool RecordsBehind::only_cuts() const {
  if (count_ < 1 || count_ > static_cast<int32_t>(records_n_)) return false;
  for (int i = 0; i < count_; ++i) {
    const Record& r = records_[static_cast<size_t>(i)];
    if (!rc_ok(r.rc) || std::memcmp(r.state, "01004", 5) != 0) return false;
  }
  return true;
}

std::string RecordsBehind::first_state() const {
  if (count_ < 1 || records_n_ < 1 || !rc_ok(records_[0].rc)) return "";
  return std::string(records_[0].state, strnlen(records_[0].state, 5));
}

bool RecordsBehind::post(diag_header* hdr) const {
  if (!hdr || !dbc_) return true;
  int posted = 0;
  for (int i = 0; i < count_ && i < static_cast<int>(records_n_); ++i) {
    const Record& r = records_[static_cast<size_t>(i)];
    if (!rc_ok(r.rc)) break;
    post_server_record(hdr, dbc_, r.state, r.native, r.text.c_str());
    ++posted;
  }
  if (count_ > posted) TRACE(kTraceDiag, "\t%d records behind the call, %d kept\n", count_, posted);
  diag_mark(hdr, kDiagServerTaken);
  return count_ <= posted;
}

void RecordsBehind::keep_passed(diag_header* hdr, PassedRecords& passed) const {
  clear_errors(&passed.list);
  if (!hdr || !dbc_ || count_ < 0) return;
  for (size_t i = static_cast<size_t>(count_); i < records_n_; ++i) {
    const Record& r = records_[i];
    if (!rc_ok(r.rc)) break;
    post_server_record(&passed.list, dbc_, r.state, r.native, r.text.c_str());
  }
  if (passed.list.record_count > 0) diag_mark(hdr, kDiagPassed);
}

void FieldsBehindAsk::queue(StmtCall& c, RecordsBehind::Send send) {
  drop();
  answered_ = false;
  if (!c.dbc || !c.rpc() || c.dbc->dead || !c.server()) return;
  emplace(row_, send, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1}, int16_t{SQL_DIAG_ROW_NUMBER},
          &fields_.row);
  emplace(column_, send, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1}, int16_t{SQL_DIAG_COLUMN_NUMBER},
          &fields_.column);
}

bool FieldsBehindAsk::collect() {
  if (!row_ || !column_) return answered_;
  const bool asked = row_->queued() && column_->queued();
  const int row_rc = row_->take(), column_rc = column_->take();
  row_.reset();
  column_.reset();
  answered_ = asked && row_rc >= SQL_ERROR && column_rc >= SQL_ERROR;
  if (answered_) {
    fields_.row_rc = static_cast<int16_t>(row_rc);
    fields_.column_rc = static_cast<int16_t>(column_rc);
  }
  return answered_;
}

void FieldsBehindAsk::keep(StmtCall& c) const {
  if (!answered_) return;
  c.stmt->fields_behind = fields_;
  diag_mark(c.diags(), kDiagFieldsBehind);
}

void FieldsBehindAsk::drop() {
  if (row_) row_->drop();
  if (column_) column_->drop();
  row_.reset();
  column_.reset();
}

struct CachedConnectAttrs::Sent {
  virtual ~Sent() = default;
  virtual int take() = 0;
  const char* name = nullptr;
  std::string value;  // as the trace shows it
  bool may_refuse = false;  // a refusal is no failure (a server of an earlier release)
};

namespace {

template <class RowT>
struct SentOf final : CachedConnectAttrs::Sent {
  template <class... A>
  explicit SentOf(A... a) : q(a...) {}
  kyproc::client::Queued<RowT> q;
  int take() override { return q.queued() ? q.take() : -1; }
};

}  // namespace

namespace {

// The connection attributes kept for the server until the connect, in the
// order they are sent; the catalog (a text) goes between the two groups.
struct NumericAttr {
  uint32_t bit;
  int32_t attr;
  const char* name;
  int32_t client_dbc::*value;
};
constexpr NumericAttr kNumericBeforeCatalog[] = {
    {kCaAccessMode, SQL_ATTR_ACCESS_MODE, "ACCESS_MODE", &client_dbc::access_mode},
    {kCaAsyncEnable, SQL_ATTR_ASYNC_ENABLE, "ASYNC_ENABLE", &client_dbc::async_enable},
    {kCaAutocommit, SQL_ATTR_AUTOCOMMIT, "AUTOCOMMIT", &client_dbc::autocommit},
    {kCaConnectionTimeout, SQL_ATTR_CONNECTION_TIMEOUT, "CONNECTION_TIMEOUT", &client_dbc::connection_timeout},
};
// The Driver Manager's own words to this driver (ANSI_APP, 1224) and the
// quiet mode's window are this side's: the server does not set them on the
// target. A wide application's ANSI_APP is told to the server apart (see
// wide_application): a server of an earlier release refuses it, and a
// connect warned for it (IM006) where the target gives SQL_SUCCESS.
constexpr NumericAttr kNumericAfterCatalog[] = {
    {kCaLoginTimeout, SQL_ATTR_LOGIN_TIMEOUT, "LOGIN_TIMEOUT", &client_dbc::login_timeout},
    {kCaMetadataId, SQL_ATTR_METADATA_ID, "METADATA_ID", &client_dbc::metadata_id},
    {kCaOdbcCursors, SQL_ATTR_ODBC_CURSORS, "ODBC_CURSORS", &client_dbc::odbc_cursors},
    {kCaPacketSize, SQL_ATTR_PACKET_SIZE, "PACKET_SIZE", &client_dbc::packet_size},
    {kCaTxnIsolation, SQL_ATTR_TXN_ISOLATION, "TXN_ISOLATION", &client_dbc::txn_isolation},
};

}  // namespace

bool wide_application(const client_dbc* dbc) {
  return (dbc->attr_set_mask & kCaAnsiApp) && dbc->ansi_app == SQL_AA_FALSE;
}

bool numeric_connect_attrs(const client_dbc* dbc, std::vector<int32_t>* pairs) {
  if ((dbc->attr_set_mask & kCaCurrentCatalog) && dbc->current_catalog) return false;
  for (std::span<const NumericAttr> table : {std::span<const NumericAttr>(kNumericBeforeCatalog),
                                              std::span<const NumericAttr>(kNumericAfterCatalog)}) {
    for (const NumericAttr& r : table) {
      if (!(dbc->attr_set_mask & r.bit)) continue;
      pairs->push_back(r.attr);
      pairs->push_back(dbc->*r.value);
    }
  }
  if (wide_application(dbc)) pairs->insert(pairs->end(), {SQL_ATTR_ANSI_APP, SQL_AA_FALSE});
  return true;
}

CachedConnectAttrs::CachedConnectAttrs(client_dbc* dbc) {
  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  auto add = [&](std::unique_ptr<Sent> sent, const char* name, std::string value) {
    sent->name = name;
    sent->value = std::move(value);
    sent_.push_back(std::move(sent));
  };
  auto numeric = [&](const NumericAttr& r) {
    if (!(dbc->attr_set_mask & r.bit)) return;
    add(std::make_unique<SentOf<kyproc::rows::sql_set_connect_attr_long>>(dbc->rpc, sd, r.attr, SQLLEN{dbc->*r.value},
                                                                          int32_t{SQL_IS_INTEGER}),
        r.name, std::to_string(static_cast<unsigned long>(dbc->*r.value)));
  };
  for (const NumericAttr& r : kNumericBeforeCatalog) numeric(r);
  if ((dbc->attr_set_mask & kCaCurrentCatalog) && dbc->current_catalog)
    add(std::make_unique<SentOf<kyproc::rows::sql_set_connect_attr_strbin>>(
            dbc->rpc, sd, int32_t{SQL_ATTR_CURRENT_CATALOG}, static_cast<int32_t>(dbc->current_catalog->size() + 1),
            dbc->current_catalog->c_str(), int32_t{SQL_NTS}),
        "CURRENT_CATALOG", *dbc->current_catalog);
  for (const NumericAttr& r : kNumericAfterCatalog) numeric(r);
  if (wide_application(dbc)) {
    add(std::make_unique<SentOf<kyproc::rows::sql_set_connect_attr_long>>(
            dbc->rpc, sd, int32_t{SQL_ATTR_ANSI_APP}, SQLLEN{SQL_AA_FALSE}, int32_t{SQL_IS_INTEGER}),
        "ANSI_APP", std::to_string(SQL_AA_FALSE));
    sent_.back()->may_refuse = true;
  }
}

CachedConnectAttrs::~CachedConnectAttrs() {
  // Replies are read oldest first.
  for (auto& s : sent_) s.reset();
}

bool CachedConnectAttrs::take() {
  bool ok = true;
  for (auto& s : sent_) {
    int rc = s->take();
    if (!rc_ok(rc)) {
      TRACE(kTraceDiag, "\t\tSetting %s to %s failed with %d\n", s->name, s->value.c_str(), rc);
      if (!s->may_refuse) ok = false;
    }
  }
  sent_.clear();
  return ok;
}

int send_cached_connect_attrs(client_dbc* dbc) {
  bool failed = !CachedConnectAttrs(dbc).take();
  if (send_kept_driver_attrs(dbc) != 0) failed = true;
  if (!failed) return 0;
  TRACE(kTraceDiag, "Some cached connection attributes were not set successfully\n");
  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  if (RPCFuncExists(dbc->rpc, "sql_error")) {
    // Empty the server's error queue for this connection.
    for (int guard = 0; guard < 1000; ++guard) {
      char state[6];
      int32_t state_len = sizeof state, native = 0, msg_len = 512;
      char msg[513];
      int16_t len = 0;
      int rc = remote_sql_error(dbc->rpc, nullptr, sd, nullptr, &state_len, state, &native, &msg_len, msg, 512, &len);
      if (rc >= 2 || rc < 0) break;
    }
  }
  post_client(&dbc->diag, dbc, 0, sqlstate::kIM006, true);
  return 1;
}

void vek_setoption_allstmts(client_dbc* dbc, int option, SQLULEN value) {
  if (option < 0 || option > 12 || option == 4) return;
  std::lock_guard<std::recursive_mutex> g(dbc->lock);
  for (client_stmt* s = dbc->statements; s; s = s->next) {
    s->options[option] = value;
    auto* ard = s->current_desc[DESC_ARD];
    if (option == SQL_ROWSET_SIZE && ard) ard->rowset_size = value, ard->rowset_set_last = true;
  }
}

int implicit_descriptor_kind(client_desc* desc, int* kind) {
  if (vekc_chk_handle(kDesc, desc) || vekc_chk_handle(kDbc, desc->dbc)) return -1;
  client_dbc* dbc = desc->dbc;
  std::lock_guard<std::recursive_mutex> g(dbc->lock);
  for (client_stmt* s = dbc->statements; s; s = s->next) {
    if (vekc_chk_handle(kStmt, s)) return -1;
    for (int i = 0; i < DESC_SLOTS; ++i)
      if (s->implicit_desc[i] == desc) {
        if (kind) *kind = i;
        return 1;
      }
  }
  return 0;
}

client_dbc* choose_diag_connection(client_env* env) {
  // Prefer a connection whose server environment holds records, then one whose
  // last result was not a success, then the first one that answered at all.
  struct Note {
    client_dbc* dbc;
    int32_t count;
    int16_t rc;
  };
  std::vector<Note> notes;
  {
    std::lock_guard<std::recursive_mutex> g(env->lock);
    for (client_dbc* d = env->connections; d; d = d->next) {
      if (!d->rpc || d->dead || !d->server_env) continue;
      void* se = reinterpret_cast<void*>(d->server_env);
      int32_t count = 0;
      int16_t rc = 0;
      if (!rc_ok(remote_sql_get_diag_field_integer(d->rpc, SQL_HANDLE_ENV, se, 0, SQL_DIAG_NUMBER, &count))) continue;
      if (!rc_ok(remote_sql_get_diag_field_smallint(d->rpc, SQL_HANDLE_ENV, se, 0, SQL_DIAG_RETURNCODE, &rc))) continue;
      notes.push_back({d, count, rc});
    }
  }
  for (const Note& n : notes)
    if (n.count > 0) return n.dbc;
  for (const Note& n : notes)
    if (n.rc != SQL_SUCCESS) return n.dbc;
  return notes.empty() ? nullptr : notes.front().dbc;
}

const char* map_sqlstate_odbc2(const char* state) {
  if (!state) return nullptr;
  const std::string_view v3(state, strnlen(state, 5));
  // The one answer that differs from the support library's translation: the
  // driver's SQLError gives HY092 as S1009, the ODBC 2 code of an invalid
  // argument value, where the table's ODBC 2 form is S1092.
  if (v3 == sqlstate::kHY092.state) return sqlstate::kHY009.odbc2;
  return sqlstate::odbc2_of(v3);
}

int refuse_sqlserver_port(client_dbc* dbc, int port) {
  if (port != 1433) return 0;
  post_client(&dbc->diag, dbc, 41, sqlstate::kHY000.state, false,
              "general error: Port 1433 is SQLServer. The VEK client should be given the port the "
              "VEK Server is listening on (normally 8888).");
  return -1;
}

}  // namespace kyvek::driver
