// What an execution brings back with it. The calls an application makes
// right after an execution (the row count, the column count and every
// column's description, and for a statement whose columns were bound before
// it was executed the first rows and whether the result set ended there)
// leave in the execution's send; the server answers them one after another
// and the driver answers the application's calls from their replies.
//
// Every call on the server clears its handle's records, so the records of
// the execution and of each fetch made ahead are read right behind it: the
// application reads the records of the call it made, never those of a call
// sent after it. A reply is used only where it is what the application's own
// call would have got; otherwise that call goes to the server as it always
// did. Behind a failed execution the queued calls find no result set and
// change nothing; their replies are read and dropped.
//
// Rows are read ahead only where nobody can tell: a prepared statement
// executed again whose last result set was read with SQLFetch alone, into
// the bindings it was executed with, every column bound, one row at a time,
// forward only. The server's cursor is then a row ahead of the
// application's; the calls that would see it (SQLGetData, SQLSetPos,
// SQLExtendedFetch, SQLBulkOperations, a scroll) are refused while rows are
// waiting, and the driver stops reading ahead on that statement.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.h"
#include "block_fetch.h"
#include "block_fetch_parts.h"
#include "cursor_model.h"
#include "description_fields.h"
#include "records_behind.h"
#include "remote.h"
#include "statements.h"
#include "trace.h"

