// Driver information: SQLGetFunctions and SQLGetInfo, answered locally for the
// driver's own name, versions and handles, otherwise by the server, with a
// per-connection cache of the fixed-size answers.
#include <cstring>
#include <optional>
#include <string>

#include "driver.h"
#include "kyvek_version.h"
#include "api.h"
#include "odbc_names.h"
#include "remote.h"
#include "trace.h"
#include "wide.h"

namespace kyvek::driver {

namespace {

enum class InfoKind { kNone, kSmall, kInt, kYesNo, kText, kLocal };

struct Range {
  uint16_t first, last;
};

constexpr Range kSmallTypes[] = {{0, 1},    {9, 9},     {12, 12},   {15, 15},   {22, 24},      {28, 28},
                                 {30, 35},  {46, 46},   {74, 75},   {84, 85},   {88, 88},      {93, 93},
                                 {97, 101}, {106, 107}, {114, 114}, {116, 116}, {10005, 10005}};
constexpr Range kIntTypes[] = {{8, 8},     {26, 26},   {43, 44},   {48, 72},   {78, 83},       {86, 86},
                               {91, 92},   {95, 96},   {102, 102}, {104, 105}, {108, 110},     {112, 112},
                               {115, 115}, {117, 134}, {136, 170}, {172, 173}, {10001, 10001}, {10021, 10022}};
constexpr Range kYesNoTypes[] = {{11, 11}, {19, 21},   {25, 25},   {27, 27},   {36, 37},      {73, 73},
                                 {87, 87}, {103, 103}, {111, 111}, {113, 113}, {10002, 10003}};
constexpr Range kTextTypes[] = {{2, 2},   {10, 10}, {13, 14}, {16, 18},   {29, 29},       {38, 42},      {45, 45},
                                {47, 47}, {89, 90}, {94, 94}, {171, 171}, {10000, 10000}, {10004, 10004}};
constexpr Range kLocalTypes[] = {{3, 4}, {6, 7}, {77, 77}};

template <size_t N>
bool in(const Range (&ranges)[N], unsigned type) {
  for (const Range& r : ranges)
    if (type >= r.first && type <= r.last) return true;
  return false;
}

InfoKind kind_of(unsigned type) {
  if (in(kLocalTypes, type)) return InfoKind::kLocal;
  if (in(kSmallTypes, type)) return InfoKind::kSmall;
  if (in(kIntTypes, type)) return InfoKind::kInt;
  if (in(kYesNoTypes, type)) return InfoKind::kYesNo;
  if (in(kTextTypes, type)) return InfoKind::kText;
  return InfoKind::kNone;
}

// Writes a text answer by the application's buffer length; posts 01004 when cut.
SQLRETURN answer_text(client_dbc* dbc, const char* text, SQLPOINTER value, SQLSMALLINT buflen, SQLSMALLINT* len) {
  size_t n = std::strlen(text);
  if (len) *len = static_cast<SQLSMALLINT>(n);
  if (!value) return SQL_SUCCESS;
  char* out = static_cast<char*>(value);
  if (buflen > static_cast<SQLSMALLINT>(n)) {
    std::memcpy(out, text, n + 1);
    return SQL_SUCCESS;
  }
  if (buflen > 0) {
    std::memcpy(out, text, static_cast<size_t>(buflen - 1));
    out[buflen - 1] = '\0';
  }
  post_client(&dbc->diag, dbc, 4, sqlstate::k01004, false);
  return set_return_code(&dbc->diag, SQL_SUCCESS_WITH_INFO);
}

// The cache is read and filled under the connection's lock, since an
// application may ask from several threads.
bool cache_find(client_dbc* dbc, unsigned type, InfoCacheEntry* out) {
  // The mutex is recursive because cache_add calls this while already holding it.
  std::lock_guard<std::recursive_mutex> g(dbc->lock);
  // The hit is copied out, so the caller keeps the value after the lock is released.
  for (int i = 0; i < dbc->info_count; ++i)
    if (dbc->info_cache[i].type == type) {
      *out = dbc->info_cache[i];
      return true;
    }
  return false;
}

// Entries are never replaced: a full cache or an already cached type makes this a no-op, so the
// first successful answer stays for the connection's life.
void cache_add(client_dbc* dbc, unsigned type, int32_t value) {
  std::lock_guard<std::recursive_mutex> g(dbc->lock);
  InfoCacheEntry seen;
  if (dbc->info_count >= kInfoCacheSize || cache_find(dbc, type, &seen)) return;
  TRACE(kTraceDetail, "\nCaching %u at position %ld\n", type, static_cast<long>(dbc->info_count));
  // Every type in the kind tables is at most 10022, so narrowing to 16 bits keeps it.
  dbc->info_cache[dbc->info_count++] = {static_cast<uint16_t>(type), value};
}

// The ODBC functions this driver exports, as SQLGetFunctions numbers them:
// made from kyvekcnt.map at build time.
constexpr SQLUSMALLINT kExportedFunctions[] = {
#include "exported_functions.inc"
};

// Entries of the ODBC 2 form of SQLGetFunctions (SQL_API_ALL_FUNCTIONS).
constexpr SQLUSMALLINT kOdbc2FunctionSlots = 100;

// Linear scan; used for the single-function form of SQLGetFunctions.
bool exported(SQLUSMALLINT id) {
  for (SQLUSMALLINT f : kExportedFunctions)
    if (f == id) return true;
  return false;
}

}  // namespace

// Returns the SQLEndTran result; each behaviour answer is cached only when it came back as
// SQL_SUCCESS.
int end_transaction(client_dbc* dbc, int16_t completion) {
  using Small = kyproc::client::Queued<kyproc::rows::sql_get_info_smallint>;
  // The Driver Manager asks how cursors fare after every SQLEndTran: asked
  // here once per connection, ahead of the first in the same send (before
  // it, so that its records stay the last the connection has).
  struct Behaviour {
    uint16_t type;
    int16_t value = 0, len = 0;
    // Engaged only when the type is not cached yet, so a connection with both answers cached
    // queues only the end-transaction request.
    std::optional<Small> q;
  } asked[] = {{SQL_CURSOR_COMMIT_BEHAVIOR, 0, 0, {}}, {SQL_CURSOR_ROLLBACK_BEHAVIOR, 0, 0, {}}};
  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  InfoCacheEntry seen;
  for (Behaviour& b : asked)
    if (!cache_find(dbc, b.type, &seen))
      b.q.emplace(dbc->rpc, sd, static_cast<int16_t>(b.type), &b.value, int16_t{2}, &b.len);
  kyproc::client::Queued<kyproc::rows::sql_end_tran> ending(dbc->rpc, int16_t{SQL_HANDLE_DBC}, sd, completion);
  for (Behaviour& b : asked)
    if (b.q && b.q->take() == SQL_SUCCESS) cache_add(dbc, b.type, static_cast<uint16_t>(b.value));
  return ending.take();
}

// True unless the server's SQL_NEED_LONG_DATA_LEN answer is 'N'; a failed query also gives true. A
// cached 0, stored when the answer was not exactly one character, reads as true.
bool target_reads_declared_length(client_dbc* dbc) {
  InfoCacheEntry seen;
  if (cache_find(dbc, SQL_NEED_LONG_DATA_LEN, &seen)) return seen.value != 'N';
  // Zeroed so answer[0] is NUL when the server writes nothing; three characters of room plus the
  // terminator.
  char answer[4] = {};
  int32_t cap = sizeof answer - 1;
  int16_t out_len = 0;
  const int rc = remote_sql_get_info_string(dbc->rpc, reinterpret_cast<void*>(dbc->server_dbc),
                                            int16_t{SQL_NEED_LONG_DATA_LEN}, &cap, answer, int16_t{sizeof answer - 1},
                                            &out_len);
  if (rc != SQL_SUCCESS) return true;
  cache_add(dbc, SQL_NEED_LONG_DATA_LEN, out_len == 1 ? static_cast<unsigned char>(answer[0]) : 0);
  return answer[0] != 'N';
}

// Mirrors get_info: local types other than the two handles are answered through answer_text, and
// passthru turns them into text too, so either way their answer is text.
bool info_answer_is_text(SQLUSMALLINT type) {
  const InfoKind kind = kind_of(type);
  return kind == InfoKind::kText || kind == InfoKind::kYesNo ||
         (kind == InfoKind::kLocal && type != SQL_DRIVER_HDBC && type != SQL_DRIVER_HENV);
}

}  // namespace kyvek::driver

