// Environment and connection attributes: the environment's own values, the
// connection attributes cached before connect and passed to the server after,
// and the process-wide pooling and trace settings.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "driver.h"
#include "driver_attr.h"
#include "api.h"
#include "remote.h"
#include "scramble.h"
#include "trace.h"

namespace kyvek::driver {

// Process-wide pooling mode, 0 to 2. set_env_attr writes it before any handle check, so it is
// shared by every environment, and get_env_attr reads it back for any of them.
std::atomic<int32_t> g_connection_pooling{0};

namespace {

// Guards the trace switch and the trace file path so that turning tracing on or off and naming its
// file do not interleave.
std::mutex g_trace_lock;
// 1 while tracing is switched on, 0 while off; set only by switch_trace_on and switch_trace_off.
int32_t g_trace_switch = 0;
std::string g_trace_file;  // empty: none

}  // namespace

// Starts logging into kyvekclient.log, but only when choose_ini_source finds a source (returns 0).
// That source, at most 1024 bytes, is what init_logging reads.
void start_trace_log() {
  char source[1024];
  if (choose_ini_source(nullptr, nullptr, source, sizeof source, nullptr, 0, nullptr) == 0)
    init_logging("kyvekclient.log", source, 0);
}

// Picks the log file in this order: the file named earlier through SQL_ATTR_TRACEFILE, otherwise
// the TraceFile entry of the ODBC section, which is then remembered. If neither gives a name, the
// current log file stays and only the mask changes. All mask bits are enabled in both cases.
void switch_trace_on() {
  std::lock_guard<std::mutex> g(g_trace_lock);
  g_trace_switch = 1;
  if (!g_trace_file.empty()) {
    set_log_file(g_trace_file.c_str());
  } else {
    std::string file = read_odbc_section("TraceFile");
    if (!file.empty()) {
      g_trace_file = file;
      set_log_file(file.c_str());
    }
  }
  set_trace_mask(0xFFFFFFFFu);
}

namespace {

// Clears the mask and closes the log. g_trace_file is kept, so the next switch_trace_on reopens
// the same file.
void switch_trace_off() {
  std::lock_guard<std::mutex> g(g_trace_lock);
  g_trace_switch = 0;
  set_trace_mask(0);
  close_log();
}

// How an attribute value travels. kInt: the pointer argument itself is the number. kPtr: a
// pointer. kText: a character string. kBin: bytes whose count is packed into a negative
// StringLength as -len - 100.
enum class Kind { kInt, kPtr, kText, kBin };
// kAfter attributes may only be used once connected; kBefore attributes may only be set before
// connect.
enum class When { kAny, kAfter, kBefore };
// What get_connect_attr answers for a listed attribute while there is no connection; kGeneralError
// and kDefault both fall through to its final HY000 error.
enum class GetBefore { kCached, kNoConnection, kNullPointer, kGeneralError, kDefault };

// One known connection attribute. num and text name the client_dbc field holding its local copy;
// either is null when that form is not kept.
struct ConnAttr {
  int32_t attr;
  Kind kind;
  When when;
  uint32_t bit;                    // 0: not cached
  int32_t client_dbc::*num;        // cached number
  std::string* client_dbc::*text;  // cached text
  GetBefore get_before;
  int32_t min, max;  // accepted values when min <= max
  bool cache_get;    // answers from the server are kept
};

using D = client_dbc;
// kAnyValue (1) is greater than kNoRange (0), so a row with min = kAnyValue, max = kNoRange fails
// the min <= max test and its value is never range checked.
constexpr int32_t kAnyValue = 1, kNoRange = 0;

// Looked up by find_attr, first match wins. A row with bit 0 (114, AUTO_IPD) is refused by
// cache_connect_option. set_connect_attr rejects AUTO_IPD before it reaches this table.
const ConnAttr kConnAttrs[] = {
    {SQL_ATTR_ASYNC_ENABLE, Kind::kInt, When::kAny, kCaAsyncEnable, &D::async_enable, nullptr, GetBefore::kCached, 0, 1,
     true},
    {SQL_ATTR_ACCESS_MODE, Kind::kInt, When::kAny, kCaAccessMode, &D::access_mode, nullptr, GetBefore::kCached, 0, 1,
     true},
    {SQL_ATTR_AUTOCOMMIT, Kind::kInt, When::kAny, kCaAutocommit, &D::autocommit, nullptr, GetBefore::kCached, 0, 1,
     true},
    {SQL_ATTR_LOGIN_TIMEOUT, Kind::kInt, When::kAny, kCaLoginTimeout, &D::login_timeout, nullptr, GetBefore::kCached,
     kAnyValue, kNoRange, true},
    {SQL_ATTR_TRANSLATE_LIB, Kind::kText, When::kAfter, kCaTranslateLib, nullptr, &D::translate_lib,
     GetBefore::kNoConnection, kAnyValue, kNoRange, true},
    {SQL_ATTR_TRANSLATE_OPTION, Kind::kInt, When::kAfter, kCaTranslateOption, &D::translate_option, nullptr,
     GetBefore::kNoConnection, kAnyValue, kNoRange, true},
    {SQL_ATTR_TXN_ISOLATION, Kind::kInt, When::kAfter, kCaTxnIsolation, &D::txn_isolation, nullptr,
     GetBefore::kNoConnection, kAnyValue, kNoRange, true},
    {SQL_ATTR_CURRENT_CATALOG, Kind::kText, When::kAny, kCaCurrentCatalog, nullptr, &D::current_catalog,
     GetBefore::kNoConnection, kAnyValue, kNoRange, true},
    {SQL_ATTR_ODBC_CURSORS, Kind::kInt, When::kBefore, kCaOdbcCursors, &D::odbc_cursors, nullptr, GetBefore::kCached, 0,
     2, true},
    {SQL_ATTR_QUIET_MODE, Kind::kPtr, When::kAny, kCaQuietMode, nullptr, nullptr, GetBefore::kNullPointer, kAnyValue,
     kNoRange, false},
    {SQL_ATTR_PACKET_SIZE, Kind::kInt, When::kAny, kCaPacketSize, &D::packet_size, nullptr, GetBefore::kCached,
     kAnyValue, kNoRange, true},
    {SQL_ATTR_CONNECTION_TIMEOUT, Kind::kInt, When::kAny, kCaConnectionTimeout, &D::connection_timeout, nullptr,
     GetBefore::kCached, kAnyValue, kNoRange, true},
    {114, Kind::kInt, When::kAny, 0, nullptr, nullptr, GetBefore::kGeneralError, kAnyValue, kNoRange, false},
    {115, Kind::kInt, When::kAny, kCaAnsiApp, &D::ansi_app, nullptr, GetBefore::kCached, kAnyValue, kNoRange, false},
    {1224, Kind::kInt, When::kAny, kCa1224, &D::attr_1224, nullptr, GetBefore::kDefault, kAnyValue, kNoRange, false},
    {SQL_ATTR_METADATA_ID, Kind::kInt, When::kAny, kCaMetadataId, &D::metadata_id, nullptr, GetBefore::kNoConnection, 0,
     1, true},
    {SQL_ATTR_AUTO_IPD, Kind::kInt, When::kAny, 0, &D::auto_ipd, nullptr, GetBefore::kNoConnection, kAnyValue, kNoRange,
     true},
};

// An inclusive range of attribute numbers forwarded to the server with the given kind and timing;
// nothing is kept locally for them.
struct PassThrough {
  int32_t first, last;
  Kind kind;
  When when;
};

// Consulted by classify only when kConnAttrs has no row; the first range holding the attribute
// decides its kind and timing.
const PassThrough kPassThrough[] = {
    {1203, 1204, Kind::kInt, When::kAny},
    {1208, 1208, Kind::kInt, When::kAny},
    {1217, 1220, Kind::kInt, When::kAny},
    {1222, 1222, Kind::kInt, When::kAny},
    {1227, 1228, Kind::kInt, When::kAny},
    {1241, 1241, Kind::kInt, When::kAny},
    {1243, 1243, Kind::kInt, When::kAny},
    {1252, 1253, Kind::kInt, When::kAny},
    {1255, 1256, Kind::kInt, When::kAny},
    {1262, 1262, Kind::kInt, When::kAny},
    {1290, 1290, Kind::kInt, When::kAny},
    {1211, 1211, Kind::kInt, When::kAfter},
    {1213, 1213, Kind::kInt, When::kAfter},
    {1215, 1216, Kind::kInt, When::kAfter},
    {1257, 1259, Kind::kInt, When::kAfter},
    {1205, 1205, Kind::kPtr, When::kAny},
    {1269, 1269, Kind::kPtr, When::kAny},
    {1207, 1207, Kind::kPtr, When::kAfter},
    {1221, 1221, Kind::kText, When::kAny},
    {1225, 1226, Kind::kText, When::kAny},
    {1242, 1242, Kind::kText, When::kAny},
    {1254, 1254, Kind::kText, When::kAny},
    {1280, 1284, Kind::kText, When::kAny},
    {1212, 1212, Kind::kText, When::kAfter},
    {1214, 1214, Kind::kText, When::kAfter},
    // Statement options set on a connection apply to all its statements.
    {0, 3, Kind::kInt, When::kAny},
    {5, 12, Kind::kInt, When::kAny},
};

// Linear scan of kConnAttrs; null for an attribute it does not list.
const ConnAttr* find_attr(int32_t attr) {
  for (const ConnAttr& a : kConnAttrs)
    if (a.attr == attr) return &a;
  return nullptr;
}

// The kind of an attribute that the tables do not list, from its length.
bool kind_from_length(SQLINTEGER len, Kind* kind, When* when) {
  *when = When::kAny;
  // The SQL_IS_* and SQL_NTS constants are negative, so they must be tested before the final
  // branch. Any other negative length is a packed binary length; for example, -110 gives kBin.
  if (len == SQL_IS_INTEGER || len == SQL_IS_UINTEGER)
    *kind = Kind::kInt;
  else if (len == SQL_IS_POINTER)
    *kind = Kind::kPtr;
  else if (len == SQL_NTS || len >= 0)
    *kind = Kind::kText;
  else
    *kind = Kind::kBin;
  // Always succeeds; callers ignore the result.
  return true;
}

// Order of lookup: kConnAttrs, then kPassThrough, then the length. listed is true only for the two
// tables; set_connect_attr refuses unlisted pointer attributes.
void classify(int32_t attr, SQLINTEGER len, const ConnAttr** known, Kind* kind, When* when, bool* listed) {
  *known = find_attr(attr);
  *listed = true;
  if (*known) {
    *kind = (*known)->kind;
    *when = (*known)->when;
    return;
  }
  for (const PassThrough& p : kPassThrough)
    if (attr >= p.first && attr <= p.last) {
      *kind = p.kind;
      *when = p.when;
      return;
    }
  *listed = false;
  // A dead-link query only makes sense on an open connection, so its timing is forced to kAfter
  // whatever its length says.
  if (attr == SQL_ATTR_CONNECTION_DEAD) {
    kind_from_length(len, kind, when);
    *when = When::kAfter;
    return;
  }
  kind_from_length(len, kind, when);
}

// dbc is null when called without a handle; every failure then returns SQL_ERROR with no
// diagnostic posted. For SQL_ATTR_TRACE, the pointer value itself must be 0 or 1.
SQLRETURN set_trace_attr(client_dbc* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  if (attr == SQL_ATTR_TRACE) {
    auto v = reinterpret_cast<intptr_t>(value);
    if (v != 0 && v != 1) {
      if (!dbc) return SQL_ERROR;
      return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY024);
    }
    if (v == 0)
      switch_trace_off();
    else
      switch_trace_on();
    return SQL_SUCCESS;
  }
  // Trace file.
  auto fail = [&](const sqlstate::Row& state) -> SQLRETURN {
    if (!dbc) return SQL_ERROR;
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, state);
  };
  if (!value) return fail(sqlstate::kHY009);
  // SQL_NTS takes the string up to its NUL. Any other negative length is refused.
  if (len < 0 && len != SQL_NTS) return fail(sqlstate::kHY090);
  std::string path =
      len == SQL_NTS ? std::string(static_cast<const char*>(value)) : std::string(static_cast<const char*>(value), len);
  if (path.empty()) return fail(sqlstate::kHY024);
  // The path is always remembered. It is applied at once only while tracing is on; otherwise the
  // next switch_trace_on uses it.
  std::lock_guard<std::mutex> g(g_trace_lock);
  g_trace_file = path;
  if (g_trace_switch) set_log_file(path.c_str());
  return SQL_SUCCESS;
}


