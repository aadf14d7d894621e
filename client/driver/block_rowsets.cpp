// Bound row arrays that stream. On a forward-only, read-only result set read
// with SQLFetch into the application's own bound row arrays, the driver asks
// the server for the next rowsets before the application needs them: each
// is the server's own fetch in the application's bindings (its row array
// size, C types and buffer lengths), with its rows fetched, row statuses,
// bound values and diagnostic records, and lands in buffers of the driver's
// own until the application's SQLFetch puts it in the application's. So the
// target converts and cuts every value as it does for the application
// directly; the driver only copies.
//
// Between two fetches the application may move its buffers, the bind offset
// or the bind type: the rows are copied where the bindings now say. A row
// array size or a binding of another C type or length set since takes the
// rows in flight row by row: the same type and length copied; a text or
// binary value that came whole and fits the new buffer whole given as every
// target gives it (the same bytes, or ASCII text in the other character
// width); a NULL as NULL (a rowset with a warning or an error is not taken
// so). What cannot be given so (a column bound since that was not fetched, a
// value the target would convert to the new C type, a value cut in its cell
// or by the new length) is refused with HY000, and the driver reads that
// result set as the application asks: the server's cursor has left the rows.
//
// A close, a new execution, SQLMoreResults and freeing the statement drop
// what is in flight (block_fetch_drop_ahead); any other call on the
// connection reads it in first. The server's cursor is rowsets ahead of the
// application's: SQLGetData, SQLSetPos, SQLBulkOperations, SQLExtendedFetch
// and scrolling are refused while rowsets are in flight, and on a rowset put
// together from rows of several of the server's. So nothing is
// asked before the application has shown that it only fetches: its second
// fetch of the result set with none of those calls since the first, on a
// statement where it never made them with a row array (reads_at_cursor).
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_fetch.h"
#include "block_fetch_parts.h"
#include "bound_cells.h"
#include "cursor_model.h"
#include "records_behind.h"
#include "remote.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"

namespace kyvek::driver {

namespace {

using kyproc::client::Queued;
namespace rows = kyproc::rows;

// The target's SQL_ATTR_ROW_NUMBER where its cursor is on a rowset, asked
// right before the fetch that leaves it: once the server's cursor is rowsets
// further on, or past the end, only this answer is the application's. (An
// ask behind the fetch that found the end would leave the target's refusal
// on the server: the next fetch there clears it.)
struct RowNumberAsk {
  SQLLEN number = 0;
  std::optional<SQLRETURN> rc;
  std::optional<Queued<rows::sql_get_stmt_attr_integer>> q;

  static std::unique_ptr<RowNumberAsk> queue(StmtCall& c) {
    auto ask = std::make_unique<RowNumberAsk>();
    ask->q.emplace(Queued<rows::sql_get_stmt_attr_integer>::AheadHeld{}, c.rpc(), c.server(),
                   int32_t{SQL_ATTR_ROW_NUMBER}, &ask->number);
    return ask;
  }
  // The target's answer, false where it gave none.
  bool answer(SQLLEN* out) {
    if (q) {
      rc = q->take();
      q.reset();
    }
    if (rc != SQL_SUCCESS) return false;
    *out = number;
    return true;
  }
  void drop() {
    if (q) q->drop();
  }
};

// One rowset asked ahead: the server's fetch in the bindings of the moment,
// its follow-ups and records, landing in buffers of its own.
struct Rowset {
  Rowset() = default;
  Rowset(const Rowset&) = delete;
  Rowset& operator=(const Rowset&) = delete;
  ~Rowset() { drop(); }

  uint64_t size = 0;  // the row array size it was fetched with
  ColumnTransfer plan;
  std::vector<std::vector<char>> own;  // per element of plan.wv (empty: none)
  std::vector<std::vector<char>> joined;  // per packet: the structures
  bool counted = false, with_status = false;
  SQLULEN rows = 0, params = 0;
  int32_t status_bytes = 0;
  std::vector<SQLUSMALLINT> status;
  SQLRETURN rc = SQL_ERROR, follow_rc = SQL_SUCCESS;
  bool taken = false;
  // What a reply of it got wrong, for the HY000 it gives (null: nothing).
  const char* invalid = nullptr;
  uint64_t next = 0;  // its first row not yet given to the application
  RecordsBehind records;  // queued ahead
  FieldsBehindAsk fields;  // of its first record, behind them
  std::shared_ptr<RowNumberAsk> number;  // asked before the fetch after it
  int64_t first = -1;  // the number of its first row in the result set (-1: not known)
  // A rowset of another size than the application's (to keep its rowsets
  // and the server's in step): the server's row array size around it.
  using SetAttr = Queued<rows::sql_set_stmt_attr_integer>;
  std::optional<SetAttr> resize_q, restore_q;
  std::optional<Queued<rows::sql_fetch>> fetch_q;
  std::optional<Queued<rows::fetch_rows_processed>> counts_q;
  std::optional<Queued<rows::fetch_row_status>> status_q;
  std::optional<Queued<rows::fetch_bound_colswv>> columns_q;

  // Rows it holds (when it was fetched).
  uint64_t held() const {
    if (!rc_ok(rc) || rc == SQL_NO_DATA) return 0;
    if (counted) return std::min<uint64_t>(rows, size);
    uint64_t n = 0;
    while (n < size && status[n] != SQL_ROW_NOROW) ++n;
    return n;
  }
  // The result set ends with it.
  bool last() const { return held() < size; }