namespace kyvek::driver {

namespace {

using kyproc::client::Queued;
namespace rows = kyproc::rows;

// A column binding as the ARD holds it.
struct Binding {
  void* data;
  SQLLEN* octets;
  SQLLEN* ind;
  int16_t type;
  SQLLEN length;
  bool operator==(const Binding&) const = default;
};

// The bindings a row is read in: equal when the application changed none.
struct Bindings {
  const client_desc* ard = nullptr;
  SQLULEN array_size = 0;
  SQLULEN bind_type = 0;
  SQLLEN* offset = nullptr;
  std::vector<Binding> columns;  // [0] the bookmark column
  bool operator==(const Bindings&) const = default;
};

Bindings bindings_of(const client_stmt* stmt) {
  Bindings b;
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  b.ard = ard;
  if (!ard) return b;
  b.array_size = ard->array_size;
  b.bind_type = ard->bind_type;
  b.offset = ard->bind_offset_ptr;
  for (int col = 0; col <= ard->bound_count && col < ard->n_descrec; ++col) {
    const client_desc_rec& r = ard->records[col];
    b.columns.push_back({r.data_ptr, r.octet_length_ptr, r.indicator_ptr, r.concise_type, r.octet_length});
  }
  return b;
}

// Every column of the result set bound in a C type of its own, and no bookmark.
bool every_column_bound(const client_stmt* stmt, int columns) {
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  if (!ard || columns < 1 || ard->bound_count < columns || ard->n_descrec <= columns) return false;
  const client_desc_rec& mark = ard->records[0];
  if (mark.data_ptr || mark.octet_length_ptr || mark.indicator_ptr) return false;
  for (int col = 1; col <= columns; ++col) {
    const client_desc_rec& r = ard->records[col];
    if (!r.data_ptr || r.concise_type == SQL_C_DEFAULT) return false;
  }
  return true;
}

bool asynchronous(const StmtCall& c) {
  return c.dbc->async_enable != SQL_ASYNC_ENABLE_OFF || c.stmt->options[SQL_ASYNC_ENABLE] != SQL_ASYNC_ENABLE_OFF;
}

// Parameters that bring something back after the last row (output values,
// statuses, counts): the fetch that finds the end asks for them.
bool parameters_answer_back(const client_stmt* stmt) {
  const client_desc* ipd = cur_desc(stmt, DESC_IPD);
  if (!ipd) return false;
  if (ipd->array_status_ptr || ipd->rows_processed_ptr) return true;
  for (int n = 1; n <= ipd->bound_count && n < ipd->n_descrec; ++n) {
    const int16_t io = ipd->records[n].parameter_type;
    if (io == SQL_PARAM_OUTPUT || io == SQL_PARAM_INPUT_OUTPUT) return true;
  }
  return false;
}

// Whether reading rows ahead is invisible on this execution.
bool rows_ahead_invisible(const StmtCall& c) {
  const client_stmt* stmt = c.stmt;
  const SQLULEN* o = stmt->options;
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  const client_desc* ird = cur_desc(stmt, DESC_IRD);
  const bool odbc3 = !c.dbc->env || c.dbc->env->odbc_version >= 3;
  return stmt->rows_ahead_learnt && odbc3 && !asynchronous(c) && (c.dbc->client_flags & kFlagBlockFetchDefault) &&
         stmt->block_fetch_size <= 0 &&
         !(stmt->flags & (kStmtBlockFetchOn | kStmtCursorNamed | kStmtMetadata)) &&
         o[SQL_CURSOR_TYPE] == SQL_CURSOR_FORWARD_ONLY &&
         stmt->attr_copies[2] == SQL_NONSCROLLABLE &&  // [2]: SQL_ATTR_CURSOR_SCROLLABLE
         (o[SQL_CONCURRENCY] == 0 || o[SQL_CONCURRENCY] == SQL_CONCUR_READ_ONLY) &&
         o[SQL_USE_BOOKMARKS] == SQL_UB_OFF && o[SQL_RETRIEVE_DATA] == SQL_RD_ON && ard && ard->array_size == 1 &&
         fetch_rowset_certain(ard) && ard->bind_type == SQL_BIND_BY_COLUMN && !ard->bind_offset_ptr && !ard->array_status_ptr && ird &&
         !ird->rows_processed_ptr && !ird->array_status_ptr && every_column_bound(stmt, stmt->ahead_columns) &&
         !parameters_answer_back(stmt);
}

// Whether the execution may bring its result set's first block: a prepared
// statement whose last result set had its first row read with SQLGetData in
// C types learnt for its columns (ahead_learn_reads), read where the driver
// reads ahead by default and the application cannot tell, on a target cursor
// whose kind was learnt with that first row: every call that would see the
// server's cursor past the application's row then gets the target's own
// answer, as with the blocks of the driver's own after the first row (a
// cursor that can go back is first put back before the first row where the
// application has not fetched yet, cursor_model.cpp).
bool first_block_invisible(const StmtCall& c) {
  const client_stmt* stmt = c.stmt;
  const client_desc* ird = cur_desc(stmt, DESC_IRD);
  const int odbc_version = c.dbc->env ? c.dbc->env->odbc_version : 3;
  return stmt->ahead_forward_only >= 0 && c.dbc->target_dbms_known && (c.dbc->client_flags & kFlagBlockFetchDefault) &&
         stmt->block_fetch_size <= 0 && !stmt->ahead_read_types.empty() &&
         stmt->ahead_read_types.size() == stmt->ahead_read_columns.size() &&
         !(stmt->flags & (kStmtBlockFetchOn | kStmtMetadata)) &&
         read_ahead_invisible(stmt, cur_desc(stmt, DESC_ARD), odbc_version) && ird && !ird->rows_processed_ptr &&
         !ird->array_status_ptr && !parameters_answer_back(stmt) && !asks_data_at_execution(stmt);
}

// Whether a new statement's execution of a text the process read before may
// have its columns described behind it, for a first fetch that starts the
// driver's own blocks in the C types that text's first row was read in: the
// first block's conditions, but for what is learnt per statement.
bool text_reads_invisible(const StmtCall& c) {
  const client_stmt* stmt = c.stmt;
  const client_desc* ird = cur_desc(stmt, DESC_IRD);
  const int odbc_version = c.dbc->env ? c.dbc->env->odbc_version : 3;
  return (c.dbc->client_flags & kFlagBlockFetchDefault) && stmt->block_fetch_size <= 0 &&
         !(stmt->flags & (kStmtBlockFetchOn | kStmtMetadata)) &&
         read_ahead_invisible(stmt, cur_desc(stmt, DESC_ARD), odbc_version) && ird && !ird->rows_processed_ptr &&
         !ird->array_status_ptr && !parameters_answer_back(stmt) && !asks_data_at_execution(stmt);
}

// Columns of the same SQL types and sizes: cells sized for one hold the other's values.
bool same_columns(const std::vector<DescribedColumn>& a, const std::vector<DescribedColumn>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].size != b[i].size) return false;
  return true;
}

}  // namespace

// How the process read the first row of a statement text's last result set
// on one target: its columns, the C type each was read in (one the target
// converts any value of the column to), and the SQL_DESC_UNSIGNED fields
// asked of it. It only decides what leaves with a later execution of the
// text on a new statement (the descriptions and those fields, read as the
// application's own calls would find them) and which C types the first
// fetch's block is read in; every answer is still the target's.
struct LearntText {
  std::vector<DescribedColumn> columns;
  std::vector<int16_t> types;
  std::vector<std::pair<int16_t, int16_t>> attributes;  // column, field
};

namespace {

// The texts, by target and text: the driver library stays loaded between an
// application's connections (a pyodbc process connects again for each
// request), so a text read on one connection is known on the next.
class LearntTexts {
 public:
  void learn(const std::string& key, LearntText text) {
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(texts_, [&](const auto& one) { return one.first == key; });
    if (texts_.size() >= kMostTexts) texts_.erase(texts_.begin());
    texts_.emplace_back(key, std::make_shared<const LearntText>(std::move(text)));
  }
  void forget(const std::string& key) {
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(texts_, [&](const auto& one) { return one.first == key; });
  }
  std::shared_ptr<const LearntText> find(const std::string& key) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [k, text] : texts_)
      if (k == key) return text;
    return nullptr;
  }

 private:
  static constexpr size_t kMostTexts = 64;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<const LearntText>>> texts_;  // the latest last
};