// Sends one driver-defined attribute to the server's connection.
SQLRETURN send_driver_connect_attr(client_dbc* dbc, const DriverAttr& a) {
  // A number goes with its original StringLength. Bytes go as a block one longer than the value
  // because of the added NUL; for example, "abc" travels as 4 bytes.
  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  if (driver_attr_form(a.len) == DriverAttrForm::kNumber)
    return static_cast<SQLRETURN>(remote_sql_set_connect_attr_long(dbc->rpc, sd, a.attr, a.number, a.len));
  // The block always ends in a NUL: an empty value still travels as a block.
  const std::string block = a.bytes + '\0';
  return static_cast<SQLRETURN>(remote_sql_set_connect_attr_strbin(
      dbc->rpc, sd, a.attr, static_cast<int32_t>(block.size()), block.data(), a.len));
}

// A driver-defined attribute goes to the target as its StringLength
// describes it; before connect it is kept and sent once connected.
SQLRETURN set_driver_connect_attr(client_dbc* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  // driver_attr_form decides from StringLength alone. kNumber takes the pointer argument as the
  // number. kBytes needs a buffer (HY009 otherwise) and reads len bytes, or up to the NUL for
  // SQL_NTS.
  DriverAttr a;
  a.attr = attr;
  a.len = len;
  switch (driver_attr_form(len)) {
    case DriverAttrForm::kRefused:
      return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY092.state, driver_attr_refusal(attr, len).c_str());
    case DriverAttrForm::kNumber: a.number = static_cast<SQLLEN>(reinterpret_cast<intptr_t>(value)); break;
    case DriverAttrForm::kBytes:
      if (!value) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY009);
      a.bytes = len == SQL_NTS ? std::string(static_cast<const char*>(value))
                               : std::string(static_cast<const char*>(value), static_cast<size_t>(len));
      break;
  }
  // Before connect, the value is only stored. A second set of the same attribute replaces the
  // first, so each attribute is listed once. send_kept_driver_attrs sends the list later.
  if (!is_connected(dbc)) {
    std::lock_guard<std::recursive_mutex> g(dbc->lock);
    auto same = std::find_if(dbc->driver_attrs.begin(), dbc->driver_attrs.end(),
                             [&](const DriverAttr& k) { return k.attr == attr; });
    if (same != dbc->driver_attrs.end())
      *same = a;
    else
      dbc->driver_attrs.push_back(a);
    return SQL_SUCCESS;
  }
  // Marks the spare statement stale, as set_connect_attr does for ordinary attributes. Server
  // diagnostics are copied to the connection on failure.
  dbc->spare_stale = true;
  SQLRETURN rc = send_driver_connect_attr(dbc, a);
  if (!rc_ok(rc)) retrieve_server_diags(dbc, kDbc, dbc, SQL_HANDLE_DBC, dbc->server_dbc);
  return rc;
}

