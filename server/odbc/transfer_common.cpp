// Shared helpers of the transfer handlers (see transfer_common.h).
#include "transfer_common.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bound_cells.h"
#include "handler_util.h"
#include "record_lists.h"
#include "server_diag.h"
#include "sql_types.h"

namespace kyvek::transfer {

SQLRETURN fail(statement_t* stmt, const char* sqlstate, int32_t native, const char* format, ...) {
  char text[KY_MAX_DIAG_MESSAGE + 1];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  veks_post(&stmt->diags, veks_stmt_dbc(stmt), sqlstate, native, "%s", text);
  set_return_code(&stmt->diags, SQL_ERROR);
  return SQL_ERROR;
}

SQLRETURN fail(statement_t* stmt, const sqlstate::Row& state, int32_t native) {
  return fail(stmt, state.state, native, "%s", state.text);
}

void note_binding_rows(statement_t* stmt, SQLRETURN rc, uint64_t rows, bool fetch) {
  if (rc == SQL_ERROR && rows > 1)
    stmt->binding_rows = std::max(stmt->binding_rows, rows);
  else if (fetch && SQL_SUCCEEDED(rc))
    stmt->binding_rows = 0;
}

GetDataRows::GetDataRows(const statement_t* stmt, uint64_t stride, void* value, uint64_t bytes, SQLLEN* indicator)
    : rows_(stmt->binding_rows), value_(value), bytes_(bytes), indicator_(indicator) {
  if (rows_ <= 1) return;
  // The value's own bytes past the last row's place: a wide text of odd
  // length ends past it (psqlODBC's by three bytes).
  constexpr uint64_t kTail = 64;
  const uint64_t span = std::max(stride, bytes);
  if (span > (VEKS_MAX_ARRAY_BYTES - kTail) / rows_) return;
  // Zeroed pages the target does not write stay unused.
  values_ = static_cast<char*>(calloc(1, rows_ * span + kTail));
  indicators_ = static_cast<SQLLEN*>(calloc(rows_, sizeof(SQLLEN)));
  if (values_ == nullptr || indicators_ == nullptr) return;
  if (value_ != nullptr && bytes_ > 0) std::memcpy(values_, value_, bytes_);
  indicators_[0] = *indicator_;
}

GetDataRows::~GetDataRows() {
  free(values_);
  free(indicators_);
}

void GetDataRows::back() const {
  if (rows_ <= 1 || !ok()) return;
  if (value_ != nullptr && bytes_ > 0) std::memcpy(value_, values_, bytes_);
  *indicator_ = indicators_[0];
}

uint64_t array_size(const descriptor_t* desc) { return desc != nullptr ? desc->array_size : 0; }

uint64_t fetched_rows(const statement_t* stmt) {
  const descriptor_t* ard = stmt->current_desc[DESC_ARD];
  if (ard == nullptr) return 0;
  // A target may fill a rowset of the other size (SQLite's keeps one for
  // both): the rows it counted are the rowset then.
  const uint64_t size = stmt->fetch_kind == FETCH_EXTENDED ? ard->ext_rowset_size : ard->array_size;
  return size > stmt->rowset_rows ? size : stmt->rowset_rows;
}

void mark_statuses(uint16_t* array, uint64_t n) {
  for (uint64_t i = 0; array != nullptr && i < n; ++i) array[i] = kStatusUnwritten;
}

uint64_t statuses_written(const uint16_t* array, uint64_t n) {
  uint64_t k = 0;
  while (array != nullptr && k < n && array[k] != kStatusUnwritten) ++k;
  return k;
}

namespace {

// Never a zero byte, so that every zero a target writes (a terminator, a
// fill) is told from the marks.
unsigned char cell_mark(uint64_t i) { return static_cast<unsigned char>(0x80 | ((0x25 + i * 37) & 0x7F)); }

// Where a record's values lie in its data array, as the target was told:
// `cells` cells of `stride` bytes (none when the record has no value
// bytes to watch: no data, no length to tell it by, or a type whose size
// the server does not know).
struct ValueCells {
  char* base = nullptr;
  uint64_t stride = 0, cells = 0;
  bool variable = false;
  char* at(uint64_t i) const { return base + i * stride; }
};

ValueCells value_cells(const descriptor_record_t* rec, uint64_t rows) {
  ValueCells v;
  if (rec->data == nullptr || (rec->indicator == nullptr && rec->octet_length_array == nullptr)) return v;
  const int16_t t = rec->concise_type;
  if (t == SQL_C_DEFAULT || t == SQL_ARD_TYPE) return v;
  const int64_t fixed = get_type_len(t, 0, 0);
  v.variable = fixed <= 0;
  // A text or binary cell is as long as the buffer length the target was
  // told (a single row without one: the whole array).
  v.stride = fixed > 0                ? static_cast<uint64_t>(fixed)
             : rec->octet_length > 0 ? static_cast<uint64_t>(rec->octet_length)
             : rows < 2              ? rec->data_alloc_len
                                     : 0;
  if (v.stride == 0) return v;
  v.base = static_cast<char*>(rec->data);
  v.cells = std::min<uint64_t>(rows, rec->data_alloc_len / v.stride);
  return v;
}

uint64_t cell_rows(const descriptor_record_t* rec, uint64_t rows) {
  return std::min<uint64_t>(rows < 1 ? 1 : rows, rec->row_capacity < 1 ? 1 : rec->row_capacity);
}

bool cell_untouched(const char* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) != cell_mark(i)) return false;
  return true;
}

