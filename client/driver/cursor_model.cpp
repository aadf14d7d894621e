// A statement's cursors while the driver reads ahead on it (cursor_model.h).
#include "cursor_model.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "block_fetch.h"
#include "block_fetch_parts.h"
#include "remote.h"
#include "trace.h"

namespace kyvek::driver {
namespace {

// The driver's own blocks are read, and the application's cursor is on a
// row of the block (not past the end).
bool on_own_block_row(const client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  const BlockCache& cache = *stmt->block;
  return stmt->block_cursor >= 0 && static_cast<SQLULEN>(stmt->block_cursor) < cache.rows;
}

}  // namespace

bool cell_read_takes_up(const PieceState& piece, SQLSMALLINT type) {
  const bool fresh = !piece.done && piece.offset == 0 && piece.pending_unit == 0;
  return fresh || piece.read_type == 0 || piece.read_type == type;
}

void replay_cell_reads(StmtCall& c, SQLUSMALLINT column, bool typed, int16_t cell_type, const PieceState& piece) {
  if (!piece.done && piece.offset == 0) return;
  const int16_t c_type = piece.read_type != 0 ? piece.read_type : typed ? cell_type : 0;
  if (c_type == 0) return;
  const SQLLEN given = typed && c_type == cell_type ? piece.offset : piece.given;
  constexpr SQLLEN kPiece = 64 * 1024;
  const bool text = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
  const SQLLEN term = blockfetch::terminator_bytes(c_type);
  std::vector<unsigned char> scratch(static_cast<size_t>(kPiece));
  // A value read in pieces: as many bytes as were given; one read whole: all.
  const SQLLEN first = text && !piece.done ? std::min<SQLLEN>(given + term, kPiece) : kPiece;
  for (int i = 0; i < 4096; ++i) {
    int32_t len = static_cast<int32_t>(i == 0 ? first : kPiece);
    SQLLEN got = 0;
    const int rc = remote_sql_get_data(c.rpc(), c.server(), static_cast<int16_t>(column), c_type, &len,
                                       scratch.data(), static_cast<SQLULEN>(len), &got);
    if (rc != SQL_SUCCESS_WITH_INFO || !text || !piece.done) break;
  }
}

namespace {

// The target is to read `column` again on the row it read it on last, and
// the application read another column from the cells since: the target
// reads another column first, so that it starts the value again as it does
// after any other column's read.
void target_switches_columns(StmtCall& c, BlockCache& cache, SQLUSMALLINT column) {
  const bool behind = cache.target_behind && cache.target_column == column && cache.columns.size() > 1;
  cache.target_column = column;
  cache.target_behind = false;
  if (!behind) return;
  std::vector<unsigned char> scratch(256);
  auto len = static_cast<int32_t>(scratch.size());
  SQLLEN got = 0;
  remote_sql_get_data(c.rpc(), c.server(), static_cast<int16_t>(column == 1 ? 2 : 1), SQL_C_CHAR, &len,
                      scratch.data(), scratch.size(), &got);
}

// A read the target can no longer answer: the server's cursor has left the
// row (blocks asked behind it) and cannot go back. With BLOCKFETCHSIZE the
// driver converts the cell (its documented conversions), but for the reads
// each target answers its own way (driver_may_convert), which are refused
// as below. Of the driver's own
// blocks it gives only what the cell holds as the target wrote it (the
// column in the cell's own C type, or a whole number as an integer type it
// fits, or as text the buffer holds whole) and, for a column given whole on
// this row, SQL_NO_DATA as ODBC has it; any other read is refused, never
// answered with a value of the driver's making that the target might not give.
ReadRoad beyond_reach(StmtCall& c, const BlockCache& cache, SQLUSMALLINT column, SQLSMALLINT type, ReadInto into,
                      SQLRETURN* rc) {
  const BlockColumn& col = cache.columns[column - 1];
  // A NULL is NULL in every C type.
  if ((!cache.automatic && driver_may_convert(col, type)) || col.piece.done ||
      blockfetch::cell_is_null(col, c.x->block_cursor) ||
      blockfetch::cell_is_targets(col, type, c.x->block_cursor) ||
      blockfetch::integer_text_is_targets(col, type, c.x->block_cursor, into.target, into.buflen))
    return ReadRoad::kDriver;
  *rc = refuse_read_beyond_reach(c, column, type);
  return ReadRoad::kFailed;
}

}  // namespace

ProbeStatement::ProbeStatement(const StmtCall& c) : rpc_(c.rpc()) {
  if (!rc_ok(remote_sql_alloc_handle(rpc_, 0, SQL_HANDLE_STMT, reinterpret_cast<void*>(c.dbc->server_dbc), &handle_)))
    handle_ = nullptr;
}

ProbeStatement::~ProbeStatement() {
  if (handle_) remote_sql_free_handle(rpc_, SQL_HANDLE_STMT, handle_);
}

bool ProbeStatement::first_record(LearntRecords::Record* out) const {
  char state[6] = {};
  int32_t native = 0;
  char text[SQL_MAX_MESSAGE_LENGTH] = {};
  auto text_cap = static_cast<int32_t>(sizeof text);
  int16_t text_len = 0;
  if (!rc_ok(remote_sql_get_diag_rec(rpc_, SQL_HANDLE_STMT, handle_, 1, state, &native, &text_cap, text,
                                     static_cast<int16_t>(sizeof text), &text_len)))
    return false;
  text[sizeof text - 1] = '\0';
  // The server sends the state in a field of six bytes: five of them are
  // the state, whatever the sixth holds.
  *out = LearntRecords::Record{std::string(state, strnlen(state, 5)), native, text, CutKind::kNone};
  return true;
}

int position_on_server(StmtCall& c, int16_t row) {
  const int rc = position_counted(c, row);
  c.stmt->server_positioned = true;
  return rc;
}

namespace {

// count_after_positioning: not learnt yet, or the target keeps its count
// (SQLite's driver, or one that refused the positioning it was asked).
constexpr int64_t kCountNotLearnt = INT64_MIN;
constexpr int64_t kCountKept = INT64_MIN + 1;

// The count the target gives after positioning on a row, learnt on a
// statement of its own: its type list, its first row fetched, positioned on,
// and counted before and after.
void learn_count_after_positioning(StmtCall& c) {
  const ProbeStatement probe_statement(c);
  if (!probe_statement) return;
  RpcHandle* rpc = c.rpc();
  void* probe = probe_statement.handle();
  using kyproc::client::Queued;
  SQLLEN before = 0, after = 0;
  Queued<kyproc::rows::sql_get_type_info> listed(rpc, probe, int16_t{SQL_ALL_TYPES});
  Queued<kyproc::rows::sql_fetch> fetched(rpc, probe);
  Queued<kyproc::rows::sql_row_count> counted_before(rpc, probe, &before);
  Queued<kyproc::rows::sql_setpos> positioned(rpc, probe, int16_t{1}, int16_t{SQL_POSITION},
                                              int16_t{SQL_LOCK_NO_CHANGE});
  Queued<kyproc::rows::sql_row_count> counted_after(rpc, probe, &after);
  const int listed_rc = listed.take();
  const int fetched_rc = fetched.take();
  const int before_rc = counted_before.take();
  const int positioned_rc = positioned.take();
  const int after_rc = counted_after.take();
  if (c.dbc->dead || !rc_ok(listed_rc) || fetched_rc != SQL_SUCCESS) return;
  // A count is a number of rows or -1 (not known): no other reply is kept.
  const bool changed = rc_ok(positioned_rc) && before_rc == SQL_SUCCESS && after_rc == SQL_SUCCESS &&
                       before != after && after >= -1;
  TRACE(kTraceDetail, "\tThe target counts %ld rows after a positioning (%s)\n", static_cast<long>(after),
        changed ? "learnt" : "its count kept");
  c.dbc->count_after_positioning.store(changed ? static_cast<int64_t>(after) : kCountKept);
}

}  // namespace

bool count_after_positioning(StmtCall& c, SQLLEN* count) {
  const client_stmt* stmt = c.stmt;
  if (!stmt->app_positioned || stmt->server_positioned || c.dbc->dead) return false;
  if (c.dbc->count_after_positioning.load() == kCountNotLearnt) learn_count_after_positioning(c);
  const int64_t learnt = c.dbc->count_after_positioning.load();
  if (learnt == kCountNotLearnt || learnt == kCountKept) return false;
  *count = static_cast<SQLLEN>(learnt);
  return true;
}

int position_counted(StmtCall& c, int16_t row) {
  client_stmt* stmt = c.stmt;
  // A positioning of the application's answered here is owed to the target:
  // its count is the one after a positioning (psqlODBC's 1, kept by later
  // fetches), which the driver's now gives it.
  if (stmt->count_before_positioning || (stmt->app_positioned && !stmt->server_positioned))
    return remote_sql_setpos(c.rpc(), c.server(), row, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  // The counts travel in the positioning's send: no wait of their own. After
  // the application's own positioning too: the target may have refused it
  // and kept its count (psqlODBC row 0), which the driver's would change.
  using kyproc::client::Queued;
  SQLLEN before = 0, after = 0;
  Queued<kyproc::rows::sql_row_count> counted_before(c.rpc(), c.server(), &before);
  Queued<kyproc::rows::sql_setpos> positioned(c.rpc(), c.server(), row, int16_t{SQL_POSITION},
                                               int16_t{SQL_LOCK_NO_CHANGE});
  Queued<kyproc::rows::sql_row_count> counted_after(c.rpc(), c.server(), &after);
  const int before_rc = counted_before.take();
  const int rc = positioned.take();
  const int after_rc = counted_after.take();
  if (before_rc == SQL_SUCCESS && after_rc == SQL_SUCCESS && before != after) {
    TRACE(kTraceDetail, "\tThe target counts %ld rows after the driver's positioning, %ld before it\n",
          static_cast<long>(after), static_cast<long>(before));
    stmt->count_before_positioning = before;
    stmt->count_after_positioning = after;
    if (rc_ok(rc) && after >= -1) c.dbc->count_after_positioning.store(static_cast<int64_t>(after));
  }
  return rc;
}

int16_t cursor_server_row(StmtCall& c) {
  const client_stmt* stmt = c.stmt;
  if ((stmt->flags & kStmtBlockFetchOn) && stmt->block) {
    if (!on_own_block_row(stmt) || stmt->block->positioned_at != stmt->row_moves || stmt->block->positioned_at == 0 ||
        stmt->block_cursor > INT16_MAX - 1)
      return 0;
    return static_cast<int16_t>(stmt->block_cursor + 1);
  }
  // Without blocks the server's cursor is on the application's rowset, whose
  // first row is the current one until the application positions.
  return stmt->app_positioned ? 0 : 1;
}

bool count_before_positioning(const client_stmt* stmt, SQLLEN* count) {
  if (!stmt->count_before_positioning) return false;
  if (count) *count = *stmt->count_before_positioning;
  return true;
}

bool refusal_kept_count(StmtCall& c) {
  client_stmt* stmt = c.stmt;
  if (!stmt->count_before_positioning || c.dbc->dead) return false;
  // Its records are read first: the count's call clears them on the target.
  retrieve_server_diags(c.dbc, kStmt, stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
  diag_mark(c.diags(), kDiagServerTaken);
  SQLLEN now = 0;
  return remote_sql_row_count(c.rpc(), c.server(), &now) == SQL_SUCCESS && now == stmt->count_after_positioning;
}

void forget_count_before_positioning(client_stmt* stmt, bool application_positioned) {
  stmt->count_before_positioning.reset();
  stmt->app_positioned = application_positioned;
  if (!application_positioned) stmt->server_positioned = false;
}

void position_for_count(StmtCall& c) {
  client_stmt* stmt = c.stmt;
  if (!stmt->app_positioned || stmt->server_positioned || !on_own_block_row(stmt)) return;
  BlockCache& cache = *stmt->block;
  const int32_t row = stmt->block_cursor;
  if (!server_on_block(cache) || row > INT16_MAX - 1) return;
  if (!rc_ok(remote_sql_setpos(c.rpc(), c.server(), static_cast<int16_t>(row + 1), SQL_POSITION,
                               SQL_LOCK_NO_CHANGE)))
    return;
  // The reads of the row that go to the target find it positioned there.
  cache.positioned_at = c.x->row_moves;
  stmt->server_positioned = true;
}

bool server_on_block(const BlockCache& cache) {
  return (!cache.ahead || cache.ahead->in_flight() == 0) && cache.pending.empty();
}

namespace {

// Whether the target's positioning can go back within its rowset, learnt on
// a statement of its own from the target's type list (a catalog result
// starts no transaction of the application's): the names of its first two
// rows read one by one, then a rowset of two fetched (the target stands on
// the second) and row 1 positioned and read. Where the two names are alike
// or the probe fails, the target is taken not to go back: the driver then
// converts the cell.
bool learn_positions_back(const StmtCall& c) {
  const ProbeStatement probe_statement(c);
  bool back = false;
  if (probe_statement) {
    RpcHandle* rpc = c.rpc();
    void* probe = probe_statement.handle();
    using kyproc::client::Queued;
    // The server sends at most len bytes: the last byte stays the name's end,
    // whatever it sends.
    struct Name {
      char text[128] = {};
      int32_t len = static_cast<int32_t>(sizeof text - 1);
      SQLLEN got = 0;
    };
    Name first, second, positioned;
    const auto read_name = [&](Name& n) {
      return Queued<kyproc::rows::sql_get_data>(rpc, probe, int16_t{1}, int16_t{SQL_C_CHAR}, &n.len, n.text,
                                                static_cast<SQLULEN>(sizeof n.text - 1), &n.got);
    };
    Queued<kyproc::rows::sql_get_type_info> listed(rpc, probe, int16_t{SQL_ALL_TYPES});
    Queued<kyproc::rows::sql_fetch> fetched_first(rpc, probe);
    auto read_first = read_name(first);
    Queued<kyproc::rows::sql_fetch> fetched_second(rpc, probe);
    auto read_second = read_name(second);
    Queued<kyproc::rows::sql_free_stmt> closed(rpc, probe, int16_t{SQL_CLOSE});
    Queued<kyproc::rows::sql_set_stmt_attr_integer> sized(rpc, probe, int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, SQLLEN{2},
                                                          int32_t{0});
    Queued<kyproc::rows::sql_get_type_info> listed_again(rpc, probe, int16_t{SQL_ALL_TYPES});
    Queued<kyproc::rows::sql_fetch> fetched_rowset(rpc, probe);
    Queued<kyproc::rows::sql_setpos> on_first(rpc, probe, int16_t{1}, int16_t{SQL_POSITION},
                                              int16_t{SQL_LOCK_NO_CHANGE});
    auto read_positioned = read_name(positioned);
    // Every reply is taken, in the order the calls went.
    const int replies[] = {listed.take(),         fetched_first.take(), read_first.take(),     fetched_second.take(),
                           read_second.take(),    closed.take(),        sized.take(),          listed_again.take(),
                           fetched_rowset.take(), on_first.take(),      read_positioned.take()};
    const bool answered = std::all_of(std::begin(replies), std::end(replies), [](int rc) { return rc == SQL_SUCCESS; });
    // A connection that failed teaches nothing: it is asked again next time.
    if (c.dbc->dead) return false;
    const std::string_view one(first.text), two(second.text), at(positioned.text);
    back = answered && one != two && at == one;
  }
  TRACE(kTraceDetail, "\tThe target's positioning %s back within its rowset\n", back ? "goes" : "does not go");
  c.dbc->positions_back.store(back ? 1 : 0);
  return back;
}

}  // namespace

bool target_reaches_block_row(const StmtCall& c, const BlockCache& cache, int32_t row) {
  if (!server_on_block(cache) || row < 0 || row > INT16_MAX - 1 || (c.dbc->server_flags & kServerOtherByteOrder))
    return false;
  const int32_t back = c.dbc->positions_back.load();
  return back < 0 ? learn_positions_back(c) : back == 1;
}

SQLRETURN refuse_beyond_reach(StmtCall& c, SQLUSMALLINT column, const char* function) {
  return c.failf(0, sqlstate::kHY000.state,
                 "General error: Column %u of this row was read ahead in another C type and the server's cursor "
                 "has left the row; BLOCKFETCHSIZE=0 reads every value at the target (%s)",
                 static_cast<unsigned>(column), function);
}

void TargetRefusalAsk::queue(StmtCall& c, int16_t column, int16_t type, bool ahead) {
  drop();
  column_ = column;
  rc_.reset();
  len_ = sizeof buf_;
  using kyproc::client::Queued;
  if (ahead)
    q_.emplace(Queued<kyproc::rows::sql_get_data>::AheadHeld{}, c.rpc(), c.server(), column, type, &len_, buf_,
               static_cast<SQLULEN>(sizeof buf_), &got_);
  else
    q_.emplace(c.rpc(), c.server(), column, type, &len_, buf_, static_cast<SQLULEN>(sizeof buf_), &got_);
  if (!q_->queued()) return;
  records_.queue(c, kRecordsRead, ahead);
  // The refusal may be given again once the server's statement has moved
  // on: its row and column numbers are the target's from right behind it.
  fields_.queue(c, ahead ? RecordsBehind::Send::kAheadHeld : RecordsBehind::Send::kQueued);
}

bool TargetRefusalAsk::post(StmtCall& c) {
  if (q_) {
    rc_ = static_cast<SQLRETURN>(q_->take());
    q_.reset();
    records_.collect();
    fields_.collect();
  }
  const std::string state = records_.first_state();
  if (rc_ != SQL_ERROR || (state != "07006" && state != "07009" && state != "S1002")) return false;
  diag_header whole{};
  const bool all = records_.post(&whole);
  clear_errors(&whole);
  if (!all) return false;
  clear_errors(c.diags());
  records_.post(c.diags());
  fields_.keep(c);
  set_return_code(c.diags(), SQL_ERROR);
  return true;
}

void TargetRefusalAsk::drop() {
  if (q_) q_->drop();
  q_.reset();
  records_.drop();
  fields_.drop();
}

SQLRETURN refuse_read_beyond_reach(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type) {
  SQLRETURN rc = SQL_ERROR;
  if (blocks_binary_refusal(c, column, type, &rc)) return rc;
  rc = refuse_beyond_reach(c, column, "SQLGetData");
  target_refusal_first(c, column, type, &rc);
  return rc;
}

void target_refusal_first(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc) {
  // Asked where the server's cursor stands; a read the target makes is left
  // there: every later read of the driver's at the target positions its
  // cursor first.
  if (type != SQL_ARD_TYPE && !c.dbc->dead) {
    TargetRefusalAsk ask;
    ask.queue(c, static_cast<int16_t>(column), type, false);
    if (ask.post(c)) {
      *rc = SQL_ERROR;
      return;
    }
  }
  // The records the server holds are the question's, not the call's.
  diag_mark(c.diags(), kDiagServerTaken);
}

bool cell_converts_as_target(const BlockColumn& col, SQLSMALLINT type) {
  const int from = source_class_of(col.natural_type);
  if (type == col.natural_type) return true;
  // The text forms follow the targets' own (docs/driver.md), but for binary
  // values: each target writes those its own way (SQLite as X'0A1B').
  if (type == SQL_C_CHAR || type == SQL_C_WCHAR) return from != kClassBinary;
  const int to = source_class_of(type);
  const auto whole_number = [](int k) { return k == kClassInteger || k == kClassBigint; };
  if (whole_number(from)) return whole_number(to) || type == SQL_C_DOUBLE;
  if (from == kClassReal) return to == kClassReal;
  return from == to && (from == kClassDate || from == kClassTime || from == kClassTimestamp);
}

bool driver_may_convert(const BlockColumn& col, SQLSMALLINT type) {
  const int from = col.natural_type == SQL_C_WCHAR ? kClassText : source_class_of(col.natural_type);
  if (type == SQL_C_CHAR || type == SQL_C_WCHAR) return from != kClassBinary;
  // Each target reads a date, a time, a timestamp, a numeric or an interval
  // out of text its own way (psqlODBC gives today's date for a timestamp's
  // text read as a date, and midnight as a time), and makes a numeric or an
  // interval of another kind of value its own way too (psqlODBC's numeric of
  // an integer has the precision of its digits).
  const int to = source_class_of(type);
  if (from == kClassText && (to == kClassDate || to == kClassTime || to == kClassTimestamp))
    return false;
  if (to == kClassNumeric && from != kClassNumeric) return false;
  if (is_interval_type(type) && from != kClassYearMonth && from != kClassDayTime) return false;
  // Only a binary value is read as binary alike: a text's pieces are each
  // target's own too (psqlODBC writes a zero over the last byte of the last
  // piece).
  return type != SQL_C_BINARY || from == kClassBinary;
}

ReadRoad cursor_read_road(StmtCall& c, BlockCache& cache, SQLUSMALLINT column, SQLSMALLINT type, ReadInto into,
                          SQLRETURN* rc, bool cell_answers) {
  BlockColumn& col = cache.columns[column - 1];
  // Read by the target on this row already: its state of the value is there.
  const bool target_has_it = col.target_read == c.x->row_moves && cache.positioned_at == c.x->row_moves;
  if (!cache.automatic) {
    // BLOCKFETCHSIZE cells hold each column in its own C type: the driver
    // converts where that gives the target's answer; the other reads go to
    // the target where it can still reach the row.
    if (target_has_it) {
      target_switches_columns(c, cache, column);
      return ReadRoad::kTarget;
    }
    if (cell_answers && cell_read_takes_up(col.piece, type) &&
        blockfetch::cell_answers_as_target(col, type, c.x->block_cursor))
      return ReadRoad::kCell;
  } else {
    if (target_has_it) return ReadRoad::kTarget;
    if (cell_answers && col.typed && type == col.c_type && !col.piece.done) return ReadRoad::kCell;
  }
  // The cell holds another C type, or the driver's own form of the value,
  // or the value was given whole (a target may give it again or not): only
  // the target knows how it answers this read. The
  // application reads in varying types, so no block is asked ahead of the
  // one it reads from now on (the server's rowset stays on it).
  cache.varying = true;
  const int32_t row = c.x->block_cursor;
  if (blockfetch::cursor_goes_back(c)) {
    // The row is fetched again and the rest of the result set read as the
    // application asks.
    SQLRETURN fetched = SQL_SUCCESS;
    const bool col_typed = col.typed;
    const int16_t cell_type = col.c_type;  // the fetch ends the mode and its cells
    const PieceState read = col.piece;
    if (!blockfetch::fetch_row_again(c, cache.base_row + row, &fetched))
      return beyond_reach(c, cache, column, type, into, rc);
    if (rc_ok(fetched) && fetched != SQL_NO_DATA) {
      replay_cell_reads(c, column, col_typed, cell_type, read);
      return ReadRoad::kTarget;
    }
    *rc = fetched == SQL_NO_DATA ? SQL_ERROR : fetched;
    return ReadRoad::kFailed;
  }
  if (cache.positioned_at == c.x->row_moves && cache.positioned_at != 0) {
    target_switches_columns(c, cache, column);
    replay_cell_reads(c, column, col.typed, col.c_type, col.piece);
    col.target_read = c.x->row_moves;
    return ReadRoad::kTarget;
  }
  if (!target_reaches_block_row(c, cache, row)) {
    TRACE(kTraceDetail, "\tColumn %u read as %d past the server's rowset\n", column, type);
    return beyond_reach(c, cache, column, type, into, rc);
  }
  // The block is the server's rowset: its row is positioned there.
  if (!rc_ok(position_on_server(c, static_cast<int16_t>(row + 1))))
    return beyond_reach(c, cache, column, type, into, rc);
  cache.positioned_at = c.x->row_moves;
  cache.target_column = column;
  cache.target_behind = false;
  replay_cell_reads(c, column, col.typed, col.c_type, col.piece);
  col.target_read = c.x->row_moves;
  return ReadRoad::kTarget;
}

namespace {

// The number of the application's row in the result set where it is on a row
// the driver read ahead (0: it is not).
int64_t app_row_number(const client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return 0;
  const BlockCache& cache = *stmt->block;
  if (cache.rowset.on) {
    const BlockCache::AppRowset& rs = cache.rowset;
    return rs.current < rs.numbers.size() && rs.numbers[rs.current] >= 1 ? rs.numbers[rs.current] : 0;
  }
  if (!on_own_block_row(stmt) || cache.base_row < 1) return 0;
  return cache.base_row + stmt->block_cursor;
}

// The target's answer for the application's row from what it is known to
// answer (false: not known yet).
bool known_row_number(const BlockCache& cache, int64_t app_row, SQLLEN* number) {
  switch (cache.numbers_rows) {
    case BlockCache::kNumbersNone: *number = SQL_ROW_NUMBER_UNKNOWN; return true;
    case BlockCache::kNumbersEach: *number = static_cast<SQLLEN>(app_row); return true;
    case BlockCache::kNumbersOne: *number = 1; return true;
    default: return false;
  }
}

// The target's answer (told) where the server's cursor stands on the row
// numbered server_row: a number of that row tells a target that numbers its
// rows, a 1 on a later row one that answers 1 on every row (SQLite's, on a
// cursor it steps through).
void learn_row_numbers(BlockCache& cache, int64_t server_row, SQLLEN told) {
  if (server_row <= 1) return;
  if (told == server_row)
    cache.numbers_rows = BlockCache::kNumbersEach;
  else if (told == 1)
    cache.numbers_rows = BlockCache::kNumbersOne;
}

}  // namespace

bool cursor_row_number(StmtCall& c, SQLLEN* number, SQLRETURN* rc) {
  client_stmt* stmt = c.stmt;
  const int64_t app_row = app_row_number(stmt);
  if (app_row < 1) return false;
  BlockCache& cache = *stmt->block;
  *rc = SQL_SUCCESS;
  row_numbers_ask_taken(stmt);
  if (known_row_number(cache, app_row, number)) return true;
  // The target is asked where its cursor stands: on the application's row
  // where the driver positioned it there, else on the block's rowset (or a
  // later block's: the driver's own blocks begin on the second row).
  const bool on_app_row = !cache.rowset.on && cache.positioned_at == stmt->row_moves && cache.positioned_at != 0;
  // Past the first row: on a later block, or on one asked behind this one.
  const bool past_first = cache.automatic || cache.base_row > 1 || !server_on_block(cache);
  SQLLEN told = 0;
  *rc = static_cast<SQLRETURN>(remote_sql_get_stmt_attr_integer(c.rpc(), c.server(), SQL_ATTR_ROW_NUMBER, &told));
  if (*rc != SQL_SUCCESS) {
    // The server's cursor can no longer tell (past the end of the result
    // set): a target that numbered the first row 1 numbers each.
    if (cache.numbers_rows != BlockCache::kNumbersFirstOne || c.dbc->dead) return true;
    clear_errors(c.diags());
    // The server's handle keeps the refusal (its Driver Manager's 24000):
    // the target makes a call that succeeds before a record is asked of it,
    // as after any call answered here.
    diag_mark(c.diags(), kDiagAnsweredHere);
    *rc = SQL_SUCCESS;
    *number = static_cast<SQLLEN>(app_row);
    return true;
  }
  *number = told;
  if (told == SQL_ROW_NUMBER_UNKNOWN) {
    // A target that numbers no row says so wherever its cursor stands (SQLite
    // on a statement executed for the first time or prepared): the server's
    // cursor is not put on the application's row to ask again, which moved
    // the rowset SQLite's next fetch starts from.
    cache.numbers_rows = BlockCache::kNumbersNone;
    return true;
  }
  if (on_app_row) {
    learn_row_numbers(cache, app_row, told);
    return true;
  }
  if (told > 1) {
    // Only a target that numbers its rows answers more than 1, wherever its
    // cursor stands (a row of the block put there for a read, the block's
    // first row, a later block's): the application's row has its number.
    cache.numbers_rows = BlockCache::kNumbersEach;
    known_row_number(cache, app_row, number);
    return true;
  }
  if (past_first) {
    if (told == 1) cache.numbers_rows = BlockCache::kNumbersOne;
    known_row_number(cache, app_row, number);
    return true;
  }
  // The server's cursor is on the first block, on a row not known: the
  // target's answer for the application's row is asked with its cursor put
  // there (the row of the rowset the application is on, where it has one).
  if (app_row == 1) return true;
  const BlockCache::AppRowset& rs = cache.rowset;
  const int32_t row = !rs.on                        ? stmt->block_cursor
                      : rs.current < rs.at.size() && rs.at[rs.current].base == cache.base_row ? rs.at[rs.current].row
                                                                                              : -1;
  if (row < 0 || row > INT16_MAX - 1) return true;
  if (!rc_ok(position_on_server(c, static_cast<int16_t>(row + 1)))) return true;
  if (rs.on) {
    cache.rowset.positioned = rs.current;
    cache.positioned_at = 0;
  } else {
    cache.positioned_at = stmt->row_moves;
  }
  if (remote_sql_get_stmt_attr_integer(c.rpc(), c.server(), SQL_ATTR_ROW_NUMBER, &told) != SQL_SUCCESS) return true;
  *number = told;
  learn_row_numbers(cache, app_row, told);
  return true;
}

bool cursor_position_here(StmtCall& c, SQLSETPOSIROW row, SQLUSMALLINT lock, SQLRETURN* rc) {
  if ((c.stmt->flags & kStmtBlockFetchOn) && c.x->block && c.x->block->rowset.on) {
    // A row of the application's rowset of rows read ahead: its values are
    // read from the start.
    BlockCache::AppRowset& rs = c.x->block->rowset;
    if (row < 1 || row > rs.rows.size() || lock != SQL_LOCK_NO_CHANGE) return false;
    *rc = refuse_position_on_catalog(c) ? SQL_ERROR : SQL_SUCCESS;
    if (*rc != SQL_SUCCESS) return true;
    rs.current = row - 1;
    rs.positioned = SIZE_MAX;  // the target's reads start the row again
    blockfetch::reset_pieces(*c.x->block);
    return true;
  }
  if (!on_own_block_row(c.stmt) || row != 1 || lock != SQL_LOCK_NO_CHANGE) return false;
  *rc = refuse_position_on_catalog(c) ? SQL_ERROR : SQL_SUCCESS;
  if (*rc != SQL_SUCCESS) return true;
  // The target starts the row's values again for SQLGetData.
  blockfetch::reset_pieces(*c.x->block);
  return true;
}

namespace {

// Ends the blocks where the server's cursor can go back, the server's cursor
// put on the application's row (past the end it is past the end too), where
// the target starts a move (fetch_absolute_at_server). false with *rc when
// putting it there failed.
bool leave_blocks_at_row(StmtCall& c, SQLRETURN* rc) {
  BlockCache& cache = *c.x->block;
  const bool on_row = (c.stmt->flags & kStmtBlockFetchOn) && c.x->block_cursor >= 0 &&
                      static_cast<SQLULEN>(c.x->block_cursor) < cache.rows;
  const int64_t at = cache.base_row + c.x->block_cursor;
  // The first block came with the execution: the server's cursor is past
  // rows the application has yet to fetch.
  const bool before_first = first_block_waiting(c);
  // The row goes back in the rowset of one row it came in; a row array size
  // or rowset size the application set since is the target's from the move
  // on (SQLite's cursor is on the last row of a larger rowset, and a
  // positioning moves from there).
  const blockfetch::SizesHeldBack held(c);
  stop_block_fetch_mode(c.stmt);
  c.stmt->flags |= kStmtBlockFetchTried;
  if (on_row && at >= 1 && at <= INT32_MAX) {
    const int put = blockfetch::fetch_absolute_at_server(c, at);
    if (!rc_ok(put) || put == SQL_NO_DATA) {
      *rc = static_cast<SQLRETURN>(put == SQL_NO_DATA ? SQL_ERROR : put);
      return false;
    }
  } else if (before_first) {
    // Back before the first row, where the application's cursor stands.
    const int put = blockfetch::fetch_absolute_at_server(c, 0);
    if (put != SQL_NO_DATA) {
      *rc = static_cast<SQLRETURN>(rc_ok(put) ? SQL_ERROR : put);
      return false;
    }
  }
  return true;
}

}  // namespace

bool cursor_leaves_blocks(StmtCall& c, SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block || !blockfetch::cursor_goes_back(c)) return false;
  *rc = SQL_SUCCESS;
  leave_blocks_at_row(c, rc);
  return true;
}

bool cursor_extended_scroll(StmtCall& c, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                            SQLUSMALLINT* status, SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return false;
  if (blockfetch::cursor_goes_back(c)) return !leave_blocks_at_row(c, rc);
  // A cursor that cannot go back: the target judges the move where it
  // stands (a forward-only cursor refuses it), asked by the function the
  // blocks were fetched with (after SQLExtendedFetch a Driver Manager refuses
  // SQLFetchScroll); one that moves ends the blocks.
  SQLULEN rows = 0;
  int32_t no_statuses = 0;
  const int moved = c.stmt->fetch_kind == FETCH_EXTENDED
                        ? remote_sql_extended_fetch(c.rpc(), c.server(), static_cast<int16_t>(orientation), offset, &rows,
                                                    &no_statuses, nullptr)
                        : remote_sql_fetch_scroll(c.rpc(), c.server(), static_cast<int16_t>(orientation),
                                                  static_cast<int32_t>(offset));
  if (!rc_ok(moved)) {
    refused_where_it_stands(c);
    *rc = static_cast<SQLRETURN>(moved);
    return true;
  }
  const bool extended = c.stmt->fetch_kind == FETCH_EXTENDED;
  stop_block_fetch_mode(c.stmt);
  c.stmt->flags |= kStmtBlockFetchTried;
  c.stmt->fetch_kind = extended ? FETCH_EXTENDED : FETCH_SCROLL;
  *rc = follow_remote_fetch(c, static_cast<SQLRETURN>(moved));
  if (row_count) *row_count = moved == SQL_NO_DATA ? 0 : 1;
  if (status && moved != SQL_NO_DATA) *status = SQL_ROW_SUCCESS;
  if (client_desc* ird = cur_desc(c.stmt, DESC_IRD)) ird->ext_status_ptr = status;
  return true;
}

bool cursor_scroll_at_target(StmtCall& c, SQLSMALLINT orientation, SQLLEN offset, SQLRETURN* rc) {
  if (!(c.stmt->flags & kStmtBlockFetchOn) || !c.x->block) return false;
  if (blockfetch::cursor_goes_back(c)) {
    if (!leave_blocks_at_row(c, rc)) return true;
    c.stmt->fetch_kind = FETCH_SCROLL;
    const bool counted = count_rows_for_columns(c);
    *rc = follow_remote_fetch(
        c, static_cast<SQLRETURN>(remote_sql_fetch_scroll(c.rpc(), c.server(), orientation, static_cast<int32_t>(offset))),
        counted);
    return true;
  }
  // A cursor that cannot go back: the target judges the call where it stands
  // (a forward-only cursor refuses it); one that moves ends the blocks.
  const int moved = remote_sql_fetch_scroll(c.rpc(), c.server(), orientation, static_cast<int32_t>(offset));
  if (!rc_ok(moved)) {
    refused_where_it_stands(c);
    *rc = static_cast<SQLRETURN>(moved);
    return true;
  }
  stop_block_fetch_mode(c.stmt);
  c.stmt->flags |= kStmtBlockFetchTried;
  c.stmt->fetch_kind = FETCH_SCROLL;
  *rc = follow_remote_fetch(c, static_cast<SQLRETURN>(moved));
  return true;
}

}  // namespace kyvek::driver