// Reads a driver-defined attribute from the target: a number in the width
// StringLength asks, or the bytes the target wrote.
SQLRETURN get_driver_connect_attr(client_dbc* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                                  SQLINTEGER* len) {
  // The buffer length selects the form, as StringLength does on set. There is no cached copy, so a
  // closed connection gives 08003.
  const DriverAttrForm form = driver_attr_form(buflen);
  if (form == DriverAttrForm::kRefused)
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY092.state, driver_attr_refusal(attr, buflen).c_str());
  if (!is_connected(dbc)) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::k08003);
  void* sd = reinterpret_cast<void*>(dbc->server_dbc);
  SQLRETURN rc;
  if (form == DriverAttrForm::kNumber) {
    SQLLEN v = 0;
    rc = static_cast<SQLRETURN>(remote_sql_get_connect_attr_integer(dbc->rpc, sd, attr, &v));
    if (rc_ok(rc)) {
      // put_driver_attr_number stores v in the width that buflen asks for and returns that width,
      // which becomes the reported length.
      SQLINTEGER width = put_driver_attr_number(value, buflen, v);
      if (len) *len = width;
    }
  } else {
    // With no buffer or a non-positive buflen, nothing is read into value (cap 0); full still
    // receives the target's full length.
    const int32_t cap = value && buflen > 0 ? buflen : 0;
    int32_t got = cap, full = 0;
    rc = static_cast<SQLRETURN>(remote_sql_get_connect_attr_binary(dbc->rpc, sd, attr, &got, value, cap, &full));
    if (rc_ok(rc)) {
      // A text the target wrote whole gets its NUL; the bytes are as it wrote them.
      if (value && got >= 0 && got < cap) static_cast<char*>(value)[got] = '\0';
      if (len) *len = full;
    }
  }
  if (!rc_ok(rc)) retrieve_server_diags(dbc, kDbc, dbc, SQL_HANDLE_DBC, dbc->server_dbc);
  return rc;
}

}  // namespace

