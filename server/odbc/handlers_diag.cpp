// Diagnostic handlers: the server record's own records numbered first, then
// the target driver's records read through the Driver Manager.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "handler_util.h"
#include "handlers.h"
#include "sql_log.h"
#include "trace_log.h"
#include "wide_text.h"

using namespace kyvek::server;

namespace {

// A checked server record with its list and the driver handle behind it.
struct Target {
  diag_header* diags = nullptr;
  SQLHANDLE driver = nullptr;
  statement_t* stmt = nullptr;
  const connection_t* dbc = nullptr;  // the connection whose text calls read the messages
  // The driver's records are listed after the server's own (not after a
  // call refused before the driver saw it).
  bool with_driver() const { return (diags->flags & DIAG_OWN_ONLY) == 0; }
};

bool find_target(int16_t type, void* handle, Target* t, const char* name) {
  static const char* kWhat[] = {"", "ENV", "DBC", "STMT", "DESC"};
  if (type < SQL_HANDLE_ENV || type > SQL_HANDLE_DESC) {
    if (trace_on(kTraceExit)) log_printf_tid("-%s()=SQL_INVALID_HANDLE (Invalid HandleType)\n", name);
    return false;
  }
  if (veks_chk_handle(type, handle) != 0) {
    if (trace_on(kTraceExit)) log_printf_tid("-%s()=SQL_INVALID_HANDLE (Invalid %s)\n", name, kWhat[type]);
    return false;
  }
  t->diags = veks_diag_of(type, handle);
  switch (type) {
    case SQL_HANDLE_ENV: t->driver = static_cast<environment_t*>(handle)->driver_env; break;
    case SQL_HANDLE_DBC:
      t->dbc = static_cast<connection_t*>(handle);
      t->driver = t->dbc->driver_dbc;
      break;
    case SQL_HANDLE_STMT:
      t->stmt = static_cast<statement_t*>(handle);
      t->driver = t->stmt->driver_stmt;
      t->dbc = veks_stmt_dbc(t->stmt);
      break;
    default:
      t->driver = static_cast<descriptor_t*>(handle)->driver_desc;
      t->dbc = static_cast<descriptor_t*>(handle)->dbc;
      break;
  }
  return true;
}

// Copies a server text field into the out buffer under the string rules.
SQLRETURN copy_text(const char* text, char* buffer, int64_t len, int32_t* block, int16_t* string_length) {
  if (text == nullptr) {
    if (string_length != nullptr) *string_length = 0;
    if (buffer != nullptr && len >= 1) {
      buffer[0] = '\0';
      if (block != nullptr) *block = 1;
      return SQL_SUCCESS;
    }
    return SQL_SUCCESS_WITH_INFO;
  }
  const int64_t l = static_cast<int64_t>(strlen(text));
  if (buffer == nullptr || len <= 0) {
    if (string_length != nullptr) *string_length = static_cast<int16_t>(std::min<int64_t>(l, INT16_MAX));
    return buffer == nullptr ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  }
  if (l + 1 <= len) {
    memcpy(buffer, text, static_cast<size_t>(l) + 1);
    if (block != nullptr) *block = static_cast<int32_t>(l + 1);
    if (string_length != nullptr) *string_length = static_cast<int16_t>(std::min<int64_t>(l, INT16_MAX));
    return SQL_SUCCESS;
  }
  memcpy(buffer, text, static_cast<size_t>(len - 1));
  buffer[len - 1] = '\0';
  if (block != nullptr) *block = static_cast<int32_t>(len - 1);
  if (string_length != nullptr) *string_length = static_cast<int16_t>(len - 1);
  return SQL_SUCCESS_WITH_INFO;
}

// A text a driver (or the Driver Manager) wrote into a buffer of ours: the
// bytes after its terminator are zeroed, whatever the writer left there (a
// Driver Manager may copy a text with bytes of its own behind the terminator,
// some never written), so that the reply carries only the text and zeros.
// Returns the text's length within the buffer.
size_t keep_text_only(char* buf, size_t cap) {
  if (buf == nullptr || cap == 0) return 0;
  const size_t n = strnlen(buf, cap);
  if (n < cap) std::memset(buf + n, 0, cap - n);
  return n;
}

}  // namespace

