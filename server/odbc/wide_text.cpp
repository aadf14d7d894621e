// The text calls of a wide application's connection (see wide_text.h).
#include "wide_text.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "utf8.h"

namespace kyvek::server {

// Decodes one character per step: the lead byte gives the length and its payload bits, each
// following byte must be a continuation byte adding six bits, and the result is checked before it
// is emitted as one unit or a surrogate pair, so any malformed input returns false partway with
// out partly filled.
bool utf8_to_utf16(const char* in, size_t n, std::vector<SQLWCHAR>* out) {
  out->clear();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(in[i]);
    uint32_t c = 0;
    size_t len = 0;
    // The smallest code point that needs this length; anything below it is an overlong form, e.g.
    // C0 80 decodes to 0, which is below 0x80, and is refused.
    uint32_t least = 0;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1Fu, len = 2, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0Fu, len = 3, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07u, len = 4, least = 0x10000;
    } else {
      return false;
    }
    // A multi-byte sequence cut off by the end of the input is refused rather than read past n.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3Fu);
    }
    // Refuses overlong forms, values past U+10FFFF, and surrogate code points written directly in
    // UTF-8, which UTF-16 could not tell apart from a real pair.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // Example: U+1F600 (F0 9F 98 80) gives c - 0x10000 = 0xF600, so the high unit is 0xD800 + 0x3D
    // = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      out->push_back(static_cast<SQLWCHAR>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<SQLWCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<SQLWCHAR>(c));
    }
    i += len;
  }
  return true;
}

namespace {

// UTF-16 to UTF-8. An unpaired surrogate is kept as its own three bytes,
// which the client refuses as not UTF-8 (never replaced here).
std::string utf16_to_utf8(const SQLWCHAR* p, size_t n) {
  std::string out;
  // Every unit yields at least one byte, so n bytes is a lower bound for the output.
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    // Two units join only when a high surrogate is directly followed by a low one; either
    // surrogate on its own falls through as a single value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00u);
      ++i;
    }
    kyvek::append_utf8(c, out);
  }
  return out;
}

// Counts units up to the first NUL but never past cap, so a buffer the driver filled without a
// terminator still gives a bounded length.
size_t units_before_nul(const SQLWCHAR* p, size_t cap) {
  size_t n = 0;
  while (n < cap && p[n] != 0) ++n;
  return n;
}

