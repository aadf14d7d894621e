// Block fetch, the transfer: the remote calls that set the server's
// statement up for the cache (row array size, bindings), queued to leave
// with the fetch they prepare where the driver reads ahead on its own, and
// their replies; what a block that came in leaves to be read again from the
// target; and the calls that take it all back when the mode ends.
#include "block_fetch.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "block_fetch_parts.h"
#include "convert_parts.h"
#include "cursor_model.h"
#include "remote.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"


namespace kyvek::driver {

namespace blockfetch {

namespace {

SQLRETURN set_server_attr(client_dbc* dbc, client_stmt* stmt, int32_t attr, SQLLEN value) {
  TRACE(kTraceDetail, "\tPassthru: sql_set_stmt_attr_integer(%d,%ld)\n", attr, static_cast<long>(value));
  return remote_sql_set_stmt_attr_integer(dbc->rpc, server_of(stmt), attr, value, 0);
}

// Takes back everything a start did on the server: the cells' bindings and
// the row counts, back to the application's own sizes (which the mode never
// changes on the application's descriptor). posted: the calls leave with the
// next call and nobody waits for them (the driver's own block fetch, whose
// undoing cannot fail on a valid handle).
SQLRETURN undo_server_state(client_dbc* dbc, client_stmt* stmt, int n, bool posted = false) {
  client_desc* cells = stmt->block ? stmt->block->cells.desc() : nullptr;
  const client_desc* app = cur_desc(stmt, DESC_ARD);
  const auto app_size = [](SQLULEN v) { return v > 0 ? v : SQLULEN{1}; };
  const SQLULEN array = app_size(app ? app->array_size : 1), rowset = app_size(app ? app->rowset_size : 1);
  const bool bound = cells && cells->bound_count > 0;
  const bool array_changed = cells && cells->array_size != array;
  const bool rowset_changed = cells && cells->rowset_size != rowset;
  clear_ard_bindings(cells, n);
  if (posted) {
    if (bound) kyproc::client::post<kyproc::rows::sql_free_stmt>(dbc->rpc, server_of(stmt), int16_t{SQL_UNBIND});
    if (array_changed)
      kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
          dbc->rpc, server_of(stmt), int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, static_cast<SQLLEN>(array), int32_t{0});
    return SQL_SUCCESS;
  }
  SQLRETURN result = SQL_SUCCESS;
  const auto note = [&](int rc) {
    if (rc > 1 || rc < 0) result = static_cast<SQLRETURN>(rc);
  };
  if (bound) note(remote_sql_free_stmt(dbc->rpc, server_of(stmt), SQL_UNBIND));
  // An SQL_ROWSET_SIZE the application set while the blocks were read is
  // the target's already; it is set again after the row array size where
  // the mode ends (take_app_rowset_size).
  if (stmt->block && stmt->block->app_rowset_size_set) {
    if (array_changed) note(set_server_attr(dbc, stmt, SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLLEN>(array)));
    return result;
  }
  // A target that keeps one size for both (SQLite) holds the one set last:
  // the application's last goes last, again when only the other changed.
  const bool rowset_last = app && app->rowset_set_last;
  if (rowset_last) {
    if (array_changed) note(set_server_attr(dbc, stmt, SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLLEN>(array)));
    if (array_changed || rowset_changed) note(set_server_attr(dbc, stmt, SQL_ROWSET_SIZE, static_cast<SQLLEN>(rowset)));
  } else {
    if (rowset_changed) note(set_server_attr(dbc, stmt, SQL_ROWSET_SIZE, static_cast<SQLLEN>(rowset)));
    if (array_changed || rowset_changed)
      note(set_server_attr(dbc, stmt, SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLLEN>(array)));
  }
  return result;
}

template <class Q>
struct PendingOf final : PendingCall {
  template <class... A>
  explicit PendingOf(A... a) : q(a...) {}
  Q q;
  int take() override { return q.queued() ? q.take() : -1; }
};

// The column count, asked with the first fetch of a result set the driver
// may read ahead on, so that starting the mode waits for the descriptions
// alone; nobody depends on it, so its failure is no set-up failure.
struct PendingColumnCount final : PendingCall {
  PendingColumnCount(RpcHandle* h, void* server, client_stmt* stmt) : stmt_(stmt), q(h, server, &count_) {}
  int take() override {
    if (q.queued() && q.take() == SQL_SUCCESS && stmt_->result_columns < 0) stmt_->result_columns = count_;
    return SQL_SUCCESS;
  }

 private:
  client_stmt* stmt_;
  int16_t count_ = -1;
  kyproc::client::Queued<kyproc::rows::sql_num_result_cols> q;
};

// What the target answers for SQL_ATTR_ROW_NUMBER on the first row
// (SQL_ROW_NUMBER_UNKNOWN: it numbers no row; 1: a later row tells whether
// it numbers each), asked with the set-up; its failure is no set-up failure.
struct PendingRowNumbers final : PendingCall {
  PendingRowNumbers(RpcHandle* h, void* server, BlockCache* cache)
      : cache_(cache), q(h, server, int32_t{SQL_ATTR_ROW_NUMBER}, &number_) {}
  int take() override {
    if (q.queued() && q.take() == SQL_SUCCESS)
      cache_->numbers_rows = number_ == SQL_ROW_NUMBER_UNKNOWN ? BlockCache::kNumbersNone
                             : number_ == 1                    ? BlockCache::kNumbersFirstOne
                                                               : BlockCache::kNumbersNotKnown;
    return SQL_SUCCESS;
  }

 private:
  BlockCache* cache_;
  SQLLEN number_ = 0;
  kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_integer> q;
};

// BLOCKFETCHSIZE: SQL_ATTR_ROW_NUMBER asked ahead with the first blocks,
// where the server's cursor stands on the block it is still on
// (SQL_ROW_NUMBER_UNKNOWN: the target numbers no row; more than 1: each
// row's number; 1 tells no more than that), and behind the first block
// ahead, on that block's first row (row_ its number in the result set: that
// number tells a target that numbers each row, 1 one that answers 1 on
// every row, SQLite's on a statement executed again). Neither moves the
// server's cursor; the second is asked only where another block leaves
// behind it, whose fetch takes the place of its records (its Driver
// Manager's 24000 where the result set ended with the block).
class RowNumbersAsk final : public PendingCall {
 public:
  using Ask = kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_integer>;
  RowNumbersAsk(StmtCall& c, BlockCache& cache) : cache_(&cache) {
    here_q_.emplace(Ask::AheadHeld{}, c.rpc(), c.server(), int32_t{SQL_ATTR_ROW_NUMBER}, &here_);
  }
  // Whether the ask left (or leaves with the next send).
  bool queued() const { return here_q_ && here_q_->queued(); }
  // The ask behind the first block ahead, the first row of which is row.
  void queue_behind(StmtCall& c, int64_t row) {
    row_ = row;
    behind_q_.emplace(Ask::AheadHeld{}, c.rpc(), c.server(), int32_t{SQL_ATTR_ROW_NUMBER}, &behind_);
  }