  // Reads its replies in the order they were sent (waiting for what has not
  // come in yet); the replies of a fetch that failed are read and dropped.
  void take(StmtCall& c) {
    if (taken) return;
    taken = true;
    const SQLRETURN resized = resize_q ? resize_q->take() : SQL_SUCCESS;
    rc = fetch_q->take();
    if (resized != SQL_SUCCESS && rc_ok(rc)) rc = SQL_ERROR;  // not the rows asked
    const bool ok = rc_ok(rc) && rc != SQL_NO_DATA;
    if (counts_q) follow_rc = ok ? counts_q->take() : (counts_q->drop(), SQL_SUCCESS);
    if (status_q) {
      const SQLRETURN r = ok && follow_rc == SQL_SUCCESS ? status_q->take() : (status_q->drop(), SQL_SUCCESS);
      if (follow_rc == SQL_SUCCESS) follow_rc = r;
    }
    if (columns_q) {
      const SQLRETURN r = ok && follow_rc == SQL_SUCCESS ? columns_q->take() : (columns_q->drop(), SQL_SUCCESS);
      if (follow_rc == SQL_SUCCESS && !rc_ok(r)) follow_rc = r;
    }
    records.collect();
    fields.collect();
    if (restore_q && restore_q->take() != SQL_SUCCESS && follow_rc == SQL_SUCCESS) follow_rc = SQL_ERROR;
    resize_q.reset();
    restore_q.reset();
    fetch_q.reset();
    counts_q.reset();
    status_q.reset();
    columns_q.reset();
    if (ok && follow_rc == SQL_SUCCESS) check();
    if (ok && follow_rc == SQL_SUCCESS) join_packets(c, plan);
  }
  // Every row it holds is checked as it lands, as a fetch's own rows are: a
  // count no larger than the rows asked, statuses ODBC has, and lengths that
  // agree with their cells. A rowset that fails is given to nobody.
  void check() {
    if (counted && rows > size) {
      invalid = "rowset";
    } else {
      const uint64_t n = held();
      for (uint64_t i = 0; with_status && i < n; ++i)
        if (status[i] > SQL_ROW_SUCCESS_WITH_INFO) invalid = "rowset";
      plan.first_row = 0;
      plan.rows_written = n;
      if (!invalid && !transfer_lengths_consistent(plan)) invalid = "column lengths";
    }
    if (invalid) follow_rc = SQL_ERROR;
  }
  void drop() {
    if (resize_q) resize_q->drop();
    if (fetch_q) fetch_q->drop();
    if (counts_q) counts_q->drop();
    if (status_q) status_q->drop();
    if (columns_q) columns_q->drop();
    records.drop();
    fields.drop();
    if (restore_q) restore_q->drop();
    if (number && number.use_count() == 1) number->drop();  // else the application's rowset's too
  }

  // A column's values as fetched.
  const TransferColumn* column(int col) const {
    for (const TransferColumn& t : plan.columns)
      if (t.column == col) return &t;
    return nullptr;
  }
  const char* data_of(const TransferColumn& t) const {
    if (t.packet >= 0) return joined[static_cast<size_t>(t.packet)].data();
    return t.data >= 0 ? static_cast<const char*>(plan.wv[static_cast<size_t>(t.data)].iovec_base) : nullptr;
  }
  const SQLLEN* lengths_of(int32_t element) const {
    return element >= 0 ? static_cast<const SQLLEN*>(plan.wv[static_cast<size_t>(element)].iovec_base) : nullptr;
  }
};

// A bound text or binary column's declared size, asked with the first
// rowsets: reading further ahead waits for values cut in their cells to be
// rare (what the rowsets on their way cannot give in other bindings).
struct ColumnWidth {
  int column = 0;
  int16_t ctype = 0;
  SQLLEN buflen = 0;
  int32_t name_cap = 0;
  char name[8] = {};
  int16_t name_len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  std::optional<Queued<rows::sql_describe_col>> q;
};

struct RowsetsAhead final : BlockAhead {
  size_t in_flight() const override { return queue.size(); }
  ~RowsetsAhead() override {
    for (auto& w : widths)
      if (w->q) w->q->drop();
    if (past_column) past_column->drop();
    forget_app_rowset();
    for (auto& r : queue) r->drop();  // in the order they were sent
  }
  std::vector<std::unique_ptr<ColumnWidth>> widths;
  // The target's refusal of SQLGetData of a column past the result set's,
  // asked on the application's rowset before the first rowset ahead leaves
  // it: the targets refuse such a column (07009) on every row alike,
  // whatever column past the last and C type.
  std::unique_ptr<TargetRefusalAsk> past_column;
  int may_grow = -1;  // -1: not known yet
  std::deque<std::unique_ptr<Rowset>> queue;
  bool stopped = false;  // nothing more is asked on this result set
  bool watching = true;  // the first rowset came: asked from the next fetch on
  size_t most = 0;       // rowsets in flight at most (0: not known yet)
  AheadPace pace;
  // The target's row number asked on the rowset of the server's the
  // application's rowset took its first row from (null: not asked; where
  // the application's rowset is that one rowset, the server's cursor may
  // still be on it): on that same row (number_same_row), else on the row
  // numbered number_at, the application's first row being app_first (-1:
  // not known).
  std::shared_ptr<RowNumberAsk> app_number;
  bool number_same_row = false;
  int64_t number_at = -1, app_first = -1;
  bool cursor_on_app = false;
  // The application's rowset was put together from rows of other rowsets of
  // the server's (a row array size set since): the server's cursor is not on
  // it, even with nothing more in flight.
  bool app_pieced = false;
  // Rows the application's rowset was given (0: none given from here), and
  // whether they were fewer than asked, the result set having ended.
  uint64_t app_rows = 0;
  bool app_short = false;
  // The application's last fetch found the end of the result set.
  bool app_ended = false;
  // Rows of the result set before the application's next one and before
  // the next rowset asked (-1: not known), and, while a fetch the server
  // makes itself is on its way (nothing in flight), the first before it.
  int64_t app_passed = -1;
  int64_t server_passed = -1;
  int64_t direct_from = -1;
  // The result set's row the application's rowset starts on (-1: not known,
  // or no rowset).
  int64_t app_at = -1;
  void position_lost() { app_passed = server_passed = app_at = -1; }

  // The target's row number for the application's rowset, from the one
  // asked (false: not known). A target answers alike on every row where it
  // numbers none (SQL_ROW_NUMBER_UNKNOWN) or answers 1 past the first row;
  // one that gave a row its own number numbers each.
  bool app_row_number(SQLLEN* out) const {
    SQLLEN answered = 0;
    if (!app_number || !app_number->answer(&answered)) return false;
    if (number_same_row || answered == SQL_ROW_NUMBER_UNKNOWN) {
      *out = answered;
      return true;
    }
    if (number_at <= 1 || app_first < 1) return false;
    if (answered == 1 || answered == number_at) {
      *out = answered == 1 ? 1 : static_cast<SQLLEN>(app_first);
      return true;
    }
    return false;
  }

