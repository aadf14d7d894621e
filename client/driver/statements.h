// Internal functions of the driver's statement units: parameter and column
// transfer, the new-result-set step, the statement entry prologue and the
// hooks through which block fetch serves rows and values from its cache.
#ifndef KYVEK_DRIVER_STATEMENTS_H
#define KYVEK_DRIVER_STATEMENTS_H

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_lengths.h"
#include "bound_cells.h"
#include "driver.h"
#include "kyrpc.h"
#include "remote.h"

namespace kyvek::driver {

// ---- the statement entry prologue (execute.cpp) ------------------------------
// A statement entry point's view of its handles; holds the statement's lock.
struct StmtCall {
  client_stmt* stmt = nullptr;
  client_dbc* dbc = nullptr;
  client_stmt* x = nullptr;  // the statement again: its driver-side state
  std::unique_lock<std::recursive_mutex> lock;
  diag_header* diags() const { return &stmt->diags; }
  void* server() const { return stmt->driver_stmt; }
  RpcHandle* rpc() const { return dbc->rpc; }
  // Posts a client record (native, state, text) and returns SQL_ERROR.
  SQLRETURN fail(int32_t native, const char* state, const char* message, bool odbc3 = false) const;
  // The same with the state's text from the table.
  SQLRETURN fail(int32_t native, const sqlstate::Row& state, bool odbc3 = false) const {
    return fail(native, state.state, state.text, odbc3);
  }
  SQLRETURN failf(int32_t native, const char* state, const char* fmt, ...) const __attribute__((format(printf, 4, 5)));
};

// Tag check (SQL_INVALID_HANDLE), clearing the diagnostics, then the owning
// connection's checks with the internal error text for natives 2 and 3
// (text3 defaults to text2). SQL_SUCCESS when the call may go on.
SQLRETURN stmt_enter(SQLHSTMT handle, StmtCall& call, const char* text2, const char* text3 = nullptr);

// A move of the cursor refused where it stands: the move the call counted is
// taken back, so the row, and what the application was given of its values
// (a value whose next pieces were read ahead goes on from there), stay as
// they were.
inline void refused_where_it_stands(StmtCall& c) { --c.x->row_moves; }

inline client_desc* cur_desc(const client_stmt* stmt, int slot) { return stmt->current_desc[slot]; }
inline client_desc_rec* desc_rec(client_desc* desc, int n) {
  return desc && n >= 0 && n < desc->n_descrec ? &desc->records[n] : nullptr;
}

// ---- bound buffers and transfer buffers (columns.cpp, params.cpp) ------------
inline bool fits32(uint64_t n) { return n <= static_cast<uint64_t>(INT32_MAX); }

// A descriptor's bind offset, 0 without one.
inline SQLLEN offset_of(const client_desc* d) { return d->bind_offset_ptr ? *d->bind_offset_ptr : 0; }
// The bind offset and row size that place a bound record's rows: none for a
// record bound to the driver's own column-wise cells.
inline SQLLEN offset_of(const client_desc* d, const client_desc_rec* r) { return r->staged ? 0 : offset_of(d); }
inline SQLULEN bind_type_of(const client_desc* d, const client_desc_rec* r) { return r->staged ? 0 : d->bind_type; }

// Whether a parameter length asks for the value at execution
// (SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(length)).
inline bool at_execution(SQLLEN v) { return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// p moved by off bytes; null stays null.
template <class T>
T* plus(T* p, SQLLEN off) {
  return p ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + off) : nullptr;
}

// Walks the lengths a bound record gives its rows (its octet length array,
// then its indicator array, each row placed as bound), until f(length)
// returns true; whether it did.
template <class F>
bool any_row_length(const client_desc* d, const client_desc_rec& r, F&& f) {
  const SQLULEN rows = d->array_size < 1 ? 1 : d->array_size;
  const SQLULEN bind_type = bind_type_of(d, &r);
  const SQLULEN step = bind_type != SQL_BIND_BY_COLUMN ? bind_type : sizeof(SQLLEN);
  for (SQLLEN* lengths : {r.octet_length_ptr, r.indicator_ptr}) {
    if (!lengths) continue;
    for (SQLULEN row = 0; row < rows; ++row)
      if (f(get_len(plus(lengths, offset_of(d, &r) + static_cast<SQLLEN>(row * step))))) return true;
  }
  return false;
}

// Grows one of a record's transfer buffers to at least bytes (at least one);
// null when the size passes int32 or memory runs out.
void* transfer_buffer(client_desc_rec* rec, int which, uint64_t bytes);

// After a successful execution: copies server diagnostics on
// SQL_SUCCESS_WITH_INFO, ends block-fetch mode, marks the column types as not
// yet learnt and forgets the kept column count.
void vek_new_result_set(client_stmt* stmt, int metadata, SQLRETURN result);
// After a failed execution: the counts and descriptions the driver held are
// of the statement before, so the calls that read them go to the target.
// result_kept: the target still counts the columns of the result set before
// (psqlODBC refuses an execution for its open cursor and keeps it), which
// the application's description then still describes.
void vek_execution_failed(client_stmt* stmt, bool result_kept = false);
// After a close, or past the last result set: the descriptions, counts and
// rows the driver kept go; the calls that read them go to the target.
void forget_result_descriptions(client_stmt* stmt);

// ---- data at execution (data_at_exec.cpp) ------------------------------------
// Drops the SQLPutData bytes gathered and not sent, and reads (and drops) the
// answer of those sent ahead: for SQLCancel and the statement's end.
void put_data_forget(client_stmt* stmt);
// Before SQLCancel: the SQLPutData bytes gathered reach the target first, as
// each piece reaches it directly before the cancel; then every answer is read.
void put_data_before_cancel(StmtCall& c);

// ---- parameters (params.cpp) ---------------------------------------------------
// The server's handles of a statement's own descriptors not learnt yet,
// asked ahead: they leave with the next call made at once, and take() reads
// them in. A statement about to be given one of the application's
// descriptors asks them first, while the server's statement still answers
// with its own (after, it would answer with the application's).
class OwnDescriptorsAsked {
 public:
  explicit OwnDescriptorsAsked(client_stmt* stmt);
  OwnDescriptorsAsked(const OwnDescriptorsAsked&) = delete;
  OwnDescriptorsAsked& operator=(const OwnDescriptorsAsked&) = delete;
  void take();