  int take() override {
    const int here_rc = here_q_ ? here_q_->take() : SQL_ERROR;
    const int behind_rc = behind_q_ ? behind_q_->take() : SQL_ERROR;
    if (cache_->numbers_rows != BlockCache::kNumbersNotKnown || here_rc != SQL_SUCCESS) return SQL_SUCCESS;
    if (here_ == SQL_ROW_NUMBER_UNKNOWN)
      cache_->numbers_rows = BlockCache::kNumbersNone;
    else if (behind_rc == SQL_SUCCESS && behind_ == row_ && row_ > 1)
      cache_->numbers_rows = BlockCache::kNumbersEach;
    else if (behind_rc == SQL_SUCCESS && behind_ == 1 && row_ > 1)
      cache_->numbers_rows = BlockCache::kNumbersOne;
    else if (here_ > 1)
      cache_->numbers_rows = BlockCache::kNumbersEach;
    else if (here_ == 1 && cache_->base_row == 1)
      cache_->numbers_rows = BlockCache::kNumbersFirstOne;
    return SQL_SUCCESS;
  }

 private:
  BlockCache* cache_;
  int64_t row_ = 0;
  SQLLEN here_ = 0, behind_ = 0;
  std::optional<Ask> here_q_, behind_q_;
};

// Queues a set-up call of the driver's block fetch; it leaves with the fetch.
template <class RowT, class... A>
void queue_setup(BlockCache& cache, A... a) {
  cache.pending.push_back(std::make_unique<PendingOf<kyproc::client::Queued<RowT>>>(a...));
}

void queue_bind(BlockCache& cache, client_stmt* stmt, int column, const BlockColumn& col) {
  client_dbc* dbc = dbc_of(stmt);
  queue_setup<kyproc::rows::sql_bind_col>(cache, dbc->rpc, server_of(stmt), static_cast<int16_t>(column), col.c_type,
                                          int32_t{1}, static_cast<SQLULEN>(col.slot), SQLLEN{1});
}

}  // namespace

// Sizes the cache for blocks of size rows and queues the server's matching
// row array size and bindings (the server sizes its arrays when it binds).
void size_automatic_blocks(BlockCache& cache, client_stmt* stmt, int32_t size) {
  client_dbc* dbc = dbc_of(stmt);
  const int n = static_cast<int>(cache.columns.size());
  client_desc* ard = cache.cells.desc();
  if (ard->n_descrec != n + 1) cache.cells.reset(n);
  queue_setup<kyproc::rows::sql_set_stmt_attr_integer>(cache, dbc->rpc, server_of(stmt),
                                                       int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, SQLLEN{size}, int32_t{0});
  for (size_t i = 0; i < cache.columns.size(); ++i) {
    BlockColumn& col = cache.columns[i];
    col.data.assign(static_cast<size_t>(col.slot) * static_cast<size_t>(size), 0);
    col.ind.assign(static_cast<size_t>(size), 0);
    mirror_column(ard, static_cast<int>(i + 1), col);
    queue_bind(cache, stmt, static_cast<int>(i + 1), col);
  }
  ard->array_size = static_cast<SQLULEN>(size);
  ard->bound_count = static_cast<int16_t>(cache.columns.size());
  cache.row_status.assign(static_cast<size_t>(size), SQL_ROW_SUCCESS);
  cache.size = size;
}

void queue_column_count(StmtCall& c, BlockCache& cache) {
  cache.pending.push_back(std::make_unique<PendingColumnCount>(c.rpc(), c.server(), c.stmt));
}

namespace {

// Whether the target's cursor of the statement can go back, and the
// target's DBMS name, asked with a first fetch the driver reads ahead
// around: a later execution brings its first rows only where neither needs
// the server first. Their failure is no set-up failure.
struct PendingCursorType final : PendingCall {
  PendingCursorType(RpcHandle* h, void* server, client_stmt* stmt)
      : stmt_(stmt), q(h, server, int32_t{SQL_ATTR_CURSOR_TYPE}, &type_) {}
  int take() override {
    if (q.queued() && q.take() == SQL_SUCCESS) stmt_->ahead_forward_only = type_ == SQL_CURSOR_FORWARD_ONLY ? 1 : 0;
    return SQL_SUCCESS;
  }

 private:
  client_stmt* stmt_;
  SQLLEN type_ = -1;
  kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_integer> q;
};

struct PendingDbmsName final : PendingCall {
  PendingDbmsName(RpcHandle* h, client_dbc* dbc)
      : dbc_(dbc), q(h, reinterpret_cast<void*>(dbc->server_dbc), int16_t{SQL_DBMS_NAME}, &len_, name_,
                     int16_t{sizeof name_ - 1}, &out_) {}
  int take() override {
    if (q.queued() && rc_ok(q.take()) && !dbc_->target_dbms_known) {
      dbc_->target_dbms.assign(name_, strnlen(name_, sizeof name_));
      dbc_->target_dbms_known = true;
    }
    return SQL_SUCCESS;
  }

