// Block fetch, the policy: whether a result set is read in blocks and when
// the mode starts (the application's BLOCKFETCHSIZE, metadata calls, or the
// driver's own reading ahead where the application cannot tell), how the
// driver's own blocks grow, and when the mode gives way to the
// application's own bindings and row array size.
#include "block_fetch.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "block_fetch_parts.h"
#include "convert_parts.h"
#include "remote.h"
#include "sql_types.h"
#include "statements.h"
#include "trace.h"


namespace kyvek::driver {

using namespace blockfetch;

int32_t automatic_last_block(int64_t row_bytes, int64_t widest_cell) {
  const int64_t fit = row_bytes > 0 ? kAutoBlockBytes / row_bytes : kAutoLastBlock;
  const int64_t rows = std::clamp<int64_t>(fit, 100, kAutoLastBlock);
  const int64_t compressible = widest_cell > 0 ? kCompressibleBlock / widest_cell : kAutoLastBlock;
  return static_cast<int32_t>(std::clamp<int64_t>(compressible, kAutoFirstBlock, rows));
}

size_t AheadPace::most(uint64_t rows, uint64_t bytes, size_t least) const {
  const uint64_t wanted = std::max<uint64_t>((rows_ahead + rows - 1) / std::max<uint64_t>(rows, 1), least);
  const uint64_t fit = kAheadBytes / std::max<uint64_t>(bytes, 1);
  return static_cast<size_t>(std::clamp<uint64_t>(std::min(wanted, fit), 1, kMostInFlight));
}

namespace blockfetch {

int32_t last_block_of(const BlockCache& cache) {
  int64_t row_bytes = 0, widest = 0;
  for (const BlockColumn& col : cache.columns) {
    row_bytes += col.slot;
    widest = std::max<int64_t>(widest, col.slot);
  }
  return automatic_last_block(row_bytes, widest);
}

}  // namespace blockfetch

BlockStep block_next_step(int32_t cursor, SQLULEN rows, int32_t size) {
  if (cursor < 0) return BlockStep::kFetch;
  const int64_t next = static_cast<int64_t>(cursor) + 1;
  if (next >= size) return BlockStep::kFetch;
  if (static_cast<uint64_t>(next) < rows) return BlockStep::kServe;
  return BlockStep::kNoData;
}

bool read_ahead_invisible(const client_stmt* stmt, const client_desc* ard, int odbc_version) {
  const SQLULEN* o = stmt->options;
  return odbc_version >= 3 && o[SQL_CURSOR_TYPE] == SQL_CURSOR_FORWARD_ONLY &&
         stmt->attr_copies[2] == SQL_NONSCROLLABLE &&  // [2]: SQL_ATTR_CURSOR_SCROLLABLE
         (o[SQL_CONCURRENCY] == 0 || o[SQL_CONCURRENCY] == SQL_CONCUR_READ_ONLY) && o[SQL_USE_BOOKMARKS] == SQL_UB_OFF &&
         o[SQL_RETRIEVE_DATA] == SQL_RD_ON && !(stmt->flags & kStmtCursorNamed) && ard != nullptr &&
         ard == stmt->implicit_desc[DESC_ARD] &&
         ard->array_size == 1 && ard->rowset_size == 1 && ard->bound_count < 1 &&
         ard->bind_type == SQL_BIND_BY_COLUMN && ard->bind_offset_ptr == nullptr;
}

SQLRETURN blockfetch::block_fetch_possible(StmtCall& c, int kind, unsigned* possible) {
  client_dbc* dbc = c.dbc;
  client_stmt* stmt = c.stmt;
  TRACE(kTraceInternal, "\t^block_fetch_possible(%p,%p,%d)\n", static_cast<void*>(dbc), static_cast<void*>(stmt), kind);
  if (!possible) return SQL_ERROR;
  *possible = 0;
  if (kind == 3) return SQL_SUCCESS;
  // What decides leaves in one send: the access mode, the cursor type, the
  // driver's name, and the column count the set-up needs where nobody asked
  // it yet. Each only reads; their answers are taken in order.
  void* server_dbc = reinterpret_cast<void*>(dbc->server_dbc);
  SQLLEN access = 0;
  SQLLEN cursor_type = 0;
  char name[256] = {};
  int32_t name_len = sizeof name - 1;
  int16_t out_len = 0;
  int16_t columns = -1;
  kyproc::client::Queued<kyproc::rows::sql_get_connect_attr_integer> access_q(dbc->rpc, server_dbc,
                                                                              int32_t{SQL_ATTR_ACCESS_MODE}, &access);
  kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_integer> cursor_q(dbc->rpc, server_of(stmt),
                                                                           int32_t{SQL_ATTR_CURSOR_TYPE}, &cursor_type);
  kyproc::client::Queued<kyproc::rows::sql_get_info_string> name_q(dbc->rpc, server_dbc, int16_t{SQL_DRIVER_NAME},
                                                                   &name_len, name, int16_t{sizeof name - 1},
                                                                   &out_len);
  std::optional<kyproc::client::Queued<kyproc::rows::sql_num_result_cols>> columns_q;
  if (stmt->result_columns < 0 && !(stmt->described_asked && !stmt->described.empty()))
    columns_q.emplace(dbc->rpc, server_of(stmt), &columns);
  // And the target's name, once per connection, which chooses the cells.
  char dbms[64] = {};
  int32_t dbms_len = sizeof dbms - 1;
  int16_t dbms_out = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_info_string>> dbms_q;
  if (!dbc->target_dbms_known)
    dbms_q.emplace(dbc->rpc, server_dbc, int16_t{SQL_DBMS_NAME}, &dbms_len, dbms, int16_t{sizeof dbms - 1}, &dbms_out);
  int rc = access_q.take();
  const int cursor_rc = cursor_q.take();
  name_q.take();
  if (columns_q && columns_q->take() == SQL_SUCCESS && stmt->result_columns < 0) stmt->result_columns = columns;
  if (dbms_q && rc_ok(dbms_q->take()) && !dbc->target_dbms_known) {
    dbc->target_dbms.assign(dbms, strnlen(dbms, sizeof dbms));
    dbc->target_dbms_known = true;
  }
  if (!rc_ok(rc)) return static_cast<SQLRETURN>(rc);
  TRACE(kTraceDetail, "\tAccess Mode: %lu\n", static_cast<unsigned long>(access));
  rc = cursor_rc;
  if (!rc_ok(rc)) return static_cast<SQLRETURN>(rc);
  // Known for the result set: whether a row can be fetched again.
  BlockCache& cache = block_cache(stmt);
  cache.scrolls = cursor_type != SQL_CURSOR_FORWARD_ONLY;
  cache.scroll_known = true;
  // Some drivers (SQLite's) give every statement a static cursor. One that
  // the application never asked for (no cursor type, not scrollable) is read
  // forward only, so it is served like a forward-only one; the other
  // orientations go to the target.
  const client_stmt* x = stmt;
  const bool asked = x && (x->options[SQL_CURSOR_TYPE] != SQL_CURSOR_FORWARD_ONLY ||
                           x->attr_copies[2] != SQL_NONSCROLLABLE);  // [2]: SQL_ATTR_CURSOR_SCROLLABLE
  const bool forward = cursor_type == SQL_CURSOR_FORWARD_ONLY || (cursor_type == SQL_CURSOR_STATIC && x && !asked);
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  if (!ard) return SQL_SUCCESS;
  SQLULEN size = 0;
  if (kind == 1)
    size = ard->array_size;
  else if (kind == 2)
    size = ard->rowset_size;
  else
    return SQL_SUCCESS;
  bool refused = false;
  if (dbc->env && dbc->env->odbc_version < 3 &&
      (std::strcmp(name, "SQLSRV32.DLL") == 0 || std::strcmp(name, "sqlncli11.dll") == 0))
    refused = true;
  // Both sizes 1: SQLite's SQLFetch moves by the ODBC 2 rowset size too, and
  // its SQLExtendedFetch fills a row array of the larger size.
  const SQLULEN other = kind == 1 ? ard->rowset_size : ard->array_size;
  // An ARD the application allocated is the target's to fill: the cells'
  // bindings would be made in it on the server, and a target judges a fetch
  // through it on its own (psqlODBC refuses one through a descriptor nothing
  // was bound in with 07005).
  const bool own_ard = ard == stmt->implicit_desc[DESC_ARD];
  *possible = forward && own_ard && size == 1 && other <= 1 && ard->bound_count < 1 && !refused &&
              (ard->bind_offset_ptr == nullptr || kind == 2);
  TRACE(kTraceDetail, "\tblock fetch %s (cursor %ld, size %lu, bound %d)\n", *possible ? "possible" : "not possible",
        static_cast<long>(cursor_type), static_cast<unsigned long>(size), ard->bound_count);
  return SQL_SUCCESS;
}

// ---- hooks of the fetch functions ----------------------------------------------

void block_fetch_stop(client_stmt* stmt) { stop_block_fetch_mode(stmt); }

void block_fetch_drop_ahead(client_stmt* stmt) {
  if (stmt->block) stmt->block->numbers_ask.reset();  // asked with the blocks: it goes with them
  if (stmt->block && stmt->block->ahead) {
    TRACE(kTraceDetail, "\tWhat was asked ahead is dropped (%zu)\n", stmt->block->ahead->in_flight());
    stmt->block->ahead.reset();
  }
}

bool block_fetch_streams(StmtCall& c) {
  client_stmt* stmt = c.stmt;
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  const BlockCache& cache = *stmt->block;
  const client_desc* ird = cur_desc(stmt, DESC_IRD);
  if (stmt->fetch_kind != FETCH_PLAIN || c.x->block_cursor < 0 || c.x->block_cursor > 1 || cache.size < 1 ||
      cache.rows != static_cast<SQLULEN>(cache.size) || cache.cut_row >= 0 || !ird || ird->array_status_ptr)
    return false;
  // With BLOCKFETCHSIZE from the second row of the first block on (its first
  // row's reads may need the server's rowset there), never once a column was
  // read in a type the target converts (varying); bindings set since take
  // over once the blocks on their way are read.
  if (!cache.automatic)
    return cache.proven && !cache.varying && !app_bindings_set(stmt, cache);
  if (!cache.pending.empty() || app_bindings_set(stmt, cache) || cache.app_array_size_set ||
      app_rowset_changed(stmt, cache))
    return false;
  // Blocks asked ahead move the server's rowset past the row read: only
  // once the application read a row of the blocks in the C types of the
  // cells and fetched on, and never after it read one in another type
  // (the target answers that read on the server's rowset). A column not
  // read on the first row is the target's to convert where it is first read
  // later: the blocks stream only once the application has read a block of
  // their last size's rows without reading it.
  if (!cache.proven || cache.varying) return false;
  const bool all_read = std::all_of(cache.columns.begin(), cache.columns.end(),
                                    [](const BlockColumn& col) { return col.typed; });
  if (!all_read && cache.base_row - 1 < static_cast<int64_t>(last_block_of(cache))) return false;
  return cache.size >= last_block_of(cache);
}

void block_fetch_closed(client_stmt* stmt) {
  block_fetch_drop_ahead(stmt);
  stmt->blocks_rowset_left = 0;
  stmt->blocks_app_rows_left = 0;
  stmt->blocks_past_end = false;
  // A row array size, rowset size or bindings the application set while
  // the block was read are its own past the result set: the mode's end
  // takes them over (dropped, the next execution fetched rowsets of one).
  const BlockCache* cache = stmt->block.get();
  const bool app_set = cache && (cache->app_array_size_set || cache->app_rowset_size_set ||
                                 !cache->app_binds.empty() || cache->app_ard_kept);
  if ((stmt->flags & kStmtBlockFetchOn) && cache && (cache->automatic || app_set)) stop_block_fetch_mode(stmt);
  block_fetch_new_result(stmt);
}

void block_fetch_new_result(client_stmt* stmt) {
  if (!stmt->block) return;
  // How the first row of the result set that ends was read.
  if (stmt->block->watching || stmt->ahead_first_block) ahead_learn_reads(stmt, stmt->block->asked);
  stmt->ahead_first_block = false;
  block_fetch_drop_ahead(stmt);  // rowsets asked ahead belong to the result set left
  stmt->block->watching = false;
  stmt->block->asked.clear();
  stmt->block->app_array_size_set = false;
  stmt->block->app_rowset_size_set = stmt->block->rowset_size_deferred = false;
  stmt->block->app_binds.clear();
}

namespace {

// A row array size kept aside is the ARD's it was set on, as a target's
// SQLSetStmtAttr sets it on the ARD the statement has: when the statement
// takes another, the size becomes the descriptor's own (in the server copy
// too of one the application allocated and has not freed), and the next
// one's own size is the application's from then on, served in rowsets of it
// where it is not 1.
void move_kept_array_size(client_stmt* stmt, BlockCache& cache, client_desc* left, const client_desc* next) {
  if (cache.app_array_size_set) {
    left->array_size = cache.app_array_size;
    client_dbc* dbc = dbc_of(stmt);
    if (left != stmt->implicit_desc[DESC_ARD] && left->server_desc && dbc && is_connected(dbc) && !dbc->dead)
      kyproc::client::post<kyproc::rows::sql_set_desc_field_integer>(
          dbc->rpc, reinterpret_cast<void*>(left->server_desc), int16_t{0}, int16_t{SQL_DESC_ARRAY_SIZE},
          static_cast<SQLLEN>(cache.app_array_size), int32_t{0});
  }
  cache.app_array_size = next ? next->array_size : 1;
  cache.app_array_size_set = cache.app_array_size != 1;
}

}  // namespace

bool block_fetch_keeps_ard(client_stmt* stmt, client_desc* next) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  BlockCache& cache = *stmt->block;
  cache.app_ard_kept = true;
  // The bindings kept aside were made in the ARD left: they become its
  // records, neither filled through the next one nor counted as bound in it
  // (psqlODBC judges a fetch through a descriptor by its own records). The
  // server has those of a descriptor the application allocated already
  // (bind_in_explicit_ard); the statement's own gets them when the mode ends.
  client_desc* left = cur_desc(stmt, DESC_ARD);
  if (!left || left == next) return true;
  move_kept_array_size(stmt, cache, left, next);
  if (cache.app_binds.empty()) return true;
  for (const BlockCache::AppBinding& b : cache.app_binds)
    if (client_desc_rec* rec = vekc_expand_desc_recs(left, b.column))
      set_ard_binding(left, rec, b.column, b.type, b.target, b.buflen, b.ind);
  cache.app_binds.clear();
  if (left == stmt->implicit_desc[DESC_ARD]) cache.app_ard_fields = true;
  return true;
}