// Writes the text the W call gave (got units of a whole text of whole_units)
// into a narrow buffer of cap bytes as the narrow call would: cut at a
// character's start, terminated, the whole length in bytes (for a text the
// target cut, the bytes it gave and one for each unit it left out).
SQLRETURN give_narrow(SQLRETURN rc, const SQLWCHAR* got, size_t got_units, size_t whole_units, char* out, size_t cap,
                      SQLSMALLINT* out_len) {
  const std::string text = utf16_to_utf8(got, got_units);
  // Example: 4 units "abcé" come back as 5 bytes and whole_units is 10, so the length given is 5 +
  // 6 = 11.
  const size_t whole = text.size() + (whole_units > got_units ? whole_units - got_units : 0);
  // The narrow length is a SQLSMALLINT, so a longer total is reported as INT16_MAX.
  if (out_len != nullptr) *out_len = static_cast<SQLSMALLINT>(std::min<size_t>(whole, INT16_MAX));
  if (out == nullptr || cap == 0) return rc;
  // Keeps room for the NUL. Example: cap 4 and "abé" (61 62 C3 A9) gives n = 3; text[3] is a
  // continuation byte, so n drops to 2, "ab" is written, and the result becomes
  // SQL_SUCCESS_WITH_INFO.
  size_t n = std::min(text.size(), cap - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  if (n < text.size() && rc == SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}

// Makes a W call that writes text (call(buffer, room in units, &whole units)
// gives its return code) and gives the text as the narrow call would. With
// no room, the text is read whole once more to count its bytes.
template <typename Call>
SQLRETURN narrow_out(Call call, char* out, size_t cap, SQLSMALLINT* out_len) {
  // The buffer is one unit longer than the room passed to the W call and starts zeroed, so
  // units_before_nul over cap units always ends inside it.
  std::vector<SQLWCHAR> wide(cap + 1, 0);
  size_t whole = 0;
  // A null buffer with cap 0 asks the W call only for the whole length in units.
  const SQLRETURN rc = call(cap > 0 ? wide.data() : nullptr, cap, &whole);
  if (!SQL_SUCCEEDED(rc)) return rc;
  // A count in units does not give the count in bytes, so with no room the text is fetched once
  // more in full. The bound keeps whole + 1 within what the callers cast to their SQLSMALLINT
  // room.
  if (cap == 0 && whole > 0 && whole < INT16_MAX) {
    std::vector<SQLWCHAR> all(whole + 1, 0);
    size_t again = 0;
    if (SQL_SUCCEEDED(call(all.data(), whole + 1, &again))) {
      const std::string text = utf16_to_utf8(all.data(), units_before_nul(all.data(), whole + 1));
      if (out_len != nullptr) *out_len = static_cast<SQLSMALLINT>(std::min<size_t>(text.size(), INT16_MAX));
      // The first call's code is returned, and nothing is written to out, since it had no room.
      return rc;
    }
  }
  // Also reached when the second read fails: with cap 0 no units were given, so the reported
  // length is the whole count in units.
  return give_narrow(rc, wide.data(), units_before_nul(wide.data(), cap), whole, out, cap, out_len);
}

// Negative lengths the driver reports, such as SQL_NULL_DATA or SQL_NO_TOTAL, count as no units.
size_t units_of(SQLLEN n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// The fields whose value is text; every other field keeps the narrow SQLColAttribute so its
// numeric value comes back as before.
bool text_field(SQLUSMALLINT field) {
  switch (field) {
    case SQL_DESC_BASE_COLUMN_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_CATALOG_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
    case SQL_DESC_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_TYPE_NAME:
    case SQL_COLUMN_NAME: return true;
    default: return false;
  }
}

// The text of n bytes (or up to its NUL for SQL_NTS) as UTF-16; false when
// it is not UTF-8 (the narrow call is made then).
bool wide_sql(const char* text, SQLINTEGER n, std::vector<SQLWCHAR>* out) {
  // A null text or an invalid length goes to the narrow call unchanged, so the driver reports the
  // error itself.
  if (text == nullptr || (n < 0 && n != SQL_NTS)) return false;
  const size_t bytes = n == SQL_NTS ? std::strlen(text) : static_cast<size_t>(n);
  return utf8_to_utf16(text, bytes, out);
}

}  // namespace

// A null connection always uses the narrow calls.
bool wide_text_calls(const connection_t* dbc) { return dbc != nullptr && dbc->wide_calls != 0; }

// Matches the file name of each library mapped into the process against the driver name.
// RTLD_NOLOAD only returns a handle to a library already loaded, and dlclose releases the
// reference that dlopen took.
bool driver_has_wide_calls(const char* driver_name) {
  if (driver_name == nullptr || driver_name[0] == '\0') return false;
  // The driver's library is loaded: found by its file name among the
  // process's libraries, and asked for a W function.
  struct Search {
    std::string_view file;
    bool wide = false;
  } search{driver_name};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const size_t slash = path.rfind('/');
        // Only the part after the last slash is compared, so a library loaded by full path still
        // matches the bare file name.
        if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) != s->file) return 0;
        if (void* lib = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD)) {
          s->wide = dlsym(lib, "SQLExecDirectW") != nullptr;
          dlclose(lib);
        }
        // Stops at the first library whose name matches, even if dlopen gave no handle, so wide
        // stays false then.
        return 1;
      },
      &search);
  return search.wide;
}

// Input that is not UTF-8 goes through the narrow call, where the Driver Manager converts it as
// before.
SQLRETURN exec_direct_text(statement_t* stmt, const char* text, SQLINTEGER n) {
  std::vector<SQLWCHAR> sql;
  if (!wide_text_calls(veks_stmt_dbc(stmt)) || !wide_sql(text, n, &sql))
    return SQLExecDirect(stmt->driver_stmt, (SQLCHAR*)text, n);
  // The NUL terminates the buffer, but the length passed counts only the text units.
  sql.push_back(0);
  return SQLExecDirectW(stmt->driver_stmt, sql.data(), static_cast<SQLINTEGER>(sql.size() - 1));
}

SQLRETURN prepare_text(statement_t* stmt, const char* text, SQLINTEGER n) {
  std::vector<SQLWCHAR> sql;
  if (!wide_text_calls(veks_stmt_dbc(stmt)) || !wide_sql(text, n, &sql))
    return SQLPrepare(stmt->driver_stmt, (SQLCHAR*)text, n);
  sql.push_back(0);
  return SQLPrepareW(stmt->driver_stmt, sql.data(), static_cast<SQLINTEGER>(sql.size() - 1));
}

SQLRETURN describe_col_text(statement_t* stmt, SQLUSMALLINT column, char* name, SQLSMALLINT name_cap,
                            SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                            SQLSMALLINT* nullable) {
  if (!wide_text_calls(veks_stmt_dbc(stmt)))
    return SQLDescribeCol(stmt->driver_stmt, column, (SQLCHAR*)name, name_cap, name_len, type, size, digits,
                          nullable);
  // A name that fits the narrow buffer in UTF-8 fits it in units.
  const size_t cap = name != nullptr && name_cap > 0 ? static_cast<size_t>(name_cap) : 0;
  return narrow_out(
      [&](SQLWCHAR* buffer, size_t room, size_t* whole) {
        SQLSMALLINT units = 0;
        // SQLDescribeColW takes its room and gives its length in characters, so units pass
        // straight through.
        const SQLRETURN rc = SQLDescribeColW(stmt->driver_stmt, column, buffer, static_cast<SQLSMALLINT>(room), &units,
                                             type, size, digits, nullable);
        *whole = units_of(units);
        return rc;
      },
      name, cap, name_len);
}

