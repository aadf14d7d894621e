// Block fetch: the driver binds every result column on the server to a cache
// of its own, fetches block-size rows per remote call and serves SQLFetch,
// SQLFetchScroll(NEXT), SQLExtendedFetch and SQLGetData from that cache. The
// fetch functions reach it through the hooks of statements.h; this header
// holds the cache and the pieces that can be checked without a server.
#ifndef KYVEK_DRIVER_BLOCK_FETCH_H
#define KYVEK_DRIVER_BLOCK_FETCH_H

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "driver.h"

namespace kyvek::driver {

// Largest cache cell of one column; a column that needs more is not
// block-fetched.
constexpr SQLLEN kMaxBlockSlot = 64 * 1024;
// Smallest cell of a text or binary column: some drivers report a declared
// size that stored values exceed.
constexpr SQLLEN kMinVariableSlot = 256;
// Smallest display form a typed text cell of a number or date holds, in characters.
constexpr SQLLEN kMinDisplayChars = 40;
// Largest block of one column the wire still compresses (blocks of more
// bytes travel raw): the driver's own blocks are cut to it.
constexpr int64_t kCompressibleBlock = 32768;

// One result column in the cache.
struct BlockColumn {
  int16_t sql_type = 0;      // as described (after the wide disguise)
  int16_t c_type = 0;        // C type the server writes into the cache
  int16_t natural_type = 0;  // default C type of the column (SQL_C_DEFAULT)
  SQLULEN column_size = 0;
  int16_t digits = 0;
  int16_t nullable = 0;
  SQLLEN slot = 0;                  // bytes per row
  // The cell holds what the target's driver wrote for c_type, the C type the
  // application asked on the first row (the driver's own block fetch): a read
  // in that type gets the target's bytes, length and truncation unchanged.
  bool typed = false;
  std::string wide_text;  // a typed wide cell as UTF-8, for a read in another type
  // A value longer than its cell, read whole from the target for row
  // whole_row of the block (terminator included), where the cursor cannot go
  // back; the reads of that row take it instead of the cell.
  std::vector<unsigned char> whole;
  int32_t whole_row = -1;
  std::vector<unsigned char> data;  // block size x slot
  std::vector<SQLLEN> ind;          // one per row
  PieceState piece;                 // SQLGetData state on the current row
  uint64_t target_read = 0;         // row_moves when the target read it on the server's rowset
};

// A set-up call sent ahead of the fetch it prepares; take() reads its reply.
struct PendingCall {
  virtual ~PendingCall() = default;
  virtual int take() = 0;
};

// What a statement asked ahead of the application: the driver's next blocks
// (fetch.cpp) or the application's next rowsets (block_rowsets.cpp), each
// landing in buffers of its own; dropping it reads their replies and writes
// nothing.
struct BlockAhead {
  virtual ~BlockAhead() = default;
  // Blocks or rowsets asked and not yet taken: the server's cursor stands
  // past the last of them.
  virtual size_t in_flight() const = 0;
};

// How far a statement reads ahead, the driver's own blocks and the
// application's bound row arrays alike: kRowsAhead rows to start with, four
// times as many each time the application waited longer than kLongWait for
// what was on its way (a link whose round trip is longer than the
// application takes to read it; the server's own work on loopback does not
// count), or kMostRowsAhead at once where the result set's row count is
// known (no more is asked than it holds, so a short result set asks nothing
// past its end); up to kMostRowsAhead rows, kMostInFlight blocks or rowsets
// and kAheadBytes of values in flight; never less than one block or rowset.
// Asked again when half of them are read, so that half of kMostRowsAhead
// (about 180 KB of a narrow result set) is still on its way when the next
// send leaves: more than a 20 ms, 50 Mbit/s link holds.
struct AheadPace {
  static constexpr uint64_t kRowsAhead = 400;
  static constexpr uint64_t kMostRowsAhead = 12800;
  static constexpr size_t kMostInFlight = 128;
  static constexpr uint64_t kAheadBytes = 4 * 1024 * 1024;
  static constexpr auto kLongWait = std::chrono::milliseconds(1);
  using Clock = std::chrono::steady_clock;

