// Block fetch in three parts, each knowing one thing:
//   block_cache.cpp     the rowset cache: its columns and cells, and the rows
//                       and values served from it;
//   block_policy.cpp    what to ask for and when: whether and when the mode
//                       starts, how blocks grow, when it gives way;
//   block_transfer.cpp  the remote calls that set the server up, fill the
//                       cache and take it all back; what is in flight;
//   block_rowsets.cpp   the application's own bound row arrays, fetched
//                       rowsets ahead in its bindings (statements.h hooks).
// This header is what the parts offer one another; block_fetch.h is what
// the rest of the driver sees.
#ifndef KYVEK_DRIVER_BLOCK_FETCH_PARTS_H
#define KYVEK_DRIVER_BLOCK_FETCH_PARTS_H

#include <cstdint>

#include "block_fetch.h"
#include "statements.h"

namespace kyvek::driver::blockfetch {

inline void* server_of(const client_stmt* stmt) { return stmt->driver_stmt; }
inline client_dbc* dbc_of(const client_stmt* stmt) { return static_cast<client_dbc*>(stmt->owner); }

// ---- the cache (block_cache.cpp)

// Clears the ARD's mirror of the cache bindings.
void clear_ard_bindings(client_desc* ard, int n);
// Points the ARD record of a column at its cells in the cache.
void mirror_column(client_desc* ard, int column, BlockColumn& col);
// The application's bindings the rows served from the cache fill: those
// kept aside and those of its current ARD; whether there are any.
std::vector<BlockCache::AppBinding> app_bindings(const client_stmt* stmt, const BlockCache& cache);
bool app_bindings_set(const client_stmt* stmt, const BlockCache& cache);
// Whether the application's next SQLFetch is a rowset of another size than
// the block's one row: a row array size set while the blocks were read, or an
// SQL_ROWSET_SIZE set after a different row array size (a target that keeps
// one size for both fetches that many rows).
bool app_rowset_changed(const client_stmt* stmt, const BlockCache& cache);
// Whether the cells give every bound column as the target would (none bound: true).
bool bindings_convert_as_target(const client_stmt* stmt, const BlockCache& cache);
void reset_pieces(BlockCache& cache);
// The cache's columns from the columns' descriptions (and the IRD records
// filled from them); SQL_ERROR when the result set cannot be cached.
SQLRETURN cache_columns(client_dbc* dbc, client_stmt* stmt, int n, const int16_t* types, const int32_t* sizes,
                        const int16_t* digits, const int16_t* nulls, std::vector<BlockColumn>& columns,
                        bool quiet = false);
// Bytes of a terminator the target writes after text of the C type.
SQLLEN terminator_bytes(int16_t c_type);
// Whether the typed text or binary cell of row r holds less than the value.
bool cell_cut(const BlockColumn& col, int32_t r);
// Whether the lengths of the rows a block brought agree with their cells.
bool block_cells_consistent(const BlockCache& cache);
// The first row from `from` on with a cut cell, or -1.
int32_t first_cut_row(const BlockCache& cache, int32_t from = 0);
// Whether a read of a cell (of row `row` of the block, or the bytes and
// indicator of a cell kept) in C type `type` gives exactly what the target
// gives: the cell's own C type, or a whole number of an integer column as an
// integer type it fits. The driver's own blocks answer only those from the
// cells on a row the server's cursor has left.
bool cell_is_targets(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind);
bool cell_is_targets(const BlockColumn& col, SQLSMALLINT type, int32_t row);
// BLOCKFETCHSIZE cells: whether the driver's conversion of this cell gives
// the target's answer (cell_converts_as_target), a whole number read as an
// integer type only where it fits (beyond its range the targets wrap it).
bool cell_answers_as_target(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind);
bool cell_answers_as_target(const BlockColumn& col, SQLSMALLINT type, int32_t row);
// Whether a read of a whole number of an integer column as text (SQL_C_CHAR
// or SQL_C_WCHAR) into a buffer that holds all of it gives what the target
// gives: every target writes the number's decimal digits, a minus sign
// before them, and nothing else. (A text the buffer cuts carries the
// target's own record: not this.)
bool integer_text_is_targets(const BlockColumn& col, SQLSMALLINT type, const unsigned char* cell, SQLLEN ind,
                             const void* target, SQLLEN buflen);
bool integer_text_is_targets(const BlockColumn& col, SQLSMALLINT type, int32_t row, const void* target,
                             SQLLEN buflen);
// Whether row `row` of the column holds a NULL.
bool cell_is_null(const BlockColumn& col, int32_t row);
// The application's bindings kept aside, filled for the row just served;
// its entry of the status array (where there is one) marked as the target
// marks a row whose bound columns were cut.
SQLRETURN fill_app_bindings(StmtCall& c, BlockCache& cache, int32_t row, SQLUSMALLINT* status);
// A row array size the application set while rows read ahead were unread,
// where the cursor cannot go back: the fetch gives its rowset from them
// (further blocks of the driver's own read as it needs) and true; false when
// nothing read ahead is left, where the server's own fetches take over.
bool serve_app_rowset(StmtCall& c, BlockCache& cache, SQLRETURN* rc);

// ---- the fetches (fetch.cpp)

// Takes the first block on its way into the cells (false: none); *rc is
// its fetch's result.
bool take_block_ahead(StmtCall& c, SQLRETURN* rc);
// SQLGetData of `column` past the result set's with blocks asked ahead: the
// target's refusal of such a column, asked before the first of them left
// (true, *rc, its records posted); false where none was asked or the
// target answered otherwise.
bool blocks_ahead_past_column(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc);
// Fetches a block of the driver's own of `rows` rows now.
SQLRETURN fetch_own_block(StmtCall& c, int32_t rows);

// ---- the mode of BLOCKFETCHSIZE and of metadata calls (kind 1 SQLFetch,
// 2 SQLExtendedFetch, 3 never; flags 0x1 row array size, 0x2 rowset size
// with a status array)

// Whether the mode can serve the statement's result set: what decides is
// asked in one wait (block_policy.cpp).
SQLRETURN block_fetch_possible(StmtCall& c, int kind, unsigned* possible);
// Describes the columns (no wait where the application described them)
// and sets the server's statement up for the cells in one wait; a refusal
// takes back what the set-up did and the mode does not start
// (block_transfer.cpp).
SQLRETURN start_block_fetch_mode(StmtCall& c, int flags);

// ---- the transfer (block_transfer.cpp)

// Rows of the last size the driver's own blocks grow to, for the cache's cells.
int32_t last_block_of(const BlockCache& cache);
// Sizes the cache for blocks of size rows and queues the server's matching
// row array size and bindings.
void size_automatic_blocks(BlockCache& cache, client_stmt* stmt, int32_t size);
// Queues the column count to leave with the first fetch.
void queue_column_count(StmtCall& c, BlockCache& cache);
// Queues, with the first fetch of a result set read row by row to learn its
// C types, what a later execution needs to bring its first rows: whether
// the target's cursor can go back, and the target's DBMS name.
void queue_first_row_facts(StmtCall& c, BlockCache& cache);
// BLOCKFETCHSIZE, before the first blocks asked ahead of a block that is
// still the server's rowset: what the target answers for
// SQL_ATTR_ROW_NUMBER where the server's cursor stands on it, held to leave
// with the blocks; nobody waits for it (read by row_numbers_ask_taken).
// Asked once until it is read.
void queue_row_numbers_ask(StmtCall& c, BlockCache& cache);
// The same behind the first block ahead just asked, on its first row, where
// another block is asked behind it.
void queue_row_number_behind(StmtCall& c, BlockCache& cache);
// Starts the driver's own block fetch before the first fetch of a result
// set; learnt: the columns of the statement's last result set, for a first
// block asked with the execution (no wait: fails where the DBMS name is
// not known yet).
SQLRETURN start_automatic(StmtCall& c, const std::vector<DescribedColumn>* learnt = nullptr);
// Whether the server's cursor can go back to an earlier row (asked once per
// result set).
bool cursor_goes_back(StmtCall& c);
// Whether the server's cursor is known to go back, without asking: false
// where it cannot or where that is not known yet.
bool cursor_known_to_go_back(const StmtCall& c);
// Declared size from which a text or binary column may be a target's stand-in
// for a column of no length (psqlODBC's MaxVarcharSize is 255), whose values
// its cell can cut.
constexpr SQLULEN kUnsizedStandIn = 255;
// Whether several blocks may be on their way. A value longer than its cell
// is read whole from the server's rowset where the cursor cannot go back,
// and blocks asked behind it move that rowset on: so there, only while no
// value was cut in this result set and no typed text or binary column is
// declared with no size or one of kUnsizedStandIn or more.
bool blocks_may_queue(StmtCall& c);
// Fetches again from the target from row number on, where the cursor can go
// back (false where it cannot); *rc is that fetch's result.
bool fetch_again_from(StmtCall& c, int64_t number, SQLRETURN* rc);
// The application's current row (number) fetched again from the target as
// it was fetched, one row, where the cursor can go back (false where it
// cannot): a row array size the application set since takes over at the
// next fetch. *rc is that fetch's result.
bool fetch_row_again(StmtCall& c, int64_t number, SQLRETURN* rc);
// While the server's cursor is put back on the application's row, which
// came in a rowset of one row: the row array size and SQL_ROWSET_SIZE the
// application set while the blocks were read are held back from the end of
// the mode, and set on the server when this ends, after the move, so that
// they take over at the next fetch, as they do at the target's.
class SizesHeldBack {
 public:
  explicit SizesHeldBack(StmtCall& c);
  ~SizesHeldBack();
  SizesHeldBack(const SizesHeldBack&) = delete;
  SizesHeldBack& operator=(const SizesHeldBack&) = delete;

