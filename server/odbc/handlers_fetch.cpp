// Fetching, data retrieval, positioned and bulk operations, cursor names, and
// closing and freeing statements.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "handler_util.h"
#include "handlers.h"
#include "link_watch.h"
#include "record_lists.h"
#include "sql_types.h"
#include "trace_log.h"
#include "transfer_common.h"
#include "wide_text.h"

using namespace kyvek::server;

namespace {

// The record of a column in a descriptor, or null when there is none.
const descriptor_record_t* record_of(const descriptor_t* d, int32_t column) {
  if (d == nullptr || column < 0 || column >= d->alloc_records) return nullptr;
  return &d->records[column];
}

// Length in bytes of a NUL-terminated UTF-16 text within size bytes.
int64_t wide_length(const char* buf, int64_t size) {
  int64_t n = 0;
  while (n + 1 < size && !(buf[n] == 0 && buf[n + 1] == 0)) n += 2;
  return n;
}

SQLRETURN get_data(statement_t* stmt, int16_t column, int16_t ctype, int32_t cap, int32_t* block, char* buffer,
                   SQLULEN buffer_length, SQLLEN* indicator, Exit& exit);

// The row status array the target writes in a fetch, marked entry by entry
// (fetch_row_status sends back the entries the target wrote).
void mark_row_statuses(statement_t* stmt) {
  descriptor_t* ird = stmt->current_desc[DESC_IRD];
  if (ird != nullptr) kyvek::transfer::mark_statuses(ird->status_array, ird->status_count);
}

// The rows a plain or scrolling fetch brought, where the rows-fetched count
// is kept (room: the rows the arrays hold).
void count_rowset(statement_t* stmt, SQLRETURN rc, uint64_t room) {
  const descriptor_t* ird = stmt->current_desc[DESC_IRD];
  const descriptor_t* ard = stmt->current_desc[DESC_ARD];
  const bool counted = succeeded(rc) && ird != nullptr && ird->rows_processed != nullptr && ard != nullptr;
  const uint64_t rows = counted ? std::min<uint64_t>(*ird->rows_processed, room) : 0;
  stmt->rowset_rows = rows > std::max<uint64_t>(ard != nullptr ? ard->array_size : 1, 1) ? rows : 0;
}

}  // namespace

extern "C" int16_t sql_fetch(void* handle) {
  statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(sql_fetch), Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const uint64_t room = fit_row_arrays(stmt);
  if (room == 0) return leave("sql_fetch", SQL_ERROR);
  mark_row_statuses(stmt);
  kyvek::transfer::mark_cells(stmt, room);
  SQLRETURN rc;
  {
    LinkWatch watch(stmt->driver_stmt, handle);
    rc = SQLFetch(stmt->driver_stmt);
  }
  kyvek::transfer::note_binding_rows(stmt, rc, room, true);
  kyvek::transfer::cells_told(stmt, room, rc);
  stmt->fetch_kind = FETCH_PLAIN;
  count_rowset(stmt, rc, room);
  return leave("sql_fetch", rc);
}

extern "C" int16_t sql_fetch_scroll(void* handle, int16_t orientation, int32_t offset) {
  statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(sql_fetch_scroll), Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const uint64_t room = fit_row_arrays(stmt);
  if (room == 0) return leave("sql_fetch_scroll", SQL_ERROR);
  mark_row_statuses(stmt);
  kyvek::transfer::mark_cells(stmt, room);
  SQLRETURN rc = SQLFetchScroll(stmt->driver_stmt, orientation, static_cast<SQLLEN>(offset));
  kyvek::transfer::note_binding_rows(stmt, rc, room, true);
  kyvek::transfer::cells_told(stmt, room, rc);
  stmt->fetch_kind = FETCH_SCROLL;
  count_rowset(stmt, rc, room);
  return leave("sql_fetch_scroll", rc);
}