LearntTexts& learnt_texts() {
  static auto* texts = new LearntTexts;  // never destroyed: threads may execute at exit
  return *texts;
}

// The key of a text on the statement's target; empty where none is kept (a
// text of more than 8 KiB, an INSERT of its values say).
std::string text_key(const client_stmt* stmt, std::string_view text) {
  constexpr size_t kMostText = 8192;
  const client_dbc* dbc = stmt->owner;
  if (!dbc || dbc->target_key.empty() || text.empty() || text.size() > kMostText) return {};
  std::string key = dbc->target_key;
  key += '\0';
  key.append(text);
  return key;
}

}  // namespace

// A fetch made ahead: its result, the bound columns' values kept aside
// until the application's SQLFetch puts them in its buffers, and its records.
struct AheadRow {
  SQLRETURN rc = SQL_ERROR;
  SQLRETURN columns_rc = SQL_SUCCESS;
  ColumnTransfer plan;
  // An element of the transfer that would write into the application's
  // memory writes here instead.
  struct Kept {
    size_t element;
    void* app;
    std::vector<char> mine;
  };
  std::vector<Kept> kept;
  RecordsBehind records;
  FieldsBehindAsk fields;  // of its first record, behind them
  std::optional<Queued<rows::sql_fetch>> fetch_q;
  std::optional<Queued<rows::fetch_bound_colswv>> columns_q;
  // The target's SQL_ATTR_ROW_NUMBER on the row, asked where its cursor is
  // still on it, right before the next fetch ahead passes it: the last row
  // read ahead is where the server's cursor stays, and its own ask would
  // leave the target's records (SQLite's 24000 past the end) on the server
  // for the application's next call to find.
  SQLLEN number = 0;
  SQLRETURN number_rc = SQL_ERROR;
  std::optional<Queued<rows::sql_get_stmt_attr_integer>> number_q;

  // Points every element of the plan that is the application's at a buffer
  // of the row's own.
  void keep_aside() {
    for (size_t i = 0; i < plan.wv.size(); ++i) {
      wvarray& w = plan.wv[i];
      if (!w.iovec_base || w.iovec_len <= 0 || transfer_owns(plan, w.iovec_base)) continue;
      kept.push_back({i, w.iovec_base, std::vector<char>(static_cast<size_t>(w.iovec_len))});
      w.iovec_base = kept.back().mine.data();
    }
  }
  // The values into the application's buffers: as many bytes as came.
  void put_back() {
    plan.keep_fixed_now();  // the application's bytes as they are at its fetch
    for (Kept& k : kept) {
      const int32_t got = plan.wv[k.element].iovec_len;
      const size_t n = got < 0 ? 0 : std::min(static_cast<size_t>(got), k.mine.size());
      std::memcpy(k.app, k.mine.data(), n);
      plan.wv[k.element].iovec_base = k.app;
    }
  }
};

struct AheadState {
  std::optional<SQLLEN> row_count;  // until the first fetch
  // The same for the whole result set: how far ahead to read, never an answer.
  std::optional<SQLLEN> rows_told;
  struct Attribute {
    int16_t column, field, length;
    SQLLEN value;
  };
  std::vector<Attribute> attributes;  // numeric SQLColAttribute fields
  std::deque<std::unique_ptr<AheadRow>> rows;
  Bindings bound;  // at the execution
  bool fetch_seen = false;
  // The first block came with the execution in the columns of the last
  // result set, which this one does not have: its rows cannot be given.
  bool first_rows_lost = false;
  // The target's row number of the application's row, where that row was
  // read ahead and the target answered for it.
  std::optional<SQLLEN> row_number;
};

ExecutionAhead::ExecutionAhead(StmtCall& c, bool prepared, std::string_view text) : c_(c), prepared_(prepared) {
  enabled_ = !asynchronous(c) && c.dbc->rpc && !c.dbc->dead;
  rows_wanted_ = enabled_ && prepared && rows_ahead_invisible(c);
  first_block_wanted_ = enabled_ && prepared && !rows_wanted_ && first_block_invisible(c);
  if (!prepared) c.stmt->rows_ahead_learnt = false;
  // A text read before on this target, on a statement that never held a
  // result set (no cursor of its own the descriptions could describe).
  if (enabled_ && !prepared && !c.stmt->had_result && text_reads_invisible(c)) {
    learnt_key_ = text_key(c.stmt, text);
    if (!learnt_key_.empty()) learnt_ = learnt_texts().find(learnt_key_);
  }
}