extern "C" int16_t sql_get_diag_rec(int16_t type, void* handle, int16_t number, char* sqlstate, int32_t* native,
                                    int32_t* block, char* message, int16_t buffer_length, int16_t* text_length) {
  static const char* kName = KY_HANDLER_NAME(sql_get_diag_rec);
  const int32_t cap = block != nullptr ? *block : 0;
  if (block != nullptr) *block = 0;
  Target t;
  if (!find_target(type, handle, &t, kName)) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) -> SQLRETURN {
    const int64_t len = capped(buffer_length, &cap, message);
    SQLRETURN rc;
    SQLINTEGER nat = 0;
    diag_lock(t.diags);
    const int32_t count = t.diags->record_count;
    const error_record* r = number >= 1 ? diag_record(t.diags, number) : nullptr;
    if (r != nullptr) {
      if (trace_on(kTraceDiag)) log_printf_tid("\tFound error record %d on server\n", number);
      if (sqlstate != nullptr) snprintf(sqlstate, 6, "%s", r->sqlstate != nullptr ? r->sqlstate : "");
      nat = r->native_error;
      if (native != nullptr) *native = nat;
      const int64_t full = r->message_text != nullptr ? static_cast<int64_t>(strlen(r->message_text)) : 0;
      rc = SQL_SUCCESS;
      if (message != nullptr) {
        int64_t l = full;
        if (l + 1 > len) {
          l = len > 0 ? len - 1 : 0;
          rc = SQL_SUCCESS_WITH_INFO;
        }
        if (l >= 1) {
          memcpy(message, r->message_text, static_cast<size_t>(l));
          message[l] = '\0';
          if (block != nullptr) *block = static_cast<int32_t>(l + 1);
        }
      }
      if (text_length != nullptr) *text_length = static_cast<int16_t>(std::min<int64_t>(full, INT16_MAX));
      diag_unlock(t.diags);
    } else {
      diag_unlock(t.diags);
      if (text_length != nullptr) *text_length = 0;
      if (!t.with_driver()) {
        exit.because("no driver records after a refusal");
        return SQL_NO_DATA;
      }
      char state[6] = {0};
      std::vector<char> scratch(static_cast<size_t>(len) + 1, 0);
      SQLSMALLINT tl = 0;
      rc = diag_rec_text(t.dbc, type, t.driver, static_cast<SQLSMALLINT>(number - count), state, &nat, scratch.data(),
                         static_cast<SQLSMALLINT>(len), &tl);
      if (!succeeded(rc)) {
        exit.because("Drivers SQLGetDiagRec failed");
        return rc;
      }
      keep_text_only(state, 5);
      state[5] = '\0';
      keep_text_only(scratch.data(), scratch.size());
      if (sqlstate != nullptr) memcpy(sqlstate, state, sizeof(state));
      if (native != nullptr) *native = nat;
      if (text_length != nullptr) *text_length = tl;
      if (message != nullptr && len > 0) {
        memcpy(message, scratch.data(), static_cast<size_t>(len));
        if (block != nullptr) *block = text_block(message, len, tl);
      }
    }
    if (trace_on(kTraceDiag)) dump_diag_line(sqlstate, native, message);
    if (t.stmt != nullptr && t.stmt->log_next_diag) {
      log_sql_diag(t.stmt, sqlstate, nat, message != nullptr ? message : "");
    }
    return rc;
  });
}