  void forget_app_rowset() {
    if (app_number && app_number.use_count() == 1) app_number->drop();
    app_number.reset();
    number_same_row = false;
    number_at = app_first = -1;
    cursor_on_app = false;
    app_pieced = false;
    app_rows = 0;
    app_short = false;
  }
  // Rows the server's cursor has passed, at least (the rowsets fetched while
  // watching and those asked), and the row count the execution told (-1:
  // none, or fewer than the rows passed).
  uint64_t passed = 0;
  int64_t told = -1;

  // Takes the front rowset's replies, noting a long wait for them.
  Rowset& front(StmtCall& c) {
    Rowset& r = *queue.front();
    if (r.taken) return r;
    const auto start = AheadPace::Clock::now();
    r.take(c);
    pace.waited_since(start);
    return r;
  }
};

RowsetsAhead* rowsets_of(client_stmt* stmt) {
  if (!stmt->block || !stmt->block->ahead || (stmt->flags & kStmtBlockFetchOn)) return nullptr;
  return dynamic_cast<RowsetsAhead*>(stmt->block->ahead.get());
}

bool is_text(int16_t t) { return t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY; }

// Asks the declared size of every bound text or binary column, ahead.
void ask_widths(StmtCall& c, RowsetsAhead& ahead) {
  const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  for (int col = 1; col <= ard->bound_count && col < ard->n_descrec; ++col) {
    const client_desc_rec* arec = &ard->records[col];
    const int16_t t = bound_ctype(arec, desc_rec(ird, col));
    if (!arec->data_ptr || !is_text(t)) continue;
    auto w = std::make_unique<ColumnWidth>();
    w->column = col;
    w->ctype = t;
    w->buflen = arec->octet_length;
    w->name_cap = sizeof w->name;
    w->q.emplace(Queued<rows::sql_describe_col>::AheadHeld{}, c.rpc(), c.server(), static_cast<int16_t>(col),
                 &w->name_cap, w->name, static_cast<int16_t>(sizeof w->name), &w->name_len, &w->type, &w->size,
                 &w->digits, &w->nullable);
    ahead.widths.push_back(std::move(w));
  }
}

// Whether every bound text or binary column holds what its declared size
// allows (one byte a character, two hexadecimal digits a byte): values are
// then cut only where they hold characters of several bytes.
bool wide_enough(StmtCall& c, RowsetsAhead& ahead) {
  if (ahead.may_grow >= 0) return ahead.may_grow == 1;
  bool wide = true;
  for (auto& w : ahead.widths) {
    if (!w->q) continue;
    const SQLRETURN r = w->q->take();
    w->q.reset();
    const bool binary = w->type == SQL_BINARY || w->type == SQL_VARBINARY || w->type == SQL_LONGVARBINARY;
    const SQLULEN unit = w->ctype == SQL_C_WCHAR ? 2 : (binary && w->ctype != SQL_C_BINARY ? 2 : 1);
    const SQLLEN term = w->ctype == SQL_C_CHAR ? 1 : w->ctype == SQL_C_WCHAR ? 2 : 0;
    if (!rc_ok(r) || w->size == 0 || w->size > static_cast<SQLULEN>(kMaxBlockSlot) ||
        w->buflen < static_cast<SQLLEN>(w->size * unit) + term)
      wide = false;
  }
  (void)c;
  ahead.widths.clear();
  ahead.may_grow = wide ? 1 : 0;
  return wide;
}

bool asynchronous(const StmtCall& c) {
  return c.dbc->async_enable != SQL_ASYNC_ENABLE_OFF || c.stmt->options[SQL_ASYNC_ENABLE] != SQL_ASYNC_ENABLE_OFF;
}

// Whether the application's next rowsets may be fetched before it asks:
// nothing it can see depends on where the server's cursor stands.
bool may_stream(const StmtCall& c) {
  const client_stmt* stmt = c.stmt;
  const SQLULEN* o = stmt->options;
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  const client_desc* ird = cur_desc(stmt, DESC_IRD);
  const client_desc* ipd = cur_desc(stmt, DESC_IPD);
  const bool odbc3 = !c.dbc->env || c.dbc->env->odbc_version >= 3;
  const bool wanted = (c.dbc->client_flags & kFlagBlockFetchDefault) || stmt->block_fetch_size > 0;
  if (!wanted || !odbc3 || asynchronous(c) || c.dbc->dead ||
      (stmt->fetch_kind != FETCH_PLAIN && stmt->fetch_kind != FETCH_SCROLL) ||
      (stmt->flags & (kStmtBlockFetchOn | kStmtCursorNamed | kStmtMetadata)) ||
      o[SQL_CURSOR_TYPE] != SQL_CURSOR_FORWARD_ONLY ||
      stmt->attr_copies[2] != SQL_NONSCROLLABLE ||  // [2]: SQL_ATTR_CURSOR_SCROLLABLE
      (o[SQL_CONCURRENCY] != 0 && o[SQL_CONCURRENCY] != SQL_CONCUR_READ_ONLY) || o[SQL_USE_BOOKMARKS] != SQL_UB_OFF ||
      o[SQL_RETRIEVE_DATA] != SQL_RD_ON || stmt->reads_at_cursor || !ard || !ird || ard->array_size < 2 ||
      !fetch_rowset_certain(ard) ||
      ard->bound_count < 1 ||
      ard->array_status_ptr || (!ird->rows_processed_ptr && !ird->array_status_ptr))
    return false;
  if (ipd && (ipd->array_status_ptr || ipd->rows_processed_ptr)) return false;
  const client_desc_rec& mark = ard->records[0];
  return !mark.data_ptr && !mark.octet_length_ptr && !mark.indicator_ptr;
}

// The server's cursor is to leave the rowset it is on (the last asked, or
// the application's): the target's row number there is asked first.
void ask_number_before_leaving(StmtCall& c, RowsetsAhead& ahead) {
  std::shared_ptr<RowNumberAsk>* slot = !ahead.queue.empty() ? &ahead.queue.back()->number
                                        : ahead.cursor_on_app ? &ahead.app_number
                                                              : nullptr;
  if (slot == &ahead.app_number) ahead.number_same_row = true;
  ahead.cursor_on_app = false;
  if (slot && !*slot) *slot = RowNumberAsk::queue(c);
}

// Asks the next rowset in the bindings of the moment, of `rows` rows (the
// application's row array size, or fewer to bring the server's rowsets in
// step with the application's); null when it cannot be planned without
// the server.
std::unique_ptr<Rowset> ask_rowset(StmtCall& c, RowsetsAhead& ahead, uint64_t rows, uint64_t* bytes) {
  auto r = std::make_unique<Rowset>();
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  const SQLULEN app_size = ard->array_size;
  ard->array_size = rows;  // the plan's rows
  const SQLULEN wider = c.stmt->rowset_rows;
  c.stmt->rowset_rows = 0;
  const SQLRETURN planned = plan_bound_columns(c, -1, r->plan, true);
  c.stmt->rowset_rows = wider;
  ard->array_size = app_size;
  if (planned != SQL_SUCCESS || r->plan.wv.empty()) return nullptr;
  r->plan.kept_fixed.clear();  // nothing lands in the application's buffers here
  r->size = rows;
  // Every element lands in a buffer of the rowset's own.
  r->own.resize(r->plan.wv.size());
  *bytes = 0;
  for (size_t i = 0; i < r->plan.wv.size(); ++i) {
    wvarray& w = r->plan.wv[i];
    *bytes += static_cast<uint64_t>(w.iovec_len > 0 ? w.iovec_len : 0);
    if (!w.iovec_base || w.iovec_len <= 0 || transfer_owns(r->plan, w.iovec_base)) continue;
    r->own[i].assign(static_cast<size_t>(w.iovec_len), 0);
    w.iovec_base = r->own[i].data();
  }
  r->joined.resize(r->plan.packets.size());
  for (const TransferColumn& t : r->plan.columns)
    if (t.packet >= 0) {
      std::vector<char>& j = r->joined[static_cast<size_t>(t.packet)];
      j.assign(static_cast<size_t>(r->size * t.elem), 0);
      redirect_packet(r->plan, t.packet, j.data());
    }
  RpcHandle* h = c.rpc();
  void* s = c.server();
  ask_number_before_leaving(c, ahead);
  if (ahead.server_passed >= 0) {
    r->first = ahead.server_passed + 1;
    ahead.server_passed += static_cast<int64_t>(rows);
  }
  if (rows != app_size)
    r->resize_q.emplace(Rowset::SetAttr::AheadHeld{}, h, s, int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, static_cast<SQLLEN>(rows),
                        int32_t{0});
  r->fetch_q.emplace(Queued<rows::sql_fetch>::AheadHeld{}, h, s);
  if (!r->fetch_q->queued()) return nullptr;
  r->counted = ird->rows_processed_ptr != nullptr;
  if (r->counted) r->counts_q.emplace(Queued<rows::fetch_rows_processed>::AheadHeld{}, h, s, &r->rows, &r->params);
  r->with_status = ird->array_status_ptr != nullptr;
  r->status.assign(static_cast<size_t>(r->size), SQL_ROW_NOROW);
  if (r->with_status) {
    r->status_bytes = static_cast<int32_t>(r->size * 2);
    r->status_q.emplace(Queued<rows::fetch_row_status>::AheadHeld{}, h, s, &r->status_bytes,
                        reinterpret_cast<int16_t*>(r->status.data()));
  }
  r->columns_q.emplace(Queued<rows::fetch_bound_colswv>::AheadHeld{}, h, s, static_cast<int32_t>(r->plan.wv.size()),
                       r->plan.wv.data());
  r->records.queue(c, ard->bound_count + 1, true);
  r->fields.queue(c, RecordsBehind::Send::kAheadHeld);
  if (rows != app_size)
    r->restore_q.emplace(Rowset::SetAttr::AheadHeld{}, h, s, int32_t{SQL_ATTR_ROW_ARRAY_SIZE},
                         static_cast<SQLLEN>(app_size), int32_t{0});
  return r;
}

// Whether the lengths of a column fetched so can be given in the way the
// application binds it now.
bool same_lengths(const TransferColumn& was, const client_desc_rec* arec) {
  const bool shared = arec->indicator_ptr == arec->octet_length_ptr;
  if (arec->octet_length_ptr && was.oct < 0) return false;
  if (arec->indicator_ptr && !shared && was.ind < 0) return false;
  if (shared != (was.ind < 0)) return false;
  return true;
}

// What one fetch of the application's gives: the rows, then the end.
class Landing {
 public:
  Landing(StmtCall& c, RowsetsAhead& ahead) : c_(c), ahead_(ahead) {}

