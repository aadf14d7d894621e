// Fetching and column metadata: SQLBindCol, SQLFetch, SQLFetchScroll,
// SQLExtendedFetch, SQLSetPos, SQLBulkOperations, SQLNumResultCols,
// SQLDescribeCol, SQLColAttribute and the remote road of SQLGetData (the
// server's driver converts). Each fetch is one remote call, after which the
// rowset of all bound columns comes back in one more (fetch_bound_columns).
// Block fetch hooks in at three points: serving a fetch from its cache
// (block_fetch_serve), trying to start before a remote fetch
// (block_fetch_attempt) and serving SQLGetData (block_get_data).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packing.h"
#include "remote.h"
#include "api.h"
#include "sql_types.h"
#include "block_fetch.h"
#include "block_fetch_parts.h"
#include "cursor_model.h"
#include "records_behind.h"
#include "statements.h"
#include "trace.h"

using namespace kyvek::driver;

namespace {

// The exit line is the guard's (odbc_api.cpp).
SQLRETURN finish(const char*, SQLRETURN rc) { return rc; }

// Follow-up of a fetch that returned SQL_NO_DATA: the parameters' status,
// processed count and output values (a procedure's results are done).
SQLRETURN after_no_data(StmtCall& c) {
  client_desc* ipd = cur_desc(c.stmt, DESC_IPD);
  if (ipd && ipd->array_status_ptr) fetch_parameter_status_array(c);
  if (ipd && ipd->rows_processed_ptr) fetch_processed_counts(c, nullptr, ipd->rows_processed_ptr);
  fetch_bound_parameters(c);
  return SQL_NO_DATA;
}

// Added rows: their bookmarks (and only those) come back in a bound column 0,
// else a fetch by what it held before would bring another row. The other
// rows of the column get the server's copies, which hold what the driver
// wrote there last.
SQLRETURN added_bookmarks(StmtCall& c) {
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (!ard || ard->n_descrec < 1) return SQL_SUCCESS;
  const client_desc_rec& mark = ard->records[0];
  if (!mark.data_ptr && !mark.octet_length_ptr && !mark.indicator_ptr) return SQL_SUCCESS;
  return fetch_bound_columns(c, 0, 0, 0);
}

// A warning's records are taken over before the follow-up calls (row status,
// counts, bound columns) replace them on the server.
// Any call clears the server's copy, so it is cleared at once: the records are
// then read once, from the driver.
// The first record's row and column numbers are asked before that call too:
// the target answers them otherwise once it has made another call.
void keep_warnings(StmtCall& c, SQLRETURN rc) {
  if (rc != SQL_SUCCESS_WITH_INFO) return;
  retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
  FieldsBehindAsk fields;
  fields.queue(c, RecordsBehind::Send::kQueued);
  int16_t n = 0;
  kyproc::client::Queued<kyproc::rows::sql_num_result_cols> clear(c.rpc(), c.server(), &n);
  fields.collect();
  if (clear.queued()) clear.take();
  fields.keep(c);
}

// After a fetch that found no rows: the rows-fetched count the server's
// driver set to 0 is 0 here too, without asking.
void no_rows(StmtCall& c, SQLRETURN rc) {
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (rc == SQL_NO_DATA && ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 0;
}

// Whether a rowset the server reports holds no more rows than were asked (a
// block's count is held to the block where it lands).
bool rowset_consistent(SQLULEN rows, SQLULEN asked) { return rows <= std::max<SQLULEN>(asked, 1); }

// Whether the statuses of the rows fetched are statuses ODBC has.
bool statuses_valid(const SQLUSMALLINT* status, SQLULEN rows) {
  for (SQLULEN i = 0; status && i < rows; ++i)
    if (status[i] > SQL_ROW_SUCCESS_WITH_INFO) return false;
  return true;
}

// The rows of a rowset larger than the size ODBC names for its fetch (the
// server counts them alike), else 0.
SQLULEN wider_rowset(SQLULEN rows, SQLULEN size) { return rows > std::max<SQLULEN>(size, 1) ? rows : 0; }

SQLRETURN invalid_rowset(StmtCall& c) {
  return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (rowset)");
}

// Rows processed, row status and bound columns after a successful fetch.
SQLRETURN after_fetch(StmtCall& c, SQLRETURN rc, bool rows_into_block, bool counted = false) {
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  // A fetch the driver makes for the application's last SQLExtendedFetch
  // (its row fetched again at the target) keeps that call's status array and
  // writes no other: SQL_ATTR_ROW_STATUS_PTR is written by SQLFetch and
  // SQLFetchScroll only.
  const bool extended = c.stmt->fetch_kind == FETCH_EXTENDED;
  if (ird && !extended) ird->ext_status_ptr = nullptr;
  const bool block = c.stmt->flags & kStmtBlockFetchOn;
  uint64_t written = 1;  // the rows fetched, where they are counted
  c.stmt->rowset_rows = 0;
  if ((ird && ird->rows_processed_ptr) || block || counted) {
    SQLULEN rows = 0;
    SQLRETURN prc = fetch_processed_counts(c, &rows, nullptr);
    written = rows;
    if (prc != SQL_SUCCESS) return prc;
    client_desc* ard = cur_desc(c.stmt, DESC_ARD);
    if (!block && !rowset_consistent(rows, rowset_reach(ard))) return invalid_rowset(c);
    if (!block) c.stmt->rowset_rows = wider_rowset(rows, ard ? ard->array_size : 1);
    if (block && rows_into_block) block_fetch_loaded(c, rows);
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = block ? 1 : rows;
    if (block && rows == 0) {
      c.x->block_cursor = -1;
      return SQL_NO_DATA;
    }
  }
  if (ird && ird->array_status_ptr && !extended) {
    SQLRETURN src = fetch_row_status_array(c);
    if (src != SQL_SUCCESS) return src;
  }
  SQLRETURN brc = fetch_bound_columns(c, -1, 0, written);
  return brc != SQL_SUCCESS ? brc : rc;
}

// One rowset in one wait: the fetch and the calls that only read the server's
// arrays after it (rows processed, row status, bound columns) leave in one
// send; the server answers them in order and the replies are read in order.
// When the fetch brings no rowset (no data, an error, a block of no rows) the
// follow-ups' replies are read and dropped: nothing of the application's is
// written. A warning's records are taken over once every reply is in (the
// follow-ups leave the server's copy as it is).
class RowsetPipeline {
 public:
  using FetchRows = kyproc::client::Queued<kyproc::rows::fetch_rows_processed>;
  using RowStatus = kyproc::client::Queued<kyproc::rows::fetch_row_status>;
  using BoundCols = kyproc::client::Queued<kyproc::rows::fetch_bound_colswv>;

  explicit RowsetPipeline(StmtCall& c) : c_(&c) {}
  // The call that reads the replies (a block asked ahead is read by a later one).
  void rebind(StmtCall& c) { c_ = &c; }
  ~RowsetPipeline() { drop_all(); }
  // After finish: whether the fetch itself succeeded.
  bool fetched() const { return fetched_; }

  // Plans the follow-ups of a fetch of this statement (fetch_kind already
  // set). false when the column transfer needs the server first.
  bool plan(bool counts_wanted) {
    client_desc* ird = cur_desc(c_->stmt, DESC_IRD);
    want_counts_ = counts_wanted;
    c_->stmt->rowset_rows = 0;
    // A target that may fill a rowset of SQL_ROWSET_SIZE, larger than the row
    // array size: the bound columns come once the rows are counted.
    const client_desc* app = cur_desc(c_->stmt, DESC_ARD);
    if (!(c_->stmt->flags & kStmtBlockFetchOn) && app && app->bound_count > 0 &&
        rowset_reach(app) > std::max<SQLULEN>(app->array_size, 1))
      return false;
    status_app_ = ird ? ird->array_status_ptr : nullptr;
    if (status_app_) {
      const StatusLanding l = status_landing(c_->stmt, status_app_);
      if (!fits32(l.entries * 2)) return false;
      status_bytes_ = static_cast<int32_t>(l.entries * 2);
      status_array_ = l.array;
    }
    return plan_bound_columns(*c_, -1, columns_, true) == SQL_SUCCESS;
  }

  // Queues the follow-ups after the fetch just queued (ahead: as it was,
  // held to leave with the calls asked ahead with it).
  void queue(bool ahead = false) {
    RpcHandle* h = c_->rpc();
    void* s = c_->server();
    if (ahead) {
      if (want_counts_) counts_.emplace(FetchRows::AheadHeld{}, h, s, &rows_, &params_);
      if (status_app_)
        status_.emplace(RowStatus::AheadHeld{}, h, s, &status_bytes_, reinterpret_cast<int16_t*>(status_array_));
      if (!columns_.wv.empty())
        columns_q_.emplace(BoundCols::AheadHeld{}, h, s, static_cast<int32_t>(columns_.wv.size()), columns_.wv.data());
      return;
    }
    if (want_counts_) counts_.emplace(h, s, &rows_, &params_);
    if (status_app_) status_.emplace(h, s, &status_bytes_, reinterpret_cast<int16_t*>(status_array_));
    if (!columns_.wv.empty()) columns_q_.emplace(h, s, static_cast<int32_t>(columns_.wv.size()), columns_.wv.data());
  }

  // Reads the fetch's reply, then the follow-ups'; the result of the whole, as
  // the one-call-at-a-time road gives it. block: block-fetch mode.
  template <class Fetch>
  SQLRETURN finish(Fetch& fetch, bool block, bool rows_into_block) {
    SQLRETURN rc = fetch.take();
    c_->x->getdata_count = 0;
    fetched_ = rc_ok(rc);
    if (!fetched_) {
      drop_all();
      keep_warnings(*c_, rc);
      if (rc == SQL_NO_DATA) after_no_data(*c_);
      no_rows(*c_, rc);
      return rc;
    }
    client_desc* ird = cur_desc(c_->stmt, DESC_IRD);
    if (ird) ird->ext_status_ptr = nullptr;
    SQLRETURN out = follow_ups(block, rows_into_block);
    keep_warnings(*c_, rc);
    if (out == kTransferred) {
      SQLRETURN frc = finish_bound_columns(*c_, columns_);
      return frc != SQL_SUCCESS ? frc : (column_rc_ != SQL_SUCCESS ? column_rc_ : rc);
    }
    return out == SQL_SUCCESS ? rc : out;
  }

 private:
  static constexpr SQLRETURN kTransferred = -101;

  SQLRETURN follow_ups(bool block, bool rows_into_block) {
    client_desc* ird = cur_desc(c_->stmt, DESC_IRD);
    if (counts_) {
      SQLRETURN prc = counts_->take();
      if (prc != SQL_SUCCESS) {
        TRACE(kTraceDiag, "\tfetch_rows_processed failed with %d\n", prc);
        drop_all();
        return prc;
      }
      TRACE(kTraceData, "\tfetched rows processed: %lu\n\tfetched params processed: %lu\n",
            static_cast<unsigned long>(rows_), static_cast<unsigned long>(params_));
      client_desc* ard = cur_desc(c_->stmt, DESC_ARD);
      if (!block && !rowset_consistent(rows_, rowset_reach(ard))) {
        drop_all();
        return invalid_rowset(*c_);
      }
      if (block && rows_into_block) block_fetch_loaded(*c_, rows_);
      if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = block ? 1 : rows_;
      if (!block) c_->stmt->rowset_rows = wider_rowset(rows_, ard ? ard->array_size : 1);
      columns_.rows_written = rows_;
      if (block && rows_ == 0) {
        drop_all();
        c_->x->block_cursor = -1;
        return SQL_NO_DATA;
      }
    }
    if (status_) {
      SQLRETURN src = status_->take();
      if (src != SQL_SUCCESS) {
        drop_all();
        return src;
      }
      const auto received = static_cast<SQLULEN>(std::max(status_bytes_, 0) / 2);
      c_->stmt->statuses_received = received;
      if (counts_ && !statuses_valid(status_array_, std::min<SQLULEN>(rows_, received))) {
        drop_all();
        return invalid_rowset(*c_);
      }
      if (status_array_ != status_app_ && received > 0) status_app_[0] = status_array_[0];
    }
    if (!columns_q_) return SQL_SUCCESS;
    column_rc_ = columns_q_->take();
    if (!rc_ok(column_rc_)) {
      TRACE(kTraceExit, "\tremote fetch_bound_colswv failed\n");
      return column_rc_;
    }
    return kTransferred;
  }

  // In the order they were sent.
  void drop_all() {
    if (counts_) counts_->drop();
    if (status_) status_->drop();
    if (columns_q_) columns_q_->drop();
  }

  StmtCall* c_;
  bool fetched_ = false;
  bool want_counts_ = false;
  SQLULEN rows_ = 0, params_ = 0;
  SQLUSMALLINT* status_app_ = nullptr;
  SQLUSMALLINT* status_array_ = nullptr;
  int32_t status_bytes_ = 0;
  ColumnTransfer columns_;
  SQLRETURN column_rc_ = SQL_SUCCESS;
  std::optional<FetchRows> counts_;
  std::optional<RowStatus> status_;
  std::optional<BoundCols> columns_q_;
};

// One block asked ahead: the fetch and its follow-ups, left in one send with
// the other blocks asked at the same time; the transfer lands in cells of
// its own, which become the cache's when the fetch that needs the block
// takes it (one wait at most, none when it is in). Dropped, its replies are
// read and nothing is written.
struct AskedBlock {
  explicit AskedBlock(StmtCall& c) : pipe(c) {}
  std::vector<std::vector<unsigned char>> data;  // per column, as the cache's
  std::vector<std::vector<SQLLEN>> ind;
  RowsetPipeline pipe;  // before the fetch: its replies are dropped after the fetch's
  std::optional<kyproc::client::Queued<kyproc::rows::sql_fetch>> fetch;
};

// Columns whose read as SQL_C_BINARY is asked so, at most.
constexpr size_t kMostBinaryAsks = 32;

// The blocks of a block-mode result set on their way, in the order asked.
class BlocksInFlight final : public BlockAhead {
 public:
  ~BlocksInFlight() override {
    // Dropped in the order they were sent.
    for (auto& a : binary_reads) a->drop();
    if (past_column) past_column->drop();
    while (!queue.empty()) queue.pop_front();
  }
  size_t in_flight() const override { return queue.size(); }
  // The target's answer to SQLGetData as SQL_C_BINARY of each column whose
  // values are neither texts nor bytes (each target gives such a value its
  // own way, or refuses it: psqlODBC's 07006 for a double, a date or a
  // timestamp, on any row), asked on the block's row in the same send as
  // the first blocks ahead: the answer to that read once the server's
  // cursor has left the application's row.
  std::vector<std::unique_ptr<TargetRefusalAsk>> binary_reads;
  bool binary_asked = false;
  std::deque<std::unique_ptr<AskedBlock>> queue;
  // The target's refusal of SQLGetData of a column past the result set's,
  // asked on the block the application reads before the first blocks ahead
  // take the server's cursor off it (to the end, maybe, where its Driver
  // Manager answers for the target): the targets refuse such a column on
  // every row alike, whatever column past the last and C type.
  std::unique_ptr<TargetRefusalAsk> past_column;
  AheadPace pace;
  size_t most = 0;    // blocks in flight at most (0: to be worked out)
  bool deep = false;  // more than one may be (blocks_may_queue)
};

BlocksInFlight* blocks_in_flight(StmtCall& c) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || !c.x->block->ahead) return nullptr;
  return dynamic_cast<BlocksInFlight*>(c.x->block->ahead.get());
}

// The cache's cells and a block's change places; the cells' bindings the
// server's transfer fills follow the cells now current.
void swap_cells(StmtCall&, BlockCache& cache, AskedBlock& block) {
  client_desc* ard = cache.cells.desc();
  for (size_t i = 0; i < cache.columns.size(); ++i) {
    BlockColumn& col = cache.columns[i];
    col.data.swap(block.data[i]);
    col.ind.swap(block.ind[i]);
    blockfetch::mirror_column(ard, static_cast<int>(i + 1), col);
  }
}