using namespace kyvek::driver;

namespace kyvek::driver::api {

SQLRETURN get_functions(SQLHDBC handle, SQLUSMALLINT id, SQLUSMALLINT* supported) {
  TRACE(kTraceEntry, "SQLGetFunctions(%p,%u,%p)\n", handle, id, static_cast<void*>(supported));
  // Handle checks come first, and HY010 for an unconnected connection follows; a null supported
  // then returns success and writes nothing.
  if (vekc_chk_handle(kDbc, handle)) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<client_dbc*>(handle);
  clear_errors(&dbc->diag);
  // The diagnostic is posted on the connection, yet the call still reports SQL_INVALID_HANDLE.
  if (vekc_chk_handle(kEnv, dbc->env)) {
    post_client(&dbc->diag, dbc, 2, sqlstate::kHY000.state, false,
                "General error: Internal client error (GetFunctions)");
    return SQL_INVALID_HANDLE;
  }
  if (!is_connected(dbc)) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY010);
  if (supported == nullptr) return SQL_SUCCESS;
  // The answer is this driver's own exports: the Driver Manager calls only
  // what is claimed here, and the server stands in for what a data source's
  // driver lacks (descriptor records, for one).
  if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    TRACE(kTraceDetail, "SQL_API_ODBC3_ALL_FUNCTIONS\n");
    std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    // Function f sets bit f & 15 of word f >> 4: for f = 44 that is bit 12 of word 2.
    for (SQLUSMALLINT f : kExportedFunctions) supported[f >> 4] |= static_cast<SQLUSMALLINT>(1u << (f & 0xF));
  } else if (id == SQL_API_ALL_FUNCTIONS) {
    TRACE(kTraceDetail, "SQL_API_ALL_FUNCTIONS\n");
    std::memset(supported, 0, kOdbc2FunctionSlots * sizeof(SQLUSMALLINT));
    // The ODBC 2 array holds one SQL_TRUE per slot; ids of 100 and above have no slot and are left
    // out.
    for (SQLUSMALLINT f : kExportedFunctions)
      if (f < kOdbc2FunctionSlots) supported[f] = SQL_TRUE;
  } else {
    TRACE(kTraceDetail, "SQL_API_A_FUNCTION\n");
    *supported = exported(id) ? SQL_TRUE : SQL_FALSE;
  }
  // Logging only; the answer is already in supported.
  if (tracing(kTraceDetail)) log_functions_supported(id, supported);
  return SQL_SUCCESS;
}