 private:
  client_dbc* dbc_;
  char name_[64] = {};
  int32_t len_ = sizeof name_ - 1;
  int16_t out_ = 0;
  kyproc::client::Queued<kyproc::rows::sql_get_info_string> q;
};

}  // namespace

void queue_row_numbers_ask(StmtCall& c, BlockCache& cache) {
  if (cache.automatic || cache.rowset.on || cache.numbers_rows != BlockCache::kNumbersNotKnown || cache.numbers_ask ||
      cache.base_row < 1 || cache.rows < 1 || !server_on_block(cache) || c.dbc->dead)
    return;
  auto ask = std::make_unique<RowNumbersAsk>(c, cache);
  if (ask->queued()) cache.numbers_ask = std::move(ask);
}

void queue_row_number_behind(StmtCall& c, BlockCache& cache) {
  auto* ask = dynamic_cast<RowNumbersAsk*>(cache.numbers_ask.get());
  if (ask && !c.dbc->dead) ask->queue_behind(c, cache.base_row + static_cast<int64_t>(cache.rows));
}

void queue_first_row_facts(StmtCall& c, BlockCache& cache) {
  if (c.stmt->ahead_forward_only < 0)
    cache.pending.push_back(std::make_unique<PendingCursorType>(c.rpc(), c.server(), c.stmt));
  if (!c.dbc->target_dbms_known) cache.pending.push_back(std::make_unique<PendingDbmsName>(c.rpc(), c.dbc));
}

// Starts the driver's own block fetch before the first fetch of a result
// set. Waits: the columns' descriptions unless SQLDescribeCol asked them
// already (with the target's DBMS name, the first time on the connection),
// and the column count when nobody asked it yet; the set-up itself is
// queued and leaves with the fetch.
SQLRETURN start_automatic(StmtCall& c, const std::vector<DescribedColumn>* learnt) {
  client_dbc* dbc = c.dbc;
  client_stmt* stmt = c.stmt;
  if (learnt && !dbc->target_dbms_known) return SQL_ERROR;
  const std::vector<DescribedColumn>* described = learnt ? learnt : described_columns(c, true);
  if (!described || described->empty()) return SQL_ERROR;
  if (!dbc->target_dbms_known) {
    // The descriptions were known already: the name alone, once per connection.
    char dbms[64] = {};
    int32_t dbms_len = sizeof dbms - 1;
    int16_t dbms_out = 0;
    if (!rc_ok(remote_sql_get_info_string(c.rpc(), reinterpret_cast<void*>(dbc->server_dbc), SQL_DBMS_NAME, &dbms_len,
                                          dbms, sizeof dbms - 1, &dbms_out)))
      return SQL_ERROR;
    dbc->target_dbms.assign(dbms, strnlen(dbms, sizeof dbms));
    dbc->target_dbms_known = true;
  }
  const int n = static_cast<int>(described->size());
  client_desc* ird = cur_desc(stmt, DESC_IRD);
  if (!ird || !vekc_expand_desc_recs(ird, n)) return SQL_ERROR;
  std::vector<int16_t> types(n), digits(n), nulls(n);
  std::vector<int32_t> sizes(n);
  for (int i = 0; i < n; ++i) {
    const DescribedColumn& d = (*described)[static_cast<size_t>(i)];
    types[i] = d.type;
    sizes[i] = static_cast<int32_t>(std::min<SQLULEN>(d.size, INT32_MAX));
    digits[i] = d.digits;
    nulls[i] = d.nullable;
  }
  std::vector<BlockColumn> columns(n);
  if (cache_columns(dbc, stmt, n, types.data(), sizes.data(), digits.data(), nulls.data(), columns, true) !=
      SQL_SUCCESS)
    return SQL_ERROR;
  BlockCache& cache = block_cache(stmt);
  // Each column in the C type the application asked on the first row, so
  // that the target's driver converts it as it did there.
  for (int i = 0; i < n && static_cast<size_t>(i) < cache.asked.size(); ++i) {
    const int16_t asked = cache.asked[static_cast<size_t>(i)];
    if (asked == 0) continue;
    const SQLLEN slot =
        typed_slot_bytes(asked, columns[static_cast<size_t>(i)].sql_type, columns[static_cast<size_t>(i)].column_size);
    if (slot < 0) {
      // No cell of this C type gives what the target's SQLGetData gives (a
      // bound SQL_C_NUMERIC takes the descriptor's precision and scale, an
      // interval its leading precision, a float lands at a target's own
      // stride): the result set is read row by row.
      TRACE(kTraceDetail, "\tColumn %d read as C type %d: no cell gives the target's value, no reading ahead\n", i + 1,
            asked);
      return SQL_ERROR;
    }
    BlockColumn& col = columns[static_cast<size_t>(i)];
    col.c_type = asked;
    col.slot = slot;
    col.typed = true;
  }
  cache.pending.clear();
  cache.columns = std::move(columns);
  cache.real_style = dbc->target_dbms == "SQLite" ? kRealSqlite : kRealShortest;
  cache.automatic = true;
  cache.numbers_rows = BlockCache::kNumbersNotKnown;
  cache.pending.push_back(std::make_unique<PendingRowNumbers>(c.rpc(), c.server(), &cache));
  queue_setup<kyproc::rows::sql_set_stmt_attr_integer>(cache, c.rpc(), c.server(), int32_t{SQL_ATTR_ROW_BIND_TYPE},
                                                       SQLLEN{SQL_BIND_BY_COLUMN}, int32_t{0});
  if (!ird->rows_processed_ptr)
    queue_setup<kyproc::rows::sql_set_stmt_attr_integer>(cache, c.rpc(), c.server(),
                                                         int32_t{SQL_ATTR_ROWS_FETCHED_PTR}, SQLLEN{1}, int32_t{0});
  // The first block is of the last size at once where the first row took
  // longer than AheadPace::kLongWait to come (a link).
  size_automatic_blocks(cache, stmt, cache.waited ? last_block_of(cache) : kAutoFirstBlock);
  cache.rows = 0;
  cache.next_base = 2;  // the first row was read remotely
  cache.cut_row = -1;
  cache.scroll_known = false;
  cache.cut_seen = false;
  cache.varying = cache.proven = false;
  cache.positioned_at = 0;
  cache.waited = false;
  stmt->flags |= kStmtBlockFetchOn;
  stmt->block_cursor = 0;
  TRACE(kTraceDetail, "\tBlock-fetch-mode on (the driver's own): %d columns, %d rows per block\n", n, cache.size);
  return SQL_SUCCESS;
}

namespace {

// Reads one value of the server's current row whole, piece by piece, in the
// cell's C type; the bytes end with the type's terminator. false when the
// target cannot give it so.
bool read_whole_value(StmtCall& c, int column, int16_t c_type, std::vector<unsigned char>* out) {
  constexpr SQLLEN kPiece = 64 * 1024;
  const SQLLEN term = terminator_bytes(c_type);
  std::vector<unsigned char> piece(static_cast<size_t>(kPiece));
  out->clear();
  for (;;) {
    int32_t len = static_cast<int32_t>(kPiece);
    SQLLEN got = 0;
    const int rc = remote_sql_get_data(c.rpc(), c.server(), static_cast<int16_t>(column), c_type, &len, piece.data(),
                                       static_cast<SQLULEN>(kPiece), &got);
    if (rc == SQL_NO_DATA && !out->empty()) break;
    if (!rc_ok(rc) || got == SQL_NULL_DATA || out->size() > static_cast<size_t>(INT32_MAX)) return false;
    const SQLLEN room = kPiece - term;
    const SQLLEN n = rc == SQL_SUCCESS && got != SQL_NO_TOTAL && got >= 0 && got <= room ? got : room;
    out->insert(out->end(), piece.begin(), piece.begin() + n);
    if (rc == SQL_SUCCESS) break;
  }
  out->insert(out->end(), static_cast<size_t>(term), 0);
  return true;
}

// On a cursor that cannot go back, the block is still the server's rowset:
// the row is positioned there and every value longer than its cell is read
// whole from the target, for the reads of the row to take. false when the
// target refuses either step (the reads past the cell then fail).
bool read_cut_values(StmtCall& c, int32_t row) {
  BlockCache& cache = *c.x->block;
  if (c.dbc->server_flags & kServerOtherByteOrder) return false;
  // Blocks asked after this one moved the server's rowset past it.
  if (cache.ahead && cache.ahead->in_flight() > 0) return false;
  bool positioned = false;
  for (size_t i = 0; i < cache.columns.size(); ++i) {
    BlockColumn& col = cache.columns[i];
    if (!cell_cut(col, row)) continue;
    if (!positioned) {
      TRACE(kTraceDetail, "	Row %d of the block holds values longer than their cells: read whole\n", row + 1);
      if (!rc_ok(position_on_server(c, static_cast<int16_t>(row + 1)))) return false;
      positioned = true;
    }
    if (!read_whole_value(c, static_cast<int>(i + 1), col.c_type, &col.whole)) return false;
    col.whole_row = row;
  }
  return true;
}

}  // namespace

bool cursor_known_to_go_back(const StmtCall& c) {
  const BlockCache& cache = *c.x->block;
  if (cache.scroll_known) return cache.scrolls;
  return c.stmt->ahead_forward_only == 0;
}

bool cursor_goes_back(StmtCall& c) {
  BlockCache& cache = *c.x->block;
  if (!cache.scroll_known && c.stmt->ahead_forward_only >= 0) {
    // Learnt with the result set's first row.
    cache.scrolls = c.stmt->ahead_forward_only == 0;
    cache.scroll_known = true;
  }
  if (!cache.scroll_known) {
    SQLLEN type = SQL_CURSOR_FORWARD_ONLY;
    cache.scrolls = rc_ok(remote_sql_get_stmt_attr_integer(c.rpc(), c.server(), SQL_ATTR_CURSOR_TYPE, &type)) &&
                    type != SQL_CURSOR_FORWARD_ONLY;
    cache.scroll_known = true;
  }
  return cache.scrolls;
}

bool blocks_may_queue(StmtCall& c) {
  const BlockCache& cache = *c.x->block;
  if (!cache.automatic) return true;
  if (cache.cut_seen) return false;
  bool unsized = false;
  for (const BlockColumn& col : cache.columns)
    if (col.typed && (col.c_type == SQL_C_CHAR || col.c_type == SQL_C_WCHAR || col.c_type == SQL_C_BINARY) &&
        (col.column_size == 0 || col.column_size >= kUnsizedStandIn))
      unsized = true;
  return !unsized || cursor_goes_back(c);
}

namespace {

// The row array size the application set while the block was read, on the
// server (live) and the application's descriptor.
void take_app_array_size(client_stmt* stmt, SQLULEN size, bool live) {
  client_dbc* dbc = dbc_of(stmt);
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  if (live)
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
        dbc->rpc, server_of(stmt), int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, static_cast<SQLLEN>(size), int32_t{0});
  // SQL_ROWSET_SIZE set after it stays the last (a target that keeps one
  // size for both takes the last).
  if (live && ard && ard->rowset_set_last && ard->rowset_size != size)
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
        dbc->rpc, server_of(stmt), int32_t{SQL_ROWSET_SIZE}, static_cast<SQLLEN>(ard->rowset_size), int32_t{0});
  if (ard) ard->array_size = size;
}

}  // namespace