ExecutionAhead::~ExecutionAhead() {
  drop();
  if (first_block_) first_block_abandon(c_, std::move(first_block_));
}

void ExecutionAhead::queue() {
  if (!enabled_) return;
  RpcHandle* h = c_.rpc();
  void* s = c_.server();
  records_ = std::make_unique<RecordsBehind>();
  // The header's row count first: a target may reset it as its records are read.
  diag_row_count_q_.emplace(h, int16_t{SQL_HANDLE_STMT}, s, int16_t{0}, int16_t{SQL_DIAG_ROW_COUNT}, &diag_row_count_);
  records_->queue(c_, kRecordsRead);
  fields_ = std::make_unique<FieldsBehindAsk>();
  fields_->queue(c_, RecordsBehind::Send::kQueued);
  // The first block is laid out in the descriptions; else only an
  // application that describes its result sets has them asked.
  if (learnt_ && !learnt_->columns.empty())
    describe_.emplace(c_, static_cast<int16_t>(learnt_->columns.size()));
  else if (c_.stmt->ahead_columns > 0 && (c_.stmt->ahead_describe || first_block_wanted_))
    describe_.emplace(c_, c_.stmt->ahead_columns);
  row_count_q_.emplace(h, s, &row_count_);
  columns_q_.emplace(h, s, &columns_);
  std::vector<std::pair<int16_t, int16_t>> asked = c_.stmt->ahead_attrs;
  if (learnt_)
    for (const auto& one : learnt_->attributes)
      if (std::find(asked.begin(), asked.end(), one) == asked.end()) asked.push_back(one);
  for (const auto& [column, field] : asked) {
    auto a = std::make_unique<Attribute>();
    a->column = column;
    a->field = field;
    a->q.emplace(h, s, column, field, &a->none, nullptr, int16_t{0}, &a->length, &a->value);
    attributes_.push_back(std::move(a));
  }
  if (learnt_ && !c_.dbc->target_dbms_known)
    dbms_q_.emplace(h, reinterpret_cast<void*>(c_.dbc->server_dbc), int16_t{SQL_DBMS_NAME}, &dbms_len_, dbms_,
                    int16_t{sizeof dbms_ - 1}, &dbms_out_);
  // The row and the fetch that shows whether the result set ended there.
  for (int i = 0; rows_wanted_ && i < 2; ++i) {
    auto row = std::make_unique<AheadRow>();
    if (plan_bound_columns(c_, -1, row->plan, true) != SQL_SUCCESS || row->plan.wv.empty()) break;
    row->keep_aside();
    if (!rows_.empty()) rows_.back()->number_q.emplace(h, s, int32_t{SQL_ATTR_ROW_NUMBER}, &rows_.back()->number);
    row->fetch_q.emplace(h, s);
    row->columns_q.emplace(h, s, static_cast<int32_t>(row->plan.wv.size()), row->plan.wv.data());
    row->records.queue(c_, cur_desc(c_.stmt, DESC_ARD)->bound_count + 1);
    row->fields.queue(c_, RecordsBehind::Send::kQueued);
    rows_.push_back(std::move(row));
  }
  // The first block: its set-up, then the fetch and its follow-ups, asked
  // ahead so that their replies may wait for the application's first fetch.
  if (first_block_wanted_) first_block_ = first_block_queue(c_);
  queued_at_ = AheadPace::Clock::now();
  queued_ = true;
}

void ExecutionAhead::collect(SQLRETURN execution) {
  if (!queued_) return;
  queued_ = false;
  if (diag_row_count_q_->take() == SQL_SUCCESS) c_.stmt->diag_row_count = diag_row_count_;
  // A text that fails now asks nothing behind its next executions until its
  // first row is read again.
  if (learnt_ && (!rc_ok(execution) || execution == SQL_NO_DATA)) learnt_texts().forget(learnt_key_);
  records_->collect();
  fields_->collect();
  if (describe_ && !describe_->take(described_)) described_.clear();
  row_count_rc_ = row_count_q_->take();
  columns_rc_ = columns_q_->take();
  for (auto& a : attributes_) a->rc = a->q->take();
  if (dbms_q_ && rc_ok(dbms_q_->take()) && !c_.dbc->target_dbms_known) {
    c_.dbc->target_dbms.assign(dbms_, strnlen(dbms_, sizeof dbms_));
    c_.dbc->target_dbms_known = true;
  }
  for (auto& row : rows_) {
    row->rc = row->fetch_q->take();
    if (rc_ok(row->rc)) {
      row->columns_rc = row->columns_q->take();
    } else {
      row->columns_q->drop();
    }
    row->records.collect();
    row->fields.collect();
    if (!row->number_q) continue;
    if (rc_ok(row->rc))
      row->number_rc = row->number_q->take();
    else
      row->number_q->drop();
  }
  if (first_block_) {
    waited_ = AheadPace::Clock::now() - queued_at_ > AheadPace::kLongWait;
    first_block_setup_ = block_fetch_setup_taken(c_);
    // No result set to read it from: the server's cells go.
    if (!rc_ok(execution) || execution == SQL_NO_DATA || first_block_setup_ != SQL_SUCCESS)
      first_block_abandon(c_, std::move(first_block_));
  }
  clear_queues();
  // The execution's records, whatever its result: the calls behind it have
  // replaced them on the server.
  records_->post(c_);
  records_->keep_passed(c_.diags(), c_.stmt->passed);
  fields_->keep(c_);
  TRACE(kTraceDetail, "\tan execution (%d) brought %zu rows ahead\n", execution, rows_.size());
}