extern "C" int16_t sql_get_diag_field_integer(int16_t type, void* handle, int16_t number, int16_t id, int32_t* value) {
  static const char* kName = KY_HANDLER_NAME(sql_get_diag_field_integer);
  Target t;
  if (!find_target(type, handle, &t, kName)) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) -> SQLRETURN {
    SQLSMALLINT asked = number;
    switch (id) {
      case SQL_DIAG_NUMBER: break;
      case SQL_DIAG_ROW_COUNT:
      case SQL_DIAG_CURSOR_ROW_COUNT:
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (type != SQL_HANDLE_STMT) {
          exit.because("Invalid DiagIdentifier for non-statement-handle");
          return SQL_ERROR;
        }
        break;
      case SQL_DIAG_NATIVE:
      case SQL_DIAG_ROW_NUMBER:
      case SQL_DIAG_COLUMN_NUMBER: {
        if (number < 1) {
          exit.because("Invalid RecNumber for DiagIdentifier");
          return SQL_ERROR;
        }
        diag_lock(t.diags);
        const error_record* r = diag_record(t.diags, number);
        const int32_t count = t.diags->record_count;
        if (r != nullptr) {
          int64_t v = id == SQL_DIAG_NATIVE       ? r->native_error
                      : id == SQL_DIAG_ROW_NUMBER ? r->row_number
                                                  : r->column_number;
          diag_unlock(t.diags);
          if (value != nullptr) *value = static_cast<int32_t>(v);
          return SQL_SUCCESS;
        }
        diag_unlock(t.diags);
        if (!t.with_driver()) return SQL_NO_DATA;
        asked = static_cast<SQLSMALLINT>(number - count);
        break;
      }
      default: exit.because("Invalid DiagIdentifier"); return SQL_ERROR;
    }
    if (id == SQL_DIAG_NUMBER && !t.with_driver()) {
      if (value != nullptr) *value = t.diags->record_count;
      exit.because("Value=%ld", (long)t.diags->record_count);
      return SQL_SUCCESS;
    }
    if (id == SQL_DIAG_ROW_COUNT && t.stmt != nullptr && (t.stmt->flags & STMT_ROW_COUNT_KEPT) != 0) {
      const int64_t kept = std::clamp<int64_t>(t.stmt->diag_row_count, INT32_MIN, INT32_MAX);
      if (value != nullptr) *value = static_cast<int32_t>(kept);
      exit.because("Value=%ld", (long)kept);
      return SQL_SUCCESS;
    }
    // Row counts and row numbers are SQLLEN: read them whole, then narrow.
    SQLLEN wide = 0;
    SQLINTEGER narrow = 0;
    const bool is_len = id == SQL_DIAG_ROW_COUNT || id == SQL_DIAG_CURSOR_ROW_COUNT || id == SQL_DIAG_ROW_NUMBER;
    SQLRETURN rc =
        SQLGetDiagField(type, t.driver, asked, id, is_len ? static_cast<SQLPOINTER>(&wide) : &narrow, 0, nullptr);
    if (!succeeded(rc)) {
      exit.because("Drivers SQLGetDiagField failed");
      return rc;
    }
    int64_t v = is_len ? wide : narrow;
    if (id == SQL_DIAG_NUMBER) v += t.diags->record_count;
    v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
    if (value != nullptr) *value = static_cast<int32_t>(v);
    exit.because("Value=%ld", (long)v);
    return rc;
  });
}

extern "C" int16_t sql_get_diag_field_smallint(int16_t type, void* handle, int16_t number, int16_t id, int16_t* value) {
  static const char* kName = KY_HANDLER_NAME(sql_get_diag_field_smallint);
  Target t;
  if (!find_target(type, handle, &t, kName)) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) -> SQLRETURN {
    if (id != SQL_DIAG_RETURNCODE) {
      exit.because("Request for short diag field for something other than SQL_DIAG_RETURNECODE");
      return SQL_ERROR;
    }
    if (t.diags->flags & DIAG_RC_RECORDED) {
      if (value != nullptr) *value = t.diags->return_code;
      exit.because("Value=%d", t.diags->return_code);
      return SQL_SUCCESS;
    }
    SQLRETURN v = 0;
    SQLRETURN rc = SQLGetDiagField(type, t.driver, number, SQL_DIAG_RETURNCODE, &v, 0, nullptr);
    if (succeeded(rc) && value != nullptr) *value = v;
    exit.because("Value=%d", v);
    return rc;
  });
}