void block_fetch_desc_changed(client_desc* desc, SQLSMALLINT record, SQLSMALLINT field) {
  client_stmt* stmt = desc ? desc->stmt : nullptr;
  if (!stmt || cur_desc(stmt, DESC_ARD) != desc || !(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return;
  client_dbc* dbc = dbc_of(stmt);
  if (!dbc || !is_connected(dbc) || dbc->dead) return;
  BlockCache& cache = *stmt->block;
  const client_desc* cells = cache.cells.desc();
  if (record == 0 && field == SQL_DESC_ARRAY_SIZE) {
    block_fetch_keeps_array_size(stmt, desc->array_size);
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
        dbc->rpc, server_of(stmt), int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, static_cast<SQLLEN>(cells->array_size), int32_t{0});
    return;
  }
  // The other header fields stay the client's; the data pointer of record 0
  // is every record's (a descriptor copied onto the ARD).
  if (record == 0 && field != SQL_DESC_COUNT && field != SQL_DESC_DATA_PTR) return;
  cache.app_ard_fields = true;
  if (record == 0 && field == SQL_DESC_COUNT) cache.count_moves = stmt->row_moves;
  // The server's record no longer binds its cell: it is bound again (all of
  // them after a new count). A record past the cells binds none, and binding
  // a cell again would make the target start its column again for
  // SQLGetData on the row it stands on (psqlODBC's SQL_NO_DATA for a column
  // already read becomes the value).
  const size_t first = record == 0 ? 0 : static_cast<size_t>(record) - 1;
  const size_t end = record == 0 ? cache.columns.size() : std::min(first + 1, cache.columns.size());
  for (size_t i = first; i < end; ++i) {
    const BlockColumn& col = cache.columns[i];
    kyproc::client::post<kyproc::rows::sql_bind_col>(dbc->rpc, server_of(stmt), static_cast<int16_t>(i + 1), col.c_type,
                                                     int32_t{1}, static_cast<SQLULEN>(col.slot), SQLLEN{1});
  }
}

void block_fetch_record_takes_binding(client_desc* desc, SQLSMALLINT record) {
  client_stmt* stmt = desc ? desc->stmt : nullptr;
  if (record < 1 || !stmt || cur_desc(stmt, DESC_ARD) != desc || !(stmt->flags & kStmtBlockFetchOn) || !stmt->block)
    return;
  std::vector<BlockCache::AppBinding>& binds = stmt->block->app_binds;
  const auto kept = std::find_if(binds.begin(), binds.end(),
                                 [record](const BlockCache::AppBinding& b) { return b.column == record; });
  if (kept == binds.end()) return;
  if (client_desc_rec* rec = vekc_expand_desc_recs(desc, record))
    set_ard_binding(desc, rec, kept->column, kept->type, kept->target, kept->buflen, kept->ind);
  binds.erase(kept);
  stmt->block->app_ard_fields = true;  // bound on the server with the record's fields when the mode ends
}

void block_fetch_note_read(client_stmt* stmt, SQLUSMALLINT column, SQLSMALLINT c_type) {
  if (!stmt->block || !stmt->block->watching || column == 0 || (stmt->flags & kStmtBlockFetchOn)) return;
  std::vector<int16_t>& asked = stmt->block->asked;
  if (asked.size() < column) asked.resize(column, 0);
  if (asked[column - 1] == 0) asked[column - 1] = c_type;
}

void block_fetch_note_refused(client_stmt* stmt) {
  if (!stmt->block || !stmt->block->watching || (stmt->flags & kStmtBlockFetchOn)) return;
  ahead_reads_changed(stmt);
  stmt->block->watching = false;
  stmt->flags |= kStmtBlockFetchTried;  // the rest of the result set goes row by row
}

bool block_fetch_give_way(client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block || !stmt->block->automatic) return false;
  const BlockCache& cache = *stmt->block;
  const int64_t cursor = stmt->block_cursor;
  if (cursor >= 0 && static_cast<uint64_t>(cursor) + 1 < cache.rows) return false;
  stop_block_fetch_mode(stmt);
  stmt->flags |= kStmtBlockFetchTried;  // the rest of the result set goes row by row
  return true;
}