void ExecutionAhead::refused() {
  if (!queued_) return;
  collect(SQL_ERROR);
  rows_.clear();
}

void ExecutionAhead::drop() {
  if (!queued_) return;
  queued_ = false;
  if (records_) records_->drop();
  if (diag_row_count_q_) diag_row_count_q_->drop();
  if (fields_) fields_->drop();
  if (describe_) describe_->drop();
  if (row_count_q_) row_count_q_->drop();
  if (columns_q_) columns_q_->drop();
  for (auto& a : attributes_)
    if (a->q) a->q->drop();
  if (dbms_q_) dbms_q_->drop();
  for (auto& row : rows_) {
    row->fetch_q->drop();
    row->columns_q->drop();
    row->records.drop();
    row->fields.drop();
    if (row->number_q) row->number_q->drop();
  }
  if (first_block_) {
    block_fetch_setup_taken(c_);
    first_block_abandon(c_, std::move(first_block_));
  }
  clear_queues();
  rows_.clear();
}

void ExecutionAhead::clear_queues() {
  describe_.reset();
  diag_row_count_q_.reset();
  row_count_q_.reset();
  columns_q_.reset();
  for (auto& a : attributes_) a->q.reset();
  dbms_q_.reset();
  for (auto& row : rows_) {
    row->fetch_q.reset();
    row->columns_q.reset();
    row->number_q.reset();
  }
}

void ExecutionAhead::apply() {
  client_stmt* stmt = c_.stmt;
  auto state = std::make_shared<AheadState>();
  state->bound = bindings_of(stmt);
  if (enabled_) {
    if (row_count_rc_ == SQL_SUCCESS) state->row_count = state->rows_told = row_count_;
    for (const auto& a : attributes_)
      if (a->rc == SQL_SUCCESS) state->attributes.push_back({a->column, a->field, a->length, a->value});
    if (columns_rc_ == SQL_SUCCESS) {
      stmt->result_columns = columns_;
      stmt->ahead_columns = columns_ > 0 ? columns_ : 0;
      // A result set the application has yet to describe (an execution
      // that failed leaves what it learnt of the last one).
      if (columns_ > 0) stmt->ahead_describe = false;
      if (columns_ > 0 && described_.size() == static_cast<size_t>(columns_)) {
        stmt->described = std::move(described_);
        stmt->described_asked = true;
      }
      // The text's columns as the process read them before: its first
      // fetch starts the driver's blocks in the C types it learnt.
      if (learnt_ && stmt->described_asked && same_columns(stmt->described, learnt_->columns)) {
        stmt->ahead_read_types = learnt_->types;
        stmt->ahead_read_columns = learnt_->columns;
        stmt->ahead_text_learnt = true;
      }
    }
    // Rows read in bindings of another result set's shape are not served.
    if (columns_rc_ == SQL_SUCCESS && every_column_bound(stmt, columns_))
      for (auto& row : rows_) state->rows.push_back(std::move(row));
  }
  if (first_block_) {
    if (first_block_fits()) {
      first_block_install(c_, std::move(first_block_));
      // Over a link the next blocks are of the last size at once.
      block_cache(stmt).waited = waited_;
    } else {
      // Another shape: the rows are not served, and the server's cursor
      // cannot go back to them; the first fetch says so.
      first_block_abandon(c_, std::move(first_block_));
      stmt->flags |= kStmtBlockFetchTried;
      state->first_rows_lost = columns_rc_ == SQL_SUCCESS && columns_ > 0;
    }
  }
  rows_.clear();
  stmt->ahead = std::move(state);
  stmt->ahead_executed = prepared_;
}