// Fetches again from the target, from row number (of the result set) on,
// when the server's cursor can go back to it (asked once per result set):
// the mode ends, the rest of the result set is read as the application asks,
// and *rc is that fetch's result. false where the cursor cannot go back.
bool fetch_again_from(StmtCall& c, int64_t number, SQLRETURN* rc) {
  if (number < 1 || number > INT32_MAX || !cursor_goes_back(c)) return false;
  TRACE(kTraceDetail, "\tRows from %ld on fetched again\n", static_cast<long>(number));
  stop_block_fetch_mode(c.stmt);
  c.stmt->flags |= kStmtBlockFetchTried;
  // With the application's sizes: a larger SQL_ROWSET_SIZE set last brings
  // as many rows into its bound columns.
  const bool counted = count_rows_for_columns(c);
  *rc = follow_remote_fetch(c, static_cast<SQLRETURN>(fetch_absolute_at_server(c, number)), counted);
  return true;
}

SizesHeldBack::SizesHeldBack(StmtCall& c) : c_(c) {
  BlockCache& cache = *c.x->block;
  array_set_ = cache.app_array_size_set;
  array_size_ = cache.app_array_size;
  cache.app_array_size_set = false;
  cache.rowset_size_deferred = true;
  // An SQL_ROWSET_SIZE the application set since is the target's already
  // (it went there when set): the row is fetched alone all the same (SQLite
  // fetches that many rows by SQLExtendedFetch and reads the last of them),
  // and the application's size is set again after (take_app_rowset_size).
  // The driver's copy of the descriptor says the same while the row is
  // fetched, so that the rows it plans to read back are those the server has.
  if (cache.app_rowset_size_set && !c.dbc->dead) {
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(c.rpc(), c.server(), int32_t{SQL_ROWSET_SIZE},
                                                                 SQLLEN{1}, int32_t{0});
    if (client_desc* ard = cur_desc(c.stmt, DESC_ARD)) {
      ard_ = ard;
      rowset_size_ = ard->rowset_size;
      ard->rowset_size = 1;
    }
  }
}

SizesHeldBack::~SizesHeldBack() {
  if (ard_) ard_->rowset_size = rowset_size_;
  c_.x->block->rowset_size_deferred = false;
  take_app_rowset_size(c_.stmt);
  if (array_set_) take_app_array_size(c_.stmt, array_size_, !c_.dbc->dead);
}

bool fetch_row_again(StmtCall& c, int64_t number, SQLRETURN* rc) {
  if (number < 1 || number > INT32_MAX || !cursor_goes_back(c)) return false;
  const SizesHeldBack held(c);
  diag_header* hdr = c.diags();
  const int32_t before = diag_count(hdr);
  const uint32_t flags = diag_flags(hdr);
  if (!fetch_again_from(c, number, rc)) return false;
  // The records of a fetch that found the row (a value cut in a bound
  // column) are not the call's own: the call that needed the row lists
  // what the target gives it there, read from the server as before.
  if (rc_ok(*rc) && *rc != SQL_NO_DATA) {
    diag_keep_first(hdr, before);
    diag_mark(hdr, flags & kDiagServerTaken, kDiagServerTaken);
  }
  return true;
}

int fetch_absolute_at_server(StmtCall& c, int64_t number) {
  if (c.stmt->fetch_kind != FETCH_EXTENDED)
    return remote_sql_fetch_scroll(c.rpc(), c.server(), SQL_FETCH_ABSOLUTE, static_cast<int32_t>(number));
  SQLULEN rows = 0;
  int32_t no_statuses = 0;
  return remote_sql_extended_fetch(c.rpc(), c.server(), SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(number), &rows,
                                   &no_statuses, nullptr);
}

// The served row holds a value longer than its cell: it is fetched again
// from the target, so that every read of it is the target's; false where
// the cursor cannot go back (reads past the cell then fail).
bool fetch_cut_row_again(StmtCall& c, int32_t row, SQLRETURN* rc) {
  c.x->block->cut_row = -1;
  if (fetch_again_from(c, c.x->block->base_row + row, rc)) return true;
  if (row <= INT16_MAX - 1 && read_cut_values(c, row)) c.x->block->cut_row = first_cut_row(*c.x->block, row + 1);
  return false;
}