// Copies the list under the lock, then sends without holding it. Every entry is sent even after a
// failure. Returns 1 if any send failed, else 0. The list is kept.
int send_kept_driver_attrs(client_dbc* dbc) {
  std::vector<DriverAttr> kept;
  {
    std::lock_guard<std::recursive_mutex> g(dbc->lock);
    kept = dbc->driver_attrs;
  }
  int failed = 0;
  for (const DriverAttr& a : kept) {
    SQLRETURN rc = send_driver_connect_attr(dbc, a);
    if (!rc_ok(rc)) {
      TRACE(kTraceDiag, "\t\tSetting driver-defined attribute %d failed with %d\n", a.attr, rc);
      failed = 1;
    }
  }
  return failed;
}

// Records a value for a known, cached attribute without contacting the server. Returns false for
// an unlisted attribute or one with bit 0. The number is narrowed to int32_t; quiet mode also
// keeps the raw pointer.
bool cache_connect_option(client_dbc* dbc, int32_t option, SQLULEN value) {
  const ConnAttr* a = find_attr(option);
  if (!a || !a->bit) return false;
  if (a->num) dbc->*(a->num) = static_cast<int32_t>(value);
  if (option == SQL_ATTR_QUIET_MODE) dbc->quiet_mode = reinterpret_cast<void*>(value);
  dbc->attr_set_mask |= a->bit;
  return true;
}

}  // namespace kyvek::driver