  // Puts the application's next rowset together from the rowsets in flight
  // and lands it in its buffers. false: nothing in flight to give.
  bool serve(SQLRETURN* rc) {
    ard_ = cur_desc(c_.stmt, DESC_ARD);
    ird_ = cur_desc(c_.stmt, DESC_IRD);
    want_ = transfer_rows(c_.stmt);
    Rowset& front = ahead_.front(c_);
    if (front.invalid) return refuse_invalid(rc, front.invalid);
    if (front.next == 0 && (!rc_ok(front.rc) || front.rc == SQL_NO_DATA || front.follow_rc != SQL_SUCCESS)) {
      // The fetch found the end or failed: as it answered.
      front.records.post(c_);
      front.fields.keep(c_);
      const SQLRETURN r = !rc_ok(front.rc) || front.rc == SQL_NO_DATA ? front.rc : front.follow_rc;
      if (r == SQL_NO_DATA) {
        ahead_.app_ended = true;
        if (ird_->rows_processed_ptr) *ird_->rows_processed_ptr = 0;
      } else {
        c_.x->block_cursor = -1;
        ahead_.stopped = true;
      }
      ahead_.queue.pop_front();
      *rc = r;
      return true;
    }
    // The rowset as the application asks it now: whole, in the same shape.
    whole_ = front.next == 0 && front.size == want_;
    for (int col = 1; whole_ && col <= ard_->bound_count && col < ard_->n_descrec; ++col) {
      const client_desc_rec* arec = &ard_->records[col];
      if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) continue;
      const TransferColumn* t = front.column(col);
      whole_ = t && bound_ctype(arec, desc_rec(ird_, col)) == t->ctype && element_of(arec, t->ctype) == t->elem &&
               (arec->data_ptr != nullptr) == (t->data >= 0 || t->packet >= 0) && same_lengths(*t, arec);
    }
    uint64_t given = 0;
    bool end = false;
    const int64_t app_first = ahead_.app_passed >= 0 ? ahead_.app_passed + 1 : -1;
    // The target's row number on the rowset the first row comes from.
    std::shared_ptr<RowNumberAsk> first_number;
    bool first_same_row = false;
    int64_t first_at = -1;
    while (given < want_ && !end) {
      if (ahead_.queue.empty()) {
        // The rows in flight end inside the application's rowset: the rest
        // of it is asked now.
        uint64_t bytes = 0;
        std::unique_ptr<Rowset> rest = ask_rowset(c_, ahead_, want_ - given, &bytes);
        if (!rest) return refuse(rc, given);
        ahead_.queue.push_back(std::move(rest));
      }
      Rowset& r = ahead_.front(c_);
      if (r.invalid) return refuse_invalid(rc, r.invalid);
      if (r.rc == SQL_NO_DATA && r.next == 0) {
        end = true;
        break;
      }
      // Taken row by row: only rowsets whose records can be told again
      // (none, or values cut: 01004 where a row served has one).
      if (!whole_ && (r.follow_rc != SQL_SUCCESS ||
                      (r.rc != SQL_SUCCESS && !(r.rc == SQL_SUCCESS_WITH_INFO && r.records.only_cuts()))))
        return refuse(rc, given);
      const uint64_t held = r.held();
      const uint64_t n = std::min(held - std::min(r.next, held), want_ - given);
      if (n > 0 && (given > 0 || r.next > 0 || r.size != want_)) ahead_.app_pieced = true;
      if (n > 0 && given == 0) {
        // Nothing asked behind it yet: the server's cursor is still there.
        if (!r.number && !whole_ && &r == ahead_.queue.back().get()) r.number = RowNumberAsk::queue(c_);
        first_number = r.number;
        first_same_row = r.next == 0;
        first_at = r.first;
      }
      if (n > 0 && !land_rows(r, r.next, given, n)) return refuse(rc, given);
      r.next += n;
      given += n;
      if (r.next >= held) {
        end = r.last();
        if (whole_) r.records.post(c_);
        if (whole_) r.fields.keep(c_);
        if (whole_) result_ = r.rc;
        // The rowset that found the end stays for the fetch after this one.
        ahead_.queue.pop_front();
      }
    }
    // The application's rowset is that one rowset: its row number is the
    // one asked on it, or the server's cursor is still there. Put together
    // from rows of several, it is told by the one asked where its first row
    // came from.
    ahead_.app_number = std::move(first_number);
    ahead_.number_same_row = first_same_row;
    ahead_.number_at = first_at;
    ahead_.app_first = app_first;
    if (whole_) ahead_.cursor_on_app = !ahead_.app_number;
    if (given == 0 && end) {
      ahead_.app_ended = true;
      ahead_.queue.pop_front();
      if (ird_->rows_processed_ptr) *ird_->rows_processed_ptr = 0;
      *rc = SQL_NO_DATA;
      return true;
    }
    if (ird_->rows_processed_ptr) *ird_->rows_processed_ptr = given;
    ahead_.app_rows = given;
    ahead_.app_at = given > 0 ? app_first : -1;
    ahead_.app_short = end && given < want_;
    if (ahead_.app_passed >= 0) ahead_.app_passed += static_cast<int64_t>(given);
    if (SQLUSMALLINT* status = ird_->array_status_ptr)
      for (uint64_t i = given; i < want_; ++i) status[i] = SQL_ROW_NOROW;
    if (end) ahead_.stopped = true;
    if (!whole_ && result_ != SQL_SUCCESS) set_return_code(c_.diags(), result_);
    *rc = result_;
    return true;
  }

