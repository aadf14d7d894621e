// Values in the application's code page (codepage.h): SQL_C_CHAR values read
// with SQLGetData, and SQL_C_CHAR parameters, of a connection whose code page
// is not UTF-8. The server reads and writes UTF-8; the conversion is here.
#include "codepage_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "api.h"
#include "codepage.h"
#include "sql_types.h"
#include "statements.h"

namespace kyvek::driver {

namespace {

// The bytes of whole characters at the start of UTF-8 text cut anywhere.
size_t whole_utf8(std::string_view s) {
  // Walks back at most four bytes to the last lead byte. The text is whole when that character's
  // length fits in the bytes from it to the end; otherwise the cut goes before it. Example:
  // "ab\xC3" finds 0xC3 (needs 2, has 1) and returns 2.
  size_t i = s.size(), back = 0;
  while (i > 0 && back < 4) {
    const auto b = static_cast<unsigned char>(s[i - 1]);
    ++back;
    --i;
    if ((b & 0xC0) != 0x80) {
      const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      return need <= back ? s.size() : i;
    }
  }
  return s.size();
}

// The whole value of a column as UTF-8 text, read in as many calls as it
// takes. SQL_NO_DATA when it was read before; *null for a NULL.
SQLRETURN read_whole(SQLHSTMT h, SQLUSMALLINT col, SQLLEN first, std::string* out, bool* null) {
  // Each call appends one piece after at. The buffer grows by cap, so cap includes room for the
  // terminator that get_data writes.
  out->clear();
  *null = false;
  // Room for what the application can take, grown to what the value needs.
  SQLLEN cap = std::clamp<SQLLEN>(first, 1024, SQLLEN{1} << 20);
  for (;;) {
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(cap));
    SQLLEN got = 0;
    const SQLRETURN rc = api::get_data(h, col, SQL_C_CHAR, out->data() + at, cap, &got);
    // SQL_NO_DATA after at least one piece means the previous piece was the last, so the pieces
    // read so far are the value.
    if (rc == SQL_NO_DATA && at > 0) {
      out->resize(at);
      return SQL_SUCCESS;
    }
    if (!rc_ok(rc)) {
      out->resize(at);
      return rc;
    }
    if (got == SQL_NULL_DATA) {
      out->clear();
      *null = true;
      return rc;
    }
    // got reports what remained before this call, not what was written, so the written bytes are
    // measured up to the terminator.
    const size_t written = strnlen(out->data() + at, static_cast<size_t>(cap));
    out->resize(at + written);
    // Example of the growth below: cap 1024 and got 5000 write 1023 bytes, so the next cap is 5000
    // - 1023 + 1 = 3978, exactly the rest plus its terminator.
    if (rc == SQL_SUCCESS) return rc;
    // Cut to the buffer: the rest comes in the next call.
    if (got != SQL_NO_TOTAL && got > cap - 1)
      cap = got - static_cast<SQLLEN>(written) + 1;
    else
      cap *= 2;
  }
}

// Both narrow and wide SQL types count, since either reaches the application as SQL_C_CHAR text.
bool character_type(SQLLEN t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: return true;
    default: return false;
  }
}

}  // namespace