 private:
  client_stmt* stmt_;
  void* found_[DESC_SLOTS] = {};
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_stmt_attr_handle>> asks_[DESC_SLOTS];
};

// The input values of one execution, sent ahead of their answer: they leave
// in the same send as the execution queued after them, and their answer is
// read first. take() gives it (SQL_SUCCESS when nothing was queued); a
// failure there means the server refused the execution that followed, and the
// caller drops its answer. Goes before the execution's Queued object does.
struct ParamValues;
class QueuedValues {
 public:
  QueuedValues();
  ~QueuedValues();
  QueuedValues(const QueuedValues&) = delete;
  QueuedValues& operator=(const QueuedValues&) = delete;
  SQLRETURN take();

 private:
  friend SQLRETURN put_bound_parameters(StmtCall& c, int mode, QueuedValues* later);
  std::unique_ptr<ParamValues> values_;  // what the queued call was given, kept until its answer
  std::optional<kyproc::client::Queued<kyproc::rows::synch_bound_paramswv>> call_;
};
// Sends the bound input values of an execution (mode 1: SQLExecute, which
// asks the parameter count first when the statement's is not known; 2:
// SQLExecDirect). With later, the transfer is queued there instead of sent.
SQLRETURN put_bound_parameters(StmtCall& c, int mode, QueuedValues* later = nullptr);
// Whether a bound parameter of the statement asks for its data at execution.
bool asks_data_at_execution(const client_stmt* stmt);
// Question marks in a statement text: the most parameter markers it can hold.
int32_t count_param_markers(const SQLCHAR* text, SQLINTEGER len);
SQLRETURN fetch_bound_parameters(StmtCall& c);
SQLRETURN cache_param_descriptions(StmtCall& c);
int retrieve_param_description(StmtCall& c, int number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                               SQLSMALLINT* nullable);
SQLRETURN fetch_parameter_status_array(StmtCall& c);
// rows/params: where the two counts go (null: not wanted).
SQLRETURN fetch_processed_counts(StmtCall& c, SQLULEN* rows, SQLULEN* params);
// The output phase's reads of the server's arrays (parameters processed,
// parameter status) sent in the execution's send: queue() right after the
// execution is queued, collect() right after its reply is read and before any
// other call. Their replies are taken when the execution succeeded and
// dropped otherwise (need data, no data, an error): nothing of the
// application's is written then. They leave the server's diagnostics alone.
// Statuses received from the server into the application's array: an entry
// the target driver left unwritten (SQL_PARAM_DIAG_UNAVAILABLE) is not copied.
void merge_parameter_status(SQLUSMALLINT* app, const SQLUSMALLINT* got, size_t n);

class ExecutionFollowUps {
 public:
  ExecutionFollowUps(StmtCall& c, bool local_status);
  ExecutionFollowUps(const ExecutionFollowUps&) = delete;
  ExecutionFollowUps& operator=(const ExecutionFollowUps&) = delete;
  void queue();
  void collect(SQLRETURN execution);
  // Drops both replies: the execution did not run.
  void drop();
  // After collect: whether each came back, and the first failure among them.
  bool counts_taken() const { return counts_taken_; }
  bool status_taken() const { return status_taken_; }
  SQLRETURN result() const { return result_; }