bool block_fetch_hides(client_stmt* stmt, SQLINTEGER attr, SQLULEN* value) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  if (attr != SQL_ATTR_ROW_ARRAY_SIZE) return false;
  // The application's own size, or the one it set while rows were unread.
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  *value = stmt->block->app_array_size_set ? stmt->block->app_array_size : ard ? ard->array_size : 1;
  return true;
}

namespace {

// Column 0 while the blocks are read: the target says whether it takes it
// (without bookmarks each refuses it with its own record, read now, before a
// block asked ahead clears it). The blocks carry no bookmarks, so a binding
// the target takes is undone and refused as before; an unbinding stands.
SQLRETURN bind_bookmark_column(StmtCall& c, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind) {
  const SQLRETURN rc = remote_sql_bind_col(c.rpc(), c.server(), 0, type, target ? 1 : 0,
                                           static_cast<SQLULEN>(buflen), ind ? 1 : 0);
  if (!rc_ok(rc)) {
    retrieve_server_diags(c.dbc, kStmt, c.stmt, SQL_HANDLE_STMT, reinterpret_cast<uint64_t>(c.server()));
    return rc;
  }
  if (!target && !ind) return rc;
  remote_sql_bind_col(c.rpc(), c.server(), 0, type, 0, 0, 0);
  return c.fail(0, sqlstate::k07009);
}

// An ARD the application allocated and set while the blocks are read: the
// server's statement fetches through the cells, and takes the application's
// descriptor only for the reads made in it (block_fetch_lend_ard).
bool explicit_ard_kept(StmtCall& c) {
  const client_desc* ard = cur_desc(c.stmt, DESC_ARD);
  return c.stmt->block->app_ard_kept && ard && ard != c.stmt->implicit_desc[DESC_ARD];
}

// A binding in such a descriptor is made in its server copy at once, the
// server's statement lending it for the call: psqlODBC reads a value in a
// descriptor with records otherwise than in one without (a timestamp as
// bytes: 07006 there, HY000 in an empty one), and the records are the ones
// the application made. The cells keep the server's own fetches.
void bind_in_explicit_ard(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                          SQLLEN* ind) {
  if (!explicit_ard_kept(c) || c.dbc->dead) return;
  // Only where the server's statement took the descriptor (a target without
  // descriptors of its own has no copy): the cells' bindings stay as they are.
  auto* server_ard = reinterpret_cast<void*>(server_desc_handle(cur_desc(c.stmt, DESC_ARD)));
  if (!server_ard ||
      !rc_ok(remote_sql_set_stmt_attr_handle(c.rpc(), c.server(), SQL_ATTR_APP_ROW_DESC, server_ard, 0)))
    return;
  kyproc::client::post<kyproc::rows::sql_bind_col>(c.rpc(), c.server(), static_cast<int16_t>(column), type,
                                                   int32_t{target ? 1 : 0}, static_cast<SQLULEN>(buflen),
                                                   SQLLEN{ind ? 1 : 0});
  kyproc::client::post<kyproc::rows::sql_set_stmt_attr_handle>(c.rpc(), c.server(), int32_t{SQL_ATTR_APP_ROW_DESC},
                                                               static_cast<void*>(nullptr), int32_t{0});
}

// SQLBindCol of a column, bound or unbound, starts the target's SQLGetData
// of that column on its current row again (psqlODBC and SQLite alike;
// another column's binding leaves it), and so does SQLFreeStmt(SQL_UNBIND)
// for every column. Kept aside, it does the same: what the cells gave of the
// column is forgotten, and the cell's own binding, made again on the server,
// starts the target's read where the target read the column.
void restart_column_reads(client_stmt* stmt, BlockCache& cache, size_t index) {
  BlockColumn& col = cache.columns[index];
  col.piece = PieceState{};
  client_dbc* dbc = dbc_of(stmt);
  if (!dbc || !is_connected(dbc) || dbc->dead) return;
  kyproc::client::post<kyproc::rows::sql_bind_col>(dbc->rpc, server_of(stmt), static_cast<int16_t>(index + 1),
                                                   col.c_type, int32_t{1}, static_cast<SQLULEN>(col.slot), SQLLEN{1});
}

// Whether every target binds a column in C type `type`: the types of text,
// bytes, numbers, dates, times and timestamps.
bool every_target_binds(SQLSMALLINT type) {
  switch (type) {
    case SQL_C_DEFAULT:
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: return true;
    default: return false;
  }
}

// A binding in a C type not every target takes (a GUID, an interval, a
// numeric): the target judges it, as directly (psqlODBC takes a GUID,
// SQLite refuses it and every interval), by binding the column on the
// server's statement; the cell's own binding is made again right after
// (restart_column_reads), and the binding kept aside as any other. False,
// with *rc the target's refusal, where it refused.
bool target_takes_binding(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                          SQLLEN* ind, SQLRETURN* rc) {
  if (every_target_binds(type) || (!target && !ind) || column > INT16_MAX - 1) return true;
  const SQLRETURN judged = remote_sql_bind_col(c.rpc(), c.server(), static_cast<int16_t>(column), type, target ? 1 : 0,
                                               static_cast<SQLULEN>(buflen), ind ? 1 : 0);
  if (!rc_ok(judged)) {
    *rc = judged;
    return false;
  }
  // A column past the cells in an ARD of the application's: its binding is
  // made in the descriptor's copy, none stays on the server's statement.
  if (column > c.stmt->block->columns.size() && explicit_ard_kept(c))
    kyproc::client::post<kyproc::rows::sql_bind_col>(c.rpc(), c.server(), static_cast<int16_t>(column), type,
                                                     int32_t{0}, static_cast<SQLULEN>(buflen), SQLLEN{0});
  return true;
}

}  // namespace