// The new result set has the columns the first block was asked in.
bool ExecutionAhead::first_block_fits() const {
  const std::vector<DescribedColumn>& learnt = c_.stmt->ahead_read_columns;
  const std::vector<DescribedColumn>& now = c_.stmt->described;
  if (columns_rc_ != SQL_SUCCESS || columns_ != static_cast<int16_t>(learnt.size()) || now.size() != learnt.size())
    return false;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i].type != learnt[i].type || now[i].size != learnt[i].size) return false;
  return true;
}

void ahead_forget(client_stmt* stmt) { stmt->ahead.reset(); }

void ahead_counts_forget(client_stmt* stmt) {
  if (AheadState* state = stmt->ahead.get()) {
    state->row_count.reset();
    state->attributes.clear();
  }
}

void ahead_prepared(client_stmt* stmt) {
  stmt->ahead.reset();
  stmt->ahead_columns = 0;
  stmt->ahead_describe = false;
  stmt->ahead_attrs.clear();
  stmt->ahead_attrs_text.reset();
  stmt->rows_ahead_learnt = false;
  stmt->ahead_read_types.clear();
  stmt->ahead_read_columns.clear();
  stmt->ahead_forward_only = -1;
}

namespace {

// Whether the target converts a column of the SQL type to the C type
// whatever value it holds: the column's own kind of C type, or text.
bool converts_any_value(int16_t sql_type, int16_t c_type) {
  const bool text = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
  switch (sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return text;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return text || c_type == SQL_C_LONG || c_type == SQL_C_SLONG || c_type == SQL_C_SBIGINT ||
             c_type == SQL_C_DOUBLE;
    case SQL_BIGINT: return text || c_type == SQL_C_SBIGINT;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return text || c_type == SQL_C_DOUBLE;
    case SQL_TYPE_DATE: return text || c_type == SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return text || c_type == SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return text || c_type == SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return c_type == SQL_C_BINARY;
    default: return false;
  }
}

}  // namespace

void ahead_learn_reads(client_stmt* stmt, const std::vector<int16_t>& asked) {
  const std::vector<DescribedColumn>& cols = stmt->described;
  bool learnt = !cols.empty() && asked.size() == cols.size();
  for (size_t i = 0; learnt && i < cols.size(); ++i)
    learnt = converts_any_value(cols[i].type, asked[i]) && typed_slot_bytes(asked[i], cols[i].type, cols[i].size) >= 0;
  // For the process's later executions of an SQLExecDirect text, where the
  // target's cursor cannot go back: a first row then read in another C type
  // is positioned on in the first block, and the blocks go on. Where it can
  // (SQLite's), such a row is fetched again and the rest of that result set
  // read row by row, a wait a row for an application that reads the text
  // otherwise than the last.
  if (!stmt->result_text.empty()) {
    if (learnt && stmt->ahead_forward_only == 1) {
      LearntText text{cols, asked, {}};
      for (const auto& one : stmt->ahead_attrs)
        if (one.second == SQL_DESC_UNSIGNED && one.first >= 1 && static_cast<size_t>(one.first) <= cols.size())
          text.attributes.push_back(one);
      learnt_texts().learn(stmt->result_text, std::move(text));
    } else {
      learnt_texts().forget(stmt->result_text);
    }
  }
  learnt = learnt && stmt->ahead_executed;
  if (!learnt) {
    stmt->ahead_read_types.clear();
    return;
  }
  stmt->ahead_read_types = asked;
  stmt->ahead_read_columns = cols;
}

bool ahead_first_row_types(StmtCall& c, std::vector<int16_t>* types) {
  const client_stmt* s = c.stmt;
  if (!(s->ahead_executed || s->ahead_text_learnt) || s->ahead_read_types.empty() || !s->described_asked ||
      s->described.size() != s->ahead_read_columns.size())
    return false;
  for (size_t i = 0; i < s->described.size(); ++i)
    if (s->described[i].type != s->ahead_read_columns[i].type || s->described[i].size != s->ahead_read_columns[i].size)
      return false;
  *types = s->ahead_read_types;
  return true;
}

void ahead_reads_changed(client_stmt* stmt) {
  stmt->ahead_read_types.clear();
  stmt->ahead_executed = false;  // nor is this result set's first row learnt
  stmt->ahead_text_learnt = false;
  if (!stmt->result_text.empty()) {
    learnt_texts().forget(stmt->result_text);
    stmt->result_text.clear();
  }
}

bool ahead_first_row_at_target(StmtCall& c) {
  ahead_reads_changed(c.stmt);
  if (c.x->ahead_positioned == c.x->row_moves) return true;
  // A cursor that can go back has the row fetched again alone (SQLite's
  // driver, positioned on a row of a block's rowset, reads its last row).
  SQLRETURN again = SQL_SUCCESS;
  if (blockfetch::fetch_row_again(c, 1, &again)) return true;
  if (!rc_ok(position_on_server(c, 1))) return false;
  c.x->ahead_positioned = c.x->row_moves;
  return true;
}