 private:
  StmtCall& c_;
  SQLULEN* processed_ = nullptr;
  SQLUSMALLINT* status_ = nullptr;
  std::vector<SQLUSMALLINT> got_status_;  // the server's statuses, merged into status_
  int32_t status_bytes_ = 0;
  SQLULEN rows_ = 0, params_ = 0;
  bool counts_taken_ = false, status_taken_ = false;
  SQLRETURN result_ = SQL_SUCCESS;
  std::optional<kyproc::client::Queued<kyproc::rows::fetch_rows_processed>> counts_q_;
  std::optional<kyproc::client::Queued<kyproc::rows::fetch_parameter_status>> status_q_;
};
// Output phase after a successful execution (status written locally when the
// server keeps no parameter status array and local_status is set); what came
// back with the execution already (sent) is not asked again.
SQLRETURN output_phase(StmtCall& c, bool local_status, const ExecutionFollowUps* sent = nullptr);

// Bytes of a NUL-terminated text of the C type (wide text counts 16-bit
// units), terminator included; at most max bytes are examined.
uint64_t nts_bytes(int16_t ctype, const void* data, uint64_t max);

// ---- columns (columns.cpp) ---------------------------------------------------
// Learns the result column count and the IRD types once per result set.
SQLRETURN fetch_column_descriptions(StmtCall& c, SQLSMALLINT* count);
// The current result set's columns as SQLDescribeCol gives them, asked all
// at once (describe_col_all) the first time; null when the statement has no
// columns or the server could not give them. with_dbms: the target's DBMS
// name travels in the same wait when the connection does not know it yet.
// with_attributes: the numeric SQLColAttribute fields the application asked
// of described result sets travel behind the description too (below).
const std::vector<DescribedColumn>* described_columns(StmtCall& c, bool with_dbms = false,
                                                      bool with_attributes = false);
// describe_col_all of n columns, sent ahead of its reply on construction;
// take() gives the columns (false when the reply is not a whole one).
class DescribeAll {
 public:
  DescribeAll(StmtCall& c, int16_t n);
  ~DescribeAll();
  DescribeAll(const DescribeAll&) = delete;
  DescribeAll& operator=(const DescribeAll&) = delete;
  bool take(std::vector<DescribedColumn>& out);
  void drop();

 private:
  static constexpr size_t kNameSlot = 128;  // the server keeps names of up to 127 bytes
  int16_t n_;
  std::vector<char> names_;
  std::vector<int16_t> types_, digits_, nulls_;
  std::vector<int32_t> sizes_;
  int32_t names_len_ = 0, types_b_ = 0, sizes_b_ = 0, digits_b_ = 0, nulls_b_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::describe_col_all>> q_;
};
// Copies the fetched rowset of all bound columns into the application's buffers.
// only_column >= 0: that column alone (the others are left untouched).
// The lengths of rows_written rows from first_row are checked as they land.
SQLRETURN fetch_bound_columns(StmtCall& c, int only_column = -1, uint64_t first_row = 0, uint64_t rows_written = 1);
// The same in three steps, for a transfer sent with the fetch: the plan (the
// row array to send; empty when nothing is bound), the remote call, then
// finish_bound_columns, which joins and scatters what came back. A quiet plan
// posts nothing and asks the server nothing: it returns kPlanLater when it
// would, and the caller takes the one-call-at-a-time road.
struct ColumnPacket;
// Where one bound column travels in a transfer: indexes into wv (-1: none),
// and for a structured type its packet, whose values are joined into dst.
struct TransferColumn {
  int column = 0;
  int16_t ctype = 0;
  uint64_t elem = 0;  // bytes of one value in the application's buffer
  int32_t oct = -1, ind = -1, data = -1;
  int packet = -1;
};
struct ColumnTransfer {
  ColumnTransfer();
  ~ColumnTransfer();
  std::vector<wvarray> wv;
  std::vector<std::unique_ptr<ColumnPacket>> packets;
  std::vector<TransferColumn> columns;
  int only_column = -1;
  // The rows the call wrote, whose lengths are checked as they land: from
  // first_row, rows_written of them (a call that brings the whole array
  // writes only the rows it fetched, or the row it addressed).
  uint64_t first_row = 0, rows_written = 1;
  // A column bound by column lands straight in the application's buffers:
  // the bytes the application had in them before the call are kept, and
  // where the server tells that the target left a row's length, indicator
  // or value unwritten (common/bound_cells.h), the application gets back
  // its own; so it does the bytes of a text or binary cell after the value
  // the target wrote there (cell_landing).
  struct KeptFixed {
    int16_t ctype = 0;
    char* app = nullptr;  // the values (none: lengths only)
    SQLLEN *oct = nullptr, *ind = nullptr;
    SQLLEN *oct_bound = nullptr, *ind_bound = nullptr;  // as bound, no offset
    uint64_t elem = 0, rows = 0;
    std::vector<char> before;
    std::vector<SQLLEN> oct_before, ind_before;
  };
  std::vector<KeptFixed> kept_fixed;
  // Takes the application's bytes anew (a transfer planned before the
  // application's call that lands it).
  void keep_fixed_now();
};
inline constexpr SQLRETURN kPlanLater = -100;
// Whether p is a buffer of the transfer's own (else it is the application's).
bool transfer_owns(const ColumnTransfer& t, const void* p);
SQLRETURN plan_bound_columns(StmtCall& c, int only_column, ColumnTransfer& t, bool quiet);
SQLRETURN finish_bound_columns(StmtCall& c, ColumnTransfer& t);
// Whether the lengths and indicators of the rows the transfer wrote (first_row,
// rows_written of them) are ones a sound server sends: the null mark, no total
// or a length; a text that fitted ends there, a fixed value fits its element.
bool transfer_lengths_consistent(const ColumnTransfer& plan);
// One row of a bound column of C type ctype into the application's buffers
// from cells the server sent (lengths as common/bound_cells.h tells them):
// the bytes of the value of `cell` (elem bytes) the target wrote into
// `data` (cell_landing), the length `oct_sent` into `oct` and the indicator
// `ind_sent` into `ind` (a shared one: ind null), each where the target
// wrote its own. Null pointers take nothing.
void land_cell(int16_t ctype, char* data, const char* cell, uint64_t elem, SQLLEN* oct, const SQLLEN* oct_sent,
               SQLLEN* ind, const SQLLEN* ind_sent);
// Where a cell the target wrote lands, as the lengths the server sent with it
// tell (null: none bound; kyvek::cells::landing): nothing of a value left
// unwritten, zeros over a value written as zeros, a text whose length was not
// told up to its terminator; none where the lengths' code reaches outside
// the cell (no sound server sends it).
std::optional<kyvek::cells::Landing> cell_landing(int16_t ctype, const char* cell, uint64_t elem,
                                                  const SQLLEN* oct_sent, const SQLLEN* ind_sent);
// Whether the value of a row the server sent these lengths for was written.
bool cell_value_written(const SQLLEN* oct_sent, const SQLLEN* ind_sent);
// The length of a row the server sent as it lands (the application's own
// where the target left it: `kept`).
SQLLEN cell_length(SQLLEN sent, SQLLEN kept);
// The length the target wrote at its bind, where the server sent it with the
// first row of a fetch that left that row alone: into `bound`, the first
// cell of the pointer the application bound (the target heeds no bind offset
// there). Nothing for any other length.
void land_bind_length(SQLLEN* bound, const SQLLEN* sent);
// A transfer that lands in buffers of the caller's own (a rowset fetched
// ahead): each structured column's values are joined into `dst` (rows x
// elem bytes) instead of the application's buffer.
void redirect_packet(ColumnTransfer& t, int packet, void* dst);
void join_packets(StmtCall& c, ColumnTransfer& t);
// The C type a bound column's values travel in (SQL_C_DEFAULT resolved).
int16_t bound_ctype(const client_desc_rec* arec, const client_desc_rec* irec);
// The application's bound buffers of every row of the rowset but one (row is
// 1-based), put back when it goes: a refresh of one row brings the whole
// rowset from the server, and must leave the other rows as the application
// left them.
class OtherRowsKept {
 public:
  OtherRowsKept(StmtCall& c, SQLSETPOSIROW row);
  ~OtherRowsKept();
  OtherRowsKept(const OtherRowsKept&) = delete;
  OtherRowsKept& operator=(const OtherRowsKept&) = delete;