// Asks one more block, held to leave with the others asked now; false when
// it cannot be planned without the server.
bool ask_block(StmtCall& c, BlockCache& cache, BlocksInFlight& flight) {
  auto block = std::make_unique<AskedBlock>(c);
  block->data.resize(cache.columns.size());
  block->ind.resize(cache.columns.size());
  for (size_t i = 0; i < cache.columns.size(); ++i) {
    block->data[i].resize(cache.columns[i].data.size());
    block->ind[i].resize(cache.columns[i].ind.size());
  }
  // Planned on the block's cells, so that the transfer writes there.
  swap_cells(c, cache, *block);
  const bool planned = block->pipe.plan(true);
  if (planned) {
    block->fetch.emplace(kyproc::client::Queued<kyproc::rows::sql_fetch>::AheadHeld{}, c.rpc(), c.server());
    if (block->fetch->queued()) block->pipe.queue(true);
  }
  swap_cells(c, cache, *block);
  if (!planned || !block->fetch->queued()) return false;
  flight.queue.push_back(std::move(block));
  return true;
}

// Bytes of one block's cells.
uint64_t block_bytes(const BlockCache& cache) {
  uint64_t bytes = 0;
  for (const BlockColumn& col : cache.columns) bytes += col.data.size() + col.ind.size() * sizeof(SQLLEN);
  return bytes;
}

// Asks, held to leave with the first blocks, the target's read as
// SQL_C_BINARY of each column whose cells the driver may not give so
// (BlocksInFlight::binary_reads).
void ask_binary_reads(StmtCall& c, const BlockCache& cache, BlocksInFlight& flight) {
  flight.binary_asked = true;
  for (size_t i = 0; i < cache.columns.size() && flight.binary_reads.size() < kMostBinaryAsks; ++i) {
    if (driver_may_convert(cache.columns[i], SQL_C_BINARY)) continue;
    auto a = std::make_unique<TargetRefusalAsk>();
    a->queue(c, static_cast<int16_t>(i + 1), int16_t{SQL_C_BINARY}, true);
    if (!a->queued()) break;
    flight.binary_reads.push_back(std::move(a));
  }
}

// Asks the next blocks when the one that just came in allows it: as many as
// the pace gives (at least kLeastBlocks, more after the application waited),
// again when half of them are read, so that each send asks several.
void ask_next_blocks(StmtCall& c, SQLRETURN rc) {
  constexpr size_t kLeastBlocks = 8;
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return;
  if (!block_fetch_streams(c)) return;
  BlockCache& cache = *c.x->block;
  if (!cache.ahead) {
    // The block the application just waited for came over a link.
    auto asked = std::make_unique<BlocksInFlight>();
    asked->pace.waited = cache.waited;
    cache.ahead = std::move(asked);
  }
  BlocksInFlight* flight = blocks_in_flight(c);
  if (!flight) return;
  // The target's answers asked on the block's row for the reads made once
  // the server's cursor has left it, where that cursor cannot go back (one
  // that can fetches the row again for them). A target keeps the state of
  // its last refusal where its Driver Manager passes SQLGetDiagField of a
  // record past the list (SQLite's): a refusal of a question the
  // application never asked would be left there.
  const bool row_again = blockfetch::cursor_known_to_go_back(c);
  if (!flight->binary_asked && flight->queue.empty() && !cache.automatic && !row_again)
    ask_binary_reads(c, cache, *flight);
  const int64_t told = ahead_rows_told(c.stmt);
  if (flight->pace.waited) {
    flight->pace.grow(told > 0);
    flight->most = 0;
  }
  if (flight->most == 0) {
    flight->deep = blockfetch::blocks_may_queue(c);
    flight->most = flight->pace.most(static_cast<uint64_t>(cache.size), block_bytes(cache), kLeastBlocks);
  }
  size_t most = flight->deep && !cache.cut_seen ? flight->most : 1;
  // Where the execution told the row count, no block past the one that
  // tells the end (a count below the rows already seen tells nothing).
  const int64_t after = told - (cache.base_row - 1 + cache.size);
  if (told > 0 && cache.base_row > 0 && after >= 0)
    most = std::min<size_t>(most, static_cast<size_t>(after / cache.size + 1));
  if (!flight->queue.empty() && flight->queue.size() > most / 2) return;
  if (!flight->past_column && flight->queue.empty() && !row_again) {
    const int columns = c.stmt->result_columns > 0 ? c.stmt->result_columns : static_cast<int>(cache.columns.size());
    if (columns > 0 && columns < INT16_MAX) {
      flight->past_column = std::make_unique<TargetRefusalAsk>();
      flight->past_column->queue(c, static_cast<int16_t>(columns + 1), SQL_C_CHAR, true);
    }
  }
  // The target's row numbering, asked while the block is still the
  // server's rowset: past it the target may no longer answer.
  const bool first = flight->queue.empty();
  if (first) blockfetch::queue_row_numbers_ask(c, cache);
  while (flight->queue.size() < most && ask_block(c, cache, *flight)) {
    if (first && flight->queue.size() == 1 && most > 1) blockfetch::queue_row_number_behind(c, cache);
  }
  RPCSendHeld(c.rpc());
  TRACE(kTraceDetail, "\t%zu blocks of %d rows in flight\n", flight->queue.size(), cache.size);
}

// The first block on its way, taken as the fetch that needs it: false when
// none was asked. *rc is the fetch's result, as a fetch made now gives it.
bool take_next_block(StmtCall& c, SQLRETURN* rc) {
  if (!blockfetch::take_block_ahead(c, rc)) return false;
  BlockCache& cache = *c.x->block;
  const SQLRETURN r = *rc;
  // Bindings or a row array size the application set while the block was on
  // its way: its first row as the rows before it were served.
  // With BLOCKFETCHSIZE the cells fill bindings they give as the target does.
  const bool bound = blockfetch::app_bindings_set(c.stmt, cache);
  const bool resized = blockfetch::app_rowset_changed(c.stmt, cache);
  if (rc_ok(r) && r != SQL_NO_DATA && (c.stmt->flags & kStmtBlockFetchOn) && c.x->block_cursor == 0 &&
      (resized || bound)) {
    if ((cache.automatic || resized || !blockfetch::bindings_convert_as_target(c.stmt, cache)) &&
        blockfetch::fetch_again_from(c, cache.base_row, rc))
      return true;
    if (blockfetch::app_bindings_set(c.stmt, cache)) {
      const client_desc* ird = cur_desc(c.stmt, DESC_IRD);
      const SQLRETURN f = blockfetch::fill_app_bindings(c, cache, 0, ird ? ird->array_status_ptr : nullptr);
      if (f != SQL_SUCCESS) *rc = f;
    }
  }
  return true;
}

// Sends the ARD's row operation array when the application set one.
SQLRETURN send_row_operations(StmtCall& c) {
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (!ard || !ard->array_status_ptr) return SQL_SUCCESS;
  SQLULEN n = c.stmt->fetch_kind == FETCH_EXTENDED ? ard->rowset_size : ard->array_size;
  if (n < 1) n = 1;
  if (n * 2 > INT32_MAX) return c.fail(0, sqlstate::kHY001);
  return remote_synch_row_operations_array(c.rpc(), c.server(), static_cast<int32_t>(n * 2),
                                           reinterpret_cast<const int16_t*>(ard->array_status_ptr));
}

SQLRETURN row_status_if_any(StmtCall& c) {
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (!ird) return SQL_SUCCESS;
  if ((c.stmt->fetch_kind == FETCH_EXTENDED && ird->ext_status_ptr) ||
      (c.stmt->fetch_kind != FETCH_EXTENDED && ird->array_status_ptr))
    return fetch_row_status_array(c);
  return SQL_SUCCESS;
}

SQLRETURN rows_processed_if_any(StmtCall& c) {
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (ird && ird->rows_processed_ptr) return fetch_processed_counts(c, ird->rows_processed_ptr, nullptr);
  return SQL_SUCCESS;
}

// The reads that follow a positioned or bulk operation (row status, the
// bookmark column of added rows or every bound column, rows processed) leave
// in the operation's send, in the order the operation asks them, when all can
// be planned now. Their replies are read in order after the operation's:
// taken when it succeeded, dropped when it failed or needs data. The first
// read that does not give SQL_SUCCESS ends the operation with its result and
// the replies after it are dropped, as the one-call-at-a-time road stops there.
class OperationFollowUps {
 public:
  enum class Step {
    kNone,        // no read at this place
    kStatus,      // row_status_if_any (SQLSetPos)
    kStatusBulk,  // the row status when the array is set (SQLBulkOperations)
    kBookmarks,   // added_bookmarks
    kColumns,     // fetch_bound_columns
    kProcessed    // rows_processed_if_any
  };
  using RowStatus = kyproc::client::Queued<kyproc::rows::fetch_row_status>;
  using BoundCols = kyproc::client::Queued<kyproc::rows::fetch_bound_colswv>;
  using Processed = kyproc::client::Queued<kyproc::rows::fetch_rows_processed>;

  // written: the rows of the transfer the operation writes (from first).
  OperationFollowUps(StmtCall& c, uint64_t first, uint64_t written)
      : c_(c), first_row_(first), rows_written_(written) {}
  ~OperationFollowUps() { drop_all(); }

  // False when a read needs the server or posts a record first: the caller
  // then takes the one-call-at-a-time road.
  bool plan(std::initializer_list<Step> steps) {
    for (Step s : steps)
      if (!plan_step(s)) return false;
    return true;
  }

  // Right after the operation was queued.
  void queue() {
    RpcHandle* h = c_.rpc();
    void* s = c_.server();
    for (int i = 0; i < count_; ++i) {
      switch (steps_[i]) {
        case Step::kStatus:
        case Step::kStatusBulk:
          status_q_.emplace(h, s, &status_bytes_, reinterpret_cast<int16_t*>(status_array_));
          break;
        case Step::kBookmarks:
        case Step::kColumns:
          columns_q_.emplace(h, s, static_cast<int32_t>(columns_.wv.size()), columns_.wv.data());
          break;
        case Step::kProcessed: processed_q_.emplace(h, s, &rows_, &params_); break;
        case Step::kNone: break;
      }
    }
  }

  // Right after the operation's reply (rc): SQL_SUCCESS, or the result of
  // the first read that did not succeed plainly.
  SQLRETURN collect(SQLRETURN rc) {
    if (!rc_ok(rc)) {
      drop_all();
      return SQL_SUCCESS;
    }
    for (int i = 0; i < count_; ++i) {
      const SQLRETURN r = take(steps_[i]);
      if (r != SQL_SUCCESS) {
        drop_all();
        return r;
      }
    }
    return SQL_SUCCESS;
  }

 private:
  bool plan_step(Step s) {
    client_desc *ard = cur_desc(c_.stmt, DESC_ARD), *ird = cur_desc(c_.stmt, DESC_IRD);
    const bool extended = c_.stmt->fetch_kind == FETCH_EXTENDED;
    switch (s) {
      case Step::kNone: return true;
      case Step::kStatus:
        if (!ird || !(extended ? ird->ext_status_ptr : ird->array_status_ptr)) return true;
        return plan_status();
      case Step::kStatusBulk:
        if (!ird || !ird->array_status_ptr) return true;
        return plan_status();
      case Step::kBookmarks: {
        if (!ard || ard->n_descrec < 1) return true;
        const client_desc_rec& mark = ard->records[0];
        if (!mark.data_ptr && !mark.octet_length_ptr && !mark.indicator_ptr) return true;
        return plan_columns(s, 0);
      }
      case Step::kColumns: return plan_columns(s, -1);
      case Step::kProcessed:
        if (!ird || !ird->rows_processed_ptr) return true;
        processed_app_ = ird->rows_processed_ptr;
        add(s);
        return true;
    }
    return false;
  }

  // As fetch_row_status_array asks it; false where that posts a record.
  bool plan_status() {
    client_desc* ird = cur_desc(c_.stmt, DESC_IRD);
    const bool extended = c_.stmt->fetch_kind == FETCH_EXTENDED;
    status_app_ = ird ? (extended ? ird->ext_status_ptr : ird->array_status_ptr) : nullptr;
    if (!status_app_) return false;
    const StatusLanding l = status_landing(c_.stmt, status_app_);
    status_array_ = l.array;
    if (!fits32(l.entries * 2)) return false;
    status_bytes_ = static_cast<int32_t>(l.entries * 2);
    add(Step::kStatus);
    return true;
  }

  bool plan_columns(Step s, int only_column) {
    if (plan_bound_columns(c_, only_column, columns_, true) != SQL_SUCCESS) return false;
    columns_.first_row = first_row_;
    columns_.rows_written = rows_written_;
    if (!columns_.wv.empty()) add(s);
    return true;
  }

  void add(Step s) { steps_[count_++] = s; }

  SQLRETURN take(Step s) {
    switch (s) {
      case Step::kStatus:
      case Step::kStatusBulk: {
        const SQLRETURN r = status_q_->take();
        c_.stmt->statuses_received = rc_ok(r) ? static_cast<SQLULEN>(std::max(status_bytes_, 0) / 2) : 0;
        if (status_array_ != status_app_ && c_.stmt->statuses_received > 0) status_app_[0] = status_array_[0];
        return r;
      }
      case Step::kBookmarks:
      case Step::kColumns: {
        const SQLRETURN r = columns_q_->take();
        if (!rc_ok(r)) {
          TRACE(kTraceExit, "\tremote fetch_bound_colswv failed\n");
          return r;
        }
        const SQLRETURN frc = finish_bound_columns(c_, columns_);
        return frc != SQL_SUCCESS ? frc : r;
      }
      case Step::kProcessed: {
        const SQLRETURN r = processed_q_->take();
        if (rc_ok(r)) *processed_app_ = rows_;
        return r;
      }
      case Step::kNone: break;
    }
    return SQL_SUCCESS;
  }

  // In the order they were sent.
  void drop_all() {
    for (int i = 0; i < count_; ++i) {
      switch (steps_[i]) {
        case Step::kStatus:
        case Step::kStatusBulk:
          if (status_q_) status_q_->drop();
          break;
        case Step::kBookmarks:
        case Step::kColumns:
          if (columns_q_) columns_q_->drop();
          break;
        case Step::kProcessed:
          if (processed_q_) processed_q_->drop();
          break;
        case Step::kNone: break;
      }
    }
  }

  StmtCall& c_;
  uint64_t first_row_ = 0, rows_written_ = 0;
  Step steps_[4] = {};
  int count_ = 0;
  SQLUSMALLINT* status_app_ = nullptr;
  SQLUSMALLINT* status_array_ = nullptr;
  int32_t status_bytes_ = 0;
  ColumnTransfer columns_;
  SQLULEN* processed_app_ = nullptr;
  SQLULEN rows_ = 0, params_ = 0;
  std::optional<RowStatus> status_q_;
  std::optional<BoundCols> columns_q_;
  std::optional<Processed> processed_q_;
};

}  // namespace

namespace kyvek::driver::blockfetch {

bool take_block_ahead(StmtCall& c, SQLRETURN* rc) {
  BlocksInFlight* flight = blocks_in_flight(c);
  if (!flight || flight->queue.empty()) return false;
  BlockCache& cache = *c.x->block;
  std::unique_ptr<AskedBlock> block = std::move(flight->queue.front());
  flight->queue.pop_front();
  block->pipe.rebind(c);
  c.stmt->fetch_kind = FETCH_PLAIN;
  swap_cells(c, cache, *block);
  const auto start = AheadPace::Clock::now();
  SQLRETURN r = block->pipe.finish(*block->fetch, true, true);
  flight->pace.waited_since(start);
  if (!block->pipe.fetched()) c.x->block_cursor = -1;
  // The link went down: what was on its way is lost with it.
  if (c.dbc->dead) block_fetch_drop_ahead(c.stmt);
  *rc = block_fetch_quiet(c, r);
  return true;
}

bool blocks_ahead_past_column(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc) {
  BlocksInFlight* flight = blocks_in_flight(c);
  if (type == SQL_ARD_TYPE || !flight || !flight->past_column || column < flight->past_column->column() ||
      !flight->past_column->post(c))
    return false;
  *rc = SQL_ERROR;
  return true;
}

SQLRETURN fetch_own_block(StmtCall& c, int32_t rows) {
  if (c.x->block->automatic) size_automatic_blocks(*c.x->block, c.stmt, rows);
  c.stmt->fetch_kind = FETCH_PLAIN;
  RowsetPipeline pipe(c);
  if (!pipe.plan(true)) {
    block_fetch_setup_taken(c);
    return c.fail(0, sqlstate::kHY000.state, "General error: the rows of the rowset could not be fetched");
  }
  kyproc::client::Queued<kyproc::rows::sql_fetch> f(c.rpc(), c.server());
  if (f.queued()) pipe.queue();
  const SQLRETURN setup = block_fetch_setup_taken(c);
  const SQLRETURN rc = pipe.finish(f, true, true);
  if (setup != SQL_SUCCESS) return block_fetch_setup_failed(c, setup);
  if (!pipe.fetched()) c.x->block_cursor = -1;
  return block_fetch_quiet(c, rc);
}

}  // namespace kyvek::driver::blockfetch