namespace {

// The columns' descriptions: those the application asked already (no
// wait), else all of them in one call. false (a record posted where the
// server could not describe them) when the mode cannot start.
SQLRETURN describe_for_cells(StmtCall& c, std::vector<DescribedColumn>* out) {
  client_stmt* stmt = c.stmt;
  if (stmt->described_asked && !stmt->described.empty()) {
    *out = stmt->described;
    return SQL_SUCCESS;
  }
  int16_t n = stmt->result_columns;
  if (n < 0) {
    const int rc = remote_sql_num_result_cols(c.rpc(), c.server(), &n);
    if (!rc_ok(rc)) return static_cast<SQLRETURN>(rc);
    stmt->result_columns = n;
  }
  if (n <= 0) return SQL_ERROR;
  DescribeAll all(c, n);
  if (!all.take(*out) || out->size() != static_cast<size_t>(n)) {
    post_client(&stmt->diags, c.dbc, 6, sqlstate::kHY000.state, false,
                "General error: Server's describe_col_all RPC failed");
    return SQL_ERROR;
  }
  // Kept for SQLDescribeCol, unless its calls go to the target.
  if (!stmt->described_asked) {
    stmt->described = *out;
    stmt->described_asked = true;
  }
  return SQL_SUCCESS;
}

// The set-up of the server's statement for the cells, sent in one wait:
// the rows per fetch (with the record and value that tell a size the target
// adopted instead), the bind type, the rows-fetched and row status
// counters, a binding per column. Its answers are then read in the order
// the calls would have been made one by one: the first refusal decides, and
// what the calls behind it did that one by one would not have done is taken
// back.
class CellSetup {
 public:
  CellSetup(StmtCall& c, int32_t attr, int32_t size, bool count_rows, bool statuses,
            const std::vector<BlockColumn>& columns)
      : c_(c),
        size_(size),
        size_q_(c.rpc(), c.server(), attr, SQLLEN{size}, int32_t{0}),
        state_q_(c.rpc(), int16_t{SQL_HANDLE_STMT}, c.server(), int16_t{1}, int16_t{SQL_DIAG_SQLSTATE}, &state_len_,
                 state_, int16_t{sizeof state_ - 1}, &state_out_),
        adopted_q_(c.rpc(), c.server(), attr, &adopted_),
        bind_type_q_(c.rpc(), c.server(), int32_t{SQL_ATTR_ROW_BIND_TYPE}, SQLLEN{SQL_BIND_BY_COLUMN}, int32_t{0}) {
    if (count_rows) count_q_.emplace(c.rpc(), c.server(), int32_t{SQL_ATTR_ROWS_FETCHED_PTR}, SQLLEN{1}, int32_t{0});
    if (statuses) status_q_.emplace(c.rpc(), c.server(), int32_t{SQL_ATTR_ROW_STATUS_PTR}, SQLLEN{1}, int32_t{0});
    binds_.reserve(columns.size());
    for (size_t i = 0; i < columns.size(); ++i)
      binds_.push_back(std::make_unique<kyproc::client::Queued<kyproc::rows::sql_bind_col>>(
          c.rpc(), c.server(), static_cast<int16_t>(i + 1), columns[i].c_type, int32_t{1},
          static_cast<SQLULEN>(columns[i].slot), SQLLEN{1}));
  }

  // Reads every answer; the result of the first refusal (SQL_SUCCESS: none)
  // and the step it came at: 1 the size, 2 the bind type, 3 the rows
  // fetched, 4 the statuses, 5 + i the binding of column i + 1.
  SQLRETURN take(int* step) {
    const int size_rc = size_q_.take();
    state_q_.take();
    const int adopted_rc = adopted_q_.take();
    const int type_rc = bind_type_q_.take();
    const int count_rc = count_q_ ? count_q_->take() : SQL_SUCCESS;
    const int status_rc = status_q_ ? status_q_->take() : SQL_SUCCESS;
    std::vector<int> bind_rc;
    bind_rc.reserve(binds_.size());
    for (auto& q : binds_) bind_rc.push_back(q->take());
    const auto refused = [](int rc) { return rc > 1 || rc < 0; };
    *step = 1;
    if (refused(size_rc)) return static_cast<SQLRETURN>(size_rc);
    if (size_rc == SQL_SUCCESS_WITH_INFO && std::string(state_, strnlen(state_, sizeof state_)) == "01S02") {
      if (!rc_ok(adopted_rc) || adopted_ < 1 || adopted_ > INT32_MAX) return SQL_ERROR;
      TRACE(kTraceDetail, "\tServer changed the block size to %ld\n", static_cast<long>(adopted_));
      size_ = static_cast<int32_t>(adopted_);
    }
    *step = 2;
    if (refused(type_rc)) return static_cast<SQLRETURN>(type_rc);
    *step = 3;
    if (!rc_ok(count_rc)) return static_cast<SQLRETURN>(count_rc);
    *step = 4;
    if (!rc_ok(status_rc)) return static_cast<SQLRETURN>(status_rc);
    for (size_t i = 0; i < bind_rc.size(); ++i) {
      *step = 5 + static_cast<int>(i);
      if (refused(bind_rc[i])) return static_cast<SQLRETURN>(bind_rc[i]);
    }
    *step = 0;
    return SQL_SUCCESS;
  }

  int32_t size() const { return size_; }

  // After a refusal at step: the counters and bind type set behind it go
  // back to the application's (the bindings go with the mode's undoing).
  void take_back_behind(int step) {
    client_dbc* dbc = c_.dbc;
    client_stmt* stmt = c_.stmt;
    const client_desc* app = cur_desc(stmt, DESC_ARD);
    const client_desc* ird = cur_desc(stmt, DESC_IRD);
    if (step < 2 && app && app->bind_type != SQL_BIND_BY_COLUMN)
      set_server_attr(dbc, stmt, SQL_ATTR_ROW_BIND_TYPE, static_cast<SQLLEN>(app->bind_type));
    if (step < 3 && count_q_) set_server_attr(dbc, stmt, SQL_ATTR_ROWS_FETCHED_PTR, 0);
    if (step < 4 && status_q_)
      set_server_attr(dbc, stmt, SQL_ATTR_ROW_STATUS_PTR, ird && ird->array_status_ptr ? 1 : 0);
  }