 private:
  void keep(void* at, size_t bytes);
  struct Slot {
    void* at;
    size_t bytes;
  };
  std::vector<Slot> slots_;
  std::vector<char> saved_;
};
SQLRETURN fetch_row_status_array(StmtCall& c);
// After a positioned or bulk operation that succeeded: rc when the statuses
// of its row status array are statuses ODBC has and its rows processed are
// no more than the array holds, else SQL_ERROR with HY000.
SQLRETURN operation_replies_checked(StmtCall& c, SQLRETURN rc);
// bookmarks_in: the bookmark column is input too (the bulk operations by bookmark).
SQLRETURN synch_bound_columns(StmtCall& c, bool bookmarks_in);
SQLRETURN synch_bound_columns_specific_row(StmtCall& c, SQLSETPOSIROW row);
// Rows of a rowset transfer: the rowset size after SQLExtendedFetch, else the array size.
SQLULEN transfer_rows(const client_stmt* stmt);
// Rows a target may write in one rowset of this ARD, whichever the fetch: a
// target may take its rowset from either size (SQLite keeps one size for
// both, the one set last), so the application's arrays hold the larger.
SQLULEN rowset_reach(const client_desc* ard);
// Where the row status reply of a fetch lands and how many entries it may
// hold: the application's array (as far as either rowset size reaches) or, in
// block mode, the block's cache (as long as it is).
// Whether SQLFetch's rowset on the target is the row array size for sure:
// SQL_ROWSET_SIZE is the same or was set before it (a target that keeps one
// size for both takes the one set last).
bool fetch_rowset_certain(const client_desc* ard);
struct StatusLanding {
  SQLUSMALLINT* app = nullptr;    // the application's array
  SQLUSMALLINT* array = nullptr;  // where the reply lands
  SQLULEN entries = 0;
};
StatusLanding status_landing(client_stmt* stmt, SQLUSMALLINT* app);
int unpack_guids(diag_header* errp, void* dst, uint64_t count, const int32_t* data1, int32_t data1_bytes,
                 const int16_t* pairs, int32_t pairs_bytes, const char* data4, int32_t data4_bytes);

// SQLBindCol's internal form (fetch.cpp): internal 1 is block fetch's own binding.
SQLRETURN bind_col(SQLHSTMT handle, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                   SQLLEN* ind, int internal);

// ---- block fetch hooks (block_hooks.cpp; block fetch replaces them) -----------
// kind: 1 SQLFetch, 2 SQLExtendedFetch. Returns true when the call was
// answered from the block cache; *rc is then its result.
bool block_fetch_serve(StmtCall& c, int kind, SQLULEN* row_count, SQLUSMALLINT* status, SQLRETURN* rc);
// Tries to switch block fetch on before a remote fetch (kind as above).
void block_fetch_attempt(StmtCall& c, int kind);
// After a remote fetch in block mode: the block's row count arrived.
void block_fetch_loaded(StmtCall& c, SQLULEN rows);
// True when SQLGetData is answered from the block cache (*rc its result).
bool block_get_data(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind,
                    SQLRETURN* rc);
// A read the target makes on a row of the blocks while the application's own
// ARD (another than the one the blocks were fetched with) is kept aside:
// the target reads in the application's ARD, as it would without blocks,
// lent for the read (true) and taken back after it (block_fetch_end_read,
// with the read's result: its records are the target's).
bool block_fetch_lend_ard(StmtCall& c);
// SQLFetch through an ARD the application allocated and set while the
// BLOCKFETCHSIZE blocks were read, where the server's cursor cannot go back:
// the target's refusal of a fetch through it where it gives one, else the
// driver's (true, with *rc); nothing moves.
bool block_fetch_refused_through_ard(StmtCall& c, SQLRETURN* rc);
// A fetch of rows read ahead through an ARD the application allocated and
// set since, binding nothing, where the target refuses a fetch through such
// a descriptor (psqlODBC's 07005): its refusal (true, *rc, its records
// posted); nothing moves.
bool fetch_refused_through_unbound_ard(StmtCall& c, SQLRETURN* rc);
void block_fetch_end_read(StmtCall& c, SQLRETURN rc, bool replied);
// A SQLGetData of a column past the driver's blocks that the target refused:
// its 07009 record is kept to answer that column on the later rows.
void block_fetch_learn_missing(StmtCall& c, SQLUSMALLINT column);
// Leaves block-fetch mode (new result set, close).
void block_fetch_stop(client_stmt* stmt);
// The next block asked ahead, if any, dropped: its rows never reach the
// application (a close, a new result set, the statement freed).
void block_fetch_drop_ahead(client_stmt* stmt);
// The target's row numbering asked with the first blocks ahead
// (blockfetch::queue_row_numbers_ask), read where it was not yet: what it
// tells is learnt.
void row_numbers_ask_taken(client_stmt* stmt);
// Whether the next block may be asked now, while the application reads the
// block that just came in: full, nothing in it to read again from the
// target, the driver's own blocks grown to their last size, and nothing of
// the application's (bindings, row array size, row status array) waiting.
bool block_fetch_streams(StmtCall& c);
// Bound row arrays that stream (block_rowsets.cpp). SQLFetch (and
// SQLFetchScroll NEXT): true when the application's rowset was given from
// rowsets fetched ahead (*rc its result). After a fetch of the application's
// rowset with result rc: the next rowsets are asked where nobody can tell,
// from the second fetch of a result set on which the application has made
// none of the calls below.
// A call that would see the server's cursor: refused (true, *rc) while
// rowsets are in flight; nothing more is asked on that result set.
bool rowsets_ahead_serve(StmtCall& c, SQLRETURN* rc);
void rowsets_ahead_ask(StmtCall& c, SQLRETURN rc);
bool rowsets_ahead_in_the_way(StmtCall& c, const char* function, SQLRETURN* rc);
// The same without the refusal: nothing more is asked on the result set;
// true while rowsets are in flight.
bool rowsets_ahead_stop(StmtCall& c);
// Rows of the application's rowset given from rowsets fetched ahead, where
// rowsets are in flight (0: none such, or no rowset given).
uint64_t rowsets_ahead_app_rows(client_stmt* stmt);
// Whether the application's rowset, given from a rowset fetched ahead whole,
// ended the result set with fewer rows than asked while rowsets are still in
// flight behind it: the server's cursor has left the rowset the target
// would answer on.
bool rowsets_ahead_in_short_rowset(client_stmt* stmt);
// SQLGetData of a column past the result set's, refused while rowsets are in
// flight: the target's refusal of such a column asked on the application's
// rowset before the first rowset ahead left it (true, *rc, its records
// posted), false where none was asked or it answered otherwise.
bool rowsets_ahead_past_column(StmtCall& c, SQLSMALLINT type, SQLRETURN* rc);
// Before a scroll other than NEXT goes to the server: where rowsets were
// fetched ahead of the application's, the server's cursor is put back on
// the application's rowset (fetched again there in the same sizes), so that
// a target that scrolls a forward-only cursor (SQLite's) moves from where it
// does directly. A target that refuses that refuses the scroll too, where
// its cursor stands, and what is in flight stays.
void rowsets_ahead_put_back(StmtCall& c);
// A scroll other than NEXT went to the server (on a forward-only cursor,
// the target's to refuse): nothing more is asked, and where it moved the
// server's cursor (rc) what was asked ahead goes.
void rowsets_ahead_scrolled(StmtCall& c, SQLRETURN rc);
// SQL_ATTR_ROW_NUMBER of the application's rowset where it came from a
// rowset fetched ahead and the server's cursor has left it: the target's
// answer asked there (false: the server's cursor answers).
bool rowsets_ahead_row_number(StmtCall& c, SQLLEN* number);
// After a close: block fetch the driver chose itself ends with the cursor.
void block_fetch_closed(client_stmt* stmt);
// A new result set: what the driver's own block fetch learnt of the last ends.
void block_fetch_new_result(client_stmt* stmt);
// A remote SQLGetData on the first row of a result set the driver may read
// ahead on: the C type asked (after SQL_C_DEFAULT) binds the column's cells.
void block_fetch_note_read(client_stmt* stmt, SQLUSMALLINT column, SQLSMALLINT c_type);
// That SQLGetData failed: the target refuses the column in that C type, so
// no read-ahead binds it so; the result set is read row by row.
void block_fetch_note_refused(client_stmt* stmt);
// A remote fetch of the driver's own block fetch: the block's warnings are
// dropped, and a row with a value longer than its cell is fetched again from
// the target when it comes up (where the server's cursor can go back); a
// block refused by block_landed first.
SQLRETURN block_fetch_quiet(StmtCall& c, SQLRETURN rc);
// A block that just came in (any block mode) whose lengths do not agree with
// its cells is refused: SQL_ERROR with HY000, and no row of it is served.
SQLRETURN block_landed(StmtCall& c, SQLRETURN rc);
// Right after a fetch was queued: reads the replies of the block set-up sent
// ahead of it (SQL_SUCCESS when there was none or all went well).
SQLRETURN block_fetch_setup_taken(StmtCall& c);
// After a fetch whose block set-up failed: the mode ends, the fetch fails.
SQLRETURN block_fetch_setup_failed(StmtCall& c, SQLRETURN setup);
// SQLBindCol while the driver's own block fetch runs: when no row of the
// cache is left unread the mode ends (true); else it stays (false).
bool block_fetch_give_way(client_stmt* stmt);
// While the driver's own block fetch runs, the application's row array size
// (the server's is the block's): true with *value set for such an attribute.
bool block_fetch_hides(client_stmt* stmt, SQLINTEGER attr, SQLULEN* value);
// SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE) while the driver's own block fetch
// runs: the size is kept (true) and takes over at the fetch after the
// block's last row, where the mode ends (the current row stays readable).
bool block_fetch_keeps_array_size(client_stmt* stmt, SQLULEN size);
// SQLSetStmtAttr(SQL_ROWSET_SIZE) the target took in block-fetch mode: a
// target that keeps one size for both took it for the blocks' SQLFetch too,
// so the blocks' size is set again behind it; the application's next
// SQLFetch is a rowset the target sizes (app_rowset_changed).
void block_fetch_rowset_size_set(client_stmt* stmt);
// SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC) the target took in block-fetch mode:
// the statement takes the descriptor at once, the server's statement when
// the mode ends (true: its ARD goes back to the cells' meanwhile); its
// bindings are filled from the cache meanwhile. next: the descriptor set
// (the statement's own for a null handle).
bool block_fetch_keeps_ard(client_stmt* stmt, client_desc* next);
// A field of a statement's own ARD the target took (SQLSetDescField,
// SQLSetDescRec) while block-fetch mode binds the cells there: the server's
// statement gets the cells' bindings and row array size back at once, and
// the application's fields when the mode ends; its row array size is kept
// as SQL_ATTR_ROW_ARRAY_SIZE is. Record 0's SQL_DESC_DATA_PTR: every record
// (SQLCopyDesc onto the ARD).
void block_fetch_desc_changed(client_desc* desc, SQLSMALLINT record, SQLSMALLINT field);
// Before such a field is set or read on record `record` of the ARD: a
// binding of that column kept aside since the mode began (SQLBindCol, below)
// becomes the record's, so that a field set changes it as it changes the
// target's record, and it is no longer filled apart from the record.
void block_fetch_record_takes_binding(client_desc* desc, SQLSMALLINT record);
// SQLBindCol likewise: the binding is kept, filled from the cache for the
// block's rows still to come (true, *rc the result) and bound on the server
// when the mode ends; false when the mode is not the driver's own.
bool block_fetch_keeps_binding(StmtCall& c, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen,
                               SQLLEN* ind, SQLRETURN* rc);
// SQLFreeStmt(SQL_UNBIND) while the driver's own block fetch runs: the kept
// bindings go (true); false when the mode is not the driver's own.
bool block_fetch_drops_bindings(client_stmt* stmt);
// Bound columns of a rowset the target sizes (an SQL_ROWSET_SIZE set last,
// larger than the row array size, which SQLite takes for SQLFetch and
// SQLFetchScroll): the rows are counted on the server, so that every row the
// target wrote comes; where the application set no rows-fetched pointer, the
// server's statement gets one of its own. Called before the fetch; whether
// they are (fetch.cpp).
bool count_rows_for_columns(StmtCall& c);
// After a remote fetch the driver made itself (rc its result): the warnings,
// rows fetched, row statuses and bound columns, as after SQLFetch; counted:
// count_rows_for_columns said so before the fetch (fetch.cpp).
SQLRETURN follow_remote_fetch(StmtCall& c, SQLRETURN rc, bool counted = false);
// Records a column binding in the ARD as SQLBindCol does (fetch.cpp).
void set_ard_binding(client_desc* ard, client_desc_rec* arec, SQLUSMALLINT column, SQLSMALLINT type,
                     SQLPOINTER target, SQLLEN buflen, SQLLEN* ind);

// ---- what an execution brings back with it (execute_ahead.cpp) --------------
// The calls an application makes next, sent in the execution's send: the
// execution's records, the column descriptions (when the last result set's
// column count is known), the row count and the column count, and where
// reading ahead is invisible the first row and the fetch after it, each
// with its bound columns and records. queue() right after the execution's
// own follow-ups were queued; collect() right after they were collected
// (refused() instead when the server refused the execution); apply() once
// the new result set is set up.
struct AheadRow;
struct BlockAhead;
class RecordsBehind;
class FieldsBehindAsk;
class ExecutionAhead {
 public:
  // prepared: SQLExecute (rows are read ahead only there); text: that of an
  // SQLExecDirect, whose first row the process may have read before.
  ExecutionAhead(StmtCall& c, bool prepared, std::string_view text = {});
  ~ExecutionAhead();
  ExecutionAhead(const ExecutionAhead&) = delete;
  ExecutionAhead& operator=(const ExecutionAhead&) = delete;
  void queue();
  void collect(SQLRETURN execution);
  void refused();
  void drop();
  void apply();
  // After collect() of a refused execution: the target counted columns
  // behind it, those of the result set it kept.
  bool result_kept() const { return columns_rc_ == SQL_SUCCESS && columns_ > 0; }