// The marks left in bytes [from, n) of a cell the target wrote, zeroed.
void clear_marks(char* p, uint64_t from, uint64_t n) {
  for (uint64_t i = from; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) == cell_mark(i)) p[i] = 0;
}

// What a target wrote into a text or binary cell of n bytes with a value of
// `length` bytes, told as the extent of its length (kyvek::cells): the
// value's bytes before its terminator count as written whatever they are;
// from there on, the bytes that are no longer marks. Zero bytes past the
// value's span do not travel: the code tells them. A pattern no code tells
// is told as the value's span. The marks left are zeroed.
kyvek::cells::Cell extent_of(int16_t ctype, char* p, uint64_t n, SQLLEN length) {
  namespace cells = kyvek::cells;
  const uint64_t span = std::min(cells::value_span(ctype, n, length), n);
  const uint64_t term = length == SQL_NULL_DATA ? 0 : ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
  const uint64_t trusted = span - std::min(term, span);
  auto written = [&](uint64_t i) { return i < trusted || static_cast<unsigned char>(p[i]) != cell_mark(i); };
  // The first run of written bytes from the start, then at most one more.
  uint64_t head = 0;
  while (head < n && written(head)) ++head;
  uint64_t from = head;
  while (from < n && !written(from)) ++from;
  uint64_t to = from;
  while (to < n && written(to)) ++to;
  uint64_t after = to;
  while (after < n && !written(after)) ++after;
  if (from == to) from = to = head;  // no second run
  clear_marks(p, trusted, n);
  auto zeros = [&](uint64_t a, uint64_t b) {
    for (uint64_t i = a; i < b; ++i)
      if (p[i] != 0) return false;
    return true;
  };
  cells::Cell c;
  if (after < n || !zeros(std::max(head, span), head) || !zeros(from, to)) return c;
  if (from == to && head >= span) {
    // One run: the value's span and zeros after it, up to a byte from the
    // span's end or from the cell's.
    if (head - span < static_cast<uint64_t>(cells::kExtentLeftFrom))
      c.zeros = static_cast<int64_t>(head - span);
    else if (n - head < static_cast<uint64_t>(cells::kExtentCodes - cells::kExtentLeftFrom))
      c.left = static_cast<int64_t>(n - head);
    return c;
  }
  const auto limit = static_cast<uint64_t>(cells::kSplitLimit);
  if (head > span || span - head >= limit || from - head >= limit || to - from >= limit) return c;
  c.cut = static_cast<int64_t>(span - head);
  c.gap = static_cast<int64_t>(from - head);
  c.zeros = static_cast<int64_t>(to - from);
  return c;
}

// An interval structure of zero bytes (psqlODBC's for a value it cannot
// give in the type asked) has no interval type to travel in: it goes as a
// day-to-second interval of zeros, and its lengths say that it is zeros.
bool untravelled_zeros(int16_t ctype, char* cell, uint64_t n) {
  if (!is_interval_type(ctype) || n < sizeof(SQL_INTERVAL_STRUCT)) return false;
  for (uint64_t i = 0; i < n; ++i)
    if (cell[i] != 0) return false;
  const SQLINTERVAL placeholder = SQL_IS_DAY_TO_SECOND;
  std::memcpy(cell, &placeholder, sizeof placeholder);
  return true;
}

// A cell of fewer bytes than this may hold a value equal to its marks (a
// byte of 0xA5): there a length the target wrote says the value was written.
constexpr uint64_t kMarkTells = 4;