 private:
  StmtCall& c_;
  bool array_set_ = false;
  SQLULEN array_size_ = 0;
  client_desc* ard_ = nullptr;  // the descriptor whose rowset size is held back
  SQLULEN rowset_size_ = 0;
};
// The server's cursor put on row number (1 <= number <= INT32_MAX) of the
// result set by the function the blocks were fetched with: after
// SQLExtendedFetch a Driver Manager refuses SQLFetchScroll. The fetch's
// return code.
int fetch_absolute_at_server(StmtCall& c, int64_t number);
// The served row holds a value longer than its cell: fetched again, or its
// long values read whole; false where the cursor cannot go back.
bool fetch_cut_row_again(StmtCall& c, int32_t row, SQLRETURN* rc);

}  // namespace kyvek::driver::blockfetch

namespace kyvek::driver::api {
// One SQLGetData of the server's current row in C type t, answered by the
// target into the application's buffer and indicator (fetch.cpp); the next
// pieces of a value cut to a small buffer asked ahead where pieces_ahead;
// *replied is false when the server's reply was refused as invalid.
SQLRETURN get_data_at_target(StmtCall& c, SQLUSMALLINT column, int16_t t, SQLPOINTER target, SQLLEN buflen,
                             SQLLEN* ind, bool* replied, bool pieces_ahead);
// The application's cursor is about to leave its row (a fetch, a scroll,
// a positioning): a value it left in part there is left in part at the
// target too (fetch.cpp).
void value_left_at_move(StmtCall& c);
// Before a binding of column col is sent: a value of that column read ahead
// on the current row has the bytes the application took read again first,
// for the binding starts the column's value again at the target after them.
void value_ahead_at_bind(StmtCall& c, int16_t col);
}  // namespace kyvek::driver::api

#endif