 private:
  void clear_queues();
  bool first_block_fits() const;
  StmtCall& c_;
  bool prepared_ = false;
  bool enabled_ = false, rows_wanted_ = false, queued_ = false;
  // The result set's first block, asked with the execution (null: none).
  bool first_block_wanted_ = false;
  std::unique_ptr<BlockAhead> first_block_;
  SQLRETURN first_block_setup_ = SQL_SUCCESS;
  std::chrono::steady_clock::time_point queued_at_;
  bool waited_ = false;  // the execution's answer took long (a link)
  std::unique_ptr<RecordsBehind> records_;
  std::optional<DescribeAll> describe_;
  std::vector<DescribedColumn> described_;
  SQLLEN row_count_ = 0;
  int16_t columns_ = 0;
  SQLRETURN row_count_rc_ = SQL_ERROR, columns_rc_ = SQL_ERROR;
  int32_t diag_row_count_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_diag_field_integer>> diag_row_count_q_;
  // The first record's row and column numbers as the target gives them right
  // behind the execution, before the calls behind it clear its records.
  std::unique_ptr<FieldsBehindAsk> fields_;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_row_count>> row_count_q_;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_num_result_cols>> columns_q_;
  std::vector<std::unique_ptr<AheadRow>> rows_;
  struct Attribute {
    int16_t column, field;
    int32_t none = 0;
    int16_t length = 0;
    SQLLEN value = 0;
    SQLRETURN rc = SQL_ERROR;
    std::optional<kyproc::client::Queued<kyproc::rows::sql_col_attribute>> q;
  };
  std::vector<std::unique_ptr<Attribute>> attributes_;
  // How the process read the text's last result set on this target.
  std::shared_ptr<const struct LearntText> learnt_;
  std::string learnt_key_;
  // The target's DBMS name, asked once per connection, which the first
  // fetch's cells need.
  char dbms_[64] = {};
  int32_t dbms_len_ = sizeof dbms_ - 1;
  int16_t dbms_out_ = 0;
  std::optional<kyproc::client::Queued<kyproc::rows::sql_get_info_string>> dbms_q_;
};
// What the last execution brought goes (a new result set, a closed cursor).
void ahead_forget(client_stmt* stmt);
// The counts and attributes the last execution brought go; rows read ahead
// stay (an execution refused on an open cursor leaves that cursor as it was).
void ahead_counts_forget(client_stmt* stmt);
// A statement prepared again: what was learnt of the last one goes too.
void ahead_prepared(client_stmt* stmt);
// An SQLExecDirect of text: the attributes asked on another text's result
// sets no longer travel with its executions.
void ahead_direct_text(client_stmt* stmt, std::string_view text);
// The current result set is that of an SQLExecDirect of text: how its first
// row is read is learnt for the process's later executions of the text.
void ahead_note_text(client_stmt* stmt, std::string_view text);
// SQLRowCount before the first fetch, from the execution's reply.
bool ahead_row_count(StmtCall& c, SQLLEN* count);
// The row count read behind the execution no longer answers: the
// application's positioning changed the target's.
void ahead_forget_row_count(client_stmt* stmt);
// The row count the execution's reply gave for its result set where it was
// positive (psqlODBC counts a SELECT's rows), else -1: a hint of how far
// ahead the blocks and rowsets are worth asking, never given as an answer.
int64_t ahead_rows_told(const client_stmt* stmt);
// A numeric SQLColAttribute field from the execution's reply: true with its
// answer; else the caller asks the server, and note_attribute() has the next
// executions bring that field with them (one the target answers without
// describing the columns: one that describes them is the application's to ask).
bool ahead_col_attribute(StmtCall& c, int16_t column, int16_t field, int16_t* length, SQLLEN* value);
void ahead_note_attribute(client_stmt* stmt, int16_t column, int16_t field);
// The application had the target answer a column's field itself
// (SQLColAttribute, a field of an IRD record): a field the target looks the
// column up in its table for has it describe the columns, after which it
// answers the lengths and the count otherwise than with the execution, so
// those go to the server from then on.
void ahead_field_asked_of_target(client_stmt* stmt, int16_t field);
// Before a field of the result set is asked of the server (SQLColAttribute,
// SQLGetDescField of the IRD): where the application described the result
// set with answers the driver had, the target is told of that describe
// first, for a field it answers otherwise once described (fetch.cpp).
bool describe_told_for_field(client_stmt* stmt, RpcHandle* rpc, SQLUSMALLINT field);
// The application's description answered from the driver's copy, not told
// the server yet: told now, with the next call (SQLDescribeCol sends it
// before its own where that goes to the target).
void tell_description(client_stmt* stmt, RpcHandle* rpc);
// SQL_DESC_UNSIGNED as the application asks it of a described result set
// (pyodbc asks it of each integer column on every cursor): the process's
// first description of a result set, and every later one once the application
// asked it of a described column on any connection of the process, asks it of
// every column (the first 32, and later ones asked before) in its own send,
// right behind the description, so the target answers in the state the
// application's own asks would find; ahead_col_attribute() gives the answers.
class AttributesBehindDescription {
 public:
  // Queues the fields of columns 1 to columns the statement has no answer for.
  AttributesBehindDescription(StmtCall& c, int16_t columns);
  ~AttributesBehindDescription();
  AttributesBehindDescription(const AttributesBehindDescription&) = delete;
  AttributesBehindDescription& operator=(const AttributesBehindDescription&) = delete;
  // The answers, in the order asked; described: the description came whole
  // (else they are dropped and the fields go to the target when asked).
  void take(bool described);