using namespace kyvek::driver;

namespace kyvek::driver::api {

// Pooling is checked before the handle, so a null handle sets it; an out-of-range pooling value
// returns SQL_ERROR with no diagnostic. Other attributes are refused with HY011 once the
// environment has connections.
SQLRETURN set_env_attr(SQLHENV handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  TRACE(kTraceEntry, "SQLSetEnvAttr(%p,%d,%p,%d)\n", handle, attr, value, len);
  auto v = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
  if (attr == SQL_ATTR_CONNECTION_POOLING) {
    if (v < 0 || v > 2) return SQL_ERROR;
    g_connection_pooling = v;
    return SQL_SUCCESS;
  }
  if (vekc_chk_handle(kEnv, handle)) return SQL_INVALID_HANDLE;
  auto* env = static_cast<client_env*>(handle);
  clear_errors(&env->diag);
  {
    std::lock_guard<std::recursive_mutex> g(env->lock);
    if (env->connections) return post_rc(&env->diag, nullptr, SQL_ERROR, 0, sqlstate::kHY011);
  }
  auto invalid = [&] { return post_rc(&env->diag, nullptr, SQL_ERROR, 0, sqlstate::kHY024); };
  switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
      // ODBC 3.80 applications are served as ODBC 3.
      if (v != SQL_OV_ODBC2 && v != SQL_OV_ODBC3 && v != 380) return invalid();
      // Only 2 or 3 is stored, so 380 reads back as 3.
      env->odbc_version = v == SQL_OV_ODBC2 ? 2 : 3;
      env->set_mask |= kEnvSetVersion;
      return SQL_SUCCESS;
    case SQL_ATTR_CP_MATCH:
      if (v != 0 && v != 1) return invalid();
      env->cp_match = v;
      env->set_mask |= kEnvSetCpMatch;
      return SQL_SUCCESS;
    case SQL_ATTR_OUTPUT_NTS:
      if (v != 0 && v != 1) return invalid();
      env->output_nts = v;
      env->set_mask |= kEnvSetOutputNts;
      return SQL_SUCCESS;
    default: return post_rc(&env->diag, nullptr, SQL_ERROR, 0, sqlstate::kHY092.state, "Option type out of range");
  }
}

// Always writes a SQLINTEGER and a length of sizeof(SQLINTEGER), whatever buflen is. An unset ODBC
// version returns SQL_ERROR with no diagnostic. Unset cp_match reads 0, unset output_nts reads 1,
// and 1065 always reads 1.
SQLRETURN get_env_attr(SQLHENV handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen, SQLINTEGER* len) {
  TRACE(kTraceEntry, "SQLGetEnvAttr(%p,%d,%p,%d,%p)\n", handle, attr, value, buflen, static_cast<void*>(len));
  if (vekc_chk_handle(kEnv, handle)) return SQL_INVALID_HANDLE;
  auto* env = static_cast<client_env*>(handle);
  clear_errors(&env->diag);
  int32_t v;
  switch (attr) {
    case SQL_ATTR_ODBC_VERSION:
      if (!(env->set_mask & kEnvSetVersion)) {
        TRACE(kTraceExit, "-SQLGetEnvAttr()=SQL_ERROR (No default for SQL_ATTR_ODBC_VERSION)\n");
        return SQL_ERROR;
      }
      v = env->odbc_version;
      break;
    case SQL_ATTR_CONNECTION_POOLING: v = g_connection_pooling; break;
    case SQL_ATTR_CP_MATCH: v = (env->set_mask & kEnvSetCpMatch) ? env->cp_match : 0; break;
    case SQL_ATTR_OUTPUT_NTS: v = (env->set_mask & kEnvSetOutputNts) ? env->output_nts : 1; break;
    case 1065: v = 1; break;
    default: return post_rc(&env->diag, nullptr, SQL_ERROR, 0, sqlstate::kHY092.state, "Option type out of range");
  }
  if (value) *static_cast<SQLINTEGER*>(value) = v;
  if (len) *len = sizeof(SQLINTEGER);
  return SQL_SUCCESS;
}

