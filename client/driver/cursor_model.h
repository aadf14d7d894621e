// A statement's cursors while the driver reads ahead on it: where the
// application's cursor is (the row of the block served), where the server's
// is (the block's rowset, or past it with blocks on their way), what the
// cells hold (columns in the C type of the first row, pieces read) and
// whether the server's cursor can go back. The calls that could answer
// without the server (SQLGetData, SQLSetPos, SQLFetchScroll,
// SQLGetStmtAttr) ask here first, so that what the application sees is
// what the target gives it: answered from the cells, sent to the target
// with the server's cursor put on the application's row, or the reading
// ahead stopped and the call sent to the target.
#ifndef KYVEK_DRIVER_CURSOR_MODEL_H
#define KYVEK_DRIVER_CURSOR_MODEL_H

#include <sql.h>
#include <sqlext.h>

#include <optional>

#include "convert.h"
#include "records_behind.h"
#include "remote.h"
#include "statements.h"

namespace kyvek::driver {

struct BlockCache;
struct BlockColumn;

// A statement of the driver's own on the server's connection, to learn how
// the target answers where the application's statement cannot show it (its
// calls would change what the target keeps there): freed with the object.
class ProbeStatement {
 public:
  explicit ProbeStatement(const StmtCall& c);
  ~ProbeStatement();
  ProbeStatement(const ProbeStatement&) = delete;
  ProbeStatement& operator=(const ProbeStatement&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  // The statement's first record, as the target gave it: false where it
  // gave none.
  bool first_record(LearntRecords::Record* out) const;

 private:
  RpcHandle* rpc_;
  void* handle_ = nullptr;
};

// The driver's own SQLSetPos(row, SQL_POSITION, SQL_LOCK_NO_CHANGE) on the
// server, to read a row of its blocks at the target: the target's row count
// is asked before and after it, and where the positioning changed it, the
// count before it stays SQLRowCount's answer (the application's own
// positioning, where it came, left the count the target gives after it).
// The positioning's return code.
int position_on_server(StmtCall& c, int16_t row);

// The same positioning, the counts kept alike, for a read of the driver's
// that leaves the server's statement as not positioned for the
// application's own SQLSetPos (position_for_count positions it again).
int position_counted(StmtCall& c, int16_t row);

// The row of the server's rowset that is the application's current row,
// where the server's cursor stands on it now (the first row of a rowset
// without blocks, or the row of a block the server was positioned on for
// this row);
// 0 where it is not known to.
int16_t cursor_server_row(StmtCall& c);

// SQLRowCount answered where the driver's own positioning changed the
// target's count: true with the count before it.
bool count_before_positioning(const client_stmt* stmt, SQLLEN* count);

// SQLRowCount after the application's SQLSetPos(SQL_POSITION) answered by
// the driver on a row of its blocks: the server's cursor is positioned on
// that row too where the block is still the server's rowset, so that the
// target counts as after its own positioning.
void position_for_count(StmtCall& c);

// SQLRowCount after the application's SQLSetPos(SQL_POSITION) answered by
// the driver where position_for_count could not put the server's cursor on
// the row (blocks on their way, or past the block): the count the target
// gives after a positioning, where it changes its count so (learnt once per
// connection): true with it.
bool count_after_positioning(StmtCall& c, SQLLEN* count);

// A result set begins or ends, or the application positioned the cursor:
// the count the target gives from now on is SQLRowCount's answer.
void forget_count_before_positioning(client_stmt* stmt, bool application_positioned);
// The application's positioning, refused at the target, left the target's
// count where the driver's own positioning put it (psqlODBC's refusal of row
// 0 changes nothing): the count from before that positioning still answers.
// The refusal's records are read from the server first.
bool refusal_kept_count(StmtCall& c);

// Where a SQLGetData of the current row is answered.
enum class ReadRoad {
  kCell,    // from the cell: it holds the target's own answer for that C type
  kTarget,  // by the target: the server's cursor is on the row now
  kFailed,  // putting the server's cursor on the row failed (*rc, records posted)
  kDriver   // by the driver's conversion of the cell: the row is out of the target's reach
};
// Whether the driver's conversion of a BLOCKFETCHSIZE cell (the column in
// its own C type) to the C type asked gives what the target gives.
bool cell_converts_as_target(const BlockColumn& col, SQLSMALLINT type);

// Whether a read of a BLOCKFETCHSIZE cell in C type `type` may be the
// driver's conversion where the target can no longer read the row: not a
// binary value as text, nor a value other than a text or binary one as
// SQL_C_BINARY, which each target gives in its own bytes or refuses
// (psqlODBC refuses a double, a date or a timestamp with 07006, gives an
// integer's bytes and, after a part, the whole value again), nor a text as a
// date, time, timestamp, numeric or interval, which each target reads its
// own way.
bool driver_may_convert(const BlockColumn& col, SQLSMALLINT type);

// Whether the server's rowset is still the block the application reads:
// nothing asked behind it, no set-up waiting to leave.
bool server_on_block(const BlockCache& cache);

// Whether the target can be positioned on row `row` of the block the
// server's rowset still is, for a read there: not where the target's
// SQLSetPos cannot go back to an earlier row of its rowset (SQLite's moves
// on from the row it stands on, the last of a rowset after a fetch), which
// is learnt once per connection.
bool target_reaches_block_row(const StmtCall& c, const BlockCache& cache, int32_t row);

// The refusal of a read of the driver's own blocks that the target can no
// longer answer and the cell does not hold as the target wrote it (HY000,
// its cure named; function is the ODBC call's name).
SQLRETURN refuse_beyond_reach(StmtCall& c, SQLUSMALLINT column, const char* function);

// The same for SQLGetData of column in C type `type`, where the target
// refuses the read on every row (a column the result set lacks, a C type it
// does not convert the column to): the target's refusal instead, as it gives
// it directly. Asked only of a read the driver refuses.
SQLRETURN refuse_read_beyond_reach(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type);

// BLOCKFETCHSIZE: the target's refusal of SQLGetData of column as
// SQL_C_BINARY, asked on the block's row before the blocks asked ahead took
// the server's cursor from it, where the target refused it there (*rc
// SQL_ERROR, its records posted); false where it did not or was not asked.
bool blocks_binary_refusal(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc);

// A read the driver refuses for what it read ahead (its record is posted):
// where the target refuses it on every row, the target's refusal replaces
// the driver's (*rc the target's).
void target_refusal_first(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLRETURN* rc);

// SQLGetData of a column in a C type, asked of the target with its records
// right behind it, for the refusal the target gives on every row alike,
// before it looks at the row: of the column number (07009, S1002 of an
// ODBC 2 application) or of the conversion (07006). Asked now, or ahead
// (held to leave with the rowsets or blocks asked ahead, while the server's
// cursor is still on the application's rows): the answer stays the
// application's once the server's cursor has left them, past the end even,
// where its Driver Manager would answer for the target.
class TargetRefusalAsk {
 public:
  TargetRefusalAsk() = default;
  TargetRefusalAsk(const TargetRefusalAsk&) = delete;
  TargetRefusalAsk& operator=(const TargetRefusalAsk&) = delete;
  ~TargetRefusalAsk() { drop(); }
  void queue(StmtCall& c, int16_t column, int16_t type, bool ahead);
  // The column asked.
  int16_t column() const { return column_; }
  // Whether the ask left (or leaves with the next send).
  bool queued() const { return q_ && q_->queued(); }
  // Makes the target's refusal the call's (its records posted, SQL_ERROR
  // set): false where the target answered otherwise, or with more records
  // than came.
  bool post(StmtCall& c);
  // Forgets an answer still to come.
  void drop();