extern "C" int16_t sql_extended_fetch(void* handle, int16_t orientation, SQLLEN offset, SQLULEN* row_count,
                                      int32_t* status_length, int16_t* status) {
  static const char* kName = KY_HANDLER_NAME(sql_extended_fetch);
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (status_length == nullptr) {
    KY_POST_STMT(stmt, sqlstate::kHY000.state, 2, "General error: Internal error (NULL __len_RowStatusArray)");
    return leave(kName, SQL_ERROR);
  }
  const int32_t incoming = *status_length;
  *status_length = 0;
  switch (orientation) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8: break;
    default:
      post_error(&stmt->diags, VENDOR_SERVER, CLASS_ISO, 0, nullptr, veks_dbc_dsn(veks_stmt_dbc(stmt)), 0, 0,
                 "ODBC 3.0", sqlstate::kHY106);
      refused_before_driver(&stmt->diags);
      return leave(kName, SQL_ERROR);
  }
  descriptor_t* ird = stmt->current_desc[DESC_IRD];
  // The status array takes every row the target may fetch: a target may take
  // its rowset from the row array size as well as from SQL_ROWSET_SIZE. The
  // client's array may be as long as either size, no longer.
  const uint64_t room = fit_row_arrays(stmt);
  if (room == 0) return leave(kName, SQL_ERROR);
  if (incoming < 0 || incoming % 2 != 0 || static_cast<uint64_t>(incoming) > 2 * room) {
    KY_POST_STMT(stmt, sqlstate::kHY000.state, 19,
                 "General error: Internal server error (sql_extended_fetch - ArraySize mismatch %ld and %ld)\n",
                 static_cast<long>(incoming / 2), static_cast<long>(room));
    return leave(kName, SQL_ERROR);
  }
  uint16_t* array = room * sizeof(uint16_t) <= VEKS_MAX_ARRAY_BYTES
                        ? static_cast<uint16_t*>(calloc(room, sizeof(uint16_t)))
                        : nullptr;
  if (array == nullptr || ird == nullptr) {
    free(array);
    KY_POST_STMT(stmt, sqlstate::kHY001, 0);
    return leave(kName, SQL_ERROR);
  }
  free(ird->ext_status_array);
  ird->ext_status_array = array;
  ird->ext_status_count = room;
  kyvek::transfer::mark_statuses(array, room);
  kyvek::transfer::mark_cells(stmt, room);
  SQLULEN rows = 0;
  SQLRETURN rc = SQLExtendedFetch(stmt->driver_stmt, static_cast<SQLUSMALLINT>(orientation), offset, &rows, array);
  kyvek::transfer::note_binding_rows(stmt, rc, room, true);
  kyvek::transfer::cells_told(stmt, room, rc);
  stmt->fetch_kind = FETCH_EXTENDED;
  // No more rows than the arrays hold, whatever the target says.
  const uint64_t brought = succeeded(rc) ? std::min<uint64_t>(rows, room) : 0;
  const descriptor_t* ard = stmt->current_desc[DESC_ARD];
  stmt->rowset_rows = ard != nullptr && brought > std::max<uint64_t>(ard->ext_rowset_size, 1) ? brought : 0;
  if (!succeeded(rc)) return leave(kName, rc);
  if (row_count != nullptr) *row_count = rows;
  // The entries the target wrote go back, as far as the client's array
  // reaches: those it left alone stay as the application left them.
  if (status != nullptr && incoming != 0) {
    const uint64_t sent = kyvek::transfer::statuses_written(array, static_cast<uint64_t>(incoming / 2));
    memcpy(status, array, static_cast<size_t>(sent * 2));
    *status_length = static_cast<int32_t>(sent * 2);
  }
  return leave(kName, rc);
}

extern "C" int16_t sql_get_data(void* handle, int16_t column, int16_t ctype, int32_t* block, char* buffer,
                                SQLULEN buffer_length, SQLLEN* indicator) {
  static const char* kName = KY_HANDLER_NAME(sql_get_data);
  const int32_t cap = block != nullptr ? *block : 0;
  if (block != nullptr) *block = 0;
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) {
    return get_data(stmt, column, ctype, cap, block, buffer, buffer_length, indicator, exit);
  });
}