namespace kyvek::driver {

bool blocks_binary_refusal(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc) {
  BlocksInFlight* flight = blocks_in_flight(c);
  if (type != SQL_C_BINARY || !flight || c.dbc->dead) return false;
  for (auto& a : flight->binary_reads) {
    if (a->column() != static_cast<int16_t>(column)) continue;
    if (!a->post(c)) return false;
    *rc = SQL_ERROR;
    return true;
  }
  return false;
}

bool first_block_waiting(StmtCall& c) {
  const BlocksInFlight* flight = blocks_in_flight(c);
  return flight && !flight->queue.empty() && c.stmt->ahead_first_block && c.x->block_cursor < 0 &&
         c.x->block->rows == 0 && !c.x->block->proven;
}

std::unique_ptr<BlockAhead> first_block_queue(StmtCall& c) {
  client_stmt* stmt = c.stmt;
  BlockCache& cache = block_cache(c.x);
  cache.asked = stmt->ahead_read_types;
  cache.watching = false;
  cache.waited = false;
  if (blockfetch::start_automatic(c, &stmt->ahead_read_columns) != SQL_SUCCESS) return nullptr;
  cache.next_base = 1;
  auto flight = std::make_unique<BlocksInFlight>();
  const bool asked = ask_block(c, cache, *flight);
  // Off until the execution's answer: the new result set starts with the
  // mode off, and first_block_install turns it on again.
  stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchOn);
  if (!asked) {
    first_block_abandon(c, nullptr);
    return nullptr;
  }
  return flight;
}

void first_block_install(StmtCall& c, std::unique_ptr<BlockAhead> flight) {
  client_stmt* stmt = c.stmt;
  BlockCache& cache = block_cache(c.x);
  stmt->flags |= kStmtBlockFetchOn;
  stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchTried);
  cache.asked = stmt->ahead_read_types;
  cache.watching = false;
  cache.ahead = std::move(flight);
  cache.rows = 0;
  cache.next_base = 1;
  stmt->ahead_first_block = true;
  stmt->ahead_positioned = 0;
  stmt->block_cursor = -1;  // the first fetch takes the block on its way
}

void first_block_abandon(StmtCall& c, std::unique_ptr<BlockAhead> flight) {
  flight.reset();  // its replies are read and dropped
  c.stmt->flags |= kStmtBlockFetchOn;
  stop_block_fetch_mode(c.stmt);  // the cells' bindings go with the next call
  c.stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchOn);
}

SQLRETURN operation_replies_checked(StmtCall& c, SQLRETURN rc) {
  if (!SQL_SUCCEEDED(rc)) return rc;
  const client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  if (!ird) return rc;
  const bool extended = c.stmt->fetch_kind == FETCH_EXTENDED;
  const SQLULEN count = rowset_reach(ard);
  // The server sends the entries the target wrote: the rows the operation
  // did not touch keep what the fetch wrote there, statuses too.
  const SQLUSMALLINT* status = extended ? ird->ext_status_ptr : ird->array_status_ptr;
  if (!statuses_valid(status, std::min(count, c.stmt->statuses_received)))
    return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (row status)");
  if (ird->rows_processed_ptr && *ird->rows_processed_ptr > count)
    return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (rows processed)");
  return rc;
}

bool count_rows_for_columns(StmtCall& c) {
  const client_desc* app = cur_desc(c.stmt, DESC_ARD);
  const client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if ((c.stmt->flags & kStmtBlockFetchOn) || !app || app->bound_count < 1 || !ird ||
      rowset_reach(app) <= std::max<SQLULEN>(app->array_size, 1))
    return false;
  if (!ird->rows_processed_ptr)
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
        c.rpc(), c.server(), int32_t{SQL_ATTR_ROWS_FETCHED_PTR}, SQLLEN{1}, int32_t{0});
  return true;
}

SQLRETURN follow_remote_fetch(StmtCall& c, SQLRETURN rc, bool counted) {
  c.x->getdata_count = 0;
  keep_warnings(c, rc);
  if (rc == SQL_NO_DATA) after_no_data(c);
  if (!rc_ok(rc)) {
    c.x->block_cursor = -1;
    no_rows(c, rc);
    return rc;
  }
  return after_fetch(c, rc, false, counted);
}

// The internal form: internal set by block fetch for its own bindings.
SQLRETURN bind_col(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                   SQLLEN* ind, int internal) {
  TRACE(kTraceEntry, "SQLBindCol(%p,%u,%d,%p,%ld,%p)\n", handle, column, type, target, static_cast<long>(buflen),
        static_cast<void*>(ind));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (BindCol)",
                            "General error: Internal client error (BindCol");
  if (rc != SQL_SUCCESS) return rc;
  if (buflen < 0) return c.fail(0, sqlstate::kHY090);
  // Block-fetch mode keeps its own bindings on the server: the
  // application's are kept aside until the mode ends.
  if ((c.stmt->flags & kStmtBlockFetchOn) && !internal &&
      block_fetch_keeps_binding(c, column, type, target, buflen, ind, &rc))
    return rc;
  if ((c.stmt->flags & kStmtBlockFetchOn) && !internal && !block_fetch_give_way(c.stmt))
    return c.fail(2, sqlstate::kHY000.state, "General error: Already in block-fetch-mode (SQLBindCol)");
  client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  if (column > INT16_MAX - 1) return c.fail(0, sqlstate::k07009);
  client_desc_rec* arec = vekc_expand_desc_recs(ard, column);
  if (!arec || !vekc_expand_desc_recs(ird, column)) return c.fail(0, sqlstate::kHY001);
  const bool same = target && ind && arec->data_ptr && arec->octet_length_ptr && arec->concise_type == type &&
                    arec->octet_length == buflen;
  TRACE(kTraceDetail, "\tPassthru:%d\n", same ? 0 : 1);
  if (column <= INT16_MAX) api::value_ahead_at_bind(c, static_cast<int16_t>(column));
  rc = SQL_SUCCESS;
  if (!same) {
    rc = remote_sql_bind_col(c.rpc(), c.server(), static_cast<int16_t>(column), type, target ? 1 : 0,
                             static_cast<SQLULEN>(buflen), ind ? 1 : 0);
    if (!rc_ok(rc)) return rc;
  } else if (!internal) {
    // The server binds the column so already: the binding cannot fail, and
    // leaves with the next call, for the target starts the column's
    // SQLGetData on its current row again with it.
    kyproc::client::post<kyproc::rows::sql_bind_col>(c.rpc(), c.server(), static_cast<int16_t>(column), type,
                                                     int32_t{1}, static_cast<SQLULEN>(buflen), SQLLEN{1});
  }
  set_ard_binding(ard, arec, column, type, target, buflen, ind);
  return finish("SQLBindCol", rc);
}

void set_ard_binding(client_desc* ard, client_desc_rec* arec, SQLUSMALLINT column, SQLSMALLINT type,
                     SQLPOINTER target, SQLLEN buflen, SQLLEN* ind) {
  arec->octet_length = buflen;
  arec->data_ptr = target;
  arec->concise_type = type;
  arec->type = type;
  arec->datetime_sub = 0;
  if (is_datetime_type(type))
    split_datetime_type(type, &arec->type, nullptr, &arec->datetime_sub, 1);
  else if (is_interval_type(type))
    split_interval_type(type, &arec->type, nullptr, &arec->datetime_sub, 1);
  arec->octet_length_ptr = ind;
  arec->indicator_ptr = ind;
  arec->staged = false;
  arec->data_dropped = false;
  if (column > ard->bound_count)
    ard->bound_count = static_cast<int16_t>(column);
  else
    vekc_release_desc_recs(ard, 0, 0);
}

// A target may answer these fields otherwise once it has described the
// columns, which the server's own descriptions do not count as
// (server/odbc/early_attributes.h): where the application described the
// result set with an answer the driver had, the server is told with the
// field, by an SQLDescribeCol sent along (its answer is not waited for).
// True where the application described it: the answer is the target's
// now, not one that came with the execution.
bool describe_told_for_field(client_stmt* stmt, RpcHandle* rpc, SQLUSMALLINT field) {
  if (field != SQL_DESC_COUNT && field != SQL_DESC_LENGTH && field != SQL_DESC_OCTET_LENGTH) return false;
  if (!stmt->described_by_application) return false;
  tell_description(stmt, rpc);
  return true;
}

// The application's description answered from the driver's copy, told the
// server by an SQLDescribeCol of each column described sent along with the
// next call (their answers are not waited for): a target may describe the
// columns only where the one described is a table's, not an expression's.
void tell_description(client_stmt* stmt, RpcHandle* rpc) {
  for (; stmt->described_told < stmt->described_from_copy.size(); ++stmt->described_told) {
    int32_t cap = 0;
    int16_t name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const auto column = static_cast<int16_t>(stmt->described_from_copy[stmt->described_told]);
    kyproc::client::post<kyproc::rows::sql_describe_col>(rpc, stmt->driver_stmt, column, &cap,
                                                         static_cast<char*>(nullptr), int16_t{0}, &name_len, &type,
                                                         &size, &digits, &nullable);
  }
}

namespace {

// The blocks reached the end of the result set (the fetch that tells it),
// on a cursor that cannot go back: the server's statement keeps the last
// block as the rows of its last fetch, by which the target judges
// SQLSetPos, where directly it judges by the application's one row. Kept
// past the mode's end (bindings that take over then) until the result set
// closes.
SQLRETURN note_blocks_ended(StmtCall& c, SQLRETURN rc) {
  // (An empty result set: the target's last fetch gave no row either.)
  if (rc != SQL_NO_DATA || !(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || c.x->block->next_base <= 1 ||
      blockfetch::cursor_known_to_go_back(c))
    return rc;
  // Rowsets of the application's size noted the end already, with the rows
  // of its last rowset (this fetch's are none).
  if (c.stmt->blocks_past_end) return rc;
  const BlockCache& cache = *c.x->block;
  const client_desc* cells = cache.cells.desc();
  c.stmt->blocks_rowset_left = cells ? cells->array_size : 0;
  // The application's last rowset: of the row array size it set, where the
  // blocks served rowsets of it (serve_app_rowset), else of one row.
  const bool rowsets = cache.app_array_size_set && cache.app_array_size != 1 && !cache.rowset.rows.empty();
  c.stmt->blocks_app_rows_left = rowsets ? cache.rowset.rows.size() : 1;
  c.stmt->blocks_past_end = true;
  return rc;
}

}  // namespace
}  // namespace kyvek::driver

namespace kyvek::driver::api {

SQLRETURN fetch(SQLHSTMT handle) {
  TRACE(kTraceEntry, "SQLFetch(%p)\n", handle);
  const CutKindScope scope(CutKind::kBoundFetch);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (Fetch)");
  if (rc != SQL_SUCCESS) return rc;
  value_left_at_move(c);
  ++c.x->row_moves;
  if (ahead_fetch(c, &rc)) return finish("SQLFetch", rc);
  if (rowsets_ahead_serve(c, &rc)) {
    rowsets_ahead_ask(c, rc);
    return finish("SQLFetch", rc);
  }
  if (block_fetch_refused_through_ard(c, &rc)) return finish("SQLFetch", rc);
  if (block_fetch_serve(c, 1, nullptr, nullptr, &rc)) {
    ask_next_blocks(c, rc);  // the application has shown how it reads the blocks
    return note_blocks_ended(c, rc);
  }
  if (take_next_block(c, &rc)) {
    ask_next_blocks(c, rc);
    return finish("SQLFetch", note_blocks_ended(c, rc));
  }
  block_fetch_attempt(c, 1);
  {
    c.stmt->fetch_kind = FETCH_PLAIN;
    const bool block = c.stmt->flags & kStmtBlockFetchOn;
    client_desc* ird = cur_desc(c.stmt, DESC_IRD);
    RowsetPipeline pipe(c);
    if (pipe.plan((ird && ird->rows_processed_ptr) || block)) {
      kyproc::client::Queued<kyproc::rows::sql_fetch> f(c.rpc(), c.server());
      if (f.queued()) pipe.queue();
      // A block set-up sent ahead of the fetch is answered first.
      const auto start = AheadPace::Clock::now();
      const SQLRETURN setup = block_fetch_setup_taken(c);
      rc = pipe.finish(f, block, true);
      if (c.x->block) c.x->block->waited = AheadPace::Clock::now() - start > AheadPace::kLongWait;
      if (setup != SQL_SUCCESS) return finish("SQLFetch", block_fetch_setup_failed(c, setup));
      if (!pipe.fetched()) c.x->block_cursor = -1;
      rc = block_fetch_quiet(c, rc);
      ask_next_blocks(c, rc);
      if (!block && pipe.fetched()) rowsets_ahead_ask(c, rc);
      if (block) note_blocks_ended(c, rc);
      return finish("SQLFetch", rc);
    }
  }
  if (const SQLRETURN setup = block_fetch_setup_taken(c); setup != SQL_SUCCESS)
    return finish("SQLFetch", block_fetch_setup_failed(c, setup));
  const bool counted = count_rows_for_columns(c);
  rc = remote_sql_fetch(c.rpc(), c.server());
  c.stmt->fetch_kind = FETCH_PLAIN;
  c.x->getdata_count = 0;
  keep_warnings(c, rc);
  if (rc == SQL_NO_DATA) after_no_data(c);
  if (!rc_ok(rc)) {
    c.x->block_cursor = -1;
    no_rows(c, rc);
    return finish("SQLFetch", rc);
  }
  return finish("SQLFetch", block_fetch_quiet(c, after_fetch(c, rc, true, counted)));
}

// A scroll the target refused leaves the cursor where it stands.
void scroll_refused_where_it_stands(StmtCall& c, SQLSMALLINT orientation, SQLRETURN rc) {
  if (orientation != SQL_FETCH_NEXT && rc == SQL_ERROR) refused_where_it_stands(c);
}

SQLRETURN fetch_scroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
  TRACE(kTraceEntry, "%s(%p,%d,%ld)\n", "SQLFetchScroll", handle, orientation, static_cast<long>(offset));
  const CutKindScope scope(CutKind::kBoundFetch);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (FetchScroll)",
                            "General error: Internal client error (fetchScroll)");
  if (rc != SQL_SUCCESS) return rc;
  value_left_at_move(c);
  ++c.x->row_moves;
  if (orientation == SQL_FETCH_NEXT ? ahead_fetch(c, &rc) : ahead_in_the_way(c, "SQLFetchScroll", &rc))
    return finish("SQLFetchScroll", rc);
  if (orientation == SQL_FETCH_NEXT && rowsets_ahead_serve(c, &rc)) {
    rowsets_ahead_ask(c, rc);
    return finish("SQLFetchScroll", rc);
  }

  if (c.stmt->flags & kStmtBlockFetchOn) {
    // In block mode NEXT is SQLFetch (this block or the next); the other
    // orientations go to the target.
    if (orientation == SQL_FETCH_NEXT) return fetch(handle);
    if (cursor_scroll_at_target(c, orientation, offset, &rc)) return finish("SQLFetchScroll", rc);
    return c.fail(0, sqlstate::kHY106, true);
  }
  // Blocks are read from the start of a result set by SQLFetch: one the
  // application scrolls or fetches otherwise first is fetched as it asks
  // (blocks started behind it would number its rows wrongly).
  c.stmt->flags |= kStmtBlockFetchTried;
  if (orientation == SQL_FETCH_BOOKMARK) {
    if (!c.x->fetch_bookmark_ptr) return c.fail(0, sqlstate::kHY111, true);
    SQLLEN len = 0;
    int16_t slen = 0;
    int32_t zero = 0;
    const bool known = rc_ok(remote_sql_col_attribute(c.rpc(), c.server(), 0, SQL_DESC_OCTET_LENGTH, &zero, nullptr, 0,
                                                      &slen, &len)) &&
                       len > 0;
    // A bookmark goes whole or not at all: part of one would fetch another
    // row. Where the driver does not tell the length, a fixed bookmark is 32
    // bits; a variable one cannot be carried.
    if (!known && c.x->options[SQL_USE_BOOKMARKS] == SQL_UB_FIXED)
      len = 4;
    else if (!known)
      return c.fail(5, sqlstate::kHY000.state, "General error: Unable to obtain bookmark length  (SQLFetchScroll)");
    const SQLLEN cap = c.dbc->bookmark_size > 0 ? c.dbc->bookmark_size : 32;
    if (len > cap)
      return c.failf(0, sqlstate::kHY111.state,
                     "Invalid bookmark value: a bookmark of %ld bytes is longer than MaxBookMarkSize (%ld)",
                     static_cast<long>(len), static_cast<long>(cap));
    rc = remote_synch_bookmark(c.rpc(), c.server(), static_cast<int32_t>(len), c.x->fetch_bookmark_ptr);
    if (rc != SQL_SUCCESS) return rc;
  } else if (orientation < SQL_FETCH_NEXT || orientation > SQL_FETCH_RELATIVE) {
    return c.fail(0, sqlstate::kHY106, true);
  } else if (orientation != SQL_FETCH_NEXT) {
    rowsets_ahead_put_back(c);
  }
  {
    const int32_t was = c.stmt->fetch_kind;
    c.stmt->fetch_kind = FETCH_SCROLL;
    client_desc* ird = cur_desc(c.stmt, DESC_IRD);
    RowsetPipeline pipe(c);
    if (!vekc_chk_handle(kDesc, ird) && pipe.plan(ird->rows_processed_ptr != nullptr)) {
      kyproc::client::Queued<kyproc::rows::sql_fetch_scroll> f(c.rpc(), c.server(), orientation,
                                                               static_cast<int32_t>(offset));
      if (f.queued()) pipe.queue();
      rc = pipe.finish(f, false, false);
      if (orientation == SQL_FETCH_NEXT && pipe.fetched()) rowsets_ahead_ask(c, rc);
      if (orientation != SQL_FETCH_NEXT) rowsets_ahead_scrolled(c, rc);
      scroll_refused_where_it_stands(c, orientation, rc);
      return finish("SQLFetchScroll", rc);
    }
    c.stmt->fetch_kind = was;
  }
  const bool counted = count_rows_for_columns(c);
  rc = remote_sql_fetch_scroll(c.rpc(), c.server(), orientation, static_cast<int32_t>(offset));
  if (orientation != SQL_FETCH_NEXT) rowsets_ahead_scrolled(c, rc);
  keep_warnings(c, rc);
  c.stmt->fetch_kind = FETCH_SCROLL;
  c.x->getdata_count = 0;
  if (rc == SQL_NO_DATA) after_no_data(c);
  if (!rc_ok(rc)) {
    no_rows(c, rc);
    scroll_refused_where_it_stands(c, orientation, rc);
    return finish("SQLFetchScroll", rc);
  }
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (vekc_chk_handle(kDesc, ird))
    return c.fail(5, sqlstate::kHY000.state, "General error: Internal descriptor invalid (SQLFetchScroll)");
  ird->ext_status_ptr = nullptr;
  c.stmt->rowset_rows = 0;
  if (ird->rows_processed_ptr || counted) {
    SQLULEN rows = 0;
    SQLRETURN prc = fetch_processed_counts(c, &rows, nullptr);
    if (prc != SQL_SUCCESS) return prc;
    if (ird->rows_processed_ptr) *ird->rows_processed_ptr = rows;
    if (!rowset_consistent(rows, rowset_reach(cur_desc(c.stmt, DESC_ARD)))) return invalid_rowset(c);
    const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
    c.stmt->rowset_rows = wider_rowset(rows, ard ? ard->array_size : 1);
  }
  if (ird->array_status_ptr) {
    SQLRETURN src = fetch_row_status_array(c);
    if (src != SQL_SUCCESS) return src;
  }
  SQLRETURN brc = fetch_bound_columns(c, -1, 0, std::max<uint64_t>(1, c.stmt->rowset_rows));
  return finish("SQLFetchScroll", brc != SQL_SUCCESS ? brc : rc);
}