  uint64_t rows_ahead = kRowsAhead;
  bool waited = false;  // the application waited long since the last growth

  // Notes a wait for what was on its way that began at start.
  void waited_since(Clock::time_point start) {
    if (Clock::now() - start > kLongWait) waited = true;
  }
  // After a long wait: four times as many rows ahead, or the most at once
  // (counted: the row count bounds what is asked).
  void grow(bool counted = false) {
    waited = false;
    rows_ahead = counted || rows_ahead * 4 >= kMostRowsAhead ? kMostRowsAhead : rows_ahead * 4;
  }
  // Blocks or rowsets of `rows` rows and `bytes` bytes each to keep in
  // flight: what rows_ahead asks, at least `least`, within the bounds.
  size_t most(uint64_t rows, uint64_t bytes, size_t least = 1) const;
};

// The bindings through which the server's transfer fills the cells: a
// descriptor of the driver's own, never the application's ARD, whose bind
// offset, bind type, row array size and records the application may change
// (or free, or replace with another descriptor) between any two fetches.
class CellBindings {
 public:
  CellBindings();
  ~CellBindings();
  CellBindings(const CellBindings&) = delete;
  CellBindings& operator=(const CellBindings&) = delete;
  // Records for columns 1..n, all unbound; rows per transfer 1.
  void reset(int n);
  client_desc* desc() { return &desc_; }
  const client_desc* desc() const { return &desc_; }