 private:
  StmtCall& c_;
  int32_t size_;
  char state_[8] = {};
  int32_t state_len_ = sizeof state_ - 1;
  int16_t state_out_ = 0;
  SQLLEN adopted_ = 0;
  kyproc::client::Queued<kyproc::rows::sql_set_stmt_attr_integer> size_q_;
  kyproc::client::Queued<kyproc::rows::sql_get_diag_field_string> state_q_;
  kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_integer> adopted_q_;
  kyproc::client::Queued<kyproc::rows::sql_set_stmt_attr_integer> bind_type_q_;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_set_stmt_attr_integer>> count_q_, status_q_;
  std::vector<std::unique_ptr<kyproc::client::Queued<kyproc::rows::sql_bind_col>>> binds_;
};

}  // namespace

SQLRETURN start_block_fetch_mode(StmtCall& c, int flags) {
  client_dbc* dbc = c.dbc;
  client_stmt* stmt = c.stmt;
  TRACE(kTraceInternal, "\t^start_block_fetch_mode(%p,%p,%d)\n", static_cast<void*>(dbc), static_cast<void*>(stmt),
        flags);
  client_stmt* x = stmt;
  BlockCache& cache = block_cache(x);
  std::vector<DescribedColumn> described;
  SQLRETURN rc = describe_for_cells(c, &described);
  if (rc != SQL_SUCCESS) return rc;
  const int n = static_cast<int>(described.size());
  cache.cells.reset(n);
  cache.missing_columns.clear();
  client_desc* ard = cache.cells.desc();
  client_desc* ird = cur_desc(stmt, DESC_IRD);
  if (!vekc_expand_desc_recs(ird, n)) {
    post_client(&stmt->diags, dbc, 0, sqlstate::kHY001, false);
    return SQL_ERROR;
  }
  std::vector<int16_t> types(n), digits(n), nulls(n);
  std::vector<int32_t> sizes(n);
  for (int i = 0; i < n; ++i) {
    const DescribedColumn& d = described[static_cast<size_t>(i)];
    types[i] = d.type;
    sizes[i] = static_cast<int32_t>(std::min<SQLULEN>(d.size, INT32_MAX));
    digits[i] = d.digits;
    nulls[i] = d.nullable;
  }
  std::vector<BlockColumn> columns(n);
  if (!dbc->target_dbms_known) {
    // The target's name, once per connection: its cells are chosen by it
    // (asked with what decided the mode; asked again where that failed).
    char dbms[64] = {};
    int32_t dbms_len = sizeof dbms - 1;
    int16_t dbms_out = 0;
    if (rc_ok(remote_sql_get_info_string(dbc->rpc, reinterpret_cast<void*>(dbc->server_dbc), SQL_DBMS_NAME,
                                         &dbms_len, dbms, sizeof dbms - 1, &dbms_out))) {
      dbc->target_dbms.assign(dbms, strnlen(dbms, sizeof dbms));
      dbc->target_dbms_known = true;
    }
  }
  rc = cache_columns(dbc, stmt, n, types.data(), sizes.data(), digits.data(), nulls.data(), columns);
  if (rc != SQL_SUCCESS) return rc;
  const int32_t attr = (flags & 0x1) ? SQL_ATTR_ROW_ARRAY_SIZE : SQL_ROWSET_SIZE;
  CellSetup setup(c, attr, x->block_fetch_size > 0 ? x->block_fetch_size : 1, !ird->rows_processed_ptr,
                  (flags & 0x2) != 0, columns);
  int step = 0;
  rc = setup.take(&step);
  // The server's statement changed; a refusal takes it all back.
  if (rc != SQL_SUCCESS) {
    setup.take_back_behind(step);
    if (step > 1) {
      if (attr == SQL_ATTR_ROW_ARRAY_SIZE)
        ard->array_size = static_cast<SQLULEN>(setup.size());
      else
        ard->rowset_size = static_cast<SQLULEN>(setup.size());
    }
    ard->bound_count = static_cast<int16_t>(n);  // every binding was sent
    undo_server_state(dbc, stmt, n);
    return rc;
  }
  const int32_t size = setup.size();
  if (size != (x->block_fetch_size > 0 ? x->block_fetch_size : 1)) x->block_fetch_size = size;  // adopted
  if (attr == SQL_ATTR_ROW_ARRAY_SIZE)
    ard->array_size = static_cast<SQLULEN>(size);
  else
    ard->rowset_size = static_cast<SQLULEN>(size);
  // The cache, sized in bytes for the block (in 64 bits; cells are capped).
  for (int i = 1; i <= n; ++i) {
    BlockColumn& col = columns[static_cast<size_t>(i - 1)];
    col.data.assign(static_cast<size_t>(col.slot) * static_cast<size_t>(size), 0);
    col.ind.assign(static_cast<size_t>(size), 0);
    mirror_column(ard, i, col);
  }
  ard->bound_count = static_cast<int16_t>(n);
  // Reals read as text the way the target's driver writes them.
  cache.real_style = dbc->target_dbms == "SQLite" ? kRealSqlite : kRealShortest;
  cache.columns = std::move(columns);
  cache.row_status.assign(static_cast<size_t>(size), SQL_ROW_SUCCESS);
  cache.size = size;
  cache.rows = 0;
  cache.numbers_rows = BlockCache::kNumbersNotKnown;
  // Catalog results switch to blocks after rows read one by one.
  cache.next_base = (stmt->flags & kStmtMetadata) ? 0 : 1;
  stmt->flags |= kStmtBlockFetchOn;
  x->block_cursor = 0;
  TRACE(kTraceDetail, "\tBlock-fetch-mode on: %d columns, %d rows per block\n", n, size);
  return SQL_SUCCESS;
}

}  // namespace blockfetch

using namespace blockfetch;

void row_numbers_ask_taken(client_stmt* stmt) {
  if (!stmt->block || !stmt->block->numbers_ask) return;
  const std::unique_ptr<PendingCall> ask = std::move(stmt->block->numbers_ask);
  ask->take();
}

namespace {

// The fields the application gave records of the statement's own ARD that
// bind nothing, among the n the cells bound, where it set fields there while
// the cells were bound: the cells' bindings and their undoing overwrote them
// on the server's records, which get them back.
void restore_unbound_fields(client_dbc* dbc, client_desc* ard, int n) {
  void* server = reinterpret_cast<void*>(server_desc_handle(ard));
  for (int i = 1; i <= n && i < ard->n_descrec; ++i) {
    const client_desc_rec& r = ard->records[i];
    if (r.data_ptr || r.indicator_ptr || r.octet_length_ptr) continue;
    const auto small = [&](SQLSMALLINT field, int16_t v) {
      if (v != 0)
        kyproc::client::post<kyproc::rows::sql_set_desc_field_smallint>(dbc->rpc, server, static_cast<int16_t>(i),
                                                                       int16_t{field}, v, int32_t{0});
    };
    small(SQL_DESC_CONCISE_TYPE, r.concise_type);
    if (r.octet_length != 0)
      kyproc::client::post<kyproc::rows::sql_set_desc_field_integer>(
          dbc->rpc, server, static_cast<int16_t>(i), int16_t{SQL_DESC_OCTET_LENGTH}, r.octet_length, int32_t{0});
    small(SQL_DESC_PRECISION, r.precision);
    small(SQL_DESC_SCALE, r.scale);
  }
}

}  // namespace