bool block_fetch_keeps_binding(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                               SQLLEN* ind, SQLRETURN* rc) {
  client_stmt* stmt = c.stmt;
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  BlockCache& cache = *stmt->block;
  // A column past the result's is kept aside as well: it is bound on the
  // target when the blocks end (the targets take bindings of columns a
  // result lacks), and no row of this result fills it.
  if (column < 1) {
    *rc = bind_bookmark_column(c, type, target, buflen, ind);
    return true;
  }
  if (type != SQL_C_DEFAULT && type != SQL_C_GUID && is_valid_ctype(type) != 0) {
    *rc = c.fail(0, sqlstate::kHY003);
    return true;
  }
  if (!target_takes_binding(c, column, type, target, buflen, ind, rc)) return true;
  // A column past the cells: the target takes the unbinding now, which
  // grows its row descriptor's records to that column as a binding directly
  // would (psqlODBC then gives and takes fields of the records before it).
  if (column > cache.columns.size() && !explicit_ard_kept(c))
    kyproc::client::post<kyproc::rows::sql_bind_col>(c.rpc(), c.server(), static_cast<int16_t>(column), type,
                                                     int32_t{0}, static_cast<SQLULEN>(buflen), SQLLEN{0});
  else if (column <= cache.columns.size())
    restart_column_reads(stmt, cache, column - 1);
  bind_in_explicit_ard(c, column, type, target, buflen, ind);
  std::vector<BlockCache::AppBinding>& binds = cache.app_binds;
  binds.erase(std::remove_if(binds.begin(), binds.end(),
                             [column](const BlockCache::AppBinding& b) { return b.column == column; }),
              binds.end());
  if (target || ind) binds.push_back({column, type, target, buflen, ind});
  *rc = SQL_SUCCESS;
  return true;
}