namespace {

// The C type SQLGetData gives a column as: the ARD's type for SQL_ARD_TYPE,
// the column's default type for SQL_C_DEFAULT (numbers as text).
int16_t effective_type(statement_t* stmt, int16_t type, int16_t column) {
  if (type == SQL_ARD_TYPE) {
    const descriptor_record_t* r = record_of(stmt->current_desc[DESC_ARD], column);
    return r != nullptr ? r->concise_type : SQL_C_CHAR;
  }
  if (type == SQL_C_DEFAULT) {
    const bool described = SQL_SUCCEEDED(veks_describe_result_set(stmt));
    const descriptor_t* ird = stmt->current_desc[DESC_IRD];
    const descriptor_record_t* r = described && ird != nullptr && column <= ird->record_count ? record_of(ird, column) : nullptr;
    const int16_t t = r != nullptr ? r->default_ctype : SQL_C_CHAR;
    return t == SQL_C_NUMERIC ? SQL_C_CHAR : t;
  }
  return type;
}

bool is_variable_type(int16_t type) { return type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY; }

// Of the first `sent` bytes of a text or binary value the driver put into a
// buffer of len bytes, how many it wrote: what the indicator says when the
// value fitted, else up to its terminator (a driver may stop short of a
// character it cannot split).
int64_t written_bytes(int16_t type, const char* buffer, int64_t len, SQLLEN ind) {
  const bool fitted = ind >= 0 && (type == SQL_C_BINARY ? ind <= len : type == SQL_C_WCHAR ? ind + 2 <= len : ind < len);
  if (type == SQL_C_BINARY) return fitted ? ind : len;
  if (type == SQL_C_WCHAR) return fitted ? ind + 2 : std::min<int64_t>(wide_length(buffer, len) + 2, len);
  return fitted ? ind + 1 : std::min<int64_t>(static_cast<int64_t>(strnlen(buffer, static_cast<size_t>(len))) + 1, len);
}

// The bytes a text or binary out buffer is marked with before the driver is
// called: a driver may leave the buffer alone for a value it cuts (psqlODBC
// for an integer read as binary), and what it left alone is not sent back.
// A driver that does write a cut value writes the buffer from its start to
// its end (a text to its terminator, a character short of it at most), so a
// large buffer is marked at both ends only: marking all of a 1 MiB buffer
// cost more than the 64 KiB value read into it.
unsigned char unwritten_mark(int64_t i) { return static_cast<unsigned char>(0xA5 ^ (i * 37)); }

constexpr int64_t kMarkedEnd = 256;  // bytes marked at each end of a large buffer

// The byte ranges [first, last) of a buffer of len bytes that are marked.
std::array<std::pair<int64_t, int64_t>, 2> marked_ranges(int64_t len) {
  if (len <= 2 * kMarkedEnd) return {{{0, len}, {len, len}}};
  return {{{0, kMarkedEnd}, {len - kMarkedEnd, len}}};
}

void mark_unwritten(char* buffer, int64_t len) {
  for (const auto& [first, last] : marked_ranges(len))
    for (int64_t i = first; i < last; ++i) buffer[i] = static_cast<char>(unwritten_mark(i));
}

bool left_unwritten(const char* buffer, int64_t len) {
  for (const auto& [first, last] : marked_ranges(len))
    for (int64_t i = first; i < last; ++i)
      if (static_cast<unsigned char>(buffer[i]) != unwritten_mark(i)) return false;
  return true;
}

// Whether the target left the out buffer (len bytes, marked when a text or
// binary value's) as it was before its call: a value of fixed size was
// zeroed before it, and no byte of its own is other than zero.
bool left_alone(const char* buffer, int64_t len, int16_t effective, bool marked) {
  if (is_variable_type(effective)) return marked && left_unwritten(buffer, len);
  const int64_t n = std::clamp<int64_t>(get_type_len(effective, 0, 0), 0, len);
  return std::all_of(buffer, buffer + n, [](char b) { return b == 0; });
}

// SQLGetData on an entered statement into the out buffer the client sent
// (cap bytes), and the bytes of it that go back (block). The buffer comes
// unzeroed (the value is written once, straight into what the reply sends):
// every byte that goes back is one the driver wrote or one zeroed here.
SQLRETURN get_data(statement_t* stmt, int16_t column, int16_t ctype, int32_t cap, int32_t* block, char* buffer,
                   SQLULEN buffer_length, SQLLEN* indicator, Exit& exit) {
  connection_t* dbc = veks_stmt_dbc(stmt);
  if (veks_chk_handle(VEKS_DBC, dbc) != 0) {
    KY_POST_STMT(stmt, sqlstate::kHY000.state, 2, "General error: Internal server error (sql_get_data)");
    return SQL_ERROR;
  }
  const int16_t type = map_c_type_odbc2(dbc, ctype);
  // The length the driver is told never exceeds the out buffer.
  int64_t len = buffer_length > static_cast<SQLULEN>(INT32_MAX)
                    ? capped(INT32_MAX, &cap, buffer)
                    : capped(static_cast<int64_t>(buffer_length), &cap, buffer);
  // A fixed-size type ignores the buffer length (as in ODBC) but needs room
  // for the whole value in the out buffer the client really sent.
  const int16_t fixed_type = type == SQL_ARD_TYPE ? effective_type(stmt, type, column) : type;
  const int64_t fixed = fixed_type == SQL_C_DEFAULT ? 0 : get_type_len(fixed_type, 0, 0);
  // The driver is told the length the client gave, as its application gave
  // it: a driver may keep the column's state by it (psqlODBC by a length of 0).
  SQLLEN told = static_cast<SQLLEN>(len);
  if (buffer != nullptr && fixed > 0) {
    if (cap < fixed) {
      KY_POST_STMT(stmt, sqlstate::kHY090, 0);
      return SQL_ERROR;
    }
    len = fixed;
    told = buffer_length > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<SQLLEN>(buffer_length);
  }
  const int16_t effective = effective_type(stmt, type, column);
  // Without a buffer the driver still gets somewhere to point at (length 0).
  char none[64] = {};
  char* target = buffer != nullptr && len > 0 ? buffer : none;
  // A structure the driver fills field by field may leave its padding alone.
  if (target == buffer && !is_variable_type(effective))
    std::memset(buffer, 0, static_cast<size_t>(std::min<int64_t>(len, std::max<int64_t>(fixed, 64))));
  // A wide text of odd length ends past it on some targets (one byte on
  // SQLite, three on psqlODBC): with no bytes to spare in the out buffer, the
  // value lands in a copy first.
  constexpr size_t kPastOddLength = 8;
  std::vector<char> spare;
  if (target == buffer && effective == SQL_C_WCHAR && len % 2 != 0 && len >= cap)
    spare.assign(static_cast<size_t>(len) + kPastOddLength, '\0');
  // Its last byte, marked, tells a client that takes only the bytes the
  // target wrote whether the target wrote it.
  const bool last_told = buffer_length == KY_GET_DATA_WRITTEN_ONLY && !spare.empty();
  if (last_told) spare[static_cast<size_t>(len) - 1] = static_cast<char>(unwritten_mark(len - 1));
  const bool marked = target == buffer && is_variable_type(effective) && spare.empty();
  if (marked) mark_unwritten(buffer, len);
  SQLLEN ind = KY_INDICATOR_UNWRITTEN;
  char* into = spare.empty() ? target : spare.data();
  const uint64_t into_bytes =
      !spare.empty() ? spare.size() : target == buffer ? static_cast<uint64_t>(len) : sizeof none;
  // A text or binary value of another row lies a buffer length further on,
  // one of fixed size its size (no C structure takes more than 64 bytes).
  const uint64_t stride = is_variable_type(effective) ? (target == buffer ? static_cast<uint64_t>(told) : 0) : 64;
  const kyvek::transfer::GetDataRows rows(stmt, stride, into, into_bytes, &ind);
  if (!rows.ok()) {
    KY_POST_STMT(stmt, sqlstate::kHY001, 0);
    return SQL_ERROR;
  }
  SQLRETURN rc = SQLGetData(stmt->driver_stmt, static_cast<SQLUSMALLINT>(column), type, rows.value(),
                            target == buffer ? told : 0, rows.indicator());
  rows.back();
  if (!spare.empty()) std::memcpy(buffer, spare.data(), static_cast<size_t>(len));
  // An indicator the target left alone with the value (psqlODBC's, written
  // at another row) leaves the client's: no bytes go back.
  if (succeeded(rc) && rc != SQL_NO_DATA && ind == KY_INDICATOR_UNWRITTEN &&
      (target != buffer || left_alone(buffer, len, effective, marked))) {
    if (indicator != nullptr) *indicator = ind;
    return rc;
  }
  if (succeeded(rc) && ind == KY_INDICATOR_UNWRITTEN) ind = 0;
  if (indicator != nullptr) *indicator = ind;
  if (!succeeded(rc)) {
    exit.because("driver call failed");
    return rc;
  }
  if (target != buffer || ind == SQL_NULL_DATA) return rc;
  int64_t out = 0;
  if (ind == SQL_NO_TOTAL) {
    out = len;
  } else if (ind < 0 && ind != SQL_NTS) {
    exit.because("can't handle strlen_or_ind=%ld", (long)ind);
    return rc;
  } else if (effective == SQL_C_WCHAR) {
    out = ind == SQL_NTS ? wide_length(buffer, len) + 2 : ind + 2;
  } else if (effective == SQL_C_CHAR) {
    out = ind == SQL_NTS ? static_cast<int64_t>(strnlen(buffer, static_cast<size_t>(len))) + 1 : ind + 1;
  } else if (effective == SQL_C_BINARY) {
    // Binary has no terminator: the bytes past the value are the client's
    // and stay as its application left them.
    out = ind == SQL_NTS ? len : ind;
  } else {
    out = get_type_len(effective, 0, 0);
    if (out < 0) {
      exit.because("Negative length from get_type_len");
      KY_POST_STMT(stmt, sqlstate::kHY000.state, 5,
                   "General error: Cannot determine length of datatype %d, OctetLength=%ld (sql_get_data)", effective,
                   0L);
      return SQL_ERROR;
    }
    // Beyond the zeroed head a fixed value has no bytes of its own.
    out = std::min<int64_t>(out, std::max<int64_t>(fixed, 64));
  }
  int64_t sent = std::min<int64_t>(out, len);
  // A value cut to the buffer that the driver did not write leaves the
  // client's buffer as its application left it.
  const bool cut = ind == SQL_NO_TOTAL || (effective == SQL_C_BINARY ? ind > len : out > len);
  if (marked && cut && left_unwritten(buffer, len)) sent = 0;
  if (last_told && cut && sent == len && static_cast<unsigned char>(buffer[len - 1]) == unwritten_mark(len - 1))
    sent = len - 1;
  if (is_variable_type(effective)) {
    const int64_t written = std::clamp<int64_t>(written_bytes(effective, buffer, len, ind), 0, sent);
    std::memset(buffer + written, 0, static_cast<size_t>(sent - written));
  }
  if (block != nullptr) *block = static_cast<int32_t>(sent);
  exit.because("[%ld]", (long)(block != nullptr ? *block : 0));
  return rc;
}

}  // namespace