SQLRETURN col_attribute_text(statement_t* stmt, SQLUSMALLINT column, SQLUSMALLINT field, char* text,
                             SQLSMALLINT text_cap, SQLSMALLINT* text_len, SQLLEN* numeric) {
  if (!wide_text_calls(veks_stmt_dbc(stmt)) || !text_field(field))
    return SQLColAttribute(stmt->driver_stmt, column, field, text, text_cap, text_len, numeric);
  const size_t cap = text != nullptr && text_cap > 0 ? static_cast<size_t>(text_cap) : 0;
  return narrow_out(
      [&](SQLWCHAR* buffer, size_t room, size_t* whole) {
        SQLSMALLINT bytes = 0;
        // SQLColAttributeW measures its buffer and length in bytes, so the room is scaled up and
        // the returned length divided back into units.
        const SQLRETURN rc = SQLColAttributeW(stmt->driver_stmt, column, field, buffer,
                                              static_cast<SQLSMALLINT>(room * sizeof(SQLWCHAR)), &bytes, numeric);
        *whole = units_of(bytes) / sizeof(SQLWCHAR);
        return rc;
      },
      text, cap, text_len);
}

// Fills three parallel vectors, one slot per call in call order, so text(i) and length(i) refer to
// the i-th add. A null name still takes a slot, keeping the indexes of later names aligned.
bool WideNames::add(const SQLCHAR* text, SQLSMALLINT length) {
  std::vector<SQLWCHAR> units;
  if (text == nullptr) {
    names_.push_back(std::move(units));
    null_.push_back(true);
    lengths_.push_back(length);
    return true;
  }
  const char* p = reinterpret_cast<const char*>(text);
  if (length < 0 && length != SQL_NTS) return false;
  const size_t bytes = length == SQL_NTS ? std::strlen(p) : static_cast<size_t>(length);
  // Both refusals return before any push, so no slot is added; a longer name would not fit the
  // SQLSMALLINT length.
  if (!utf8_to_utf16(p, bytes, &units) || units.size() > INT16_MAX) return false;
  const auto count = static_cast<SQLSMALLINT>(units.size());
  // The terminator lets a name given as SQL_NTS be read to its end; count excludes it.
  units.push_back(0);
  names_.push_back(std::move(units));
  null_.push_back(false);
  lengths_.push_back(length == SQL_NTS ? SQLSMALLINT{SQL_NTS} : count);
  return true;
}

SQLRETURN native_sql_text(const connection_t* dbc, const char* text, SQLINTEGER n, char* out, SQLINTEGER out_cap,
                          SQLINTEGER* out_len) {
  // SQLite's driver ends the input text, not only the output, at the
  // output's capacity: the text handed over has room for that many bytes.
  const size_t cap = out != nullptr && out_cap > 0 ? static_cast<size_t>(out_cap) : 0;
  std::vector<SQLWCHAR> sql;
  // A capacity above INT16_MAX goes narrow, since give_narrow reports the length through a
  // SQLSMALLINT.
  if (!wide_text_calls(dbc) || !wide_sql(text, n, &sql) || out_cap > INT16_MAX) {
    const size_t given = n == SQL_NTS ? std::strlen(text) : n > 0 ? static_cast<size_t>(n) : 0;
    // The copy is zero-padded to at least cap + 1 bytes, so a driver reading the input up to the
    // output's capacity stays inside it.
    std::vector<char> input(std::max(given, cap) + 1, 0);
    std::memcpy(input.data(), text, given);
    return SQLNativeSql(dbc->driver_dbc, reinterpret_cast<SQLCHAR*>(input.data()), n, (SQLCHAR*)out, out_cap,
                        out_len);
  }
  const size_t units_in = sql.size();
  // Same padding in units for the W call; units_in still passes only the real length.
  sql.resize(std::max(units_in, cap) + 1, 0);
  std::vector<SQLWCHAR> wide(cap + 1, 0);
  SQLINTEGER units = 0;
  const SQLRETURN rc = SQLNativeSqlW(dbc->driver_dbc, sql.data(), static_cast<SQLINTEGER>(units_in),
                                     cap > 0 ? wide.data() : nullptr, static_cast<SQLINTEGER>(cap), &units);
  if (!SQL_SUCCEEDED(rc)) return rc;
  SQLSMALLINT len = 0;
  const size_t whole = units > 0 ? static_cast<size_t>(units) : 0;
  // The length comes back as a SQLSMALLINT and is widened into the caller's SQLINTEGER.
  const SQLRETURN given = give_narrow(rc, wide.data(), units_before_nul(wide.data(), cap), whole, out, cap, &len);
  if (out_len != nullptr) *out_len = len;
  return given;
}