namespace api {

SQLRETURN get_data_a(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind) {
  auto* stmt = static_cast<client_stmt*>(h);
  const std::string* cs = codepage::of_connection(stmt->owner);
  // The call goes straight through when the connection needs no conversion, the target is another
  // C type, the length is negative, or the column is the bookmark (0).
  if (!cs || (type != SQL_C_CHAR && type != SQL_C_DEFAULT) || buflen < 0 || col == 0)
    return get_data(h, col, type, target, buflen, ind);
  // SQL_C_DEFAULT is converted only for character columns; for any other column, or when the type
  // cannot be read, it is left to the plain path.
  if (type == SQL_C_DEFAULT) {
    SQLLEN concise = 0;
    if (!rc_ok(col_attribute(h, col, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise)) || !character_type(concise))
      return get_data(h, col, type, target, buflen, ind);
  }
  client_stmt::ConvertedValue& v = stmt->converted;
  // The converted value is cached per column and row move, so repeated calls for the same column
  // continue from the saved offsets instead of reading again.
  if (!(v.live && v.column == col && v.row == stmt->row_moves)) {
    v.live = false;
    std::string utf8;
    bool null = false;
    // The initial capacity allows three UTF-8 bytes per code-page byte of the application's
    // buffer.
    const SQLRETURN rc = read_whole(h, col, buflen * 3 + 1, &utf8, &null);
    if (!rc_ok(rc)) return rc;
    if (null) {
      // A NULL with no indicator to report it raises 22002.
      if (!ind) {
        post_client(&stmt->diags, stmt->owner, 0, sqlstate::k22002.state, false, "%s", sqlstate::k22002.text);
        return SQL_ERROR;
      }
      set_len(ind, SQL_NULL_DATA);
      return rc;
    }
    size_t bad = 0;
    // The whole value is converted at once, so an untranslatable character fails the first call,
    // with bad as its offset in the UTF-8 text.
    if (!codepage::from_utf8(*cs, utf8, &v.text, &bad)) {
      post_client(&stmt->diags, stmt->owner, 0, "22P05", false, "%s", codepage::untranslatable(*cs, utf8, bad).c_str());
      return SQL_ERROR;
    }
    // The UTF-8 text is kept beside the converted one, so later cuts can be measured in whole
    // characters.
    v.utf8 = std::move(utf8);
    v.utf8_offset = v.offset = 0;
    v.column = col;
    v.row = stmt->row_moves;
    v.live = true;
    v.done = false;
  }
  if (v.done) return SQL_NO_DATA;
  const size_t left = v.text.size() - v.offset;
  // The indicator gets the code-page bytes still left, not the UTF-8 length.
  set_len(ind, static_cast<SQLLEN>(left));
  // room excludes the terminator; with no target or a zero length nothing is copied.
  const size_t room = target && buflen > 0 ? static_cast<size_t>(buflen - 1) : 0;
  auto* out = static_cast<char*>(target);
  if (target && buflen > 0 && left <= room) {
    std::memcpy(out, v.text.data() + v.offset, left);
    out[left] = '\0';
    v.done = true;
    return SQL_SUCCESS;
  }
  // whole_within sizes the part from the UTF-8 side, and used moves utf8_offset in step, so both
  // offsets stay at the same character boundary. Example: with 2-byte characters and room 3, only
  // 2 bytes are copied.
  if (target && buflen > 0) {
    size_t used = 0;
    const size_t n = codepage::whole_within(*cs, std::string_view(v.utf8).substr(v.utf8_offset), room, &used);
    std::memcpy(out, v.text.data() + v.offset, n);
    out[n] = '\0';
    v.offset += n;
    v.utf8_offset += used;
  }
  // Truncation, or a call with no room at all, returns 01004 with the length already set; the
  // offsets move only by what was copied.
  post_client(&stmt->diags, stmt->owner, 4, sqlstate::k01004.state, false, "%s", sqlstate::k01004.text);
  set_return_code(&stmt->diags, SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN bind_col_a(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER target, SQLLEN buflen, SQLLEN* ind) {
  auto* stmt = static_cast<client_stmt*>(h);
  auto& kept = stmt->kept_char;
  const auto same = [col](const client_stmt::KeptBinding& k) { return k.column == col; };
  const bool was_kept = std::find_if(kept.begin(), kept.end(), same) != kept.end();
  // Other C types, unbinding, the bookmark and connections without conversion go to the server,
  // and the column leaves the kept list.
  if (type != SQL_C_CHAR || !target || col == 0 || buflen < 0 || !codepage::of_connection(stmt->owner)) {
    if (was_kept) kept.erase(std::remove_if(kept.begin(), kept.end(), same), kept.end());
    return bind_col(h, col, type, target, buflen, ind, 0);
  }
  // Whatever the server had bound there goes.
  if (!was_kept) {
    // The server-side binding is cleared so the fetch leaves the column to this layer. The
    // application's buffers are kept with empty cells and room 0 until stage allocates.
    const SQLRETURN rc = bind_col(h, col, SQL_C_CHAR, nullptr, 0, nullptr, 0);
    if (!rc_ok(rc)) return rc;
    kept.push_back({col, target, buflen, ind, {}, {}, 0});
    return SQL_SUCCESS;
  }
  // Its cells stay (the server may have them bound) until it is staged again.
  auto k = std::find_if(kept.begin(), kept.end(), same);
  // A rebind only updates the application's buffers; stage compares room and cell pointers to
  // decide whether to rebind at the server.
  k->target = target;
  k->buflen = buflen;
  k->ind = ind;
  return SQL_SUCCESS;
}

SQLRETURN free_stmt_a(SQLHSTMT h, SQLUSMALLINT option) {
  auto* stmt = static_cast<client_stmt*>(h);
  const SQLRETURN rc = free_stmt(h, option);
  // The kept list is dropped only after the server-side unbind succeeds.
  if (option == SQL_UNBIND && rc_ok(rc)) stmt->kept_char.clear();
  return rc;
}

namespace {

// The C type of the value SQLPutData feeds.
int16_t put_data_type(const client_stmt* stmt) {
  // Data at execution for SQLSetPos or bulk operations feeds bound columns, so the row descriptors
  // are used; any other case feeds parameters.
  const bool columns = stmt->need_data_source == NEED_DATA_SETPOS || stmt->need_data_source == NEED_DATA_BULK;
  client_desc* ad = cur_desc(stmt, columns ? DESC_ARD : DESC_APD);
  client_desc* id = cur_desc(stmt, columns ? DESC_IRD : DESC_IPD);
  const int n = stmt->need_data_number;
  // Record 0 is excluded, as is any number outside the descriptor; 0 then never matches
  // SQL_C_CHAR.
  if (!ad || n < 1 || n >= ad->n_descrec) return 0;
  int16_t t = ad->records[n].concise_type;
  // SQL_C_DEFAULT takes the C type of the implementation record's SQL type; if it cannot be
  // mapped, the result is 0.
  if (t == SQL_C_DEFAULT && id && n < id->n_descrec && sqltype2ctype(id->records[n].concise_type, &t) != 0) t = 0;
  return t;
}

}  // namespace

SQLRETURN put_data_a(SQLHSTMT h, SQLPOINTER data, SQLLEN len) {
  auto* stmt = static_cast<client_stmt*>(h);
  const std::string* cs = codepage::of_connection(stmt->owner);
  if (!cs || !data || (len < 0 && len != SQL_NTS) || put_data_type(stmt) != SQL_C_CHAR) return put_data(h, data, len);
  const auto* p = static_cast<const char*>(data);
  // Bytes of a character cut at the end of the previous piece are put in front of this one.
  std::string text = std::move(stmt->put_carry);
  stmt->put_carry.clear();
  text.append(p, len == SQL_NTS ? std::strlen(p) : static_cast<size_t>(len));
  std::string utf8;
  size_t used = 0, bad = 0;
  // The offset in the message counts from the start of the carried bytes.
  if (!codepage::piece_to_utf8(*cs, text, &utf8, &used, &bad)) {
    clear_errors(&stmt->diags);
    post_client(&stmt->diags, stmt->owner, 0, "22021", false, "%s", codepage::invalid_bytes(*cs, text, bad).c_str());
    return SQL_ERROR;
  }
  // A piece that holds only part of a character waits for the rest.
  if (utf8.empty() && used < text.size()) {
    stmt->put_carry = text;
    return SQL_SUCCESS;
  }
  const SQLRETURN rc = put_data(h, utf8.data(), static_cast<SQLLEN>(utf8.size()));
  // The cut tail is carried only when the server took the piece, so a failed call does not drop
  // bytes.
  if (rc_ok(rc)) stmt->put_carry = text.substr(used);
  return rc;
}

SQLRETURN param_data_a(SQLHSTMT h, SQLPOINTER* value) {
  auto* stmt = static_cast<client_stmt*>(h);
  // A carry still pending when the next parameter is asked for means the data ended in the middle
  // of a character: 22021, and the carry is dropped.
  if (stmt->put_carry.empty()) return param_data(h, value);
  const std::string cut = std::move(stmt->put_carry);
  stmt->put_carry.clear();
  const std::string* cs = codepage::of_connection(stmt->owner);
  post_client(&stmt->diags, stmt->owner, 0, "22021", false, "%s",
              codepage::invalid_bytes(cs ? *cs : std::string("UTF-8"), cut, 0).c_str());
  return SQL_ERROR;
}

namespace {

// A staged cell the fetch left alone.
constexpr SQLLEN kUnwritten = std::numeric_limits<SQLLEN>::min();

// Where row r of an application binding is: the ARD's bind offset and row
// size (or the buffer length, or an SQLLEN, column-wise).
struct AppRows {
  SQLLEN offset = 0;
  SQLULEN row_size = 0;
  char* value(const client_stmt::KeptBinding& k, uint64_t r) const {
    // A row size of 0 means column-wise binding: rows are buflen bytes apart.
    const SQLULEN step = row_size ? row_size : static_cast<SQLULEN>(k.buflen);
    return static_cast<char*>(k.target) + offset + static_cast<SQLLEN>(r * step);
  }
  SQLLEN* length(const client_stmt::KeptBinding& k, uint64_t r) const {
    if (!k.ind) return nullptr;
    // Column-wise length buffers are arrays of SQLLEN; row-wise ones share the row stride and the
    // bind offset.
    const SQLULEN step = row_size ? row_size : sizeof(SQLLEN);
    return reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(k.ind) + offset + static_cast<SQLLEN>(r * step));
  }
};

AppRows app_rows(client_stmt* stmt) {
  const client_desc* ard = cur_desc(stmt, DESC_ARD);
  return ard ? AppRows{offset_of(ard), ard->bind_type} : AppRows{};
}

client_desc_rec* ard_record(client_stmt* stmt, SQLUSMALLINT col) {
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  // Record numbers at or past the descriptor's count give no record.
  return ard && col < ard->n_descrec ? &ard->records[col] : nullptr;
}

// Binds a kept column at the server to cells of rows rows (when it is not
// so bound already).
bool stage(client_stmt* stmt, client_stmt::KeptBinding& k, uint64_t rows) {
  // Each cell allows three UTF-8 bytes per application byte, plus the terminator.
  const SQLLEN room = k.buflen * 3 + 1;
  const client_desc_rec* rec = ard_record(stmt, k.column);
  // The server keeps its binding when the record is still staged on these very cells with the same
  // room and row count. Reallocating would move the cells it points at.
  const bool bound = rec && rec->staged && k.room == room && k.lens.size() == rows &&
                     rec->data_ptr == static_cast<void*>(k.cells.data());
  if (!bound) {
    k.cells.assign(static_cast<size_t>(rows * static_cast<uint64_t>(room)), '\0');
    // Cells the fetch does not write stay kUnwritten, so convert_kept_rows can skip them.
    k.lens.assign(static_cast<size_t>(rows), kUnwritten);
    k.room = room;
    if (!rc_ok(bind_col(stmt, k.column, SQL_C_CHAR, k.cells.data(), room, k.lens.data(), 0))) return false;
    // Marking the record staged keeps desc_data_set_a from treating the driver's cells as an
    // application binding.
    if (client_desc_rec* r = ard_record(stmt, k.column)) r->staged = true;
  }
  return true;
}

// The application's values of the rows of a kept column an update or add
// sends, as UTF-8 into its cells (the codes of the length buffer as they
// are). False (22021 posted) at bytes that are not text of the code page.
bool values_to_cells(client_stmt* stmt, client_stmt::KeptBinding& k, const std::string& charset, uint64_t rows) {
  const AppRows at = app_rows(stmt);
  for (uint64_t r = 0; r < rows; ++r) {
    const SQLLEN* len = at.length(k, r);
    SQLLEN* out_len = &k.lens[r];
    char* out = k.cells.data() + r * static_cast<uint64_t>(k.room);
    uint64_t row = 0;
    size_t bad = 0;
    std::string failed;
    // Each row is converted alone, with its length buffer passed as both octet length and
    // indicator, so special codes such as SQL_NULL_DATA are copied and the value is skipped.
    if (!codepage::parameter_to_utf8(charset, 1, at.value(k, r), static_cast<uint64_t>(k.buflen), len, len,
                                     static_cast<uint64_t>(k.room), out, out_len, &row, &bad, &failed)) {
      post_client(&stmt->diags, stmt->owner, 0, "22021", false, "%s",
                  codepage::invalid_bytes(charset, failed, bad).c_str());
      return false;
    }
    // Without a length buffer, the cell's terminator marks the end.
    if (!len) *out_len = SQL_NTS;
  }
  return true;
}

// Stages every kept column for an operation that sends the bound values of
// rows rows, and converts those values into the cells.
bool stage_for_sending(client_stmt* stmt, uint64_t rows) {
  const std::string* cs = codepage::of_connection(stmt->owner);
  for (auto& k : stmt->kept_char)
    if (!stage(stmt, k, rows) || (cs && !values_to_cells(stmt, k, *cs, rows))) return false;
  return true;
}

}  // namespace

uint64_t fetch_rows(SQLHSTMT h, bool extended) {
  const client_desc* ard = cur_desc(static_cast<client_stmt*>(h), DESC_ARD);
  // SQLExtendedFetch uses the rowset size, other fetches the array size; a size of 0 counts as 1.
  const SQLULEN n = !ard ? 1 : extended ? ard->rowset_size : ard->array_size;
  return n < 1 ? 1 : n;
}

namespace {

// Stages every kept column for a fetch of rows rows: each cell unwritten.
bool stage_for_fetching(client_stmt* stmt, uint64_t rows) {
  for (auto& k : stmt->kept_char) {
    if (!stage(stmt, k, rows)) return false;
    std::fill(k.lens.begin(), k.lens.end(), kUnwritten);
  }
  return true;
}

}  // namespace

int64_t stage_kept_columns(SQLHSTMT h, uint64_t rows) {
  auto* stmt = static_cast<client_stmt*>(h);
  // A multi-row fetch reports the rows staged, or -1 if binding failed.
  if (rows > 1) return stage_for_fetching(stmt, rows) ? static_cast<int64_t>(rows) : -1;
  for (auto& k : stmt->kept_char) {
    // One row is read as SQLGetData reads it: nothing bound at the server.
    const client_desc_rec* rec = ard_record(stmt, k.column);
    // Only a record staged earlier has a server binding to clear.
    if (rec && rec->staged && !rc_ok(bind_col(h, k.column, SQL_C_CHAR, nullptr, 0, nullptr, 0))) return -1;
    k.cells.clear();
    k.lens.clear();
    k.room = 0;
  }
  // 0 means nothing is staged for this fetch.
  return 0;
}

SQLRETURN convert_kept_rows(SQLHSTMT h, SQLRETURN fetched, SQLSETPOSIROW only_row) {
  auto* stmt = static_cast<client_stmt*>(h);
  const std::string* cs = codepage::of_connection(stmt->owner);
  if (!rc_ok(fetched) || !cs) return fetched;
  const AppRows at = app_rows(stmt);
  bool cut = false;
  for (auto& k : stmt->kept_char) {
    const uint64_t rows = k.lens.size();
    // only_row is 1-based, and 0 means every row; example: only_row 3 visits index 2 alone.
    for (uint64_t r = only_row ? only_row - 1 : 0; r < rows && (!only_row || r == only_row - 1); ++r) {
      const SQLLEN got = k.lens[r];
      if (got == kUnwritten) continue;
      SQLLEN* ind = at.length(k, r);
      if (got == SQL_NULL_DATA) {
        if (!ind) {
          post_client(&stmt->diags, stmt->owner, 0, sqlstate::k22002.state, false, "%s", sqlstate::k22002.text);
          return SQL_ERROR;
        }
        set_len(ind, SQL_NULL_DATA);
        continue;
      }
      const char* cell = k.cells.data() + r * static_cast<uint64_t>(k.room);
      // A non-null result is the diagnostic text, and the conversion stops there; cut accumulates
      // across rows and columns.
      const char* refused = codepage::value_from_utf8(*cs, cell, k.room, got, at.value(k, r), k.buflen, ind, &cut);
      if (refused) {
        post_client(&stmt->diags, stmt->owner, 0, "22P05", false, "%s", refused);
        return SQL_ERROR;
      }
    }
  }
  // When the fetch already returned SQL_SUCCESS_WITH_INFO, no second 01004 is added.
  if (!cut || fetched == SQL_SUCCESS_WITH_INFO) return fetched;
  post_client(&stmt->diags, stmt->owner, 4, sqlstate::k01004.state, false, "%s", sqlstate::k01004.text);
  set_return_code(&stmt->diags, SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN set_pos_a(SQLHSTMT h, SQLSETPOSIROW row, SQLUSMALLINT op, SQLUSMALLINT lock) {
  auto* stmt = static_cast<client_stmt*>(h);
  const bool extended = stmt->fetch_kind == FETCH_EXTENDED;
  // Positioning and refresh read rows, so they go through fetch_a, which converts the kept columns
  // afterward.
  if (op == SQL_POSITION || op == SQL_REFRESH)
    return fetch_a(
        h, [&] { return set_pos(h, row, op, lock); }, extended, row);
  // An update or add sends the bound values: the kept ones as UTF-8.
  if ((op == SQL_UPDATE || op == SQL_ADD) && !stmt->kept_char.empty() &&
      !stage_for_sending(stmt, fetch_rows(h, extended)))
    return SQL_ERROR;
  // Any other operation goes to the server as is.
  return set_pos(h, row, op, lock);
}

SQLRETURN bulk_operations_a(SQLHSTMT h, SQLSMALLINT op) {
  auto* stmt = static_cast<client_stmt*>(h);
  if (stmt->kept_char.empty()) return bulk_operations(h, op);
  const uint64_t rows = fetch_rows(h, false);
  // A fetch by bookmark fills every row of the rowset, so all rows are converted.
  if (op == SQL_FETCH_BY_BOOKMARK) {
    if (!stage_for_fetching(stmt, rows)) return SQL_ERROR;
    return convert_kept_rows(h, bulk_operations(h, op), 0);
  }
  // Adds and bookmark updates send the bound values, so they are converted into the cells first.
  if ((op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK) && !stage_for_sending(stmt, rows)) return SQL_ERROR;
  return bulk_operations(h, op);
}

SQLRETURN fill_kept_columns(SQLHSTMT h, SQLRETURN fetched) {
  auto* stmt = static_cast<client_stmt*>(h);
  if (!rc_ok(fetched) || stmt->kept_char.empty()) return fetched;
  client_desc* ard = cur_desc(stmt, DESC_ARD);
  // The bind offset is added directly to each buffer, since only one row is read here.
  const SQLLEN offset = ard && ard->bind_offset_ptr ? *ard->bind_offset_ptr : 0;
  // The fetch's own records stay; each read below clears the list it posts on.
  diag_header saved;
  {
    DiagLock held(&stmt->diags);
    // The fetch's diagnostic list is moved aside under the lock, so each get_data_a below starts
    // from an empty list.
    saved = stmt->diags;
    stmt->diags.first = nullptr;
    stmt->diags.record_count = 0;
    stmt->diags.flags = 0;
  }
  bool cut = false;
  for (const auto& k : stmt->kept_char) {
    auto* target = static_cast<char*>(k.target) + offset;
    auto* ind = k.ind ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(k.ind) + offset) : nullptr;
    const SQLRETURN rc = get_data_a(h, k.column, SQL_C_CHAR, target, k.buflen, ind);
    if (rc == SQL_ERROR) {
      // The reason is the record: the fetch's go.
      clear_errors(&saved);
      return SQL_ERROR;
    }
    cut = cut || rc == SQL_SUCCESS_WITH_INFO;
  }
  clear_errors(&stmt->diags);
  {
    DiagLock held(&stmt->diags);
    // The restored header keeps the live lock rather than the copy taken earlier.
    saved.lock = stmt->diags.lock;
    stmt->diags = saved;
  }
  if (!cut) return fetched;
  post_client(&stmt->diags, stmt->owner, 4, sqlstate::k01004.state, false, "%s", sqlstate::k01004.text);
  set_return_code(&stmt->diags, SQL_SUCCESS_WITH_INFO);
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN desc_data_set_a(SQLHDESC h, SQLSMALLINT n, SQLRETURN rc) {
  auto* d = static_cast<client_desc*>(h);
  client_stmt* stmt = d->stmt;
  if (!rc_ok(rc) || !stmt || n < 1 || stmt->implicit_desc[DESC_ARD] != d || !codepage::of_connection(stmt->owner))
    return rc;
  const client_desc_rec* r = n < d->n_descrec ? &d->records[n] : nullptr;
  // Only character records with a data pointer are kept; staged records hold the driver's own
  // cells.
  if (!r || r->concise_type != SQL_C_CHAR || !r->data_ptr || r->staged) return rc;
  // The octet-length pointer is preferred; the indicator stands in when it is absent.
  SQLLEN* len = r->octet_length_ptr ? r->octet_length_ptr : r->indicator_ptr;
  // Routing through bind_col_a keeps the binding, exactly as SQLBindCol would.
  const SQLRETURN kept = bind_col_a(stmt, static_cast<SQLUSMALLINT>(n), SQL_C_CHAR, r->data_ptr, r->octet_length, len);
  return rc_ok(kept) ? rc : kept;
}

SQLRETURN set_desc_rec_a(SQLHDESC h, SQLSMALLINT n, SQLSMALLINT type, SQLSMALLINT subtype, SQLLEN length,
                         SQLSMALLINT precision, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* octet_ptr,
                         SQLLEN* ind_ptr) {
  return desc_data_set_a(h, n, set_desc_rec(h, n, type, subtype, length, precision, scale, data, octet_ptr, ind_ptr));
}

}  // namespace api

namespace codepage {

SQLLEN parameter_room(const client_dbc* dbc, SQLSMALLINT io_type, SQLSMALLINT c_type, SQLULEN column_size,
                      SQLLEN buflen) {
  (void)io_type;
  // Only SQL_C_CHAR on a connection with a code page gets larger; any other buffer keeps its
  // length.
  if (c_type != SQL_C_CHAR || !dbc || dbc->app_charset.empty() || buflen < 0) return buflen;
  // A byte of a code page is at most three of UTF-8 (a character beyond the
  // BMP takes four bytes in both).
  const SQLULEN size = column_size > 0 && column_size < (SQLULEN{1} << 28) ? column_size : 0;
  // Example: buflen 10 with column size 50 gives 50 * 3 + 1 = 151. A column size of 0, or one of
  // 2^28 or more, is ignored.
  const SQLLEN most = std::max<SQLLEN>(buflen, static_cast<SQLLEN>(size));
  return most * 3 + 1;
}

const char* value_from_utf8(const std::string& charset, const char* cell, SQLLEN room, SQLLEN got, char* out,
                            SQLLEN buflen, SQLLEN* len, bool* cut) {
  // thread_local keeps the returned message valid until the thread's next refusal.
  thread_local std::string refused;
  const std::string_view held(cell, strnlen(cell, static_cast<size_t>(room)));
  // A length beyond what the cell holds means the server cut the value, so the text is trimmed
  // back to whole characters before conversion.
  const bool whole = got == SQL_NTS || (got >= 0 && static_cast<size_t>(got) <= held.size());
  const std::string_view utf8 = whole ? held : held.substr(0, whole_utf8(held));
  std::string text;
  size_t bad = 0;
  if (!from_utf8(charset, utf8, &text, &bad)) {
    refused = untranslatable(charset, utf8, bad);
    return refused.c_str();
  }
  const size_t fits = buflen > 0 ? static_cast<size_t>(buflen - 1) : 0;
  // When the converted text overflows the buffer, whole_within picks the whole characters that
  // fit.
  const size_t n = text.size() <= fits ? text.size() : whole_within(charset, utf8, fits);
  if (out && buflen > 0) {
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  // A value cut at the server has no known total in the code page, so SQL_NO_TOTAL is reported.
  set_len(len, whole ? static_cast<SQLLEN>(text.size()) : SQL_NO_TOTAL);
  *cut = *cut || !whole || n < text.size();
  return nullptr;
}

bool parameter_to_utf8(const std::string& charset, uint64_t rows, const char* data, uint64_t slot, const SQLLEN* oct,
                       const SQLLEN* ind, uint64_t room, char* out, SQLLEN* out_oct, uint64_t* row, size_t* bad,
                       std::string* failed_text) {
  std::string utf8;
  for (uint64_t r = 0; r < rows; ++r) {
    const char* src = data + r * slot;
    const SQLLEN o = oct ? get_len(oct + r) : 0, i = ind ? get_len(ind + r) : 0;
    // The length code is copied first, so rows skipped below still pass on their codes.
    if (out_oct && oct) out_oct[r] = o;
    if (ind && (i == SQL_NULL_DATA || i == SQL_DEFAULT_PARAM || at_execution(i) || i == SQL_COLUMN_IGNORE))
      continue;
    // An octet length takes priority over the indicator; with neither, the text ends at its
    // terminator.
    const SQLLEN given = oct ? o : ind ? i : SQL_NTS;
    size_t n = 0;
    // Explicit lengths are clamped to the slot, and any other negative code skips the row.
    if (given == SQL_NTS)
      n = strnlen(src, static_cast<size_t>(slot));
    else if (given >= 0)
      n = std::min<size_t>(static_cast<size_t>(given), static_cast<size_t>(slot));
    else
      continue;
    const std::string_view text(src, n);
    if (!to_utf8(charset, text, &utf8, bad)) {
      *row = r;
      *failed_text = std::string(text);
      return false;
    }
    // UTF-8 that exceeds the cell is truncated to room - 1 bytes.
    const size_t keep = std::min<size_t>(utf8.size(), static_cast<size_t>(room > 0 ? room - 1 : 0));
    std::memcpy(out + r * room, utf8.data(), keep);
    out[r * room + keep] = '\0';
    // An explicit length is replaced by the UTF-8 length; SQL_NTS stays as copied.
    if (out_oct && given != SQL_NTS) out_oct[r] = static_cast<SQLLEN>(keep);
  }
  return true;
}

}  // namespace codepage
}  // namespace kyvek::driver