 private:
  struct Asked;
  StmtCall& c_;
  std::vector<std::unique_ptr<Asked>> asked_;
};
void ahead_note_described_attribute(int16_t column, int16_t field);
// SQLFetch (and SQLFetchScroll NEXT): true when answered from a row read ahead.
bool ahead_fetch(StmtCall& c, SQLRETURN* rc);
// SQL_ATTR_ROW_NUMBER on a row read ahead with the execution: true with the
// target's answer for that row, asked when it was fetched.
bool ahead_row_number(StmtCall& c, SQLLEN* number);
// A call that would see the server's cursor: refused (true, *rc) while rows
// read ahead wait; the driver stops reading ahead on the statement.
bool ahead_in_the_way(StmtCall& c, const char* function, SQLRETURN* rc);
// Rows read ahead with the statement's last execution wait, and the
// application has made no fetch since: the server's cursor has moved where
// the application's has not.
bool ahead_rows_unseen(const client_stmt* stmt);
// The C types the first row of a result set of SQLExecute was read in with
// SQLGetData ([0] column 1), at its end (block_policy.cpp): kept when every
// column was read in a type the target converts it to whatever it holds.
void ahead_learn_reads(client_stmt* stmt, const std::vector<int16_t>& asked);
// At the first fetch of a result set of SQLExecute: the C types learnt on
// the statement's last result set when this one has the same columns (the
// driver's own block fetch then starts with this fetch, its cells in them).
bool ahead_first_row_types(StmtCall& c, std::vector<int16_t>* types);
// The first block of a prepared statement's result set, asked in its
// execution's send (execute_ahead.cpp): queued in the C types and on the
// columns learnt on its last result set (null: not asked); installed as the
// block on its way once the new result set has those columns, or abandoned
// (replies dropped, the server's bindings of the cells undone).
struct BlockAhead;
std::unique_ptr<BlockAhead> first_block_queue(StmtCall& c);
void first_block_install(StmtCall& c, std::unique_ptr<BlockAhead> flight);
void first_block_abandon(StmtCall& c, std::unique_ptr<BlockAhead> flight);
// Such a block is on its way and no fetch took it yet.
bool first_block_waiting(StmtCall& c);
// The first row of such a result set read in another C type: learnt anew.
void ahead_reads_changed(client_stmt* stmt);
// That read goes to the target, as it would without reading ahead: the
// server's cursor is put on the row (once a row). false when it cannot be.
bool ahead_first_row_at_target(StmtCall& c);

}  // namespace kyvek::driver

#endif