bool block_fetch_drops_bindings(client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return false;
  stmt->block->app_binds.clear();
  for (size_t i = 0; i < stmt->block->columns.size(); ++i) restart_column_reads(stmt, *stmt->block, i);
  // The bindings made in an ARD the application allocated are in its server
  // copy (bind_in_explicit_ard): they go there too.
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  client_dbc* dbc = dbc_of(stmt);
  if (stmt->block->app_ard_kept && ard && ard != stmt->implicit_desc[DESC_ARD] && dbc && is_connected(dbc) &&
      !dbc->dead) {
    auto* server_ard = reinterpret_cast<void*>(server_desc_handle(ard));
    if (!server_ard ||
        !rc_ok(remote_sql_set_stmt_attr_handle(dbc->rpc, server_of(stmt), SQL_ATTR_APP_ROW_DESC, server_ard, 0)))
      return true;
    kyproc::client::post<kyproc::rows::sql_free_stmt>(dbc->rpc, server_of(stmt), int16_t{SQL_UNBIND});
    kyproc::client::post<kyproc::rows::sql_set_stmt_attr_handle>(dbc->rpc, server_of(stmt),
                                                                 int32_t{SQL_ATTR_APP_ROW_DESC},
                                                                 static_cast<void*>(nullptr), int32_t{0});
  }
  return true;
}