void take_app_rowset_size(client_stmt* stmt) {
  BlockCache* cache = stmt->block.get();
  if (!cache || !cache->app_rowset_size_set) return;
  cache->app_rowset_size_set = cache->rowset_size_deferred = false;
  client_dbc* dbc = dbc_of(stmt);
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  if (!dbc || !is_connected(dbc) || dbc->dead || !ard) return;
  kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
      dbc->rpc, server_of(stmt), int32_t{SQL_ROWSET_SIZE}, static_cast<SQLLEN>(std::max<SQLULEN>(ard->rowset_size, 1)),
      int32_t{0});
}

SQLRETURN stop_block_fetch_mode(client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn)) return SQL_SUCCESS;
  TRACE(kTraceInternal, "\t^stop_block_fetch_mode(%p)\n", static_cast<void*>(stmt));
  client_dbc* dbc = dbc_of(stmt);
  client_stmt* x = stmt;
  const int n = x && x->block ? static_cast<int>(x->block->columns.size()) : 0;
  SQLRETURN rc = SQL_SUCCESS;
  const bool automatic = x && x->block && x->block->automatic;
  const bool app_fields = x && x->block && x->block->app_ard_fields;
  block_fetch_drop_ahead(stmt);
  if (x && x->block) x->block->pending.clear();  // replies read and dropped, in order
  if (dbc && is_connected(dbc) && !dbc->dead)
    rc = undo_server_state(dbc, stmt, n, automatic);
  else if (x && x->block)
    clear_ard_bindings(x->block->cells.desc(), n);
  const bool live = dbc && is_connected(dbc) && !dbc->dead;
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  client_desc* own = stmt->implicit_desc[DESC_ARD];
  if (x && x->block && x->block->app_ard_fields) {
    // The bindings the application set in the statement's own ARD meanwhile,
    // made while the server's statement still has it, whichever ARD the
    // application's statement has now.
    x->block->app_ard_fields = false;
    if (own && live)
      for (int i = 1; i <= own->bound_count && i < own->n_descrec; ++i) {
        const client_desc_rec& r = own->records[i];
        if (!r.data_ptr && !r.indicator_ptr && !r.octet_length_ptr) continue;
        kyproc::client::post<kyproc::rows::sql_bind_col>(
            dbc->rpc, server_of(stmt), static_cast<int16_t>(i), r.concise_type, int32_t{r.data_ptr ? 1 : 0},
            static_cast<SQLULEN>(r.octet_length), SQLLEN{r.indicator_ptr || r.octet_length_ptr ? 1 : 0});
        // A record whose data pointer the target dropped is left so again:
        // its type set after the binding, as the application set it.
        if (r.data_dropped)
          kyproc::client::post<kyproc::rows::sql_set_desc_field_smallint>(
              dbc->rpc, reinterpret_cast<void*>(server_desc_handle(own)), static_cast<int16_t>(i),
              int16_t{SQL_DESC_CONCISE_TYPE}, r.concise_type, int32_t{0});
      }
  }
  if (own && live && app_fields) restore_unbound_fields(dbc, own, n);
  if (x && x->block && x->block->app_ard_kept) {
    // The ARD the application set while the mode was on: the server's now.
    x->block->app_ard_kept = false;
    if (live) {
      void* server_ard = ard && ard != stmt->implicit_desc[DESC_ARD]
                             ? reinterpret_cast<void*>(server_desc_handle(ard))
                             : nullptr;
      const int src = remote_sql_set_stmt_attr_handle(dbc->rpc, server_of(stmt), SQL_ATTR_APP_ROW_DESC, server_ard, 0);
      if (!rc_ok(src) && rc == SQL_SUCCESS) rc = static_cast<SQLRETURN>(src);
    }
  }
  if (x && x->block) {
    x->block->automatic = false;
    if (ard && live) {
      // The bindings the application made while the block was read.
      for (const BlockCache::AppBinding& b : x->block->app_binds) {
        kyproc::client::post<kyproc::rows::sql_bind_col>(dbc->rpc, server_of(stmt), static_cast<int16_t>(b.column),
                                                         b.type, int32_t{b.target ? 1 : 0},
                                                         static_cast<SQLULEN>(b.buflen), SQLLEN{b.ind ? 1 : 0});
        if (client_desc_rec* arec = vekc_expand_desc_recs(ard, b.column))
          set_ard_binding(ard, arec, b.column, b.type, b.target, b.buflen, b.ind);
      }
    }
    x->block->app_binds.clear();
  }
  if (x && x->block && !x->block->rowset_size_deferred) take_app_rowset_size(stmt);
  if (x && x->block && x->block->app_array_size_set) {
    x->block->app_array_size_set = false;
    take_app_array_size(stmt, x->block->app_array_size, live);
  }
  // The local state ends whatever the server said.
  stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchOn);
  if (x) {
    x->block_cursor = 0;
    if (x->block) {
      BlockCache& cache = *x->block;
      cache.rows = 0;
      cache.rowset.on = false;
      reset_pieces(cache);
      if (cache.metadata_switched) {
        x->block_fetch_size = cache.saved_size;
        stmt->flags =
            (stmt->flags & ~static_cast<uint32_t>(kStmtBlockFetchWanted)) | (cache.saved_bits & kStmtBlockFetchWanted);
        cache.metadata_switched = false;
      }
    }
  }
  return rc > 1 || rc < 0 ? rc : SQL_SUCCESS;
}

namespace {

// Whether the descriptor binds nothing, the bookmark record included.
bool binds_nothing(const client_desc* d) {
  for (int i = 0; i < d->n_descrec; ++i) {
    const client_desc_rec& r = d->records[i];
    if (r.data_ptr || r.indicator_ptr || r.octet_length_ptr) return false;
  }
  return true;
}

// The target's refusal of a fetch through the descriptor, which it judges
// from the descriptor before it moves (psqlODBC refuses one through a
// descriptor nothing was bound in with 07005): asked on a statement of its
// own fetching a row of a query through it, as the server's statement would
// move where the target took the fetch. True, with the target's records on
// the statement, where it refused.
bool target_refuses_fetch_through(StmtCall& c, client_desc* ard) {
  const ProbeStatement probe_statement(c);
  if (!probe_statement) return false;
  RpcHandle* rpc = c.rpc();
  void* probe = probe_statement.handle();
  static constexpr char kQuery[] = "SELECT 1";
  bool refused = false;
  if (rc_ok(remote_sql_exec_direct(rpc, probe, int32_t{sizeof kQuery}, kQuery)) &&
      rc_ok(remote_sql_set_stmt_attr_handle(rpc, probe, SQL_ATTR_APP_ROW_DESC,
                                            reinterpret_cast<void*>(server_desc_handle(ard)), 0)) &&
      remote_sql_fetch(rpc, probe) == SQL_ERROR) {
    retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(probe));
    refused = c.stmt->diags.record_count > 0;
  }
  return refused;
}

}  // namespace