extern "C" int16_t sql_get_diag_field_string(int16_t type, void* handle, int16_t number, int16_t id, int32_t* block,
                                             char* buffer, int16_t buffer_length, int16_t* string_length) {
  static const char* kName = KY_HANDLER_NAME(sql_get_diag_field_string);
  const int32_t cap = block != nullptr ? *block : 0;
  if (block != nullptr) *block = 0;
  Target t;
  if (!find_target(type, handle, &t, kName)) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) -> SQLRETURN {
    const int64_t len = capped(buffer_length, &cap, buffer);
    SQLSMALLINT asked = number;
    switch (id) {
      case SQL_DIAG_DYNAMIC_FUNCTION:
        if (type != SQL_HANDLE_STMT) {
          exit.because("Query for SQL_DIAG_DYNAMIC_FUNCTION on non statement handle");
          return SQL_ERROR;
        }
        break;
      case SQL_DIAG_SQLSTATE:
      case SQL_DIAG_MESSAGE_TEXT:
      case SQL_DIAG_CLASS_ORIGIN:
      case SQL_DIAG_SUBCLASS_ORIGIN:
      case SQL_DIAG_CONNECTION_NAME:
      case SQL_DIAG_SERVER_NAME: {
        if (number < 1) {
          exit.because("Negative RecNumber and request for non-header field");
          return SQL_ERROR;
        }
        diag_lock(t.diags);
        const error_record* r = diag_record(t.diags, number);
        const int32_t count = t.diags->record_count;
        if (r != nullptr) {
          const char* text = id == SQL_DIAG_SQLSTATE          ? r->sqlstate
                             : id == SQL_DIAG_MESSAGE_TEXT    ? r->message_text
                             : id == SQL_DIAG_CLASS_ORIGIN    ? r->class_origin
                             : id == SQL_DIAG_SUBCLASS_ORIGIN ? r->subclass_origin
                             : id == SQL_DIAG_CONNECTION_NAME ? r->connection_name
                                                              : r->server_name;
          SQLRETURN rc = copy_text(text, buffer, len, block, string_length);
          diag_unlock(t.diags);
          exit.because("*StringLengthPtr=%d", string_length != nullptr ? *string_length : 0);
          return rc;
        }
        diag_unlock(t.diags);
        if (!t.with_driver()) return SQL_NO_DATA;
        asked = static_cast<SQLSMALLINT>(number - count);
        break;
      }
      default: exit.because("Invalid DiagIdentifier"); return SQL_ERROR;
    }
    std::vector<char> scratch(static_cast<size_t>(len) + 1, 0);
    SQLSMALLINT sl = 0;
    SQLRETURN rc = SQLGetDiagField(type, t.driver, asked, id, scratch.data(), static_cast<SQLSMALLINT>(len), &sl);
    if (!succeeded(rc)) {
      exit.because("Drivers SQLGetDiagField failed");
      return rc;
    }
    keep_text_only(scratch.data(), scratch.size());
    if (string_length != nullptr) *string_length = sl;
    if (buffer != nullptr && len > 0) {
      memcpy(buffer, scratch.data(), static_cast<size_t>(len));
      if (block != nullptr) *block = text_block(buffer, len, sl);
    }
    return rc;
  });
}