extern "C" int16_t sql_setpos(void* handle, int16_t row, int16_t operation, int16_t lock_type) {
  static const char* kName = KY_HANDLER_NAME(sql_setpos);
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const uint16_t op = static_cast<uint16_t>(operation);
  const uint16_t lock = static_cast<uint16_t>(lock_type);
  // A refusal here is the call's only record: the target's records are an
  // earlier call's.
  if (op > 4 || lock > 2) {
    KY_POST_STMT(stmt, sqlstate::kHY092.state, 0, "Option type out of range");
    refused_before_driver(&stmt->diags);
    return leave(kName, SQL_ERROR);
  }
  // A positioning on a row writes that row at most: the arrays grow to it
  // alone. Growing them past it binds the columns again, and SQLite's
  // SQLBindCol starts a value SQLGetData has read of the row over. Row 0
  // is every row of the rowset.
  const uint64_t room = op == SQL_POSITION && row != 0 ? fit_row_arrays_through(stmt, static_cast<uint16_t>(row))
                                                       : fit_row_arrays(stmt);
  if (room == 0) return leave(kName, SQL_ERROR);
  SQLRETURN rc = SQLSetPos(stmt->driver_stmt, static_cast<SQLSETPOSIROW>(static_cast<uint16_t>(row)), op, lock);
  kyvek::transfer::note_binding_rows(stmt, rc, room, false);
  if (rc == SQL_NEED_DATA) stmt->need_data_source = NEED_DATA_SETPOS;
  note_awaiting_data(stmt, rc);
  return leave(kName, rc);
}