 private:
  static uint64_t element_of(const client_desc_rec* arec, int16_t t) {
    const int64_t fixed = get_type_len(t, arec->octet_length, 0);
    return fixed > 0 ? static_cast<uint64_t>(fixed)
                     : (arec->octet_length > 0 ? static_cast<uint64_t>(arec->octet_length) : 0);
  }

  // Whether a text or binary value of `length` bytes was cut in its cell.
  static bool cut_in_cell(int16_t t, uint64_t elem, SQLLEN length) {
    if (!is_text(t) || length == SQL_NULL_DATA) return false;
    const SQLLEN term = t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0;
    return length == SQL_NO_TOTAL || length + term > static_cast<SQLLEN>(elem);
  }

  // A text or binary value of `len` bytes fetched whole in C type `from`,
  // given in C type `to` into `out` of `room` bytes (none: only its length)
  // as any target gives it: the same bytes in the same C type, or text of
  // ASCII characters only in the other character width; and whole (a value
  // the buffer would cut is cut by the target, with its record). false where
  // that cannot be said without the target. With `out` null, only checks.
  static bool text_as_target(int16_t from, const char* cell, SQLLEN len, int16_t to, char* out, uint64_t room,
                             SQLLEN* out_len) {
    if (!is_text(from) || !is_text(to) || len < 0) return false;
    const SQLLEN term = to == SQL_C_CHAR ? 1 : to == SQL_C_WCHAR ? 2 : 0;
    const auto fits = [&](SQLLEN bytes) { return room == 0 || static_cast<uint64_t>(bytes + term) <= room; };
    const auto* bytes = reinterpret_cast<const unsigned char*>(cell);
    if (from == to) {
      if (!fits(len)) return false;
      if (out) std::memcpy(out, cell, static_cast<size_t>(len));
      if (out_len) *out_len = len;
      return true;
    }
    if (from == SQL_C_CHAR && to == SQL_C_WCHAR) {
      if (!std::all_of(bytes, bytes + len, [](unsigned char b) { return b < 0x80; }) || !fits(2 * len)) return false;
      for (SQLLEN i = 0; out && i < len; ++i) {
        const SQLWCHAR w = bytes[i];
        std::memcpy(out + 2 * i, &w, sizeof w);
      }
      if (out_len) *out_len = 2 * len;
      return true;
    }
    if (from == SQL_C_WCHAR && to == SQL_C_CHAR) {
      if (len % 2 || !fits(len / 2)) return false;
      for (SQLLEN i = 0; i < len / 2; ++i) {
        SQLWCHAR w = 0;
        std::memcpy(&w, cell + 2 * i, sizeof w);
        if (w >= 0x80) return false;
        if (out) out[i] = static_cast<char>(w);
      }
      if (out_len) *out_len = len / 2;
      return true;
    }
    return false;
  }