extern "C" int16_t sql_error(void* env_handle, void* dbc_handle, void* stmt_handle, int32_t* state_block,
                             char* sqlstate, int32_t* native, int32_t* message_block, char* message,
                             int16_t buffer_length, int16_t* text_length) {
  const int32_t state_cap = state_block != nullptr ? *state_block : 0;
  const int32_t cap = message_block != nullptr ? *message_block : 0;
  if (state_block != nullptr) *state_block = 0;
  if (message_block != nullptr) *message_block = 0;
  if (trace_on(kTraceEntry)) {
    log_printf_tid("sql_error(%p,%p,%p,%p,%p,%p,%p,%p,%d,%p)\n", env_handle, dbc_handle, stmt_handle,
                   (void*)state_block, (void*)sqlstate, (void*)native, (void*)message_block, (void*)message,
                   buffer_length, (void*)text_length);
  }
  // Every handle given must be one this link holds.
  environment_t* env = env_handle != nullptr ? as_env(env_handle) : nullptr;
  connection_t* dbc = dbc_handle != nullptr ? as_dbc(dbc_handle) : nullptr;
  statement_t* stmt = stmt_handle != nullptr ? as_stmt(stmt_handle) : nullptr;
  if ((env_handle != nullptr && env == nullptr) || (dbc_handle != nullptr && dbc == nullptr) ||
      (stmt_handle != nullptr && stmt == nullptr)) {
    return SQL_INVALID_HANDLE;
  }
  const int64_t len = capped(buffer_length, &cap, message);
  char state[6] = {0};
  std::vector<char> scratch(static_cast<size_t>(len) + 1, 0);
  SQLINTEGER nat = 0;
  SQLSMALLINT tl = 0;
  SQLRETURN rc = SQLError(env != nullptr ? env->driver_env : nullptr, dbc != nullptr ? dbc->driver_dbc : nullptr,
                          stmt != nullptr ? stmt->driver_stmt : nullptr, (SQLCHAR*)state, &nat,
                          (SQLCHAR*)scratch.data(), static_cast<SQLSMALLINT>(len), &tl);
  if (succeeded(rc)) {
    keep_text_only(state, 5);
    state[5] = '\0';
    keep_text_only(scratch.data(), scratch.size());
    if (sqlstate != nullptr && state_cap > 0) {
      const int32_t n = std::min<int32_t>(state_cap, sizeof(state));
      memcpy(sqlstate, state, static_cast<size_t>(n));
      if (state_block != nullptr) *state_block = n;
    }
    if (native != nullptr) *native = nat;
    if (text_length != nullptr) *text_length = tl;
    if (message != nullptr && len > 0) {
      memcpy(message, scratch.data(), static_cast<size_t>(len));
      if (message_block != nullptr) *message_block = text_block(message, len, tl);
    }
  }
  if (trace_on(kTraceExit)) log_printf_tid("-sql_error()=%d\n", rc);
  return rc;
}