bool block_fetch_keeps_array_size(client_stmt* stmt, SQLULEN size) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block || size == 0) return false;
  stmt->block->app_array_size = size;
  stmt->block->app_array_size_set = true;
  return true;
}

void block_fetch_rowset_size_set(client_stmt* stmt) {
  if (!(stmt->flags & kStmtBlockFetchOn) || !stmt->block) return;
  BlockCache& cache = *stmt->block;
  cache.app_rowset_size_set = true;
  client_dbc* dbc = dbc_of(stmt);
  const client_desc* cells = cache.cells.desc();
  if (!dbc || !is_connected(dbc) || dbc->dead || cells->array_size <= 1) return;
  kyproc::client::post<kyproc::rows::sql_set_stmt_attr_integer>(
      dbc->rpc, server_of(stmt), int32_t{SQL_ATTR_ROW_ARRAY_SIZE}, static_cast<SQLLEN>(cells->array_size), int32_t{0});
}

void block_fetch_attempt(StmtCall& c, int kind) {
  client_stmt* stmt = c.stmt;
  if (stmt->flags & kStmtBlockFetchOn) {
    // The driver's own blocks grow, the new size set with the next fetch.
    BlockCache& on = block_cache(c.x);
    if (on.app_array_size_set || app_rowset_changed(stmt, on) || app_bindings_set(stmt, on)) {
      // The block is read: the application's row array size takes over and
      // the rest of the result set is fetched as it asks.
      stop_block_fetch_mode(stmt);
      stmt->flags |= kStmtBlockFetchTried;
      return;
    }
    if (kind == 1 && on.automatic && on.pending.empty()) {
      // Four times as large each time, or the last size at once after a
      // block the application waited for (a link).
      const int32_t last = last_block_of(on);
      if (on.size < last) size_automatic_blocks(on, stmt, on.waited ? last : std::min(on.size * 4, last));
    }
    return;
  }
  BlockCache& cache = block_cache(c.x);
  bool turned_on = false;
  // Without BLOCKFETCHSIZE the driver's own reading ahead serves catalog
  // results too, where the application cannot tell.
  const bool by_default = (c.dbc->client_flags & kFlagBlockFetchDefault) && c.x->block_fetch_size == 0;
  if (kind == 1 && (stmt->flags & kStmtMetadata) && (c.dbc->client_flags & kFlagMetadataBlockFetch) &&
      !by_default && !cache.metadata_switched) {
    if (c.x->getdata_count > 0 && stmt->result_columns <= 0) {
      int16_t n = 0;
      if (rc_ok(remote_sql_num_result_cols(c.rpc(), c.server(), &n))) stmt->result_columns = n;
    }
    const int cols = stmt->result_columns;
    const int64_t share = cols > 0 ? static_cast<int64_t>(c.x->getdata_count) * 100 / cols : 0;
    cache.saved_size = c.x->block_fetch_size;
    cache.saved_bits = stmt->flags;
    if (share >= 20) {
      stmt->flags |= kStmtBlockFetchWanted;
      c.x->block_fetch_size = 10;
      cache.metadata_switched = true;
      turned_on = true;
      TRACE(kTraceDetail, "Turning on metadata block-fetch-mode\n");
    }
    c.x->getdata_count = 0;
  }
  const bool wanted = ((stmt->flags & kStmtBlockFetchWanted) && !(stmt->flags & kStmtMetadata)) || turned_on;
  if (wanted && !(stmt->flags & kStmtBlockFetchTried)) {
    stmt->flags |= kStmtBlockFetchTried;
    unsigned possible = 0;
    if (rc_ok(block_fetch_possible(c, kind, &possible)) && possible) {
      stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchTried);
      if (start_block_fetch_mode(c, kind == 1 ? 0x1 : 0x2) != SQL_SUCCESS)
        stmt->flags |= kStmtBlockFetchTried;
    }
  }
  // No BLOCKFETCHSIZE given: read ahead where the application cannot tell.
  if (!wanted && kind == 1 && (c.dbc->client_flags & kFlagBlockFetchDefault) && c.x->block_fetch_size == 0 &&
      !(stmt->flags & kStmtBlockFetchTried) &&
      read_ahead_invisible(stmt, cur_desc(stmt, DESC_ARD), c.dbc->env ? c.dbc->env->odbc_version : 3)) {
    std::vector<int16_t> learnt;
    if (!cache.watching && c.x->row_moves != c.x->result_moves + 1) {
      // Rows were fetched before reading ahead became invisible (columns
      // unbound after them): the blocks number their rows from the first,
      // so the rest of the result set is read row by row.
      stmt->flags |= kStmtBlockFetchTried;
    } else if (!cache.watching && ahead_first_row_types(c, &learnt)) {
      // The statement's last result set, or the text's last one on this
      // target (a new statement's), of the same columns, had its first row
      // read in these C types: the cells are bound in them now, and the
      // first row comes in the first block (of the first size: a result set
      // of one row is the usual one here).
      cache.asked = std::move(learnt);
      cache.waited = false;
      stmt->flags |= kStmtBlockFetchTried;
      if (start_automatic(c) == SQL_SUCCESS) {
        stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchTried);
        cache.next_base = 1;
        stmt->ahead_first_block = true;
        stmt->ahead_positioned = 0;
        queue_first_row_facts(c, cache);
      }
    } else if (!cache.watching) {
      // The first row is read remotely: its SQLGetData calls choose the
      // C types the cache is bound in.
      cache.watching = true;
      cache.asked.clear();
      if (stmt->result_columns < 0 && cache.pending.empty())
        queue_column_count(c, cache);
      queue_first_row_facts(c, cache);
    } else {
      cache.watching = false;
      stmt->flags |= kStmtBlockFetchTried;
      if (start_automatic(c) == SQL_SUCCESS) {
        stmt->flags &= ~static_cast<uint32_t>(kStmtBlockFetchTried);
        // How the first row was read, for the statement's next execution (a
        // result set of one row learns it when it ends).
        ahead_learn_reads(stmt, cache.asked);
      }
    }
  } else {
    cache.watching = false;
  }
  if (turned_on && !(stmt->flags & kStmtBlockFetchOn)) {
    // Metadata block fetch did not start: what it changed goes back.
    c.x->block_fetch_size = cache.saved_size;
    stmt->flags =
        (stmt->flags & ~static_cast<uint32_t>(kStmtBlockFetchWanted)) | (cache.saved_bits & kStmtBlockFetchWanted);
    cache.metadata_switched = false;
  }
}

}  // namespace kyvek::driver