  // Rows j0 to j0 + n - 1 of rowset r into rows at0 on of the application's
  // rowset, column by column.
  bool land_rows(const Rowset& r, uint64_t j0, uint64_t at0, uint64_t n) {
    SQLUSMALLINT* status = ird_->array_status_ptr;
    if (status)
      for (uint64_t i = 0; i < n; ++i) status[at0 + i] = r.with_status ? r.status[j0 + i] : SQL_ROW_SUCCESS;
    for (int col = 1; col <= ard_->bound_count && col < ard_->n_descrec; ++col) {
      client_desc_rec* arec = &ard_->records[col];
      if (!arec->data_ptr && !arec->octet_length_ptr && !arec->indicator_ptr) continue;
      const TransferColumn* t = r.column(col);
      if (!t || !same_lengths(*t, arec)) return false;
      const client_desc_rec* irec = desc_rec(ird_, col);
      const int16_t type = bound_ctype(arec, irec);
      const uint64_t elem = element_of(arec, type);
      const SQLLEN* lengths = r.lengths_of(t->oct);
      const SQLLEN* nulls = t->ind >= 0 ? r.lengths_of(t->ind) : lengths;
      const char* cells = r.data_of(*t);
      if (arec->data_ptr && !cells) return false;
      // The bind offset and row size of the ARD (a column the driver keeps
      // in cells of its own has neither).
      const SQLLEN off = offset_of(ard_, arec);
      const SQLULEN row_size = bind_type_of(ard_, arec);
      auto* data = arec->data_ptr ? plus(static_cast<char*>(arec->data_ptr), off) : nullptr;
      auto* octs = arec->octet_length_ptr ? plus(arec->octet_length_ptr, off) : nullptr;
      auto* inds = arec->indicator_ptr && arec->indicator_ptr != arec->octet_length_ptr
                       ? plus(arec->indicator_ptr, off)
                       : nullptr;
      auto at_row = [&](auto* base, uint64_t i, uint64_t step) {
        return reinterpret_cast<decltype(base)>(reinterpret_cast<char*>(base) + (at0 + i) * (row_size ? row_size : step));
      };
      if (type == t->ctype && elem == t->elem) {
        // The bytes the target wrote for the application's own binding.
        // Each where the target wrote it (land_cell).
        for (uint64_t i = 0; i < n; ++i)
          land_cell(type, data ? at_row(data, i, elem) : nullptr, cells ? cells + (j0 + i) * elem : nullptr, elem,
                    octs ? at_row(octs, i, sizeof(SQLLEN)) : nullptr, octs && lengths ? lengths + j0 + i : nullptr,
                    inds ? at_row(inds, i, sizeof(SQLLEN)) : nullptr, inds && nulls ? nulls + j0 + i : nullptr);
        if (at0 == 0 && n > 0) {
          land_bind_length(octs && lengths ? arec->octet_length_ptr : nullptr, lengths ? lengths + j0 : nullptr);
          land_bind_length(inds && nulls ? arec->indicator_ptr : nullptr, nulls ? nulls + j0 : nullptr);
        }
        for (uint64_t i = 0; !whole_ && !told_cut_ && lengths && i < n; ++i) {
          const SQLLEN len =
              nulls && cell_length(nulls[j0 + i], 0) == SQL_NULL_DATA ? SQL_NULL_DATA : cell_length(lengths[j0 + i], 0);
          if (cut_in_cell(t->ctype, t->elem, len)) {
            // The rowset's own records say so, once for the application's rowset.
            r.records.post(c_);
            r.fields.keep(c_);
            told_cut_ = true;
            result_ = SQL_SUCCESS_WITH_INFO;
          }
        }
        continue;
      }
      // Another text C type or length: a value that came whole is given as
      // the target gives it where that needs no conversion of the driver's
      // (text_as_target). Anything else is the target's to convert or cut,
      // and the server's cursor has left these rows: refused.
      if (!cells || !lengths) return false;
      for (uint64_t i = 0; i < n; ++i)
        if (!cell_value_written(lengths + j0 + i, nulls + j0 + i) || !kyvek::cells::plain(lengths[j0 + i]) ||
            !kyvek::cells::plain(nulls[j0 + i]))
          return false;
      // The lengths as the target wrote them.
      const auto length_at = [&](const SQLLEN* a, uint64_t i) {
        return static_cast<SQLLEN>(kyvek::cells::decode(a[j0 + i]).length);
      };
      for (uint64_t i = 0; i < n; ++i) {
        const SQLLEN len = nulls && length_at(nulls, i) == SQL_NULL_DATA ? SQL_NULL_DATA : length_at(lengths, i);
        if (len == SQL_NULL_DATA) continue;
        if (cut_in_cell(t->ctype, t->elem, len) ||
            !text_as_target(t->ctype, cells + (j0 + i) * t->elem, len, type, nullptr, data ? elem : 0, nullptr))
          return false;
      }
      const size_t term = type == SQL_C_CHAR ? 1 : type == SQL_C_WCHAR ? 2 : 0;
      for (uint64_t i = 0; i < n; ++i) {
        const SQLLEN null = nulls ? length_at(nulls, i) : 0;
        SQLLEN out = length_at(lengths, i);
        char* target = data ? at_row(data, i, elem) : nullptr;
        // The value and its terminator, as the target writes them; the rest
        // of the element stays as the application left it.
        if (null != SQL_NULL_DATA &&
            text_as_target(t->ctype, cells + (j0 + i) * t->elem, length_at(lengths, i), type, target, data ? elem : 0,
                           &out) &&
            target)
          std::memset(target + out, 0, term);
        if (octs) set_len(at_row(octs, i, sizeof(SQLLEN)), out);
        if (inds) set_len(at_row(inds, i, sizeof(SQLLEN)), null);
      }
    }
    return true;
  }