SQLRETURN set_cursor_name_text(statement_t* stmt, const char* name, SQLSMALLINT n) {
  WideNames wide;
  // A null name takes the narrow call, even though add accepts null.
  if (!wide_text_calls(veks_stmt_dbc(stmt)) || !wide.add(reinterpret_cast<const SQLCHAR*>(name), n) ||
      name == nullptr)
    return SQLSetCursorName(stmt->driver_stmt, (SQLCHAR*)name, n);
  // The length is SQL_NTS when the caller gave SQL_NTS, otherwise the count of UTF-16 units.
  return SQLSetCursorNameW(stmt->driver_stmt, wide.text(0), wide.length(0));
}

SQLRETURN get_cursor_name_text(statement_t* stmt, char* name, SQLSMALLINT cap, SQLSMALLINT* len) {
  if (!wide_text_calls(veks_stmt_dbc(stmt))) return SQLGetCursorName(stmt->driver_stmt, (SQLCHAR*)name, cap, len);
  const size_t room = name != nullptr && cap > 0 ? static_cast<size_t>(cap) : 0;
  return narrow_out(
      [&](SQLWCHAR* buffer, size_t units_room, size_t* whole) {
        SQLSMALLINT units = 0;
        const SQLRETURN rc =
            SQLGetCursorNameW(stmt->driver_stmt, buffer, static_cast<SQLSMALLINT>(units_room), &units);
        *whole = units_of(units);
        return rc;
      },
      name, room, len);
}

SQLRETURN desc_field_text(const connection_t* dbc, SQLHDESC desc, SQLSMALLINT record, SQLSMALLINT field, char* out,
                          SQLINTEGER cap, SQLINTEGER* len) {
  // A capacity above INT16_MAX stays narrow, because narrow_out gives the length as a SQLSMALLINT.
  if (!wide_text_calls(dbc) || cap > INT16_MAX) return SQLGetDescField(desc, record, field, out, cap, len);
  const size_t room = out != nullptr && cap > 0 ? static_cast<size_t>(cap) : 0;
  SQLSMALLINT given_len = 0;
  const SQLRETURN rc = narrow_out(
      [&](SQLWCHAR* buffer, size_t units_room, size_t* whole) {
        SQLINTEGER bytes = 0;
        // SQLGetDescFieldW measures in bytes, like SQLColAttributeW.
        const SQLRETURN r = SQLGetDescFieldW(desc, record, field, buffer,
                                             static_cast<SQLINTEGER>(units_room * sizeof(SQLWCHAR)), &bytes);
        *whole = units_of(bytes) / sizeof(SQLWCHAR);
        return r;
      },
      out, room, &given_len);
  // The caller's length is written only on success, widened from the SQLSMALLINT narrow_out
  // filled.
  if (SQL_SUCCEEDED(rc) && len != nullptr) *len = given_len;
  return rc;
}

SQLRETURN diag_rec_text(const connection_t* dbc, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, char* state,
                        SQLINTEGER* native, char* message, SQLSMALLINT message_cap, SQLSMALLINT* message_len) {
  if (!wide_text_calls(dbc))
    return SQLGetDiagRec(type, h, record, (SQLCHAR*)state, native, (SQLCHAR*)message, message_cap, message_len);
  const size_t cap = message != nullptr && message_cap > 0 ? static_cast<size_t>(message_cap) : 0;
  // Five SQLSTATE characters plus the terminator the W call writes.
  SQLWCHAR wide_state[6] = {};
  const SQLRETURN rc = narrow_out(
      [&](SQLWCHAR* buffer, size_t room, size_t* whole) {
        SQLSMALLINT units = 0;
        const SQLRETURN r =
            SQLGetDiagRecW(type, h, record, wide_state, native, buffer, static_cast<SQLSMALLINT>(room), &units);
        *whole = units_of(units);
        return r;
      },
      message, cap, message_len);
  if (SQL_SUCCEEDED(rc) && state != nullptr) {
    // A SQLSTATE unit outside ASCII has no one-byte form and is written as '?'.
    for (int i = 0; i < 5; ++i) state[i] = wide_state[i] < 0x80 ? static_cast<char>(wide_state[i]) : '?';
    state[5] = '\0';
  }
  return rc;
}

}  // namespace kyvek::server