bool ahead_row_count(StmtCall& c, SQLLEN* count) {
  AheadState* state = c.stmt->ahead.get();
  if (!state || !state->row_count) return false;
  if (count) *count = *state->row_count;
  return true;
}

void ahead_forget_row_count(client_stmt* stmt) {
  if (AheadState* state = stmt->ahead.get()) state->row_count.reset();
}

int64_t ahead_rows_told(const client_stmt* stmt) {
  const AheadState* state = stmt->ahead.get();
  return state && state->rows_told && *state->rows_told > 0 ? static_cast<int64_t>(*state->rows_told) : -1;
}

bool ahead_col_attribute(StmtCall& c, int16_t column, int16_t field, int16_t* length, SQLLEN* value) {
  const AheadState* state = c.stmt->ahead.get();
  if (!state) return false;
  for (const auto& a : state->attributes)
    if (a.column == column && a.field == field) {
      *length = a.length;
      *value = a.value;
      return true;
    }
  return false;
}

namespace {

// Whether the target answers the field without describing the columns (as
// the server knows it too): only such a field is asked behind an execution.
bool keeps_descriptions(int16_t field) {
  return field >= 0 && kyvek::field_keeps_descriptions(static_cast<SQLUSMALLINT>(field));
}

}  // namespace

void ahead_field_asked_of_target(client_stmt* stmt, int16_t field) {
  AheadState* state = stmt->ahead.get();
  if (state == nullptr || keeps_descriptions(field)) return;
  std::erase_if(state->attributes, [](const AheadState::Attribute& a) {
    return a.field == SQL_DESC_COUNT || a.field == SQL_DESC_LENGTH || a.field == SQL_DESC_OCTET_LENGTH;
  });
}

void ahead_direct_text(client_stmt* stmt, std::string_view text) {
  // Another text's result set may lack a column they name: the target would
  // refuse it behind the execution, and a target that keeps its last record
  // (SQLite's) would give that record to a later SQLGetDiagField.
  const size_t hash = std::hash<std::string_view>{}(text);
  if (stmt->ahead_attrs_text == hash) return;
  stmt->ahead_attrs.clear();
  stmt->ahead_attrs_text = hash;
}

void ahead_note_text(client_stmt* stmt, std::string_view text) { stmt->result_text = text_key(stmt, text); }

void ahead_note_attribute(client_stmt* stmt, int16_t column, int16_t field) {
  if (!keeps_descriptions(field)) return;
  constexpr size_t kMostAttributes = 32;
  auto& asked = stmt->ahead_attrs;
  const std::pair<int16_t, int16_t> one{column, field};
  if (asked.size() < kMostAttributes && std::find(asked.begin(), asked.end(), one) == asked.end())
    asked.push_back(one);
}

namespace {

// The fields asked of described result sets, for the process: the driver
// library stays loaded between an application's connections, and the
// Driver Manager gives the driver a new environment for each.
struct DescribedAsks {
  std::mutex lock;
  std::vector<std::pair<int16_t, int16_t>> fields;
  // SQL_DESC_UNSIGNED is asked of every column (the first kEveryColumn) of
  // the process's first described result set, and of every later one once
  // the application asked it of a described column: an application that asks
  // it asks it of the columns of a type it does not know before the
  // description comes (pyodbc: each integer column).
  bool first = true;
  bool unsigned_asked = false;
};
constexpr int16_t kEveryColumn = 32;
DescribedAsks& described_asks() {
  static auto* asks = new DescribedAsks;  // never destroyed: threads may ask at exit
  return *asks;
}

}  // namespace

void ahead_note_described_attribute(int16_t column, int16_t field) {
  // Only a field the target answers from the column's type alone, asking
  // which leaves nothing behind that a later call could see (a field of the
  // column's table may have the target parse the statement).
  if (field != SQL_DESC_UNSIGNED) return;
  constexpr size_t kMostAttributes = 32;
  DescribedAsks& asks = described_asks();
  std::lock_guard<std::mutex> g(asks.lock);
  asks.unsigned_asked = true;
  if (column <= kEveryColumn) return;
  const std::pair<int16_t, int16_t> one{column, field};
  if (asks.fields.size() < kMostAttributes &&
      std::find(asks.fields.begin(), asks.fields.end(), one) == asks.fields.end())
    asks.fields.push_back(one);
}

struct AttributesBehindDescription::Asked {
  int16_t column = 0, field = 0, length = 0;
  int32_t none = 0;
  SQLLEN value = 0;
  std::optional<Queued<rows::sql_col_attribute>> q;
};