SQLRETURN extended_fetch(SQLHSTMT handle, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                         SQLUSMALLINT* status) {
  TRACE(kTraceEntry, "SQLExtendedFetch(%p,%u,%ld,%p,%p)\n", handle, orientation, static_cast<long>(offset),
        static_cast<void*>(row_count), static_cast<void*>(status));
  const CutKindScope scope(CutKind::kBoundFetch);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (ExtendedFetch)");
  if (rc != SQL_SUCCESS) return rc;
  value_left_at_move(c);
  ++c.x->row_moves;
  if (ahead_in_the_way(c, "SQLExtendedFetch", &rc)) return finish("SQLExtendedFetch", rc);
  if (rowsets_ahead_in_the_way(c, "SQLExtendedFetch", &rc)) return finish("SQLExtendedFetch", rc);
  if ((orientation < SQL_FETCH_NEXT || orientation > SQL_FETCH_RELATIVE) && orientation != SQL_FETCH_BOOKMARK)
    return c.fail(0, sqlstate::kHY106, true);
  // The first block came with the execution: it is the first rowset (of
  // one row), as the server's SQLFetch made it.
  if (orientation == SQL_FETCH_NEXT && first_block_waiting(c) && take_next_block(c, &rc)) {
    const bool row = rc_ok(rc) && rc != SQL_NO_DATA;
    if (row_count) *row_count = row ? 1 : 0;
    if (status && row) *status = c.x->block->row_status[0];
    if (client_desc* ird = cur_desc(c.stmt, DESC_IRD)) ird->ext_status_ptr = status;
    return finish("SQLExtendedFetch", rc);
  }
  if (c.stmt->flags & kStmtBlockFetchOn) {
    if (orientation != SQL_FETCH_NEXT) {
      // The target moves from the application's row, or judges the call
      // where its cursor cannot go back.
      if (cursor_extended_scroll(c, orientation, offset, row_count, status, &rc)) return finish("SQLExtendedFetch", rc);
    } else if (const client_desc* app = cur_desc(c.stmt, DESC_ARD);
               c.x->block && c.x->block->app_rowset_size_set && app && app->rowset_size != 1 &&
               // (past the last row of a short last block no rowset of any
               // size has a row: the blocks answer)
               !c.stmt->blocks_past_end &&
               block_next_step(c.x->block_cursor, c.x->block->rows, c.x->block->size) != BlockStep::kNoData) {
      // An SQL_ROWSET_SIZE other than one set since the blocks were read
      // (the target's already): the next rowset is of that size. Where the
      // server's cursor can go back, the target fetches it from the row after
      // the application's; where it cannot, the rows read ahead cannot make it.
      if (!blockfetch::cursor_goes_back(c)) {
        refused_where_it_stands(c);
        return c.fail(0, sqlstate::kHY000.state,
                      "General error: Rows read ahead cannot be given in the SQL_ROWSET_SIZE set since; "
                      "BLOCKFETCHSIZE=0 fetches every rowset at the target (SQLExtendedFetch)");
      }
      const int64_t next = c.x->block->base_row + c.x->block_cursor + 1;
      stop_block_fetch_mode(c.stmt);
      c.stmt->flags |= kStmtBlockFetchTried;
      orientation = SQL_FETCH_ABSOLUTE;
      offset = static_cast<SQLLEN>(next);
    } else if (block_fetch_serve(c, 2, row_count, status, &rc)) {
      return note_blocks_ended(c, rc);
    }
  }
  const bool block_before = c.stmt->flags & kStmtBlockFetchOn;
  // Blocks are read forward: a result set the application starts by
  // scrolling is fetched as it asks.
  if (orientation == SQL_FETCH_NEXT)
    block_fetch_attempt(c, 2);
  else
    c.stmt->flags |= kStmtBlockFetchTried;
  client_desc *ard = transfer_ard(c.stmt), *ird = cur_desc(c.stmt, DESC_IRD);
  SQLULEN rows = 0;
  // The target writes a status for each row of its rowset, which may take
  // the row array size (SQLite's does): the server sends the entries it
  // wrote, as far as either size reaches. In block mode the rowset is the
  // whole block: its statuses go to the block's cache, never into the
  // application's one-row array.
  const StatusLanding landing = status_landing(c.stmt, status);
  SQLUSMALLINT* statuses = landing.array;
  if (landing.entries * 2 > INT32_MAX) return c.fail(0, sqlstate::kHY001);
  int32_t bytes = statuses ? static_cast<int32_t>(landing.entries * 2) : 0;
  // The rowset's size is the extended fetch's from here on: the column plan
  // reads it.
  c.stmt->fetch_kind = FETCH_EXTENDED;
  c.stmt->rowset_rows = 0;
  // One wait per rowset: the bound-column transfer leaves with the fetch when
  // it can be planned now, and its reply is dropped when no rowset comes.
  // Where the target may fill more rows than SQL_ROWSET_SIZE (a larger row
  // array size), it is planned once the rows are known.
  const SQLULEN rowset = ard && ard->rowset_size > 0 ? ard->rowset_size : 1;
  ColumnTransfer columns;
  const bool planned = rowset_reach(ard) <= rowset && plan_bound_columns(c, -1, columns, true) == SQL_SUCCESS;
  RpcHandle* h = c.rpc();
  void* s = c.server();
  kyproc::client::Queued<kyproc::rows::sql_extended_fetch> f(h, s, static_cast<int16_t>(orientation), offset, &rows,
                                                             &bytes, reinterpret_cast<int16_t*>(statuses));
  std::optional<kyproc::client::Queued<kyproc::rows::fetch_bound_colswv>> columns_q;
  if (planned && f.queued() && !columns.wv.empty())
    columns_q.emplace(h, s, static_cast<int32_t>(columns.wv.size()), columns.wv.data());
  rc = f.take();
  c.x->getdata_count = 0;
  if (ird) ird->ext_status_ptr = status;
  const bool block = c.stmt->flags & kStmtBlockFetchOn;
  const bool brought = rc_ok(rc) && !(block && rows == 0);
  SQLRETURN column_rc = SQL_SUCCESS;
  if (columns_q) {
    if (brought)
      column_rc = columns_q->take();
    else
      columns_q->drop();
  }
  keep_warnings(c, rc);
  // Past the end the count is 0, as the target driver sets it.
  if (rc == SQL_NO_DATA && row_count) *row_count = 0;
  if (!rc_ok(rc)) {
    // A refused fetch brought no block: the next fetch asks the server, and
    // a mode this fetch started ends (the server's cursor did not move).
    if (block && !block_before && rc != SQL_NO_DATA) {
      // The target's records first: the calls that end the mode clear them.
      retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
      stop_block_fetch_mode(c.stmt);
    }
    c.x->block_cursor = -1;
    return finish("SQLExtendedFetch", rc);
  }
  // A target may fill a rowset of the row array size where it is the larger
  // (SQLite's does): the count is held to the larger of the two.
  c.stmt->statuses_received = statuses ? static_cast<SQLULEN>(std::max(bytes, 0) / 2) : 0;
  if (!rowset_consistent(block ? 0 : rows, rowset_reach(ard)) ||
      !statuses_valid(statuses, std::min<SQLULEN>(rows, c.stmt->statuses_received)))
    return invalid_rowset(c);
  columns.rows_written = rows;
  if (!block) c.stmt->rowset_rows = wider_rowset(rows, rowset);
  if (block) block_fetch_loaded(c, rows);
  if (row_count) *row_count = block ? 1 : rows;
  if (block && status && rows && c.stmt->statuses_received > 0) *status = statuses[0];
  if (block && rows == 0) {
    c.x->block_cursor = -1;
    return block_before ? note_blocks_ended(c, SQL_NO_DATA) : SQL_NO_DATA;
  }
  if (tracing(kTraceData)) {
    TRACE(kTraceData, "\trow count %lu\n", static_cast<unsigned long>(rows));
  }
  if (!planned) {
    SQLRETURN brc = fetch_bound_columns(c, -1, 0, rows);
    if (brc == SQL_SUCCESS) brc = block_landed(c, SQL_SUCCESS);
    return finish("SQLExtendedFetch", brc != SQL_SUCCESS ? brc : rc);
  }
  if (!columns_q) return finish("SQLExtendedFetch", rc);
  if (!rc_ok(column_rc)) {
    TRACE(kTraceExit, "\tremote fetch_bound_colswv failed\n");
    return column_rc;
  }
  SQLRETURN frc = finish_bound_columns(c, columns);
  if (frc == SQL_SUCCESS) frc = block_landed(c, SQL_SUCCESS);
  return finish("SQLExtendedFetch", frc != SQL_SUCCESS ? frc : (column_rc != SQL_SUCCESS ? column_rc : rc));
}

namespace {
SQLRETURN set_pos_entered(StmtCall& c, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock, bool* sent);

// The target's record of a row past its rowset, learnt on the connection,
// posted: false, posting nothing, where none was learnt or the target's
// answer on the statement is not known (its last execution refused).
bool post_learnt_row_past_rowset(StmtCall& c) {
  if (c.stmt->execution_refused) return false;
  return post_learnt_refusal(c.diags(), c.dbc, RowRefusals::kPastRowset);
}

// A row past the one-row rowset of the blocks, on a cursor that cannot go
// back: refused with the target's own record, learnt on the connection or
// asked of the target (positioning on a row past any rowset the server's
// statement has; a refusal changes nothing there), else the driver's. After
// an execution the target refused, its refusal of that row, whatever its
// state, is the answer: the target judges such a statement before it looks
// at the row (SQLite refuses every row of one whose text it could not read,
// "incompatible statement").
SQLRETURN refuse_row_past_rowset(StmtCall& c) {
  diag_header* hdr = c.diags();
  if (!post_learnt_row_past_rowset(c)) {
    const int probe = remote_sql_setpos(c.rpc(), c.server(), int16_t{-1}, SQL_POSITION, SQL_LOCK_NO_CHANGE);
    if (probe == SQL_ERROR) {
      retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
      DiagLock held(hdr);
      const error_record* r = hdr->record_count == 1 ? diag_record(hdr, 1) : nullptr;
      if (r && r->sqlstate &&
          (c.stmt->execution_refused || std::strcmp(r->sqlstate, "HY107") == 0 ||
           std::strcmp(r->sqlstate, "S1107") == 0)) {
        // Refused where it stands: the server's row, and what the target
        // gave of its values, stay.
        if (!c.stmt->execution_refused)
          c.dbc->row_refusals.learn(RowRefusals::kPastRowset, r->sqlstate, r->native_error, r->message_text);
        set_return_code(hdr, SQL_ERROR);
        return SQL_ERROR;
      }
    }
    if (c.x->block) c.x->block->positioned_at = 0;  // the server's current row is to be set again
    clear_errors(hdr);
    const SQLRETURN own = c.fail(0, sqlstate::kHY107);
    diag_mark(hdr, kDiagServerTaken);  // the server's record is the probe's
    return own;
  }
  set_return_code(hdr, SQL_ERROR);
  diag_mark(hdr, kDiagServerTaken);
  return SQL_ERROR;
}

// The target's refusal of SQLSetPos(SQL_POSITION) of a row, learnt once on
// a statement of its own over a query of one row (SQLite positions on its
// queries only): past the rowset of that row (a row past the rowset), or
// that row once a fetch past it found the end (a row of the last rowset
// after the end), or that row fetched in a rowset of two (a row of a rowset
// that ended the result set short, where the target's SQLGetData is learnt
// too); on a catalog function's result, its first row (of SQLGetTypeInfo's,
// a few rows on either target).
void learn_row_refusal(StmtCall& c, RowRefusals::Kind kind) {
  const ProbeStatement probe_statement(c);
  if (!probe_statement) return;
  RpcHandle* rpc = c.rpc();
  void* probe = probe_statement.handle();
  const bool after_end = kind == RowRefusals::kAfterEnd;
  const bool short_rowset = kind == RowRefusals::kInShortRowset;
  static constexpr char kQuery[] = "SELECT 1";
  using kyproc::client::Queued;
  std::optional<Queued<kyproc::rows::sql_exec_direct>> queried;
  std::optional<Queued<kyproc::rows::sql_get_type_info>> catalog;
  if (kind == RowRefusals::kOnCatalog)
    catalog.emplace(rpc, probe, int16_t{SQL_INTEGER});
  else
    queried.emplace(rpc, probe, int32_t{sizeof kQuery}, kQuery);
  std::optional<Queued<kyproc::rows::sql_set_stmt_attr_integer>> sized;
  if (short_rowset) sized.emplace(rpc, probe, int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, SQLLEN{2}, int32_t{0});
  Queued<kyproc::rows::sql_fetch> fetched(rpc, probe);
  std::optional<Queued<kyproc::rows::sql_fetch>> past;
  if (after_end) past.emplace(rpc, probe);
  unsigned char value[64] = {};
  int32_t value_len = sizeof value;
  SQLLEN value_got = 0;
  std::optional<Queued<kyproc::rows::sql_get_data>> read;
  if (short_rowset)
    read.emplace(rpc, probe, int16_t{1}, int16_t{SQL_C_CHAR}, &value_len, value, static_cast<SQLULEN>(sizeof value),
                 &value_got);
  Queued<kyproc::rows::sql_setpos> positioned(rpc, probe, static_cast<int16_t>(after_end || catalog || short_rowset ? 1 : 2),
                                              int16_t{SQL_POSITION}, int16_t{SQL_LOCK_NO_CHANGE});
  const bool executed = rc_ok(queried ? queried->take() : catalog->take()) && (!sized || rc_ok(sized->take()));
  const bool set_up = executed && fetched.take() == SQL_SUCCESS && (!past || past->take() == SQL_NO_DATA);
  if (set_up && read && read->take() == SQL_NO_DATA) c.dbc->row_refusals.learn_short_rowset_reads_nothing();
  if (!set_up || positioned.take() != SQL_ERROR) return;
  LearntRecords::Record r;
  if (probe_statement.first_record(&r)) c.dbc->row_refusals.learn(kind, r.state.c_str(), r.native, r.text.c_str());
}

// The target's refusal of the kind posted, learnt once per connection where
// it was not yet: false, posting nothing, where none was learnt.
bool post_row_refusal(StmtCall& c, RowRefusals::Kind kind) {
  if (c.stmt->execution_refused) return false;
  if (!c.dbc->row_refusals.find(kind) && c.dbc->row_refusals.first_ask(kind)) learn_row_refusal(c, kind);
  return post_learnt_refusal(c.diags(), c.dbc, kind);
}

// The call refused with the target's refusal of the kind (the call's
// SQL_ERROR, the server's records of it taken): false, posting nothing,
// where none was learnt.
bool refuse_as_learnt(StmtCall& c, RowRefusals::Kind kind) {
  if (!post_row_refusal(c, kind)) return false;
  set_return_code(c.diags(), SQL_ERROR);
  diag_mark(c.diags(), kDiagServerTaken);
  return true;
}

}  // namespace

}  // namespace kyvek::driver::api