// Classifies the type, then answers driver-local types, rejects unknown ones with HY096, falls
// back to fixed version text when unconnected, serves fixed-size answers from the cache, and
// otherwise asks the server, caching only fully successful answers.
SQLRETURN get_info(SQLHDBC handle, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buflen, SQLSMALLINT* len) {
  TRACE(kTraceEntry, "SQLGetInfo(%p,%u[%u],%p,%d,%p)\n", handle, type, type, value, buflen, static_cast<void*>(len));
  if (vekc_chk_handle(kDbc, handle)) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<client_dbc*>(handle);
  clear_errors(&dbc->diag);
  // Passthru sends the driver's name and version types to the server as text; the two handle types
  // stay local in every case. SQL_DRIVER_NAME is also sent to the server when *len holds 4607 on
  // entry.
  bool passthru = dbc->client_flags & kFlagGetInfoPassthru;
  InfoKind kind = kind_of(type);
  if (kind == InfoKind::kLocal && (passthru || (type == SQL_DRIVER_NAME && len && *len == 4607)) &&
      type != SQL_DRIVER_HDBC && type != SQL_DRIVER_HENV)
    kind = InfoKind::kText;

  if (kind == InfoKind::kLocal) {
    switch (type) {
      case SQL_DRIVER_HDBC:
        if (value) *static_cast<SQLULEN*>(value) = reinterpret_cast<SQLULEN>(dbc);
        if (len) *len = sizeof(SQLULEN);
        return SQL_SUCCESS;
      case SQL_DRIVER_HENV:
        if (value) *static_cast<SQLULEN*>(value) = reinterpret_cast<SQLULEN>(dbc->env);
        if (len) *len = sizeof(SQLULEN);
        return SQL_SUCCESS;
      case SQL_DRIVER_NAME:
        // With neither a buffer nor a length pointer this fails without a diagnostic.
        if (!value && !len) return SQL_ERROR;
        return answer_text(dbc, "kyvekclient", value, buflen, len);
      case SQL_DRIVER_VER: return answer_text(dbc, KYVEK_DRIVER_VER, value, buflen, len);
      // The remaining local type is answered with a fixed "03.00".
      default: return answer_text(dbc, "03.00", value, buflen, len);
    }
  }
  if (kind == InfoKind::kNone) {
    post_client(&dbc->diag, dbc, 0, sqlstate::kHY096, false);
    return SQL_ERROR;
  }
  // Only these two types have a local answer, used when the connection is down or the server call
  // fails.
  const char* fallback = type == SQL_DM_VER ? "03.00.0000.0000" : type == SQL_ODBC_VER ? "03.00" : nullptr;
  if (!is_connected(dbc)) {
    if (fallback) return answer_text(dbc, fallback, value, buflen, len);
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::k08003);
  }

  // SQL_ACCESSIBLE_PROCEDURES is left out, so it is asked of the server every time and never
  // cached.
  bool cached_kind = kind == InfoKind::kSmall || kind == InfoKind::kInt ||
                     (kind == InfoKind::kYesNo && type != SQL_ACCESSIBLE_PROCEDURES);
  if (cached_kind) {
    InfoCacheEntry entry;
    if (cache_find(dbc, type, &entry)) {
      const InfoCacheEntry* hit = &entry;
      // Cache hits write 4 or 2 bytes whatever buflen is, as the server paths do.
      if (kind == InfoKind::kInt) {
        TRACE(kTraceDetail, "\tCache HIT\n");
        if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(hit->value);
        if (len) *len = 4;
        return SQL_SUCCESS;
      }
      if (kind == InfoKind::kSmall) {
        TRACE(kTraceDetail, "\tCache HIT\n");
        if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(hit->value);
        if (len) *len = 2;
        return SQL_SUCCESS;
      }
      // A yes/no hit is served only when len is given; otherwise the server is asked. A cached 0
      // comes back as an empty string.
      if (len) {
        TRACE(kTraceDetail, "\tCache HIT\n");
        char text[2] = {static_cast<char>(hit->value), '\0'};
        return answer_text(dbc, text, value, buflen, len);
      }
    }
  }

  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  // With this flag the server is told the fixed 4- or 2-byte size instead of the application's
  // buflen.
  bool override_len = dbc->client_flags & kFlagOverrideLength;
  SQLRETURN rc = SQL_ERROR;
  if (kind == InfoKind::kInt) {
    int32_t v = 0;
    rc =
        static_cast<SQLRETURN>(remote_sql_get_info_integer(dbc->rpc, sd, type, &v, override_len ? 4 : buflen, nullptr));
    if (rc_ok(rc)) {
      if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v);
      if (len) *len = 4;
      // An SQL_SUCCESS_WITH_INFO answer reaches the application but is not cached, so it is asked
      // again next time.
      if (rc == SQL_SUCCESS) cache_add(dbc, type, v);
      TRACE(kTraceData, "\tValue: 0x%lx\n", static_cast<unsigned long>(static_cast<uint32_t>(v)));
    }
  } else if (kind == InfoKind::kSmall) {
    int16_t v = 0;
    rc = static_cast<SQLRETURN>(
        remote_sql_get_info_smallint(dbc->rpc, sd, type, &v, override_len ? 2 : buflen, nullptr));
    if (rc_ok(rc)) {
      if (value) *static_cast<SQLUSMALLINT*>(value) = static_cast<SQLUSMALLINT>(v);
      if (len) *len = 2;
      // Cached through uint16_t so the hit on the small path returns the same 16 bits.
      if (rc == SQL_SUCCESS) cache_add(dbc, type, static_cast<uint16_t>(v));
      TRACE(kTraceData, "\tValue: 0x%lx\n", static_cast<unsigned long>(static_cast<uint16_t>(v)));
    }
  } else {
    // Checked before buflen sizes the local buffer.
    if (buflen < 0) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY090);
    // The server's text arrives in a buffer of our own and is copied by the
    // application's buffer length.
    std::string buf(static_cast<size_t>(buflen) + 1, '\0');
    // With no application buffer, cap and the buffer length are 0, so only the length is asked
    // for.
    int32_t cap = value ? buflen : 0;
    int16_t out_len = buflen;
    rc = static_cast<SQLRETURN>(
        remote_sql_get_info_string(dbc->rpc, sd, type, &cap, buf.data(), value ? buflen : 0, &out_len));
    if (rc_ok(rc)) {
      if (value && buflen > 0) {
        // Copies at most buflen - 1 characters, stopping at the first NUL: buflen 2 and a server
        // answer "Y" write "Y" and a terminator.
        size_t n = strnlen(buf.c_str(), static_cast<size_t>(buflen - 1));
        std::memcpy(value, buf.data(), n);
        static_cast<char*>(value)[n] = '\0';
      }
      if (len) *len = out_len;
      // One character is cached as its byte and an empty answer as 0; other lengths are not
      // cached.
      if (kind == InfoKind::kYesNo && rc == SQL_SUCCESS && cached_kind) {
        if (out_len == 1)
          cache_add(dbc, type, static_cast<unsigned char>(buf[0]));
        else if (out_len == 0)
          cache_add(dbc, type, 0);
      }
      TRACE(kTraceData, "\tValue: %s\n", buf.c_str());
    } else if (fallback) {
      return answer_text(dbc, fallback, value, buflen, len);
    }
  }
  // Any failure copies the server connection's diagnostics onto this connection's diag.
  if (!rc_ok(rc)) retrieve_server_diags(dbc, kDbc, dbc, SQL_HANDLE_DBC, dbc->server_dbc);
  TRACE(kTraceExit, "-SQLGetInfo(%p,%u,%p,%d,%p)=%d\n", handle, type, value, buflen, static_cast<void*>(len), rc);
  return rc;
}

}  // namespace kyvek::driver::api