AttributesBehindDescription::AttributesBehindDescription(StmtCall& c, int16_t columns) : c_(c) {
  const AheadState* state = c.stmt->ahead.get();
  if (!state) return;
  std::vector<std::pair<int16_t, int16_t>> fields;
  {
    DescribedAsks& asks = described_asks();
    std::lock_guard<std::mutex> g(asks.lock);
    fields = asks.fields;
    if (asks.first || asks.unsigned_asked)
      for (int16_t column = 1; column <= std::min(columns, kEveryColumn); ++column)
        fields.emplace_back(column, int16_t{SQL_DESC_UNSIGNED});
    asks.first = false;
  }
  for (const auto& asked_field : fields) {
    const int16_t column = asked_field.first;
    const int16_t field = asked_field.second;
    if (column < 1 || column > columns) continue;
    const bool known =
        std::any_of(state->attributes.begin(), state->attributes.end(),
                    [&](const AheadState::Attribute& a) { return a.column == column && a.field == field; });
    if (known) continue;
    auto a = std::make_unique<Asked>();
    a->column = column;
    a->field = field;
    a->q.emplace(c.rpc(), c.server(), column, field, &a->none, nullptr, int16_t{0}, &a->length, &a->value);
    asked_.push_back(std::move(a));
  }
}

AttributesBehindDescription::~AttributesBehindDescription() {
  for (auto& a : asked_)
    if (a->q) a->q->drop();
}

void AttributesBehindDescription::take(bool described) {
  AheadState* state = c_.stmt->ahead.get();
  for (auto& a : asked_) {
    const SQLRETURN rc = a->q->take();
    a->q.reset();
    if (described && state && rc == SQL_SUCCESS)
      state->attributes.push_back({a->column, a->field, a->length, a->value});
  }
  asked_.clear();
}

bool ahead_fetch(StmtCall& c, SQLRETURN* rc) {
  AheadState* state = c.stmt->ahead.get();
  if (!state) return false;
  state->row_count.reset();
  state->row_number.reset();
  if (state->first_rows_lost) {
    state->first_rows_lost = false;
    c.stmt->fetch_kind = FETCH_PLAIN;
    c.x->block_cursor = -1;
    *rc = c.fail(0, sqlstate::kHY000.state,
                 "General error: The result set's columns changed after the driver read its first rows ahead "
                 "(SQLFetch)");
    return true;
  }
  if (!state->fetch_seen) {
    // The first fetch of the result set: whether the application reads it
    // in the bindings it was executed with, every column bound.
    state->fetch_seen = true;
    c.stmt->rows_ahead_learnt =
        bindings_of(c.stmt) == state->bound && every_column_bound(c.stmt, c.stmt->result_columns);
  }
  if (state->rows.empty()) return false;
  std::unique_ptr<AheadRow> row = std::move(state->rows.front());
  state->rows.pop_front();
  c.stmt->fetch_kind = FETCH_PLAIN;
  c.x->getdata_count = 0;
  if (!(bindings_of(c.stmt) == state->bound)) {
    // The row was read in bindings the application has changed since.
    c.stmt->rows_ahead_learnt = false;
    state->rows.clear();
    *rc = c.fail(0, sqlstate::kHY000.state,
                 "General error: Columns bound again after the driver read rows ahead (SQLFetch)");
    return true;
  }
  row->records.post(c);
  row->fields.keep(c);
  if (!rc_ok(row->rc)) {
    c.x->block_cursor = -1;
    *rc = row->rc;
    return true;
  }
  if (!rc_ok(row->columns_rc)) {
    *rc = row->columns_rc;
    return true;
  }
  row->put_back();
  if (row->number_rc == SQL_SUCCESS) state->row_number = row->number;
  const SQLRETURN frc = finish_bound_columns(c, row->plan);
  *rc = frc != SQL_SUCCESS ? frc : (row->columns_rc != SQL_SUCCESS ? row->columns_rc : row->rc);
  return true;
}

bool ahead_row_number(StmtCall& c, SQLLEN* number) {
  const AheadState* state = c.stmt->ahead.get();
  if (!state || !state->row_number) return false;
  *number = *state->row_number;
  return true;
}

bool ahead_rows_unseen(const client_stmt* stmt) {
  const AheadState* state = stmt->ahead.get();
  return state && !state->fetch_seen && !state->rows.empty();
}

bool ahead_in_the_way(StmtCall& c, const char* function, SQLRETURN* rc) {
  c.stmt->rows_ahead_learnt = false;
  AheadState* state = c.stmt->ahead.get();
  if (!state) return false;
  state->fetch_seen = true;
  state->row_count.reset();
  state->row_number.reset();
  if (state->rows.empty()) return false;
  *rc = c.failf(0, sqlstate::kHY000.state, "General error: The driver read rows ahead on this statement (%s)",
                function);
  return true;
}

}  // namespace kyvek::driver