bool kyvek::driver::refuse_position_on_catalog(StmtCall& c) {
  return (c.stmt->flags & kStmtMetadata) && api::refuse_as_learnt(c, RowRefusals::kOnCatalog);
}

namespace kyvek::driver::api {
namespace {

// SQLGetData of a column of the result set on a row of a rowset that ended
// it short, while rowsets are in flight: SQL_NO_DATA where the target gives
// that on every row of such a rowset (learnt on the connection).
bool read_in_short_rowset(StmtCall& c, SQLUSMALLINT column) {
  if (!rowsets_ahead_in_short_rowset(c.stmt) || column < 1 || c.stmt->result_columns < 0 ||
      column > c.stmt->result_columns)
    return false;
  RowRefusals& learnt = c.dbc->row_refusals;
  if (!learnt.find(RowRefusals::kInShortRowset) && learnt.first_ask(RowRefusals::kInShortRowset))
    learn_row_refusal(c, RowRefusals::kInShortRowset);
  if (!learnt.short_rowset_reads_nothing()) return false;
  diag_mark(&c.stmt->diags, kDiagAnsweredHere);
  return true;
}

}  // namespace
}  // namespace kyvek::driver::api

namespace kyvek::driver::api {
namespace {

// A row number past what the link carries: the target's record of a row
// past its rowset, learnt on the connection, or asked where its cursor is
// forward-only (a row past any rowset moves nothing there), else the
// driver's own.
SQLRETURN refuse_row_past_reach(StmtCall& c) {
  diag_header* hdr = c.diags();
  if (refuse_as_learnt(c, RowRefusals::kPastRowset)) return SQL_ERROR;
  SQLLEN type = SQL_CURSOR_STATIC;
  if (rc_ok(remote_sql_get_stmt_attr_integer(c.rpc(), c.server(), SQL_ATTR_CURSOR_TYPE, &type)) &&
      type == SQL_CURSOR_FORWARD_ONLY)
    return refuse_row_past_rowset(c);
  clear_errors(hdr);
  const SQLRETURN own = c.fail(0, sqlstate::kHY107);
  diag_mark(hdr, kDiagAnsweredHere);
  return own;
}

// SQLSetPos(0, SQL_POSITION) with rowsets in flight: both targets refuse
// row 0 for positioning on any rowset, before they look at the rows and
// past the end too (psqlODBC's HY109, SQLite's HY107), so the server's
// statement answers it where its cursor stands. True, with the target's
// record, where it gave that refusal alone; false, with nothing posted,
// where it answered otherwise.
bool target_refuses_row_zero(StmtCall& c, SQLUSMALLINT lock, SQLRETURN* rc) {
  diag_header* hdr = c.diags();
  const int got = remote_sql_setpos(c.rpc(), c.server(), int16_t{0}, SQL_POSITION, static_cast<int16_t>(lock));
  if (got == SQL_ERROR) {
    retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
    DiagLock held(hdr);
    const error_record* r = hdr->record_count == 1 ? diag_record(hdr, 1) : nullptr;
    if (r && r->sqlstate) {
      for (const char* state : {"HY109", "HY107", "S1109", "S1107"}) {
        if (std::strcmp(r->sqlstate, state) != 0) continue;
        set_return_code(hdr, SQL_ERROR);
        *rc = SQL_ERROR;
        return true;
      }
    }
  }
  clear_errors(hdr);
  return false;
}

}  // namespace

SQLRETURN set_pos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) {
  TRACE(kTraceEntry, "SQLSetPos(%p,%lu,%u,%u)\n", handle, static_cast<unsigned long>(row), op, lock);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (SetPos)");
  if (rc != SQL_SUCCESS) return rc;
  bool sent = false;
  rc = set_pos_entered(c, row, op, lock, &sent);
  // A positioning refused leaves the cursor where it stands.
  if (op == SQL_POSITION && rc == SQL_ERROR) refused_where_it_stands(c);
  // The target's row count is now the one it gives after the application's
  // positioning, done or refused at the target (psqlODBC's count is 0
  // after a row it refuses), unless the refusal left the count the driver's
  // own positioning gave it.
  const bool count_kept = op == SQL_POSITION && rc == SQL_ERROR && sent && refusal_kept_count(c);
  if (!count_kept && (rc_ok(rc) || sent)) {
    forget_count_before_positioning(c.stmt, true);
    ahead_forget_row_count(c.stmt);
    // Answered here: the server's statement is positioned on the row when
    // its count is asked (it may have fetched blocks since the driver last
    // positioned it, which counts the rows again on psqlODBC).
    if (op == SQL_POSITION && !sent) c.stmt->server_positioned = false;
  }
  return rc;
}

namespace {

SQLRETURN set_pos_entered(StmtCall& c, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock, bool* sent) {
  SQLRETURN rc = SQL_SUCCESS;
  value_left_at_move(c);
  ++c.x->row_moves;
  if (ahead_in_the_way(c, "SQLSetPos", &rc)) return finish("SQLSetPos", rc);
  if (row == 0 && op == SQL_POSITION && lock <= SQL_LOCK_UNLOCK && rowsets_ahead_stop(c) &&
      target_refuses_row_zero(c, lock, &rc))
    return finish("SQLSetPos", rc);
  // A row past those the application's rowset was given (fewer than asked
  // where the result set ended) is refused by the target wherever its
  // cursor stands: its own answer, while rowsets are in flight.
  const uint64_t app_rows = rowsets_ahead_app_rows(c.stmt);
  if (op == SQL_POSITION && lock <= SQL_LOCK_UNLOCK && app_rows > 0 && row > app_rows)
    return finish("SQLSetPos", row > UINT16_MAX ? refuse_row_past_reach(c) : refuse_row_past_rowset(c));
  // A row of a rowset that ended the result set short, where the target
  // refuses every row of one (learnt on the connection): its refusal.
  if (op == SQL_POSITION && lock <= SQL_LOCK_UNLOCK && rowsets_ahead_in_short_rowset(c.stmt) &&
      refuse_as_learnt(c, RowRefusals::kInShortRowset))
    return finish("SQLSetPos", SQL_ERROR);
  if (rowsets_ahead_in_the_way(c, "SQLSetPos", &rc)) return finish("SQLSetPos", rc);
  if (lock > SQL_LOCK_UNLOCK) return c.fail(0, sqlstate::kHY092.state, "Option type out of range");
  if (op > SQL_ADD) return c.fail(0, sqlstate::kHY092.state, "Option type out of range");
  // The link carries a row number in 16 bits (the server reads them
  // unsigned): a larger one is past any rowset but one of that size.
  if (row > UINT16_MAX) return finish("SQLSetPos", refuse_row_past_reach(c));
  if (op == SQL_POSITION && cursor_position_here(c, row, lock, &rc)) return finish("SQLSetPos", rc);
  // Any other SQLSetPos while blocks are read goes to the target on the
  // application's row, where the server's cursor can go back; where it
  // cannot, the blocks serve a rowset of one row.
  if (cursor_leaves_blocks(c, &rc)) {
    if (rc != SQL_SUCCESS) return finish("SQLSetPos", rc);
  } else if (op == SQL_POSITION && c.stmt->blocks_past_end && row >= 1 && row <= c.stmt->blocks_app_rows_left &&
             refuse_as_learnt(c, RowRefusals::kAfterEnd)) {
    // A row of the application's last rowset once its fetch found the end
    // of the blocks: the target's own refusal (psqlODBC's "the row was
    // deleted?"), learnt on the connection.
    return finish("SQLSetPos", SQL_ERROR);
  } else if ((c.stmt->flags & kStmtBlockFetchOn) && row > 1) {
    return finish("SQLSetPos", refuse_row_past_rowset(c));
  } else if (row > (c.stmt->blocks_app_rows_left ? c.stmt->blocks_app_rows_left
                                                   : rowset_reach(cur_desc(c.stmt, DESC_ARD))) &&
             row <= c.stmt->blocks_rowset_left) {
    // Past the application's rowset (the rows its last fetch gave, where
    // the blocks reached the end), inside the block the server's
    // statement still has from the reading ahead.
    return finish("SQLSetPos", refuse_row_past_rowset(c));
  }
  c.stmt->server_positioned = true;  // the target's own SQLSetPos from here
  *sent = true;
  // A row other than the application's may move the target's cursor (SQLite
  // takes a row past a one-row rowset, and its next fetch goes on from
  // there): rows read ahead from here would start on a row the driver cannot
  // number, so the rest of the result set is fetched as the application asks.
  if (row != 1) c.stmt->flags |= kStmtBlockFetchTried;
  if (op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD) {
    if ((rc = send_row_operations(c)) != SQL_SUCCESS) return rc;
  }
  if (op == SQL_UPDATE || (op == SQL_ADD && row == 0)) {
    if ((rc = synch_bound_columns(c, false)) != SQL_SUCCESS) return rc;
  } else if (op == SQL_ADD) {
    if ((rc = synch_bound_columns_specific_row(c, row)) != SQL_SUCCESS) return rc;
  }
  // A refresh of one row brings every row of the rowset; the others go back
  // to what the application had in them.
  std::optional<OtherRowsKept> others;
  if (op == SQL_REFRESH && row != 0) others.emplace(c, row);
  if (op != SQL_POSITION) {
    using Step = OperationFollowUps::Step;
    // A refresh writes the row it addresses (the first of all rows for 0);
    // an added row's bookmark is left as the target writes it.
    OperationFollowUps follow(c, row ? row - 1 : 0, op == SQL_REFRESH ? 1 : 0);
    if (follow.plan({Step::kStatus, op == SQL_ADD ? Step::kBookmarks : Step::kNone,
                     op == SQL_REFRESH ? Step::kColumns : Step::kNone, Step::kProcessed})) {
      kyproc::client::Queued<kyproc::rows::sql_setpos> p(c.rpc(), c.server(), static_cast<int16_t>(row),
                                                         static_cast<int16_t>(op), static_cast<int16_t>(lock));
      if (p.queued()) follow.queue();
      rc = p.take();
      const SQLRETURN frc = follow.collect(rc);
      keep_warnings(c, rc);
      if (rc == SQL_NEED_DATA && (op == SQL_UPDATE || op == SQL_ADD)) c.stmt->need_data_source = NEED_DATA_SETPOS;
      if (!rc_ok(rc)) return finish("SQLSetPos", rc);
      return frc != SQL_SUCCESS ? frc : finish("SQLSetPos", operation_replies_checked(c, rc));
    }
  }
  rc = remote_sql_setpos(c.rpc(), c.server(), static_cast<int16_t>(row), static_cast<int16_t>(op),
                         static_cast<int16_t>(lock));
  keep_warnings(c, rc);
  if (rc == SQL_NEED_DATA && (op == SQL_UPDATE || op == SQL_ADD)) c.stmt->need_data_source = NEED_DATA_SETPOS;
  if (!rc_ok(rc) || op == SQL_POSITION) return finish("SQLSetPos", rc);
  SQLRETURN frc = row_status_if_any(c);
  if (frc != SQL_SUCCESS) return frc;
  if (op == SQL_ADD && (frc = added_bookmarks(c)) != SQL_SUCCESS) return frc;
  if (op == SQL_REFRESH) {
    frc = fetch_bound_columns(c, -1, row ? row - 1 : 0, 1);
    if (frc != SQL_SUCCESS) return frc;
  }
  frc = rows_processed_if_any(c);
  if (frc != SQL_SUCCESS) return frc;
  return finish("SQLSetPos", operation_replies_checked(c, rc));
}

}  // namespace

SQLRETURN bulk_operations(SQLHSTMT handle, SQLSMALLINT op) {
  TRACE(kTraceEntry, "SQLBulkOperations(%p,%d)\n", handle, op);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (SQLBulkOperations)");
  if (rc != SQL_SUCCESS) return rc;
  if (ahead_in_the_way(c, "SQLBulkOperations", &rc)) return finish("SQLBulkOperations", rc);
  if (rowsets_ahead_in_the_way(c, "SQLBulkOperations", &rc)) return finish("SQLBulkOperations", rc);
  if (op < SQL_ADD || op > SQL_FETCH_BY_BOOKMARK) return c.fail(0, sqlstate::kHY092.state, "Option type out of range");
  if ((rc = send_row_operations(c)) != SQL_SUCCESS) return rc;
  if ((rc = synch_bound_columns(c, op != SQL_ADD)) != SQL_SUCCESS) return rc;
  {
    using Step = OperationFollowUps::Step;
    OperationFollowUps follow(c, 0, 0);
    if (follow.plan({op == SQL_FETCH_BY_BOOKMARK ? Step::kColumns : Step::kNone,
                     op == SQL_ADD ? Step::kBookmarks : Step::kNone, Step::kProcessed, Step::kStatusBulk})) {
      kyproc::client::Queued<kyproc::rows::sql_bulk_operations> b(c.rpc(), c.server(), op);
      if (b.queued()) follow.queue();
      rc = b.take();
      const SQLRETURN frc = follow.collect(rc);
      keep_warnings(c, rc);
      if (rc == SQL_NEED_DATA) c.stmt->need_data_source = NEED_DATA_BULK;
      if (!rc_ok(rc)) return finish("SQLBulkOperations", rc);
      return frc != SQL_SUCCESS ? frc : finish("SQLBulkOperations", operation_replies_checked(c, rc));
    }
  }
  rc = remote_sql_bulk_operations(c.rpc(), c.server(), op);
  keep_warnings(c, rc);
  if (rc == SQL_NEED_DATA) c.stmt->need_data_source = NEED_DATA_BULK;
  if (!rc_ok(rc)) return finish("SQLBulkOperations", rc);
  SQLRETURN frc;
  if (op == SQL_FETCH_BY_BOOKMARK && (frc = fetch_bound_columns(c, -1, 0, 0)) != SQL_SUCCESS) return frc;
  if (op == SQL_ADD && (frc = added_bookmarks(c)) != SQL_SUCCESS) return frc;
  if ((frc = rows_processed_if_any(c)) != SQL_SUCCESS) return frc;
  client_desc* ird = cur_desc(c.stmt, DESC_IRD);
  if (ird && ird->array_status_ptr && (frc = fetch_row_status_array(c)) != SQL_SUCCESS) return frc;
  return finish("SQLBulkOperations", operation_replies_checked(c, rc));
}