namespace {

// Appends v to out in little-endian order, whatever this machine's.
template <class T>
void put_le(std::string& out, T v) {
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// Records past the count: where the Driver Manager lists none of the driver's
// records (the call returned SQL_SUCCESS), it still passes SQLGetDiagField of
// a record to the driver, which may hold a record of an earlier call (SQLite's
// driver keeps its last one). Those are appended in the same layout, after the
// records counted, so that a client can answer SQLGetDiagField as directly; a
// client that reads only the records counted never sees them.
void append_passed_records(int16_t type, SQLHANDLE driver, int32_t room, int16_t text_cap, int32_t cap,
                           std::string& out) {
  // Made for the first record found: behind most calls there is none, and
  // a text of the client's cap (32 KiB) cleared behind every call was a
  // fifth of the server's instructions for a point query.
  std::vector<char> text;
  for (int32_t n = 1; n <= room && n <= 8; ++n) {
    char state[6] = {0};
    SQLSMALLINT sl = 0;
    if (SQLGetDiagField(type, driver, static_cast<SQLSMALLINT>(n), SQL_DIAG_SQLSTATE, state, sizeof state, &sl) !=
        SQL_SUCCESS)
      break;
    keep_text_only(state, 5);
    // A driver that holds no record may still answer a state of no error
    // ("00000"): that is no record.
    if (state[0] == '\0' || std::strcmp(state, "00000") == 0) break;
    SQLINTEGER native = 0;
    if (!succeeded(SQLGetDiagField(type, driver, static_cast<SQLSMALLINT>(n), SQL_DIAG_NATIVE, &native, 0, nullptr)))
      native = 0;
    if (text.empty())
      text.resize(static_cast<size_t>(text_cap) + 1, '\0');
    else
      std::fill(text.begin(), text.end(), '\0');
    if (!succeeded(SQLGetDiagField(type, driver, static_cast<SQLSMALLINT>(n), SQL_DIAG_MESSAGE_TEXT, text.data(),
                                   text_cap, &sl)))
      text[0] = '\0';
    const size_t len = keep_text_only(text.data(), static_cast<size_t>(text_cap));
    if (out.size() + 5 + 4 + 2 + len > static_cast<size_t>(cap)) break;
    out.append(state, 5);
    put_le<int32_t>(out, native);
    put_le<int16_t>(out, static_cast<int16_t>(len));
    out.append(text.data(), len);
  }
}

}  // namespace

// Every diagnostic record of a handle in one reply, for a client that reads
// them right behind a call of its own: the record count (int32) and then, for
// each of the first `most` records, its SQLSTATE (5 bytes), native code
// (int32), text length (int16) and text (at most text_cap - 1 bytes), numbers
// little-endian. A record that no longer fits the client's buffer ends the list.
// Behind a call whose driver records the Driver Manager does not list, the
// records it passes to SQLGetDiagField only follow the count (see
// append_passed_records). Every byte sent back is written here (the block's
// length is what was written, 0 on a refusal), so the block is handed over
// uncleared: it goes behind every execution at the client's 16 KiB.
extern "C" int16_t sql_get_diag_all(int16_t type, void* handle, int16_t most, int16_t text_cap, int32_t* block,
                                    char* buffer) {
  static const char* kName = KY_HANDLER_NAME(sql_get_diag_all);
  const int32_t cap = block != nullptr ? *block : 0;
  if (block != nullptr) *block = 0;
  Target t;
  if (!find_target(type, handle, &t, kName)) return SQL_INVALID_HANDLE;
  return through_exit(kName, [&](Exit& exit) -> SQLRETURN {
    if (buffer == nullptr || cap < 4 || text_cap < 1) {
      exit.because("no room for the count");
      return SQL_ERROR;
    }
    diag_lock(t.diags);
    const int32_t own = t.diags->record_count;
    diag_unlock(t.diags);
    SQLINTEGER driver_count = 0;
    if (t.with_driver() && !succeeded(SQLGetDiagField(type, t.driver, 0, SQL_DIAG_NUMBER, &driver_count, 0, nullptr)))
      driver_count = 0;
    const int32_t count = own + driver_count;
    std::string out;
    put_le<int32_t>(out, count);
    // Not cleared: each record's text is copied in with its length and ended
    // before use; a client's cap may be 32 KiB, asked behind every execution.
    auto text = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(text_cap) + 1);
    text[static_cast<size_t>(text_cap)] = '\0';
    for (int32_t n = 1; n <= count && n <= most; ++n) {
      char state[6] = {0};
      SQLINTEGER native = 0;
      size_t len = 0;
      bool got = false;
      diag_lock(t.diags);
      if (const error_record* r = n <= own ? diag_record(t.diags, static_cast<int16_t>(n)) : nullptr) {
        snprintf(state, sizeof state, "%s", r->sqlstate != nullptr ? r->sqlstate : "");
        native = r->native_error;
        const char* m = r->message_text != nullptr ? r->message_text : "";
        len = std::min(strlen(m), static_cast<size_t>(text_cap - 1));
        memcpy(text.get(), m, len);
        got = true;
      }
      diag_unlock(t.diags);
      if (!got && n > own) {
        SQLSMALLINT tl = 0;
        const SQLRETURN rc = diag_rec_text(t.dbc, type, t.driver, static_cast<SQLSMALLINT>(n - own), state, &native,
                                           text.get(), text_cap, &tl);
        if (!succeeded(rc)) break;
        keep_text_only(state, 5);
        len = strnlen(text.get(), static_cast<size_t>(text_cap));
        got = true;
      }
      if (!got) break;
      if (out.size() + 5 + 4 + 2 + len > static_cast<size_t>(cap)) break;
      out.append(state, 5);
      put_le<int32_t>(out, native);
      put_le<int16_t>(out, static_cast<int16_t>(len));
      out.append(text.get(), len);
      text[len] = '\0';
      if (trace_on(kTraceDiag)) dump_diag_line(state, &native, text.get());
      if (t.stmt != nullptr && t.stmt->log_next_diag) log_sql_diag(t.stmt, state, native, text.get());
    }
    if (t.with_driver() && driver_count == 0) append_passed_records(type, t.driver, most - own, text_cap, cap, out);
    memcpy(buffer, out.data(), out.size());
    *block = static_cast<int32_t>(out.size());
    exit.because("%ld records, %zu bytes", static_cast<long>(count), out.size());
    return SQL_SUCCESS;
  });
}