extern "C" int16_t sql_bulk_operations(void* handle, int16_t operation) {
  static const char* kName = KY_HANDLER_NAME(sql_bulk_operations);
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (operation < SQL_ADD || operation > SQL_FETCH_BY_BOOKMARK) {
    KY_POST_STMT(stmt, sqlstate::kHY092.state, 0, "Option type out of range");
    refused_before_driver(&stmt->diags);
    return leave(kName, SQL_ERROR);
  }
  const uint64_t room = fit_row_arrays(stmt);
  if (room == 0) return leave(kName, SQL_ERROR);
  SQLRETURN rc = SQLBulkOperations(stmt->driver_stmt, operation);
  kyvek::transfer::note_binding_rows(stmt, rc, room, false);
  if (rc == SQL_NEED_DATA) stmt->need_data_source = NEED_DATA_BULK;
  note_awaiting_data(stmt, rc);
  return leave(kName, rc);
}

extern "C" int16_t sql_set_cursor_name(void* handle, int32_t length, char* name) {
  statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(sql_set_cursor_name), Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (name == nullptr || length <= 0) {
    KY_POST_STMT(stmt, sqlstate::kHY009, 0);
    return leave("sql_set_cursor_name", SQL_ERROR);
  }
  SQLSMALLINT n = static_cast<SQLSMALLINT>(std::min<size_t>(strnlen(name, static_cast<size_t>(length)), 32767));
  return leave("sql_set_cursor_name", set_cursor_name_text(stmt, name, n));
}