// Trace attributes work with a null handle. AUTO_IPD and 2451 are refused, 1041 and 1042 are
// accepted and dropped, and driver-defined ones take their own path. The rest are classified,
// validated, sent to the server if connected, and only then cached.
SQLRETURN set_connect_attr(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
  TRACE(kTraceEntry, "SQLSetConnectAttr(%p,%d,%p,%d)\n", handle, attr, value, len);
  bool trace_attr = attr == SQL_ATTR_TRACE || attr == SQL_ATTR_TRACEFILE;
  if (!handle && trace_attr) return set_trace_attr(nullptr, attr, value, len);
  if (vekc_chk_handle(kDbc, handle)) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<client_dbc*>(handle);
  clear_errors(&dbc->diag);
  if (trace_attr) return set_trace_attr(dbc, attr, value, len);
  if (attr == SQL_ATTR_AUTO_IPD || attr == 2451)
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY092.state, "Option type out of range");
  if (attr == 1041 || attr == 1042) return SQL_SUCCESS;
  if (driver_defined_attr(attr)) return set_driver_connect_attr(dbc, attr, value, len);

  const ConnAttr* known;
  Kind kind;
  When when;
  bool listed;
  classify(attr, len, &known, &kind, &when, &listed);
  auto iv = reinterpret_cast<intptr_t>(value);
  // Applies only to a known integer row with a range. For example, ACCESS_MODE allows 0..1, so a
  // value of 2 gives HY024.
  if (kind == Kind::kInt && known && known->min <= known->max && (iv < known->min || iv > known->max))
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY024);
  if (kind == Kind::kPtr && !listed)
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 23, sqlstate::kHY000.state,
                   "General error: Driver specific SQL_POINTER valuenot supported (SetConnectAttr)");
  std::string text;
  if (kind == Kind::kText) {
    if (!value) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY009);
    if (len < 0 && len != SQL_NTS) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY090);
    text = len == SQL_NTS ? std::string(static_cast<const char*>(value))
                          : std::string(static_cast<const char*>(value), static_cast<size_t>(len));
    // An empty translation library name is refused even with a valid length.
    if (attr == SQL_ATTR_TRANSLATE_LIB && text.empty()) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY024);
  }
  // A binary value needs len below -100. For example, -101 carries 1 byte, while -100 would carry
  // none and is refused.
  if (kind == Kind::kBin && len >= -100)
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 21, sqlstate::kHY000.state,
                   "General error: Invalid binary length (SetConnectAttr)");
  // kAfter attributes before connect give 08003; kBefore attributes after connect give 08002.
  if (when == When::kAfter && !is_connected(dbc)) {
    TRACE(kTraceExit, "-%s()=SQL_ERROR (attempt to set attribute before connected)\n", "SQLSetConnectAttr");
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::k08003);
  }
  if (when == When::kBefore && is_connected(dbc)) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::k08002);

  SQLRETURN rc = SQL_SUCCESS;
  if (is_connected(dbc)) {
    // A statement takes the connection's statement attributes as it is made:
    // one made ahead would miss this one (it is freed with the next
    // SQLAllocHandle, which makes one anew). Autocommit is the connection's alone.
    if (attr != SQL_ATTR_AUTOCOMMIT) dbc->spare_stale = true;
    void* sd = reinterpret_cast<void*>(dbc->server_dbc);
    switch (kind) {
      case Kind::kInt:
        rc = static_cast<SQLRETURN>(
            remote_sql_set_connect_attr_long(dbc->rpc, sd, attr, static_cast<SQLLEN>(iv), SQL_IS_INTEGER));
        break;
      case Kind::kPtr:
        rc = static_cast<SQLRETURN>(remote_sql_set_connect_attr_ptr(dbc->rpc, sd, attr, value, SQL_IS_POINTER));
        break;
      case Kind::kText:
        // Sent with its NUL counted in the size and SQL_NTS as length; the text is read once here
        // rather than again from value.
        rc = static_cast<SQLRETURN>(remote_sql_set_connect_attr_strbin(
            dbc->rpc, sd, attr, static_cast<int32_t>(text.size() + 1), text.c_str(), SQL_NTS));
        break;
      case Kind::kBin: {
        // Unpacks the byte count: len -110 gives n = 10, sent both as size and as length.
        int32_t n = -len - 100;
        rc = static_cast<SQLRETURN>(remote_sql_set_connect_attr_strbin(dbc->rpc, sd, attr, n, value, n));
        break;
      }
    }
    if (!rc_ok(rc)) {
      retrieve_server_diags(dbc, kDbc, dbc, SQL_HANDLE_DBC, dbc->server_dbc);
      return rc;
    }
  }
  // The value is kept only once the server took it (or before connect).
  if (known && known->bit) dbc->attr_set_mask |= known->bit;
  if (known && known->num) dbc->*(known->num) = static_cast<int32_t>(iv);
  if (known && known->text) {
    auto* copy = new (std::nothrow) std::string(text);
    if (!copy) return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY001);
    delete (dbc->*(known->text));
    dbc->*(known->text) = copy;
  }
  if (attr == SQL_ATTR_QUIET_MODE) dbc->quiet_mode = value;
  // The connection time-out bounds every later call on an open link too.
  if (attr == SQL_ATTR_CONNECTION_TIMEOUT && is_connected(dbc))
    set_link_wait(dbc, static_cast<SQLULEN>(dbc->connection_timeout), sqlstate::kHYT01);
  // Statement options 0..12 other than 4 are also applied to every existing statement, connected
  // or not.
  if (attr >= 0 && attr <= 12 && attr != 4) vek_setoption_allstmts(dbc, attr, static_cast<SQLULEN>(iv));
  return rc;
}