bool fetch_refused_through_unbound_ard(StmtCall& c, SQLRETURN* rc) {
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (!ard || ard == c.stmt->implicit_desc[DESC_ARD] || c.dbc->dead || !binds_nothing(ard) ||
      !target_refuses_fetch_through(c, ard))
    return false;
  refused_where_it_stands(c);
  set_return_code(&c.stmt->diags, SQL_ERROR);
  diag_mark(&c.stmt->diags, kDiagServerTaken);
  *rc = SQL_ERROR;
  return true;
}

bool block_fetch_refused_through_ard(StmtCall& c, SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || !c.x->block->app_ard_kept || c.dbc->dead) return false;
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (!ard || ard == c.stmt->implicit_desc[DESC_ARD] || cursor_goes_back(c)) return false;
  // Bindings made in it while the blocks are read are kept aside, not in it
  // yet (those kept aside before it was set are the records of the ARD left).
  if (c.x->block->app_binds.empty() && fetch_refused_through_unbound_ard(c, rc)) return true;
  // Blocks the driver reads on its own measure give the rest as the blocks'
  // own fetches do: a refusal of the driver's would show them.
  if (c.x->block->automatic) return false;
  refused_where_it_stands(c);
  // A fetch the target takes through such a descriptor moves by the
  // descriptor's own rules (psqlODBC gives the same row again on the next
  // fetch through it), which rows read ahead cannot follow.
  clear_errors(&c.stmt->diags);
  *rc = c.fail(0, sqlstate::kHY000.state,
               "General error: Rows read ahead cannot be fetched through a descriptor the application allocated "
               "and set as the row descriptor since; BLOCKFETCHSIZE=0 fetches every row at the target");
  return true;
}

bool block_fetch_lend_ard(StmtCall& c) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || !c.x->block->app_ard_kept || c.dbc->dead) return false;
  client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  if (!ard || ard == c.stmt->implicit_desc[DESC_ARD]) return false;
  kyproc::client::post<kyproc::rows::sql_set_stmt_attr_handle>(c.rpc(), c.server(), int32_t{SQL_ATTR_APP_ROW_DESC},
                                                               reinterpret_cast<void*>(server_desc_handle(ard)),
                                                               int32_t{0});
  return true;
}

void block_fetch_end_read(StmtCall& c, SQLRETURN rc, bool replied) {
  // The read's records first: the server's next call clears them.
  if (replied && rc != SQL_SUCCESS && rc != SQL_NO_DATA && !(c.stmt->diags.flags & kDiagServerTaken))
    retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
  // The server statement's own ARD holds the cells' bindings.
  if (!c.dbc->dead)
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_handle>(c.rpc(), c.server(), int32_t{SQL_ATTR_APP_ROW_DESC},
                                                                 static_cast<void*>(nullptr), int32_t{0});
}

SQLRETURN block_landed(StmtCall& c, SQLRETURN rc) {
  if (!rc_ok(rc) || !(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || c.x->block_cursor != 0) return rc;
  if (block_cells_consistent(*c.x->block)) return rc;
  TRACE(kTraceDetail, "\tThe block's lengths do not agree with its cells: the block is refused\n");
  c.x->block->rows = 0;
  c.x->block_cursor = -1;
  return c.fail(0, sqlstate::kHY000.state, "General error: the server sent an invalid reply (column lengths)");
}

SQLRETURN block_fetch_quiet(StmtCall& c, SQLRETURN rc) {
  rc = block_landed(c, rc);
  if (!rc_ok(rc) || !(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || !c.x->block->automatic) return rc;
  if (rc == SQL_SUCCESS_WITH_INFO) {
    // The block's warnings are about its cells (a cut value, a lossy
    // conversion), which the application reads, and is warned of, one by one.
    clear_errors(&c.stmt->diags);
    rc = SQL_SUCCESS;
  }
  // A block just came in: the first of its rows with a value longer than its cell.
  if (c.x->block_cursor == 0) c.x->block->cut_row = first_cut_row(*c.x->block);
  if (c.x->block->cut_row >= 0) c.x->block->cut_seen = true;
  if (c.x->block_cursor == 0 && c.x->block->cut_row == 0) fetch_cut_row_again(c, 0, &rc);
  return rc;
}

SQLRETURN block_fetch_setup_taken(StmtCall& c) {
  if (!c.x->block || c.x->block->pending.empty()) return SQL_SUCCESS;
  SQLRETURN result = SQL_SUCCESS;
  // In the order they were sent; a changed row array size (01S02) counts as
  // a failure too: the cache was sized for the size asked.
  for (std::unique_ptr<PendingCall>& p : c.x->block->pending) {
    const int rc = p->take();
    if (rc != SQL_SUCCESS && result == SQL_SUCCESS) result = rc < 0 || rc > 1 ? static_cast<SQLRETURN>(rc) : SQL_ERROR;
  }
  c.x->block->pending.clear();
  return result;
}

SQLRETURN block_fetch_setup_failed(StmtCall& c, SQLRETURN setup) {
  TRACE(kTraceDetail, "\tBlock-fetch set-up failed (%d): the mode ends\n", setup);
  stop_block_fetch_mode(c.stmt);
  c.stmt->flags |= kStmtBlockFetchTried;
  c.x->block_cursor = -1;
  // A link that went down refused nothing: its 08S01 records say what happened.
  if (!c.dbc->dead)
    post_client(&c.stmt->diags, c.dbc, 0, sqlstate::kHY000.state, false,
                "General error: the server refused the block fetch set-up; the rows of this fetch are lost");
  return set_return_code(&c.stmt->diags, SQL_ERROR);
}

void block_fetch_loaded(StmtCall& c, SQLULEN rows) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return;
  BlockCache& cache = *c.x->block;
  cache.rows = rows > static_cast<SQLULEN>(cache.size) ? static_cast<SQLULEN>(cache.size) : rows;
  c.x->block_cursor = rows ? 0 : -1;
  reset_pieces(cache);
  for (BlockColumn& col : cache.columns) {
    col.whole.clear();
    col.whole_row = -1;
  }
  if (c.stmt->fetch_kind != FETCH_EXTENDED) cache.row_status.assign(cache.row_status.size(), SQL_ROW_SUCCESS);
  // Row numbers from 1, where the mode started at the result set's first
  // rows (0: not known).
  cache.base_row = cache.next_base;
  if (cache.next_base > 0) cache.next_base += static_cast<int64_t>(cache.rows);
  if (cache.automatic) cache.cut_row = -1;  // known once the block's cells are in (block_fetch_quiet)
}

}  // namespace kyvek::driver