extern "C" int16_t sql_get_cursor_name(void* handle, int32_t* block, char* buffer, int16_t buffer_length,
                                       int16_t* name_length) {
  static const char* kName = KY_HANDLER_NAME(sql_get_cursor_name);
  const int32_t cap = block != nullptr ? *block : 0;
  if (block != nullptr) *block = 0;
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  const int64_t len = capped(buffer_length, &cap, buffer);
  SQLSMALLINT n = 0;
  SQLRETURN rc = get_cursor_name_text(stmt, len > 0 ? buffer : nullptr, static_cast<SQLSMALLINT>(len), &n);
  if (name_length != nullptr) *name_length = n;
  if (!succeeded(rc)) {
    Exit exit(kName);
    exit.because("drivers SQLGetCursorName failed");
    return exit.leave(rc);
  }
  if (block != nullptr) *block = text_block(buffer, len, n);
  return leave(kName, rc);
}

extern "C" int16_t sql_close_cursor(void* handle) {
  statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(sql_close_cursor), Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  stmt->flags &= ~static_cast<uint32_t>(STMT_VALUES_REFUSED);
  return leave("sql_close_cursor", SQLCloseCursor(stmt->driver_stmt));
}

extern "C" int16_t sql_free_stmt(void* handle, int16_t option) {
  static const char* kName = KY_HANDLER_NAME(sql_free_stmt);
  if (trace_on(kTraceEntry)) log_printf_tid("%s(%p,%u)\n", kName, handle, (unsigned)(uint16_t)option);
  statement_t* stmt = enter<statement_t>(handle, kName, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  // A closed or reset statement starts its next execution afresh.
  stmt->flags &= ~static_cast<uint32_t>(STMT_VALUES_REFUSED);
  SQLRETURN rc = SQLFreeStmt(stmt->driver_stmt, static_cast<SQLUSMALLINT>(option));
  if (!succeeded(rc)) {
    Exit exit(kName);
    exit.because("driver");
    return exit.leave(rc);
  }
  switch (option) {
    case SQL_CLOSE: break;
    case SQL_DROP: {
      connection_t* dbc = veks_stmt_dbc(stmt);
      stmt->driver_stmt = nullptr;  // freed by the driver call above
      if (veks_chk_handle(VEKS_DBC, dbc) != 0) {
        KY_POST_STMT(stmt, sqlstate::kHY000.state, 2, "General error: Internal server error (sql_free_stmt)");
        return leave(kName, SQL_ERROR);
      }
      if (find_statement_in_list(dbc, stmt, nullptr, LIST_REMOVE) != nullptr) {
        KY_POST_STMT(stmt, sqlstate::kHY000.state, 6, "General error: Failed to remove statement");
        return leave(kName, SQL_ERROR);
      }
      break;
    }
    case SQL_UNBIND: {
      descriptor_t* ard = stmt->current_desc[DESC_ARD];
      for (int32_t i = 0; ard != nullptr && i < ard->alloc_records; ++i) {
        veks_free_record_arrays(&ard->records[i]);
        ard->records[i].octet_length = 0;
      }
      if (ard != nullptr) ard->record_count = 0;
      break;
    }
    case SQL_RESET_PARAMS: {
      descriptor_t* apd = stmt->current_desc[DESC_APD];
      if (apd != nullptr) veks_release_desc_recs(apd, 0, RELEASE_ALL);
      break;
    }
    default: KY_POST_STMT(stmt, sqlstate::kHY092.state, 0, "Option type out of range"); return leave(kName, SQL_ERROR);
  }
  return leave(kName, rc);
}