SQLRETURN num_result_cols(SQLHSTMT handle, SQLSMALLINT* count) {
  TRACE(kTraceEntry, "SQLNumResultCols(%p,%p)\n", handle, static_cast<void*>(count));
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (NumResultCols)");
  if (rc != SQL_SUCCESS) return rc;
  int16_t n = 0;
  if (c.stmt->result_columns >= 0) {
    // Learnt for this result set already: the same answer without a call.
    n = c.stmt->result_columns;
    diag_mark(&c.stmt->diags, kDiagAnsweredHere);
  } else {
    rc = remote_sql_num_result_cols(c.rpc(), c.server(), &n);
    if (!rc_ok(rc)) return rc;
    if (rc == SQL_SUCCESS) c.stmt->result_columns = n;
  }
  if (count) *count = n;
  TRACE(kTraceData, "\tcolumns = %d\n", n);
  return finish("SQLNumResultCols", rc);
}

SQLRETURN describe_col(SQLHSTMT handle, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT buflen, SQLSMALLINT* name_len,
                       SQLSMALLINT* sql_type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  TRACE(kTraceEntry, "SQLDescribeCol(%p,%u,%p,%d)\n", handle, column, static_cast<void*>(name), buflen);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (DescribeCol)");
  if (rc != SQL_SUCCESS) return rc;
  if (buflen < 0) return c.fail(0, sqlstate::kHY090);
  int32_t cap = name && buflen > 0 ? buflen : 0;
  int16_t nl = 0, t = 0, d = 0, nu = 0;
  SQLULEN sz = 0;
  c.stmt->ahead_describe = true;
  // From the result set's descriptions, asked once for all columns, when
  // the answer is whole: a name that fits and may not have been cut by the
  // server (127 bytes), a size that travelled whole.
  const std::vector<DescribedColumn>* all = column >= 1 ? described_columns(c, false, true) : nullptr;
  const DescribedColumn* known = all && column <= all->size() ? &(*all)[column - 1] : nullptr;
  if (known && known->name.size() < 127 && known->size < static_cast<SQLULEN>(INT32_MAX) &&
      (!name || known->name.size() < static_cast<size_t>(buflen))) {
    if (name) std::memcpy(name, known->name.c_str(), known->name.size() + 1);
    nl = static_cast<int16_t>(known->name.size());
    t = known->type;
    sz = known->size;
    d = known->digits;
    nu = known->nullable;
    rc = SQL_SUCCESS;
    diag_mark(&c.stmt->diags, kDiagAnsweredHere);
    std::vector<uint16_t>& described = c.stmt->described_from_copy;
    if (std::find(described.begin(), described.end(), column) == described.end()) described.push_back(column);
    // Told the target with the next call, before it may end the result set.
    tell_description(c.stmt, c.rpc());
  } else {
    // A description answered before from the driver's copy goes first: the
    // target has described the columns directly, whatever it answers this
    // one (it describes nothing where it refuses a column past the last).
    tell_description(c.stmt, c.rpc());
    rc = remote_sql_describe_col(c.rpc(), c.server(), static_cast<int16_t>(column), &cap, name,
                                 static_cast<int16_t>(name ? buflen : 0), &nl, &t, &sz, &d, &nu);
    if (!rc_ok(rc)) return rc;  // refused (a column past the last): nothing described
    if (name && buflen > 0) name[cap < buflen ? cap : buflen - 1] = '\0';
  }
  c.stmt->described_by_application = true;
  if ((c.dbc->client_flags & kFlagDisguiseWide) && sql_type) {
    const int16_t was = t;
    if (t == SQL_WLONGVARCHAR)
      t = SQL_LONGVARCHAR;
    else if (t == SQL_WVARCHAR)
      t = SQL_VARCHAR;
    else if (t == SQL_WCHAR)
      t = SQL_CHAR;
    if (t != was) TRACE(kTraceData, "\tDisguising Wide\n\t%d disguised as %d\n", was, t);
  }
  if (name_len) *name_len = nl;
  if (sql_type) *sql_type = t;
  if (size) *size = sz;
  if (digits) *digits = d;
  if (nullable) *nullable = nu;
  TRACE(kTraceDetail, "\tColumn:%u Name:%s Type:%d Size:%lu DD:%d N:%d\n", column,
        name ? reinterpret_cast<char*>(name) : "", t, static_cast<unsigned long>(sz), d, nu);
  return finish("SQLDescribeCol", rc);
}

SQLRETURN col_attribute(SQLHSTMT handle, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER buf, SQLSMALLINT buflen,
                        SQLSMALLINT* str_len, SQLLEN* num) {
  TRACE(kTraceEntry, "SQLColAttribute(%p,%u,%u,%p,%d)\n", handle, column, field, buf, buflen);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (ColAttribute)");
  if (rc != SQL_SUCCESS) return rc;
  static constexpr unsigned kText[] = {1, 14, 15, 16, 17, 18, 22, 23, 27, 28, 29, 1011};
  static constexpr unsigned kNumber[] = {2,  3,  4,  5,    6,    7,    8,    9,    10,   11,   12,
                                         13, 32, 35, 1001, 1002, 1003, 1005, 1006, 1008, 1012, 1013};
  const bool text = std::find(std::begin(kText), std::end(kText), field) != std::end(kText);
  const bool number = std::find(std::begin(kNumber), std::end(kNumber), field) != std::end(kNumber);
  if (!text && !number) return c.fail(0, sqlstate::kHY091);
  int16_t sl = 0;
  SQLLEN nv = 0;
  if (text) {
    if (buflen < 0 && buflen != SQL_NTS) return c.fail(0, sqlstate::kHY090);
    // The text comes into a buffer of the driver's: a call the target
    // refuses leaves the application's buffer as it was, as the target does.
    std::vector<char> got(buf && buflen > 0 ? static_cast<size_t>(buflen) : 0);
    int32_t cap = static_cast<int32_t>(got.size());
    rc = remote_sql_col_attribute(c.rpc(), c.server(), static_cast<int16_t>(column), static_cast<int16_t>(field), &cap,
                                  got.empty() ? nullptr : got.data(), static_cast<int16_t>(buflen > 0 ? buflen : 0),
                                  &sl, &nv);
    ahead_field_asked_of_target(c.stmt, static_cast<int16_t>(field));
    if (rc_ok(rc) && !got.empty()) {
      const size_t end = cap < buflen ? static_cast<size_t>(std::max(cap, 0)) : static_cast<size_t>(buflen - 1);
      std::memcpy(buf, got.data(), end);
      static_cast<char*>(buf)[end] = '\0';
    }
  } else if (!describe_told_for_field(c.stmt, c.rpc(), field) &&
             ahead_col_attribute(c, static_cast<int16_t>(column), static_cast<int16_t>(field), &sl, &nv)) {
    rc = SQL_SUCCESS;
    // Asked with the description, it comes with the next execution too.
    ahead_note_attribute(c.stmt, static_cast<int16_t>(column), static_cast<int16_t>(field));
    if (c.stmt->described_asked && !c.stmt->described.empty())
      ahead_note_described_attribute(static_cast<int16_t>(column), static_cast<int16_t>(field));
  } else {
    int32_t zero = 0;
    rc = remote_sql_col_attribute(c.rpc(), c.server(), static_cast<int16_t>(column), static_cast<int16_t>(field), &zero,
                                  nullptr, 0, &sl, &nv);
    ahead_field_asked_of_target(c.stmt, static_cast<int16_t>(field));
    if (rc == SQL_SUCCESS) {
      ahead_note_attribute(c.stmt, static_cast<int16_t>(column), static_cast<int16_t>(field));
      if (c.stmt->described_asked && !c.stmt->described.empty())
        ahead_note_described_attribute(static_cast<int16_t>(column), static_cast<int16_t>(field));
    }
  }
  if (rc_ok(rc)) {
    if (str_len) *str_len = sl;
    if (num) *num = nv;
  }
  return finish("SQLColAttribute", rc);
}

namespace {

// The most one remote SQLGetData asks for. The application's buffer length
// is a capacity: a larger buffer is filled by as many calls as the value
// needs, so that no call asks the server for more than this.
constexpr SQLLEN kGetDataPiece = SQLLEN{32} << 20;

// One remote SQLGetData of a text, binary or other variable value into
// target (cap bytes), the 16-bit units of wide text turned round for a server
// of the other byte order.
// Whether a piece's indicator agrees with the len bytes that came into a
// buffer of cap: the null mark, no total, or the value's length, which is the
// bytes received (less a terminator, which came) when it fitted, and larger
// only when the piece filled the buffer and was cut (01004).
bool piece_consistent(int16_t t, SQLRETURN rc, const char* target, SQLLEN cap, int32_t len, SQLLEN got) {
  if (got == SQL_NULL_DATA || got == SQL_NO_TOTAL) return true;
  if (got < 0) return false;
  const bool variable = t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY;
  if (!variable || !target || cap <= 0) return true;
  const SQLLEN terminator = t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0;
  // Empty wide text into one byte: no room for the terminator, which a
  // target may cut or leave out (SQLite gives it as fitted).
  if (got == 0 && cap < terminator)
    return len >= 0 && len <= cap && std::all_of(target, target + len, [](char b) { return b == '\0'; });
  // Wide text of an odd length (SQLite gives the last byte of a value cut
  // in the middle of a character so): the bytes the target wrote, within
  // the buffer, as it wrote them.
  if (t == SQL_C_WCHAR && got % 2 != 0 && got + terminator <= cap) return len >= 0 && len <= cap;
  if (got + terminator <= cap)
    return len == got + terminator && (t == SQL_C_BINARY || (target[got] == '\0' && (t == SQL_C_CHAR || target[got + 1] == '\0')));
  // Wide text cut in an odd number of bytes may come without the last byte,
  // which the target left alone.
  const bool last_left = t == SQL_C_WCHAR && cap % 2 != 0 && len == cap - 1;
  return rc == SQL_SUCCESS_WITH_INFO && (len == cap || last_left);
}

SQLRETURN get_data_piece(StmtCall& c, int16_t col, int16_t t, char* target, SQLLEN cap, SQLLEN* got) {
  int32_t len = static_cast<int32_t>(cap);
  SQLLEN indicator = 0;
  // Wide text into an odd number of bytes: a target may leave the last byte
  // alone (psqlODBC fills whole 16-bit units), and the server then does not
  // send it, so that it stays as the application left it.
  const bool written_only = t == SQL_C_WCHAR && target && cap % 2 != 0;
  const SQLULEN asked = written_only ? SQLULEN{KY_GET_DATA_WRITTEN_ONLY} : static_cast<SQLULEN>(cap);
  const SQLRETURN rc = remote_sql_get_data(c.rpc(), c.server(), col, t, &len, target, asked, &indicator);
  // A value cut to the buffer comes without bytes where the target left the
  // buffer alone (psqlODBC for an integer read as binary).
  const bool left_alone = rc == SQL_SUCCESS_WITH_INFO && len == 0 && cap > 0 && (indicator == SQL_NO_TOTAL || indicator >= cap);
  // So does a value whose indicator the target left alone too (psqlODBC
  // writes both at another row after a fetch it refused on a rowset).
  const bool untouched = rc_ok(rc) && rc != SQL_NO_DATA && len == 0 && indicator == KY_INDICATOR_UNWRITTEN;
  if (rc_ok(rc) && !left_alone && !untouched && !piece_consistent(t, rc, target, cap, len, indicator)) {
    TRACE(kTraceDetail, "\tSQLGetData: %d bytes came for a buffer of %ld with indicator %ld\n", len,
          static_cast<long>(cap), static_cast<long>(indicator));
    return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (SQLGetData length)");
  }
  *got = indicator;
  if (t == SQL_C_WCHAR && (c.dbc->server_flags & kServerOtherByteOrder) && rc_ok(rc) && target &&
      *got != SQL_NULL_DATA) {
    SQLLEN n = rc == SQL_SUCCESS && *got >= 0 ? std::min<SQLLEN>(*got, cap) : cap;
    n = std::min<SQLLEN>(n, len) & ~SQLLEN{1};
    auto* p = reinterpret_cast<unsigned char*>(target);
    for (SQLLEN i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
  }
  return rc;
}

// Bytes of text before the terminator in the first n bytes of p (all n for binary).
SQLLEN written_text(int16_t t, const char* p, SQLLEN n) {
  if (t == SQL_C_CHAR) return static_cast<SQLLEN>(strnlen(p, static_cast<size_t>(n)));
  if (t != SQL_C_WCHAR) return n;
  SQLLEN i = 0;
  while (i + 1 < n && (p[i] != 0 || p[i + 1] != 0)) i += 2;
  return i;
}

// SQLGetData into a buffer of any length, in pieces of at most
// kGetDataPiece: each piece after the first goes on where the one before
// stopped (over its terminator). The application sees one call: the length
// of the whole value from where the call began, and the outcome of the last
// piece (01004 only when its buffer is full).
SQLRETURN get_data_pieces(StmtCall& c, int16_t col, int16_t t, char* target, SQLLEN buflen, SQLLEN* got) {
  const bool pieces = t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY;
  if (!target || buflen <= kGetDataPiece || !pieces)
    return get_data_piece(c, col, t, target, std::min<SQLLEN>(buflen, kGetDataPiece), got);
  const SQLLEN terminator = t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0;
  SQLLEN room = buflen, done = 0, first = 0;
  for (;;) {
    const SQLLEN cap = std::min<SQLLEN>(room, kGetDataPiece);
    SQLLEN piece = 0;
    const SQLRETURN rc = get_data_piece(c, col, t, target + done, cap, &piece);
    if (done == 0) first = piece;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && cap < room &&
                      (piece == SQL_NO_TOTAL || (piece >= 0 && piece > cap - terminator));
    if (!more) {
      if (done > 0 && rc_ok(rc)) *got = piece >= 0 && piece <= cap - terminator ? done + piece : first;
      else *got = piece;
      return rc;
    }
    // A driver may stop short of a character it cannot split: the next
    // piece starts where this one's text ends.
    const SQLLEN written = written_text(t, target + done, cap - terminator);
    if (written <= 0) {
      *got = first;
      return rc;
    }
    done += written;
    room -= written;
  }
}

// Values read in pieces smaller than this are read ahead in pieces of this
// size: once a value proves longer than the application's buffer, its small
// pieces are served from the driver, and while it takes them the next pieces
// are on their way, so that a long value read in 64 KiB pieces keeps the link
// busy instead of waiting a round trip a piece.
constexpr SQLLEN kAheadPiece = SQLLEN{1} << 20;

// Pieces asked ahead at once: with two on their way, the next one leaves
// while the last arrives, so that the link carries no gap of a round trip
// between pieces.
constexpr size_t kAheadDepth = 2;

// The bytes of the terminator SQLGetData writes after a piece of type t.
SQLLEN terminator_of(int16_t t) { return t == SQL_C_CHAR ? 1 : t == SQL_C_WCHAR ? 2 : 0; }

// The bytes of the value a buffer of buflen takes, without its terminator:
// wide text in whole 16-bit units.
SQLLEN room_of(int16_t t, SQLLEN buflen) {
  const SQLLEN room = std::max<SQLLEN>(0, buflen - terminator_of(t));
  return t == SQL_C_WCHAR ? room & ~SQLLEN{1} : room;
}

// Whether a piece of this buffer may start reading the value ahead: a
// buffer that takes some of the value and is smaller than a piece asked
// ahead. Wide text takes buffers of whole units only, where targets cut a
// value alike (an odd length is each target's own business).
bool reads_ahead(int16_t t, SQLLEN buflen) {
  if (buflen >= kAheadPiece) return false;
  switch (t) {
    case SQL_C_BINARY: return buflen > 0;
    case SQL_C_CHAR: return buflen >= 2;
    case SQL_C_WCHAR: return buflen >= 4 && buflen % 2 == 0;
    default: return false;
  }
}

// The value bytes in a piece the server gave into cap bytes (rc, got).
SQLLEN piece_bytes(int16_t t, SQLRETURN rc, const char* p, SQLLEN cap, SQLLEN got) {
  const SQLLEN room = room_of(t, cap);
  if (rc == SQL_SUCCESS && got >= 0) return std::min(got, room);
  return t == SQL_C_BINARY ? room : written_text(t, p, room);
}

}  // namespace
}  // namespace kyvek::driver::api