 private:
  void release();
  client_desc desc_;
  std::vector<client_desc_rec> records_;
};

struct BlockCache {
  std::vector<BlockColumn> columns;      // [0] is column 1
  // The target's refusal of a column past the result's (07009), learnt on a
  // row the server's cursor stood on: it answers such a read where the
  // server's cursor went on past the application's row.
  struct MissingColumn {
    SQLUSMALLINT column = 0;
    int32_t native = 0;
    std::string state, text;
    // Its row and column numbers as the target gave them (none: not asked).
    std::optional<client_stmt::FieldsBehind> fields;
  };
  std::vector<MissingColumn> missing_columns;
  CellBindings cells;                    // the cells' bindings, for the transfer
  // On a forward-only, read-only result set, the next blocks are on their
  // way while the application reads this one (null: none asked).
  std::unique_ptr<BlockAhead> ahead;
  std::vector<SQLUSMALLINT> row_status;  // one per row of the block
  // The column the application read last on the row (0: none): a read of
  // another column starts a value given whole again from its start, and
  // one given in part too where the target does not keep parts (SQLite
  // goes on from where the part ended).
  SQLUSMALLINT read_column = 0;
  // The column the target read last on the row (0: none), and whether the
  // application read another column since (from the cells).
  SQLUSMALLINT target_column = 0;
  bool target_behind = false;
  int32_t size = 0;                      // rows per block in use
  int real_style = kRealShortest;        // text of reals, as the target shows them
  int32_t cursor = -1;                   // row served; -1 after the end
  SQLULEN rows = 0;                      // rows of the last block
  // What metadata block fetch overwrote, restored when the mode ends.
  bool metadata_switched = false;
  int32_t saved_size = 0;
  uint32_t saved_bits = 0;
  // The driver's own block fetch (no BLOCKFETCHSIZE given): its blocks grow
  // from kAutoFirstBlock to automatic_last_block rows, and its set-up travels with
  // the fetch that follows it (pending, replies read in order).
  bool automatic = false;
  std::vector<std::unique_ptr<PendingCall>> pending;
  // The last block fetched when it was needed took longer than
  // AheadPace::kLongWait (a link): the driver's own next block is of the
  // last size at once.
  bool waited = false;
  // The first row of a result set the driver may read ahead on is read
  // remotely; the C type its SQLGetData calls ask per column ([0] column 1,
  // 0 not asked) bind the cache when the second fetch starts the mode.
  bool watching = false;
  std::vector<int16_t> asked;
  // A row array size the application set while rows of the block were still
  // unread: read back as set, sent to the server when the mode gives way.
  SQLULEN app_array_size = 0;
  bool app_array_size_set = false;
  // An ODBC 2 rowset size the application set meanwhile (sent to the
  // server, the blocks' own size set again behind it there): set on the
  // server again when the mode ends (deferred: after the application's row
  // is fetched again, in the rowset of one row it came in).
  bool app_rowset_size_set = false;
  bool rowset_size_deferred = false;
  // Columns the application bound while rows of the block were unread:
  // filled from the cache as each row is served, bound on the server when
  // the mode gives way.
  struct AppBinding {
    SQLUSMALLINT column;
    SQLSMALLINT type;
    SQLPOINTER target;
    SQLLEN buflen;
    SQLLEN* ind;
  };
  std::vector<AppBinding> app_binds;
  // The application's rowset, composed from rows read ahead after it set a
  // row array size (serve_app_rowset): each row's cells as they came, read
  // by SQLGetData on the row positioned (current), with its row number in
  // the result set (0: not known). on: the last fetch gave it.
  struct AppRowset {
    struct Cell {
      std::vector<unsigned char> bytes;
      SQLLEN ind = 0;
    };
    bool on = false;
    std::vector<std::vector<Cell>> rows;  // [row][column - 1]
    std::vector<int64_t> numbers;
    // Where each row was in the blocks: the block's first row number
    // (base_row) and the row in it, for the target to read it on its rowset.
    struct Place {
      int64_t base = -1;
      int32_t row = -1;
    };
    std::vector<Place> at;
    size_t current = 0;
    // The row of the rowset the server's cursor was put on for the target's
    // reads (SIZE_MAX: none since the rowset came or was positioned).
    size_t positioned = SIZE_MAX;
  } rowset;
  // An ARD the application set (SQL_ATTR_APP_ROW_DESC) while the mode was
  // on: the server's statement keeps the cells' until the mode ends.
  bool app_ard_kept = false;
  // Fields of the statement's own ARD the application set while the mode
  // was on: its bindings go to the server when the mode ends.
  bool app_ard_fields = false;
  // The application set the statement's ARD count while the cells were
  // bound there (row_moves then, count_moves): until the next row move the
  // count is the one it set, which the target's next fetch grows again to
  // the result's columns and the cells' bindings already did.
  std::optional<uint64_t> count_moves;
  // Row numbers in the result set (from 1) of the block's first row and of
  // the next block's; the first row of the block with a value longer than
  // its cell (-1: none), which is fetched again from the target when the
  // server's cursor can go back to it (asked once: scroll_known, scrolls).
  int64_t base_row = 0, next_base = 0;
  int32_t cut_row = -1;
  bool scroll_known = false, scrolls = false;
  // A block of this result set held a value longer than its cell: from then
  // on one block at a time is on its way, so that the server's rowset is
  // still the block's where such a value is read whole (a cursor that
  // cannot go back).
  bool cut_seen = false;
  // The driver's own blocks: the application read a column in another C
  // type than its cells hold (or one not read on the first row), which the
  // target answers, so the server's rowset stays on the block read (nothing
  // asked ahead); proven, it read a row of the blocks and fetched on
  // without, so blocks may be asked ahead. positioned_at: the statement's
  // row_moves when the server's cursor was put on the row read (0: never).
  bool varying = false, proven = false;
  // What the target answers for SQL_ATTR_ROW_NUMBER: not known,
  // SQL_ROW_NUMBER_UNKNOWN on the first row, 1 on the first row (which
  // tells no more than that), each row's number (seen past the first row),
  // or 1 on every row (SQLite's, on a cursor it steps through).
  static constexpr int8_t kNumbersNotKnown = -1, kNumbersNone = 0, kNumbersFirstOne = 1, kNumbersEach = 2,
                          kNumbersOne = 3;
  int8_t numbers_rows = kNumbersNotKnown;
  // With BLOCKFETCHSIZE: what the target answers for SQL_ATTR_ROW_NUMBER,
  // asked with the first blocks ahead (queue_row_numbers_ask), its replies
  // read when an answer needs them (row_numbers_ask_taken).
  std::unique_ptr<PendingCall> numbers_ask;
  uint64_t positioned_at = 0;
};

constexpr int32_t kAutoFirstBlock = 10;
constexpr int32_t kAutoLastBlock = 640;
// Cache bytes a block of the driver's own grows to at most (it stops at 100
// rows whatever its rows' size).
constexpr int64_t kAutoBlockBytes = 2 * 1024 * 1024;

// Rows of the largest block the driver's own block fetch grows to for rows
// of row_bytes cache bytes whose widest cell is widest_cell bytes:
// kAutoLastBlock, fewer for wide rows (at least 100), and fewer again so that
// each column's block stays within kCompressibleBlock (at least
// kAutoFirstBlock rows).
int32_t automatic_last_block(int64_t row_bytes, int64_t widest_cell);

// Whether reading ahead is invisible to the application on this statement
// (the driver's own block fetch may run): forward-only and not scrollable,
// read-only concurrency, no bookmarks, data retrieved, no cursor name asked
// or set, an ODBC 3 application, and nothing bound (row array size 1, bound
// by column, no offset).
bool read_ahead_invisible(const client_stmt* stmt, const client_desc* ard, int odbc_version);

// Bytes of one cache cell for a column cached as c_type, in bytes whatever
// the column's size unit (characters for text: four bytes each); -1 when
// the column cannot be cached (unknown size, or more than kMaxBlockSlot).
SQLLEN block_slot_bytes(int16_t c_type, SQLULEN column_size);

// Bytes of a cell that holds the target's own conversion of a column to
// c_type, the C type the application asked on the first row: what the column
// can hold in that type and no more. A character column of n characters gets
// 4n bytes (UTF-8, or UTF-16 with surrogates), a binary one n bytes (2n hex
// digits as text), any other its display form (n + 3 characters, at least
// kMinDisplayChars, one byte each in UTF-8); a column of no reported size
// kMinVariableSlot characters. A value the target holds beyond its declared
// size is cut in its cell and read again (block_transfer.cpp). -1 for a C
// type no cell gives as the target's SQLGetData does (numeric, interval,
// GUID, float) or a cell over kMaxBlockSlot: the result set is then read row
// by row.
SQLLEN typed_slot_bytes(int16_t c_type, int16_t sql_type, SQLULEN column_size);

// Serves one SQLGetData call from a typed cell as the target's driver answers
// it for a buffer of buffer_length bytes: fixed types whole, text and binary
// in pieces with the length left, 01004 on a cut piece. SQL_ERROR (diag set)
// when a piece would need bytes beyond what the cell holds (a value longer
// than its cell).
SQLRETURN serve_typed_cell(int16_t c_type, const unsigned char* cell, SQLLEN slot, SQLLEN indicator,
                           SQLPOINTER target, SQLLEN buffer_length, SQLLEN* length_or_ind, PieceState* piece,
                           ConvDiag* diag);

// The step a fetch takes in block mode, from the cursor before it.
enum class BlockStep { kServe, kNoData, kFetch };
BlockStep block_next_step(int32_t cursor, SQLULEN rows, int32_t size);

// The statement's cache, made on first use.
BlockCache& block_cache(client_stmt* x);

// The descriptor the bound-column transfer of the statement's fetches uses:
// the cells' own in block-fetch mode, else the application's ARD.
client_desc* transfer_ard(const client_stmt* stmt);

// Ends the mode (block_fetch_parts.h has the functions that start it).
SQLRETURN stop_block_fetch_mode(client_stmt* stmt);
// An SQL_ROWSET_SIZE the application set while the blocks were read, set on
// the server again (it ends the server's rowsets of the row array size on a
// target that keeps one size for both).
void take_app_rowset_size(client_stmt* stmt);

// Where a block-mode SQLExtendedFetch puts the block's row statuses (one
// per row of the block), or null outside block mode.
SQLUSMALLINT* block_status_cache(client_stmt* stmt);
// Entries of that cache (0 outside block mode).
SQLULEN block_status_entries(client_stmt* stmt);

}  // namespace kyvek::driver

#endif