  // What is in flight cannot give this rowset: the application is told, and
  // the rest of the result set is read as it asks.
  bool refuse(SQLRETURN* rc, uint64_t) {
    ahead_.stopped = true;
    ahead_.forget_app_rowset();
    ahead_.queue.clear();
    c_.x->block_cursor = -1;
    *rc = c_.fail(0, sqlstate::kHY000.state,
                  "General error: Rowsets read ahead cannot be given in the bindings or row array size set since "
                  "(SQLFetch)");
    return true;
  }

  // A rowset in flight came with a reply no sound server sends: nothing more
  // is given or asked on the result set.
  bool refuse_invalid(SQLRETURN* rc, const char* what) {
    ahead_.stopped = true;
    ahead_.forget_app_rowset();
    ahead_.queue.clear();
    c_.x->block_cursor = -1;
    *rc = c_.failf(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (%s)", what);
    return true;
  }

  StmtCall& c_;
  RowsetsAhead& ahead_;
  client_desc* ard_ = nullptr;
  client_desc* ird_ = nullptr;
  uint64_t want_ = 0;
  bool whole_ = false;
  bool told_cut_ = false;
  SQLRETURN result_ = SQL_SUCCESS;
};

}  // namespace

// An SQL_ROWSET_SIZE other than the row array size set last, with rowsets
// in flight: the target's fetch may move by either size (SQLite's by the one
// set last, filling that many rows), which rowsets of the row array size
// cannot give. Where the server's cursor can go back, the target fetches
// from the row after the application's rowset with the application's sizes,
// and the rest of the result set is read as the application asks; where it
// cannot (psqlODBC's, whose SQLFetch takes the row array size) the rowsets
// in flight are given. Whether the target fetched.
bool target_fetches_other_size(StmtCall& c, RowsetsAhead& ahead, SQLRETURN* rc) {
  const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (fetch_rowset_certain(ard) || ahead.app_passed < 0 || ahead.app_passed >= INT32_MAX) return false;
  if (!blockfetch::cursor_goes_back(c)) return false;
  const int64_t next = ahead.app_passed + 1;
  TRACE(kTraceDetail, "	Rowsets in flight dropped: rows from %ld on fetched in the application's sizes\n",
        static_cast<long>(next));
  ahead.stopped = true;
  ahead.queue.clear();  // their replies are read and dropped
  ahead.position_lost();
  c.stmt->fetch_kind = FETCH_PLAIN;
  const bool counted = count_rows_for_columns(c);
  *rc = follow_remote_fetch(c, static_cast<SQLRETURN>(blockfetch::fetch_absolute_at_server(c, next)), counted);
  ahead.cursor_on_app = true;
  return true;
}

bool rowsets_ahead_serve(StmtCall& c, SQLRETURN* rc) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (!ahead) return false;
  ahead->forget_app_rowset();
  ahead->app_ended = false;
  ahead->direct_from = -1;
  ahead->app_at = -1;
  // Nothing in flight: the server fetches the application's rowset.
  ahead->cursor_on_app = ahead->queue.empty();
  if (ahead->queue.empty()) {
    // Its rows are counted once it came (rowsets_ahead_ask).
    ahead->direct_from = ahead->app_passed;
    ahead->position_lost();
    return false;
  }
  // The target judges a descriptor of the application's set since from the
  // descriptor itself, before its cursor would move.
  if (fetch_refused_through_unbound_ard(c, rc)) return true;
  if (target_fetches_other_size(c, *ahead, rc)) return true;
  c.stmt->fetch_kind = FETCH_PLAIN;
  c.x->getdata_count = 0;
  Landing landing(c, *ahead);
  return landing.serve(rc);
}

namespace {

// Rows of the rowset the server just fetched for the application (-1: not
// known): its rows-fetched count, else the entries of its row status array
// up to the first row it did not fill.
int64_t rows_fetched_now(const StmtCall& c) {
  const client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (!ird) return -1;
  if (ird->rows_processed_ptr) return static_cast<int64_t>(*ird->rows_processed_ptr);
  if (!ird->array_status_ptr) return -1;
  const uint64_t size = transfer_rows(c.stmt);
  int64_t n = 0;
  while (static_cast<uint64_t>(n) < size && ird->array_status_ptr[n] != SQL_ROW_NOROW) ++n;
  return n;
}

}  // namespace