// Whether a cell that still holds all its marks was left alone by the
// target, given the length it wrote (if any). Text always ends in a zero
// byte the marks never hold. A binary value that fits is written whatever
// its bytes (no target leaves one alone); one cut to the cell is taken as
// left alone (psqlODBC leaves a binary cell too short for a number or a date
// alone, with its length) unless its first bytes are not the marks: in a
// one-byte cell, a cut value starting with the first mark is the ambiguity
// left. A fixed-size cell too short for the marks to tell is written
// whenever its length is.
bool marks_left_alone(int16_t ctype, uint64_t stride, bool length_written, SQLLEN length) {
  if (!length_written || length == SQL_NULL_DATA) return true;
  switch (ctype) {
    case SQL_C_CHAR:
      return true;
    case SQL_C_WCHAR:
      return stride >= sizeof(SQLWCHAR);
    case SQL_C_BINARY:
      return length == SQL_NO_TOTAL || (length > 0 && static_cast<uint64_t>(length) > stride);
    default:
      return stride >= kMarkTells;
  }
}

template <class F>
void each_bound_record(statement_t* stmt, F f) {
  descriptor_t* ard = stmt->current_desc[DESC_ARD];
  for (int32_t i = 0; ard != nullptr && i < ard->alloc_records; ++i) {
    descriptor_record_t* rec = &ard->records[i];
    if (rec->indicator != nullptr || rec->octet_length_array != nullptr) f(rec);
  }
}

}  // namespace

void mark_cells(statement_t* stmt, uint64_t rows) {
  each_bound_record(stmt, [&](descriptor_record_t* rec) {
    const uint64_t n = cell_rows(rec, rows);
    for (SQLLEN* lengths : {rec->indicator, rec->octet_length_array})
      for (uint64_t i = 0; lengths != nullptr && i < n; ++i) lengths[i] = KY_INDICATOR_UNWRITTEN;
    const ValueCells v = value_cells(rec, n);
    for (uint64_t i = 0; i < v.cells; ++i)
      for (uint64_t k = 0; k < v.stride; ++k) v.at(i)[k] = static_cast<char>(cell_mark(k));
  });
}

void mark_bind_length(SQLLEN* lengths) {
  if (lengths != nullptr) lengths[0] = KY_INDICATOR_UNWRITTEN;
}

void note_bind_length(descriptor_record_t* rec, const SQLLEN* lengths) {
  rec->bind_wrote = lengths != nullptr && lengths[0] != KY_INDICATOR_UNWRITTEN;
  rec->bind_length = rec->bind_wrote ? lengths[0] : 0;
}

void cells_told(statement_t* stmt, uint64_t rows, SQLRETURN rc) {
  const bool landed = SQL_SUCCEEDED(rc);
  each_bound_record(stmt, [&](descriptor_record_t* rec) {
    // What the target wrote at its bind is what the application's first
    // cell holds until a fetch writes it.
    const bool bind_told = landed && rec->bind_wrote;
    if (landed) rec->bind_wrote = 0;
    const uint64_t n = cell_rows(rec, rows);
    const ValueCells v = value_cells(rec, n);
    SQLLEN* own = rec->octet_length_array != rec->indicator ? rec->octet_length_array : nullptr;
    const int16_t t = rec->concise_type;
    for (uint64_t i = 0; i < n; ++i) {
      bool written = true;
      kyvek::cells::Cell extent;
      if (i < v.cells) {
        // The value's length as the client takes it: a null from the
        // indicator, else the octet length the target wrote, else the
        // indicator.
        const SQLLEN ind = rec->indicator != nullptr ? rec->indicator[i] : KY_INDICATOR_UNWRITTEN;
        const SQLLEN oct = own != nullptr ? own[i] : KY_INDICATOR_UNWRITTEN;
        const SQLLEN length = ind == SQL_NULL_DATA || oct == KY_INDICATOR_UNWRITTEN ? ind : oct;
        const bool length_written = length != KY_INDICATOR_UNWRITTEN;
        written = !cell_untouched(v.at(i), v.stride) || !marks_left_alone(t, v.stride, length_written, length);
        if (!written)
          std::memset(v.at(i), 0, v.stride);
        else if (v.variable && length_written)
          extent = extent_of(t, v.at(i), v.stride, length);
        else if (v.variable)
          clear_marks(v.at(i), 0, v.stride);
      }
      const bool zeroed = written && i < v.cells && untravelled_zeros(t, v.at(i), v.stride);
      for (SQLLEN* lengths : {rec->indicator, own}) {
        if (lengths == nullptr) continue;
        // A first cell the fetch left alone keeps what the target wrote at
        // its bind: the client puts it where the target wrote it, the first
        // cell of the pointer bound whatever the bind offset.
        const bool from_bind = i == 0 && bind_told && lengths[0] == KY_INDICATOR_UNWRITTEN;
        if (from_bind) lengths[0] = rec->bind_length;
        const bool left = lengths[i] == KY_INDICATOR_UNWRITTEN;
        kyvek::cells::Cell cell = extent;
        cell.length_written = !left;
        cell.value_written = written;
        cell.length = left ? 0 : lengths[i];
        cell.zeroed = zeroed && !left;
        cell.at_bind = from_bind && !written;
        lengths[i] = kyvek::cells::encode(cell);
      }
    }
  });
}