namespace kyvek::driver {

// What of a long value of the current row was read ahead: the bytes not
// served yet and the next pieces asked.
struct ValueAhead {
  int16_t column = 0;
  int16_t type = 0;         // SQL_C_BINARY, SQL_C_CHAR or SQL_C_WCHAR
  uint64_t row = 0;         // the statement's row_moves when it was read
  std::vector<char> bytes;  // read and not served: bytes[at...], without terminators
  size_t at = 0;
  SQLLEN served = 0;        // value bytes the application was given
  SQLLEN left = 0;          // the value's bytes from bytes[at] on (held or not), or SQL_NO_TOTAL
  bool ended = false;       // the server gave the value's last byte
  // A piece asked ahead, with the records of the server's statement right
  // after it (a failure's own, whatever the pieces behind it leave).
  struct Ask {
    std::vector<char> buf;
    int32_t len = 0;
    SQLLEN got = 0;
    std::optional<kyproc::client::Queued<kyproc::rows::sql_get_data>> call;
    std::optional<QueuedDiags> records;
  };
  std::deque<std::unique_ptr<Ask>> asks;  // oldest first
  SQLLEN asked = 0;                       // value bytes the asks may bring
  // The target's records of the first cut piece, given again with each cut
  // piece served from here.
  struct Record {
    std::string state, text;
    int32_t native = 0;
  };
  std::vector<Record> warning;
  size_t held() const { return bytes.size() - at; }
};

}  // namespace kyvek::driver

namespace kyvek::driver::api {
namespace {

// Asks for the pieces after those held and asked, as many as are wanted and
// the value may still have.
void ask_more(StmtCall& c, ValueAhead& a) {
  const SQLLEN unit = room_of(a.type, kAheadPiece);
  while (!a.ended && a.asks.size() < kAheadDepth) {
    if (a.left == SQL_NO_TOTAL ? !a.asks.empty() : a.left - static_cast<SQLLEN>(a.held()) - a.asked <= 0) break;
    auto ask = std::make_unique<ValueAhead::Ask>();
    ask->buf.resize(static_cast<size_t>(kAheadPiece));
    ask->len = static_cast<int32_t>(kAheadPiece);
    ask->call.emplace(kyproc::client::Queued<kyproc::rows::sql_get_data>::Ahead{}, c.rpc(), c.server(), a.column,
                      a.type, &ask->len, ask->buf.data(), static_cast<SQLULEN>(kAheadPiece), &ask->got);
    if (!ask->call->queued()) break;
    ask->records.emplace(QueuedDiags::Ahead{}, c.dbc, int16_t{SQL_HANDLE_STMT}, reinterpret_cast<uint64_t>(c.server()));
    a.asks.push_back(std::move(ask));
    a.asked += unit;
  }
}

// Adds the oldest piece asked (asked now when none was) to the bytes held.
// A failure comes back with *got and the records the server had right after
// the piece; the value then counts as ended.
SQLRETURN take_piece(StmtCall& c, ValueAhead& a, SQLLEN* got) {
  std::unique_ptr<ValueAhead::Ask> ask;
  SQLRETURN rc;
  if (!a.asks.empty()) {
    ask = std::move(a.asks.front());
    a.asks.pop_front();
    a.asked -= room_of(a.type, kAheadPiece);
    rc = static_cast<SQLRETURN>(ask->call->take());
    if (rc_ok(rc) && rc != SQL_NO_DATA &&
        !piece_consistent(a.type, rc, ask->buf.data(), kAheadPiece, ask->len, ask->got)) {
      TRACE(kTraceDetail, "\tA piece read ahead: %d bytes came with length %ld\n", ask->len,
            static_cast<long>(ask->got));
      a.ended = true;
      *got = KY_INDICATOR_UNWRITTEN;
      return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (SQLGetData length)");
    }
    // Wide text from a server of the other byte order, turned round as
    // get_data_piece turns it.
    if (a.type == SQL_C_WCHAR && (c.dbc->server_flags & kServerOtherByteOrder) && rc_ok(rc))
      for (size_t i = 0; i + 1 < ask->buf.size(); i += 2) std::swap(ask->buf[i], ask->buf[i + 1]);
  } else {
    // Not asked ahead (the link failed, say): asked now, as without reading ahead.
    ask = std::make_unique<ValueAhead::Ask>();
    ask->buf.resize(static_cast<size_t>(kAheadPiece));
    rc = get_data_piece(c, a.column, a.type, ask->buf.data(), kAheadPiece, &ask->got);
  }
  if (rc == SQL_NO_DATA || (rc_ok(rc) && ask->got == SQL_NULL_DATA)) {
    a.ended = true;
    return SQL_SUCCESS;
  }
  if (!rc_ok(rc)) {
    a.ended = true;
    if (ask->records && !c.dbc->dead) ask->records->take(c.diags());
    *got = ask->got;
    return rc;
  }
  const SQLLEN before = static_cast<SQLLEN>(a.held());
  const SQLLEN n = piece_bytes(a.type, rc, ask->buf.data(), kAheadPiece, ask->got);
  a.bytes.erase(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(a.at));
  a.at = 0;
  a.bytes.insert(a.bytes.end(), ask->buf.data(), ask->buf.data() + n);
  // The target's count of what was left where the piece began.
  if (ask->got >= 0) {
    if (a.left != SQL_NO_TOTAL && a.left != before + ask->got)
      TRACE(kTraceDetail, "\tThe value read ahead has %ld bytes left, not %ld\n", static_cast<long>(before + ask->got),
            static_cast<long>(a.left));
    a.left = before + ask->got;
  }
  // A cut piece that brought nothing would be asked again and again.
  a.ended = rc == SQL_SUCCESS || n == 0;
  if (a.ended) a.left = static_cast<SQLLEN>(a.held());
  return SQL_SUCCESS;
}

void reread_taken(StmtCall& c, int16_t ahead_col, int16_t type, SQLLEN served);

// A value on the current row read ahead, and a read of it in another C
// type, of another column, or as wide text into an odd number of bytes
// (which each target fills its own way: where it ends the value, what it
// leaves alone, how far it goes on in the value): the target has given
// more of the value than the application took, and answers the read, or
// the value read again after it, otherwise than it would have (psqlODBC
// gives SQL_NO_DATA for a value it gave whole and starts a value again once
// another column was read; SQLite goes on where its reads of the value
// were). The server's cursor is put on the row again, which starts its
// values again, and the bytes the application took are read once more, so
// that the target answers this read and the later ones as it would have.
// Where the server's row is not known, as before.
void rewind_value_ahead(StmtCall& c, int16_t col, int16_t t, bool odd_wide) {
  const std::shared_ptr<ValueAhead> held = c.x->value_ahead;
  if (!held || held->row != c.x->row_moves || (held->column == col && held->type == t && !odd_wide)) return;
  const ValueAhead& a = *held;
  const bool target_ahead = !a.asks.empty() || a.held() > 0;
  const int16_t type = a.type;
  const int16_t ahead_col = a.column;
  const SQLLEN served = a.served;
  c.x->value_ahead.reset();
  if (!target_ahead) return;
  TRACE(kTraceDetail, "\tColumn %d read in type %d: the %ld bytes of column %d read in type %d are read again first\n",
        col, t, static_cast<long>(served), ahead_col, type);
  reread_taken(c, ahead_col, type, served);
}

// Reads the server statement's first record in a call posted with the next
// one (its answer is not needed), for what reading it does at the target.
void read_records_posted(StmtCall& c) {
  // Nobody reads a posted call's reply: its out arguments are never written.
  // The text's room still goes, so the server reads the record as before.
  char state[6] = {};
  int32_t native = 0, cap = kOlderRecordText;
  int16_t len = 0;
  kyproc::client::post<kyproc::rows::sql_get_diag_rec>(c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1}, state,
                                                       &native, &cap, state, kOlderRecordText, &len);
}

// The bytes of a value read ahead that the application took, read again at
// the target with the server's cursor put on the row again (which starts
// its values again): the target is then where the application is in the
// value. Nothing where the server's row is not known.
void reread_taken(StmtCall& c, int16_t ahead_col, int16_t type, SQLLEN served) {
  const int16_t row = cursor_server_row(c);
  if (row < 1 || !rc_ok(position_on_server(c, row))) return;
  std::vector<char> scratch(static_cast<size_t>(std::min<SQLLEN>(served, kGetDataPiece) + 2));
  bool told_end = false;
  SQLRETURN rc = SQL_SUCCESS;
  for (SQLLEN left = served; left > 0;) {
    const SQLLEN piece = std::min<SQLLEN>(left, kGetDataPiece);
    SQLLEN got = 0;
    rc = get_data_piece(c, ahead_col, type, scratch.data(), piece + terminator_of(type), &got);
    if (rc == SQL_NO_DATA && left == served && !told_end) {
      // A target whose position keeps where its reads were (SQLite's) tells
      // the end of a value it gave whole once, and starts it again after.
      told_end = true;
      continue;
    }
    if (!rc_ok(rc) || rc == SQL_NO_DATA || got == SQL_NULL_DATA) break;
    left -= piece;
  }
  // The cut of the last piece read again is read at once, as the records of
  // the application's pieces were read behind them: a target that keeps its
  // last record's text across calls until it is read (SQLite's) holds no
  // more than it held before, and the next call leaves what it leaves.
  if (rc == SQL_SUCCESS_WITH_INFO) read_records_posted(c);
}

// Whether a value cut now may have its next pieces read ahead: not where
// the server's row is not known (the application positioned the cursor in
// its rowset: SQLite goes on with a value after a positioning, and a value
// left in part could not be put back at the target), nor, where the target
// remembers values left in part (any but SQLite), once the application
// left one in part on this result set (the target's later cuts are its own).
bool may_read_ahead(StmtCall& c) {
  if (cursor_server_row(c) < 1) return false;
  return c.dbc->target_dbms == "SQLite" || !c.x->left_in_part;
}

// Notes what a SQLGetData left of a text or binary value: cut, the value is
// in part on this row; given to its end, or another column read (which
// starts a value again), nothing is.
void note_part(StmtCall& c, int16_t col, int16_t t, SQLRETURN rc) {
  if (!rc_ok(rc)) return;
  client_stmt* s = c.x;
  const bool text = t == SQL_C_CHAR || t == SQL_C_WCHAR || t == SQL_C_BINARY;
  if (rc == SQL_SUCCESS_WITH_INFO && text) {
    s->part_column = col;
    s->part_row = s->row_moves;
  } else {
    s->part_column = 0;
  }
}

}  // namespace

void value_left_at_move(StmtCall& c) {
  client_stmt* s = c.x;
  const int16_t col = s->part_column;
  const bool in_part = col != 0 && s->part_row == s->row_moves;
  s->part_column = 0;
  if (!in_part || c.dbc->target_dbms == "SQLite") return;
  s->left_in_part = true;
  // Pieces read ahead took the target past the application in the value
  // (to its end, as a rule): it reads again what the application took, so
  // that it keeps the value in part as the application left it.
  const std::shared_ptr<ValueAhead> held = s->value_ahead;
  if (!held || held->row != s->row_moves || held->column != col) return;
  const bool target_ahead = !held->asks.empty() || held->held() > 0 || held->ended;
  s->value_ahead.reset();
  if (!target_ahead) return;
  TRACE(kTraceDetail, "\tColumn %d left in part: the %ld bytes taken are read again\n", col,
        static_cast<long>(held->served));
  reread_taken(c, col, held->type, held->served);
}

void value_ahead_at_bind(StmtCall& c, int16_t col) {
  const std::shared_ptr<ValueAhead> held = c.x->value_ahead;
  if (!held || held->row != c.x->row_moves || held->column != col) return;
  const bool target_ahead = !held->asks.empty() || held->held() > 0;
  c.x->value_ahead.reset();
  if (!target_ahead) return;
  TRACE(kTraceDetail, "\tColumn %d bound: the %ld bytes taken are read again first\n", col,
        static_cast<long>(held->served));
  reread_taken(c, col, held->type, held->served);
}

namespace {

// Whether bytes of this column's value on the current row were read ahead
// in this type.
bool holds_value(StmtCall& c, int16_t col, int16_t t) {
  const std::shared_ptr<ValueAhead>& held = c.x->value_ahead;
  return held && held->column == col && held->type == t && held->row == c.x->row_moves;
}

// Posts the target's records of a cut piece (01004 when it gave none) as
// those of a piece served from the bytes read ahead.
SQLRETURN post_cut(StmtCall& c, const ValueAhead& a) {
  diag_header* hdr = &c.stmt->diags;
  clear_errors(hdr);
  if (a.warning.empty()) post_client(hdr, c.dbc, 4, sqlstate::k01004.state, false, "%s", sqlstate::k01004.text);
  for (const ValueAhead::Record& r : a.warning) {
    char state[6] = {};
    r.state.copy(state, 5);
    post_server_record(hdr, c.dbc, state, r.native, r.text.c_str());
  }
  diag_mark(hdr, kDiagServerTaken);  // the server's records are another piece's
  set_return_code(hdr, SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

// After a first piece the target cut (rc SQL_SUCCESS_WITH_INFO, *got its
// length) into a buffer that reads ahead: the next pieces are asked at once,
// behind the records of the cut, which are read and kept for the pieces
// served from here. A text the target cut short of the buffer (at a
// character it would not split) is left to the target.
void start_ahead(StmtCall& c, int16_t col, int16_t t, const char* target, SQLLEN buflen, SQLLEN got) {
  const SQLLEN room = room_of(t, buflen);
  if (t != SQL_C_BINARY && written_text(t, target, room) != room) return;
  // A value no longer than a C structure, as bytes, may be a number, a date
  // or a time, which a target gives whole again on the next call (psqlODBC)
  // rather than its next bytes: the target gives each piece.
  if (t == SQL_C_BINARY && got != SQL_NO_TOTAL && got <= static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT))) return;
  auto a = std::make_shared<ValueAhead>();
  a->column = col;
  a->type = t;
  a->row = c.x->row_moves;
  a->left = got == SQL_NO_TOTAL ? SQL_NO_TOTAL : got - room;
  a->served = room;
  if (a->left != SQL_NO_TOTAL && a->left <= 0) return;
  QueuedDiags records(QueuedDiags::Ahead{}, c.dbc, int16_t{SQL_HANDLE_STMT}, reinterpret_cast<uint64_t>(c.server()));
  // The pieces asked next clear the server's records: the row and column
  // numbers of the cut's are asked before them.
  client_stmt::FieldsBehind& fields = c.stmt->fields_behind;
  using FieldAsk = kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>;
  FieldAsk row_ask(FieldAsk::Ahead{}, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1},
                   int16_t{SQL_DIAG_ROW_NUMBER}, &fields.row);
  FieldAsk column_ask(FieldAsk::Ahead{}, c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1},
                      int16_t{SQL_DIAG_COLUMN_NUMBER}, &fields.column);
  ask_more(c, *a);
  diag_header* hdr = &c.stmt->diags;
  clear_errors(hdr);
  records.take(hdr);
  const bool asked = row_ask.queued() && column_ask.queued();
  const int row_rc = row_ask.take(), column_rc = column_ask.take();
  if (asked && row_rc >= SQL_ERROR && column_rc >= SQL_ERROR) {
    fields.row_rc = static_cast<int16_t>(row_rc);
    fields.column_rc = static_cast<int16_t>(column_rc);
    diag_mark(hdr, kDiagFieldsBehind);
  }
  set_return_code(hdr, SQL_SUCCESS_WITH_INFO);
  DiagLock held(hdr);
  for (int i = 1; i <= hdr->record_count; ++i)
    if (const error_record* r = diag_record(hdr, i))
      a->warning.push_back({r->sqlstate ? std::string(r->sqlstate, 5) : std::string(), r->message_text ? r->message_text : "",
                            r->native_error});
  c.x->value_ahead = std::move(a);
}