 private:
  int16_t column_ = 0;
  unsigned char buf_[256] = {};  // room for every value of fixed size; a text is read in part
  int32_t len_ = sizeof buf_;
  SQLLEN got_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_data>> q_;
  std::optional<SQLRETURN> rc_;
  RecordsBehind records_;
  FieldsBehindAsk fields_;  // of its first record, behind them
};

// cell_answers false: the cell's answer would carry a record of the driver's
// own where the target's is not known yet (a value cut to the buffer before
// the connection learnt the target's 01004), so the read is the target's
// where it can still reach the row.
// `into` is the application's buffer for the read.
struct ReadInto {
  const void* target = nullptr;
  SQLLEN buflen = 0;
};
ReadRoad cursor_read_road(StmtCall& c, BlockCache& cache, SQLUSMALLINT column, SQLSMALLINT type, ReadInto into,
                          SQLRETURN* rc, bool cell_answers = true);

// SQL_ATTR_ROW_NUMBER where the application is on a row read ahead: true
// when answered here (*number, or *rc the target's failure), as the target
// answers for that row: from what it is known to answer (no number, each
// row's, 1 on every row), else asked of the target and learnt from its
// answer where its cursor stands past the first row or is put on the
// application's row. false outside reading ahead (the target's answer).
bool cursor_row_number(StmtCall& c, SQLLEN* number, SQLRETURN* rc);

// SQLSetPos(row, SQL_POSITION, lock) on the one row the application sees of
// a block the driver read ahead: true when answered here (*rc): the row's
// values can be read again, as after the target's positioning.
bool cursor_position_here(StmtCall& c, SQLSETPOSIROW row, SQLUSMALLINT lock, SQLRETURN* rc);

// Whether a read of a column in C type `type` takes up the state its cell
// reads left on this row as the target's would: nothing read yet, or read in
// that same C type (its next piece, or SQL_NO_DATA once given whole). A read
// in another C type after one that gave something is each target's own
// (SQLite gives the value again, or from where the other type left off).
bool cell_read_takes_up(const PieceState& piece, SQLSMALLINT type);

// The target is to read a column that the application read from its cell
// on this row already: the same reads are made on the target first (their
// answers dropped), so that it answers the next as it would have, having
// given those (psqlODBC gives no more of a value read whole).
// The reads were in the C type the state notes (a typed cell's own where it
// notes none: its offset counts the bytes given).
void replay_cell_reads(StmtCall& c, SQLUSMALLINT column, bool typed, int16_t cell_type, const PieceState& piece);

// A positioning on a row of a catalog function's result, where the target
// refuses any (learnt once per connection): true with its record posted.
bool refuse_position_on_catalog(StmtCall& c);

// SQLFetchScroll with another orientation than SQL_FETCH_NEXT while blocks
// are read (the driver's own or BLOCKFETCHSIZE's): true when it was answered (*rc), by the
// target. The reading ahead ends where the server's cursor can go back (it
// is put on the application's row first, so that a relative move starts
// there); a cursor that cannot go back keeps the blocks and has the target
// judge the call. false outside block fetch.
bool cursor_scroll_at_target(StmtCall& c, SQLSMALLINT orientation, SQLLEN offset, SQLRETURN* rc);

// A call the blocks cannot answer (SQLSetPos other than positioning on the
// row read): where the server's cursor can go back, the blocks end with it
// on the application's row and true is returned (*rc SQL_SUCCESS, or the
// failure of putting it there); false otherwise.
bool cursor_leaves_blocks(StmtCall& c, SQLRETURN* rc);

// SQLExtendedFetch with another orientation than SQL_FETCH_NEXT while blocks
// are read: where the server's cursor can go back, the blocks end with it on
// the application's row and false is returned (the fetch goes to the target
// as without blocks); else the target judges the move: true with *rc.
bool cursor_extended_scroll(StmtCall& c, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* row_count,
                            SQLUSMALLINT* status, SQLRETURN* rc);

}  // namespace kyvek::driver

#endif