// Trace attributes are answered from the process-wide state before the handle check.
// Driver-defined attributes go to the target. Others are asked of the server when connected, or
// answered from get_before when not.
SQLRETURN get_connect_attr(SQLHDBC handle, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen, SQLINTEGER* len) {
  TRACE(kTraceEntry, "SQLGetConnectAttr(%p,%d,%p,%d,%p)\n", handle, attr, value, buflen, static_cast<void*>(len));
  if (attr == SQL_ATTR_TRACE) {
    if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(g_trace_switch);
    return SQL_SUCCESS;
  }
  if (attr == SQL_ATTR_TRACEFILE) {
    std::string file;
    {
      std::lock_guard<std::mutex> g(g_trace_lock);
      file = g_trace_file;
    }
    // The reported length is the full path length, even when copy_out cuts the copy.
    if (len) *len = static_cast<SQLINTEGER>(file.size());
    bool cut = copy_out(file.c_str(), static_cast<char*>(value), buflen, nullptr);
    // A valid handle gets the 01004 truncation diagnostic; without one, the truncation is reported
    // only by the return code.
    if (cut && vekc_chk_handle(kDbc, handle) == 0) {
      auto* dbc = static_cast<client_dbc*>(handle);
      clear_errors(&dbc->diag);
      post_client(&dbc->diag, dbc, 4, sqlstate::k01004, false);
      return set_return_code(&dbc->diag, SQL_SUCCESS_WITH_INFO);
    }
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  if (vekc_chk_handle(kDbc, handle)) return SQL_INVALID_HANDLE;
  auto* dbc = static_cast<client_dbc*>(handle);
  clear_errors(&dbc->diag);
  if (driver_defined_attr(attr)) return get_driver_connect_attr(dbc, attr, value, buflen, len);

  const ConnAttr* known;
  Kind kind;
  When when;
  bool listed;
  classify(attr, buflen, &known, &kind, &when, &listed);

  // Link death and quiet mode are answered locally. Quiet mode always reads null, whatever was
  // set.
  if (is_connected(dbc)) {
    if (attr == SQL_ATTR_CONNECTION_DEAD) {
      if (value) *static_cast<SQLUINTEGER*>(value) = dbc->dead ? SQL_CD_TRUE : SQL_CD_FALSE;
      return SQL_SUCCESS;
    }
    if (attr == SQL_ATTR_QUIET_MODE) {
      if (value) *static_cast<SQLPOINTER*>(value) = nullptr;
      return SQL_SUCCESS;
    }
    void* sd = reinterpret_cast<void*>(dbc->server_dbc);
    SQLRETURN rc = SQL_ERROR;
    switch (kind) {
      case Kind::kInt: {
        SQLLEN v = 0;
        rc = static_cast<SQLRETURN>(remote_sql_get_connect_attr_integer(dbc->rpc, sd, attr, &v));
        if (rc_ok(rc)) {
          // A 32-bit value is written whatever buflen says. It updates the cached field only for
          // rows marked cache_get.
          if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(v);
          if (len) *len = sizeof(SQLUINTEGER);
          if (known && known->cache_get && known->num) dbc->*(known->num) = static_cast<int32_t>(v);
          TRACE(kTraceData, "\tValue: 0x%lx\n", static_cast<unsigned long>(static_cast<uint32_t>(v)));
        }
        break;
      }
      case Kind::kPtr: {
        void* v = nullptr;
        rc = static_cast<SQLRETURN>(remote_sql_get_connect_attr_handle(dbc->rpc, sd, attr, &v));
        if (rc_ok(rc) && value) *static_cast<SQLPOINTER*>(value) = v;
        TRACE(kTraceData, "\tValue: %p\n", v);
        break;
      }
      case Kind::kText:
      case Kind::kBin: {
        // Text uses buflen as the capacity; binary unpacks it, so buflen -120 gives 20 bytes. buf
        // holds one more byte than cap, so it always ends in a NUL for the trace and the cache.
        SQLINTEGER cap = buflen;
        if (kind == Kind::kText && buflen < 0 && buflen != SQL_NTS)
          return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::kHY090);
        if (kind == Kind::kBin) cap = -buflen - 100;
        if (cap < 0) cap = 0;
        std::string buf(static_cast<size_t>(cap) + 1, '\0');
        int32_t got_cap = cap;
        int32_t out_len = 0;
        if (kind == Kind::kText)
          rc = static_cast<SQLRETURN>(
              remote_sql_get_connect_attr_string(dbc->rpc, sd, attr, &got_cap, buf.data(), cap, &out_len));
        else
          rc = static_cast<SQLRETURN>(
              remote_sql_get_connect_attr_binary(dbc->rpc, sd, attr, &got_cap, buf.data(), cap, &out_len));
        if (rc_ok(rc)) {
          // The copy is clamped to 0..cap. For example, cap 8 and got_cap 12 copy 8 bytes, then
          // the NUL at index 7 leaves 7 characters of text.
          size_t n = static_cast<size_t>(std::min<int64_t>(std::max<int32_t>(got_cap, 0), cap));
          if (value && cap > 0) {
            std::memcpy(value, buf.data(), n);
            if (kind == Kind::kText) static_cast<char*>(value)[std::min<size_t>(n, cap - 1)] = '\0';
          }
          // out_len is the server's full length, so a caller can see that the value was cut.
          if (len) *len = out_len;
          if (kind == Kind::kText && known && known->cache_get && known->text) {
            auto* copy = new (std::nothrow) std::string(buf.c_str());
            if (copy) {
              delete (dbc->*(known->text));
              dbc->*(known->text) = copy;
            }
          }
          TRACE(kTraceData, "\tValue: %s\n", kind == Kind::kText ? buf.c_str() : "(binary)");
        }
        break;
      }
    }
    if (!rc_ok(rc)) retrieve_server_diags(dbc, kDbc, dbc, SQL_HANDLE_DBC, dbc->server_dbc);
    return rc;
  }

  // Not connected.
  GetBefore gb = known ? known->get_before : GetBefore::kDefault;
  if (gb == GetBefore::kNoConnection || when == When::kAfter) {
    TRACE(kTraceExit, "-SQLGetConnectAttr()=SQL_ERROR (GETTABLE_AFTER_CONNECTED) and no RPC handle)\n");
    return post_rc(&dbc->diag, dbc, SQL_ERROR, 0, sqlstate::k08003);
  }
  if (gb == GetBefore::kNullPointer) {
    if (value) *static_cast<SQLPOINTER*>(value) = nullptr;
    return SQL_SUCCESS;
  }
  if (gb == GetBefore::kCached && known->num) {
    if (value) *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(dbc->*(known->num));
    if (len) *len = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  }
  return post_rc(&dbc->diag, dbc, SQL_ERROR, 6, sqlstate::kHY000.state, "General error: Unexpectedly hit default");
}

}  // namespace kyvek::driver::api