uint64_t length_bytes(uint64_t rows) { return (rows < 2 ? 1 : rows) * sizeof(SQLLEN); }

namespace {
uint64_t at_least_one(uint64_t n) { return n < 1 ? 1 : n; }
}  // namespace

uint64_t ard_rows(const statement_t* stmt) { return at_least_one(array_size(stmt->current_desc[DESC_ARD])); }
uint64_t apd_rows(const statement_t* stmt) { return at_least_one(array_size(stmt->current_desc[DESC_APD])); }

bool data_holds(const descriptor_record_t* rec, uint64_t rows, uint64_t width) {
  return rec->data != nullptr && rows <= rec->data_alloc_len / width;
}

bool has_arrays(const descriptor_record_t* rec) {
  return rec->data != nullptr || rec->octet_length_array != nullptr || rec->indicator != nullptr;
}

uint64_t record_length_bytes(const descriptor_record_t* rec) {
  uint64_t rows = rec->row_capacity < 1 ? 1 : rec->row_capacity;
  return rows * sizeof(SQLLEN);
}

uint64_t row_stride(const descriptor_record_t* rec, int16_t ctype, uint64_t rows) {
  int64_t fixed = get_type_len(ctype, 0, 0);
  if (fixed > 0) return static_cast<uint64_t>(fixed);
  // A single row owns the whole array (the driver may be told all of it).
  if (rows < 2 && rec->data_alloc_len > 0) return rec->data_alloc_len;
  if (rec->octet_length > 0) return static_cast<uint64_t>(rec->octet_length);
  return rows < 2 ? rec->data_alloc_len : rec->data_alloc_len / rows;
}

bool length_value_ok(SQLLEN v, uint64_t row_size) {
  if (v >= 0) return static_cast<uint64_t>(v) <= row_size;
  return v == SQL_NTS || v == SQL_NULL_DATA || v == SQL_DATA_AT_EXEC || v == SQL_DEFAULT_PARAM ||
         v == SQL_COLUMN_IGNORE || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

namespace {

bool wide_type(int16_t ctype) { return ctype == SQL_C_WCHAR || ctype == -9 || ctype == -10; }

// A terminator (one byte, or one 16-bit unit for wide text) inside [p, p + n).
bool terminated(const char* p, uint64_t n, bool wide) {
  if (!wide) return std::memchr(p, 0, n) != nullptr;
  for (uint64_t i = 0; i + 1 < n; i += 2)
    if (p[i] == 0 && p[i + 1] == 0) return true;
  return false;
}

}  // namespace

SQLRETURN check_terminated(statement_t* stmt, descriptor_record_t* rec, int16_t ctype, uint64_t rows) {
  if (ctype != SQL_C_CHAR && !wide_type(ctype)) return SQL_SUCCESS;
  if (rec->octet_length_array == nullptr) return SQL_SUCCESS;
  uint64_t n = rows < 1 ? 1 : rows;
  if (n > rec->row_capacity && rec->row_capacity > 0) n = rec->row_capacity;
  uint64_t stride = row_stride(rec, ctype, rows);
  bool bad = false;
  for (uint64_t i = 0; i < n; ++i) {
    if (rec->octet_length_array[i] != SQL_NTS) continue;
    const char* base = static_cast<const char*>(rec->data);
    bool ok = base != nullptr && stride > 0 && i * stride < rec->data_alloc_len;
    if (ok) {
      uint64_t span = rec->data_alloc_len - i * stride;
      ok = terminated(base + i * stride, span < stride ? span : stride, wide_type(ctype));
    }
    if (!ok) {
      rec->octet_length_array[i] = 0;
      bad = true;
    }
  }
  if (bad) return fail(stmt, sqlstate::kHY090, 0);
  return SQL_SUCCESS;
}

}  // namespace kyvek::transfer