// SQLGetData of a value whose bytes were read ahead: from those bytes, as
// the target gives it (the length left, the terminator, 01004 with the
// target's records while bytes remain), the rest of a large buffer read
// straight into it; the pieces it needs that are not held yet wait for
// their answer.
SQLRETURN get_value_ahead(StmtCall& c, char* target, SQLLEN buflen, SQLLEN* got) {
  std::shared_ptr<ValueAhead> held = c.x->value_ahead;
  ValueAhead& a = *held;
  const int16_t t = a.type;
  const SQLLEN room = target ? room_of(t, buflen) : 0;
  const SQLLEN length = a.left;  // what the call reports: the bytes left from where it starts
  SQLLEN done = 0;
  for (;;) {
    const SQLLEN take = std::min<SQLLEN>(static_cast<SQLLEN>(a.held()), room - done);
    if (take > 0) std::memcpy(target + done, a.bytes.data() + a.at, static_cast<size_t>(take));
    a.at += static_cast<size_t>(take);
    a.served += take;
    done += take;
    if (take > 0 && a.left != SQL_NO_TOTAL) a.left -= take;
    if (done == room || (a.held() == 0 && a.ended)) break;
    if (a.asks.empty() && room - done >= kAheadPiece) {
      // Room for more than a piece: the rest straight into the buffer.
      SQLLEN tail = 0;
      const SQLRETURN rc = get_data_pieces(c, a.column, t, target + done, buflen - done, &tail);
      if (rc == SQL_NO_DATA) {
        a.ended = true;
        break;
      }
      if (!rc_ok(rc) || tail == SQL_NULL_DATA) {
        *got = tail;
        c.x->value_ahead.reset();
        return rc;
      }
      const SQLLEN n = piece_bytes(t, rc, target + done, buflen - done, tail);
      done += n;
      a.ended = rc == SQL_SUCCESS;
      a.left = a.ended ? 0 : tail >= 0 ? tail - n : SQL_NO_TOTAL;
      break;
    }
    // More asked only while what is asked would not fill the buffer; a large
    // buffer takes what was asked, then the rest straight.
    if (room - done < a.asked + kAheadPiece) ask_more(c, a);
    SQLLEN failed = 0;
    const SQLRETURN rc = take_piece(c, a, &failed);
    if (rc != SQL_SUCCESS) {
      *got = failed;
      c.x->value_ahead.reset();
      return rc;
    }
  }
  // The terminator, as far as the buffer takes it.
  if (target && buflen > done) std::memset(target + done, 0, static_cast<size_t>(std::min(terminator_of(t), buflen - done)));
  const bool cut = a.left != SQL_NO_TOTAL ? a.left > 0 : a.held() > 0 || !a.ended;
  if (!cut) {
    *got = length == SQL_NO_TOTAL ? done : length;
    c.x->value_ahead.reset();
    return SQL_SUCCESS;
  }
  *got = length;
  ask_more(c, a);
  return post_cut(c, a);
}

}  // namespace

SQLRETURN get_data(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                   SQLLEN* ind) {
  TRACE(kTraceEntry, "SQLGetData(%p,%u,%d,%p,%ld,%p)\n", handle, column, type, target, static_cast<long>(buflen),
        static_cast<void*>(ind));
  const CutKindScope scope(CutKind::kRead);
  StmtCall c;
  SQLRETURN rc = stmt_enter(handle, c, "General error: Internal client error (GetData)");
  if (rc != SQL_SUCCESS) return rc;
  if (ahead_in_the_way(c, "SQLGetData", &rc)) return finish("SQLGetData", rc);
  if (read_in_short_rowset(c, column)) return SQL_NO_DATA;
  if (rowsets_ahead_in_the_way(c, "SQLGetData", &rc)) {
    // A column past the result set's is the target's to refuse, on any row.
    SQLSMALLINT columns = c.stmt->result_columns;
    if (column > 0 && (columns >= 0 || rc_ok(remote_sql_num_result_cols(c.rpc(), c.server(), &columns))) &&
        column > columns && !rowsets_ahead_past_column(c, type, &rc))
      target_refusal_first(c, column, type, &rc);
    return finish("SQLGetData", rc);
  }
  // Refused here, before the server is asked: the records the server holds
  // are an earlier call's (a refused SQLBindCol of column 0, say).
  auto refuse = [&c](const sqlstate::Row& state) {
    diag_mark(&c.stmt->diags, kDiagServerTaken);
    return c.fail(0, state);
  };
  if (buflen < 0) return refuse(sqlstate::kHY090);
  client_desc *ard = cur_desc(c.stmt, DESC_ARD), *ird = cur_desc(c.stmt, DESC_IRD);
  // Column numbers are checked before any record is looked at.
  if (type == SQL_ARD_TYPE && (!ard || column >= ard->n_descrec)) return refuse(sqlstate::k07009);
  if (block_get_data(c, column, type, target, buflen, ind, &rc)) return rc;
  int16_t t = type;
  if (t == SQL_C_DEFAULT) {
    if ((c.stmt->flags & kStmtNewResult) || c.stmt->result_columns < 0) {
      rc = fetch_column_descriptions(c, nullptr);
      if (rc != SQL_SUCCESS) return rc;
    }
    client_desc_rec* irec = desc_rec(ird, column);
    if (!irec || column == 0 || column > c.stmt->result_columns) {
      // A column the result does not describe: the target judges the call
      // (its own refusal, or a bookmark it gives).
      SQLLEN got = 0;
      rc = get_data_piece(c, static_cast<int16_t>(column), SQL_C_DEFAULT, static_cast<char*>(target),
                          std::min<SQLLEN>(buflen, kGetDataPiece), &got);
      if (rc_ok(rc) && got != KY_INDICATOR_UNWRITTEN) set_len(ind, got);
      if (rc == SQL_ERROR) block_fetch_learn_missing(c, column);
      return finish("SQLGetData", rc);
    }
    t = irec->default_ctype;
    if (t == SQL_C_NUMERIC) t = SQL_C_CHAR;
    TRACE(kTraceDetail, "\tMapping SQL_C_DEFAULT to C-Type %d (actual type %d)\n", t, irec->concise_type);
  } else if (t == SQL_ARD_TYPE) {
    t = ard->records[column].concise_type;
  }
  if (is_valid_ctype(t) != 0 && t != SQL_C_GUID) return c.fail(0, sqlstate::kHY003);
  const int64_t tlen = get_type_len(t, target ? buflen : 0, 0);
  if (tlen < 0)
    return c.failf(5, sqlstate::kHY000.state,
                   "General error: Cannot determine length of datatype %d, OctetLength=%ld (SQLGetData)", t,
                   static_cast<long>(buflen));
  block_fetch_note_read(c.stmt, column, t);
  rewind_value_ahead(c, static_cast<int16_t>(column), t, target && t == SQL_C_WCHAR && buflen % 2 != 0);
  bool replied = true;
  const bool lent = block_fetch_lend_ard(c);
  rc = get_data_at_target(c, column, t, target, buflen, ind, &replied, true);
  if (lent) block_fetch_end_read(c, rc, replied);
  if (!replied) return rc;
  note_part(c, static_cast<int16_t>(column), t, rc);
  if (rc_ok(rc)) {
    ++c.x->getdata_count;
  } else if (rc == SQL_ERROR) {
    block_fetch_note_refused(c.stmt);
    block_fetch_learn_missing(c, column);
  }
  return finish("SQLGetData", rc);
}

// One SQLGetData of the server's current row in C type t (not SQL_C_DEFAULT),
// answered by the target into the application's buffer and indicator; a
// value cut to a small buffer has its next pieces asked ahead where
// pieces_ahead. *replied is false when the server's reply was refused as
// invalid.
SQLRETURN get_data_at_target(StmtCall& c, SQLUSMALLINT column, int16_t t, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind,
                             bool* replied, bool pieces_ahead) {
  SQLRETURN rc = SQL_SUCCESS;
  RpcHandle* h = c.rpc();
  void* s = c.server();
  const auto col = static_cast<int16_t>(column);
  SQLLEN got = 0;
  SQLLEN fixed = -1;  // the size of a value of fixed size that came
  // A value whose indicator the target left alone too is left alone (the
  // server sends it so: psqlODBC writes both at another row after a fetch it
  // refused on a rowset).
  auto store = [&](const void* value, size_t size) {
    fixed = static_cast<SQLLEN>(size);
    if (target && rc_ok(rc) && got != SQL_NULL_DATA && got != KY_INDICATOR_UNWRITTEN) std::memcpy(target, value, size);
  };
  // A value of fixed size asked with a buffer length other than its size
  // (0, say): the target gets that length, as directly. Targets write the
  // whole value whatever it is, but not all keep the column's state alike
  // (psqlODBC gives a value it gave whole again after SQL_NO_DATA when the
  // length is 0, and never when it is not).
  const int64_t fixed_size = get_type_len(t, 0, 0);
  if (target && fixed_size > 0 && buflen != fixed_size && !(c.dbc->server_flags & kServerOtherByteOrder)) {
    unsigned char v[sizeof(SQL_INTERVAL_STRUCT) + sizeof(SQL_NUMERIC_STRUCT)] = {};
    int32_t len = static_cast<int32_t>(fixed_size);
    rc = remote_sql_get_data(h, s, col, t, &len, reinterpret_cast<char*>(v), static_cast<SQLULEN>(buflen), &got);
    if (rc_ok(rc) && rc != SQL_NO_DATA && got != SQL_NULL_DATA && got != KY_INDICATOR_UNWRITTEN && len != fixed_size) {
      *replied = false;
      return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (SQLGetData length)");
    }
    store(v, static_cast<size_t>(fixed_size));
  } else {
    switch (t) {
      case SQL_C_NUMERIC: {
        char v[KY_NUMERIC_RECORD_BYTES] = {};
        int32_t len = sizeof v;
        rc = remote_get_data_numeric(h, s, col, t, &len, v, &got);
        store(v, sizeof(SQL_NUMERIC_STRUCT));
        break;
      }
      case SQL_C_LONG:
      case SQL_C_ULONG:
      case SQL_C_SLONG: {
        int32_t v = 0;
        rc = remote_get_data_long(h, s, col, t, &v, &got);
        store(&v, 4);
        break;
      }
      case SQL_C_SHORT:
      case SQL_C_USHORT:
      case SQL_C_SSHORT: {
        int16_t v = 0;
        rc = remote_get_data_short(h, s, col, t, &v, &got);
        store(&v, 2);
        break;
      }
      case SQL_C_FLOAT: {
        float v = 0;
        rc = remote_get_data_float(h, s, col, t, &v, &got);
        store(&v, 4);
        break;
      }
      case SQL_C_DOUBLE: {
        double v = 0;
        rc = remote_get_data_double(h, s, col, t, &v, &got);
        store(&v, 8);
        break;
      }
      case SQL_C_DATE:
      case SQL_C_TYPE_DATE: {
        int16_t year = 0, md[2] = {};
        rc = remote_get_data_date(h, s, col, t, &year, md, &got);
        SQL_DATE_STRUCT d{year, static_cast<SQLUSMALLINT>(md[0]), static_cast<SQLUSMALLINT>(md[1])};
        store(&d, sizeof d);
        break;
      }
      case SQL_C_TIME:
      case SQL_C_TYPE_TIME: {
        int16_t f[3] = {};
        rc = remote_get_data_time(h, s, col, t, f, &got);
        SQL_TIME_STRUCT v{static_cast<SQLUSMALLINT>(f[0]), static_cast<SQLUSMALLINT>(f[1]),
                          static_cast<SQLUSMALLINT>(f[2])};
        store(&v, sizeof v);
        break;
      }
      case SQL_C_TIMESTAMP:
      case SQL_C_TYPE_TIMESTAMP: {
        int16_t year = 0, f[5] = {};
        int32_t frac = 0;
        rc = remote_get_data_timestamp(h, s, col, t, &year, f, &frac, &got);
        SQL_TIMESTAMP_STRUCT v{year,
                               static_cast<SQLUSMALLINT>(f[0]),
                               static_cast<SQLUSMALLINT>(f[1]),
                               static_cast<SQLUSMALLINT>(f[2]),
                               static_cast<SQLUSMALLINT>(f[3]),
                               static_cast<SQLUSMALLINT>(f[4]),
                               static_cast<SQLUINTEGER>(frac)};
        TRACE(kTraceValues, "\t%4d-%2u-%2u %2u:%2u:%2u.%lu\n", v.year, v.month, v.day, v.hour, v.minute, v.second,
              static_cast<unsigned long>(v.fraction));
        store(&v, sizeof v);
        break;
      }
      default:
        if (is_interval_type(t)) {
          int16_t itype = 0, sign = 0;
          int32_t w[5] = {};
          rc = remote_get_data_interval(h, s, col, t, &itype, &sign, w, &got);
          // The structure as the target wrote it: its interval type too (psqlODBC
          // leaves a value it cannot read as the type asked zeroed, type 0),
          // whose kind says how the server sent the fields.
          SQL_INTERVAL_STRUCT v{};
          v.interval_type = static_cast<SQLINTERVAL>(itype);
          v.interval_sign = sign;
          if (itype == SQL_IS_YEAR || itype == SQL_IS_MONTH || itype == SQL_IS_YEAR_TO_MONTH) {
            v.intval.year_month.year = static_cast<SQLUINTEGER>(w[0]);
            v.intval.year_month.month = static_cast<SQLUINTEGER>(w[1]);
          } else {
            v.intval.day_second.day = static_cast<SQLUINTEGER>(w[0]);
            v.intval.day_second.hour = static_cast<SQLUINTEGER>(w[1]);
            v.intval.day_second.minute = static_cast<SQLUINTEGER>(w[2]);
            v.intval.day_second.second = static_cast<SQLUINTEGER>(w[3]);
            v.intval.day_second.fraction = static_cast<SQLUINTEGER>(w[4]);
          }
          store(&v, sizeof v);
        } else {
          // A fixed-size type ignores the buffer length, as in ODBC: the value
          // takes its own size whatever length the application gave.
          const int64_t type_size = get_type_len(t, 0, 0);
          const SQLLEN room = !target ? 0 : type_size > 0 ? static_cast<SQLLEN>(type_size) : buflen;
          if (pieces_ahead && holds_value(c, col, t)) {
            rc = get_value_ahead(c, static_cast<char*>(target), room, &got);
          } else {
            c.x->value_ahead.reset();
            rc = get_data_pieces(c, col, t, static_cast<char*>(target), room, &got);
            // A value longer than a small buffer: its next pieces are asked now.
            if (pieces_ahead && rc == SQL_SUCCESS_WITH_INFO && target && reads_ahead(t, room) && got != SQL_NULL_DATA &&
                got != KY_INDICATOR_UNWRITTEN && may_read_ahead(c))
              start_ahead(c, col, t, static_cast<char*>(target), room, got);
          }
        }
        break;
    }
  }
  // A value of fixed size is no longer than its structure.
  if (fixed >= 0 && rc_ok(rc) && rc != SQL_NO_DATA && got != SQL_NULL_DATA && got != SQL_NO_TOTAL &&
      got != KY_INDICATOR_UNWRITTEN && (got < 0 || got > fixed)) {
    TRACE(kTraceDetail, "\tSQLGetData: a value of %ld bytes came with length %ld\n", static_cast<long>(fixed),
          static_cast<long>(got));
    *replied = false;
    return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (SQLGetData length)");
  }
  if (rc_ok(rc)) {
    if (got != KY_INDICATOR_UNWRITTEN) set_len(ind, got);
  } else if (rc == SQL_ERROR && got != KY_INDICATOR_UNWRITTEN) {
    set_len(ind, got);  // what the target wrote into its indicator as it refused (psqlODBC 0)
  }
  return rc;
}

}  // namespace kyvek::driver::api