void rowsets_ahead_ask(StmtCall& c, SQLRETURN rc) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (ahead && ahead->direct_from >= 0 && rc == SQL_SUCCESS) {
    // The rowset the server fetched itself moved the application on.
    const int64_t rows = rows_fetched_now(c);
    ahead->app_passed = ahead->server_passed = rows >= 0 ? ahead->direct_from + rows : -1;
    ahead->app_at = rows > 0 ? ahead->direct_from + 1 : -1;
  }
  if (ahead) ahead->direct_from = -1;
  if (rc != SQL_SUCCESS) {
    // A rowset that came with records: nothing more is asked (a rowset in
    // flight behind it could not be given in other bindings).
    if (ahead) ahead->stopped = true;
    return;
  }
  if ((ahead && ahead->stopped) || !may_stream(c)) return;
  const uint64_t size = transfer_rows(c.stmt);
  if (!ahead || ahead->watching) {
    // The rowset just fetched from the server: full, or the end is near.
    const client_desc* ird = cur_desc(c.stmt, DESC_IRD);
    const uint64_t got = ird->rows_processed_ptr ? *ird->rows_processed_ptr : size;
    if (got < size) return;
    if (ird->array_status_ptr && ird->array_status_ptr[size - 1] == SQL_ROW_NOROW) return;
  }
  if (!ahead) {
    // The first rowset: the application may yet read at the server's cursor
    // (SQLSetPos, SQLGetData), so nothing is asked before its next fetch.
    BlockCache& cache = block_cache(c.x);
    if (!cache.ahead) {
      auto made = std::make_unique<RowsetsAhead>();
      made->passed = size;
      made->told = ahead_rows_told(c.stmt);
      // The result set's first fetch: its rows are all the application passed.
      if (c.x->row_moves == c.x->result_moves + 1) {
        made->app_passed = made->server_passed = rows_fetched_now(c);
        made->app_at = made->app_passed > 0 ? 1 : -1;
      }
      cache.ahead = std::move(made);
    }
    return;
  }
  if (ahead->watching) {
    ahead->watching = false;
    ahead->passed += size;
    // The rowset the application just waited for came over a link.
    ahead->pace.waited = c.x->block && c.x->block->waited;
    ask_widths(c, *ahead);
    // Where the count is not known yet (an execution with columns bound),
    // the last column there can be: the targets refuse every column past
    // the last alike.
    const int16_t columns = c.stmt->result_columns;
    if (columns != 0) {
      const int16_t past = columns > 0 && columns < INT16_MAX ? static_cast<int16_t>(columns + 1) : INT16_MAX;
      ahead->past_column = std::make_unique<TargetRefusalAsk>();
      ahead->past_column->queue(c, past, SQL_C_CHAR, true);
    }
  }
  // Rows past the count told: it tells nothing more.
  if (ahead->told >= 0 && ahead->queue.empty() && ahead->passed > static_cast<uint64_t>(ahead->told))
    ahead->told = -1;
  if (!ahead->queue.empty() && ahead->queue.back()->taken && ahead->queue.back()->last()) return;
  // Rows in flight that do not make whole rowsets of the application's
  // size (it changed): a rowset of the rows missing brings the next in step.
  uint64_t pending = 0;
  for (const auto& r : ahead->queue) pending += (r->taken ? r->held() : r->size) - std::min(r->next, r->size);
  if (ahead->pace.waited && wide_enough(c, *ahead)) {
    ahead->pace.grow(ahead->told >= 0);
    ahead->most = 0;
  }
  // Asked again when half of them are read, so that each send asks several.
  if (ahead->most > 0 && ahead->queue.size() > ahead->most / 2) return;
  uint64_t bytes = 0;
  size_t& most = ahead->most;
  if (most == 0) most = AheadPace::kMostInFlight;
  while (ahead->queue.size() < most) {
    // No rowset past the one that tells the end where the count is known.
    if (ahead->told >= 0 && ahead->passed > static_cast<uint64_t>(ahead->told)) break;
    const uint64_t rows = pending % size ? size - pending % size : size;
    pending += rows;
    ahead->passed += rows;
    std::unique_ptr<Rowset> r = ask_rowset(c, *ahead, rows, &bytes);
    if (!r) {
      ahead->stopped = true;
      break;
    }
    ahead->queue.push_back(std::move(r));
    most = ahead->pace.most(size, bytes);
  }
  RPCSendHeld(c.rpc());
  TRACE(kTraceDetail, "\t%zu rowsets of %lu rows in flight\n", ahead->queue.size(), static_cast<unsigned long>(size));
}

namespace {

// Once the application's fetch found the end, whether every rowset still in
// flight found it too, in the application's row array size: the server's
// statement then stands past the end as the target's own would, and answers
// what comes next as it would.
bool ends_alike(StmtCall& c, RowsetsAhead& ahead) {
  const uint64_t size = transfer_rows(c.stmt);
  for (auto& r : ahead.queue) {
    r->take(c);
    if (r->invalid || r->size != size || r->rc != SQL_NO_DATA) return false;
  }
  return true;
}

}  // namespace

bool rowsets_ahead_stop(StmtCall& c) {
  // Read at the server's cursor with a row array: never asked ahead again
  // on this statement.
  const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (ard && (ard->array_size >= 2 || ard->rowset_size >= 2)) c.stmt->reads_at_cursor = true;
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (!ahead) return false;
  ahead->stopped = true;
  if (ahead->app_ended && ends_alike(c, *ahead)) ahead->queue.clear();  // their replies are read and dropped
  const bool in_the_way = !ahead->queue.empty() || ahead->app_pieced;
  if (!in_the_way) ahead->position_lost();  // the call goes to the target, which may move
  return in_the_way;
}

uint64_t rowsets_ahead_app_rows(client_stmt* stmt) {
  const RowsetsAhead* ahead = rowsets_of(stmt);
  return ahead && (!ahead->queue.empty() || ahead->app_pieced) ? ahead->app_rows : 0;
}

bool rowsets_ahead_in_short_rowset(client_stmt* stmt) {
  const RowsetsAhead* ahead = rowsets_of(stmt);
  return ahead && ahead->app_short && !ahead->app_pieced && !ahead->queue.empty();
}

bool rowsets_ahead_in_the_way(StmtCall& c, const char* function, SQLRETURN* rc) {
  if (!rowsets_ahead_stop(c)) return false;
  *rc = c.failf(0, sqlstate::kHY000.state, "General error: The driver read rowsets ahead on this statement (%s)",
                function);
  return true;
}

bool rowsets_ahead_past_column(StmtCall& c, SQLSMALLINT type, SQLRETURN* rc) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (type == SQL_ARD_TYPE || !ahead || !ahead->past_column || !ahead->past_column->post(c)) return false;
  *rc = SQL_ERROR;
  return true;
}

void rowsets_ahead_put_back(StmtCall& c) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (!ahead || ahead->app_ended || ahead->app_at < 1 || ahead->app_at > INT32_MAX) return;
  // Nothing asked past the application's rowset: the server's cursor is on it.
  const bool past = !ahead->queue.empty() || ahead->app_pieced || (ahead->app_rows > 0 && !ahead->cursor_on_app);
  if (!past) return;
  const int put = blockfetch::fetch_absolute_at_server(c, ahead->app_at);
  TRACE(kTraceDetail, "\tThe server's cursor put back on row %ld: %d\n", static_cast<long>(ahead->app_at), put);
  if (!rc_ok(put)) return;  // the target does not scroll this cursor: it judges the scroll where it stands
  // The server's cursor left the rows asked ahead.
  ahead->stopped = true;
  ahead->position_lost();
  ahead->queue.clear();
}

void rowsets_ahead_scrolled(StmtCall& c, SQLRETURN rc) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  if (!ahead) return;
  ahead->stopped = true;
  if (rc_ok(rc)) ahead->position_lost();
  if (rc_ok(rc)) ahead->forget_app_rowset();  // the server's cursor moved
  if (rc_ok(rc) && rc != SQL_NO_DATA) ahead->queue.clear();
}

bool rowsets_ahead_row_number(StmtCall& c, SQLLEN* number) {
  RowsetsAhead* ahead = rowsets_of(c.stmt);
  return ahead && ahead->app_row_number(number);
}

}  // namespace kyvek::driver
