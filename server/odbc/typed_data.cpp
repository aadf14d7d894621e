// Typed data retrieval and sending: "get_data_short" ... "get_data_numeric"
// fetch one value of a fixed-size C type with SQLGetData and split it into
// plain outputs (the field layouts of packing.h); "put_data_smallint" ...
// "put_data_interval" rebuild the structure from plain arguments and hand it
// to SQLPutData.
//
// A peer-chosen C type is accepted only from the handler's own family: the
// driver writes as much as the type says, whatever buffer length it is given.
// Values are read into a buffer larger than any C structure and copied out
// only when the driver succeeded; a length sent with a value never exceeds it.
#include <algorithm>
#include <cstring>

#include "handlers.h"
#include "odbc_trace.h"
#include "packing.h"
#include "server_diag.h"
#include "transfer_common.h"

namespace {

using kyvek::odbc::kTraceEntry;
using namespace kyvek::transfer;

// Room for any fixed-size C structure the driver may write.
union Value {
  // Every member starts at the same address, so fetch_value hands the driver one pointer and each
  // get_data handler reads back the member of its own family. The 64-byte array puts a floor under
  // the union's size and lets fetch_value look at the value's first bytes one by one.
  int16_t i16;
  int32_t i32;
  float f;
  double d;
  SQL_DATE_STRUCT date;
  SQL_TIME_STRUCT time;
  SQL_TIMESTAMP_STRUCT ts;
  SQL_INTERVAL_STRUCT iv;
  SQL_NUMERIC_STRUCT num;
  unsigned char bytes[64];
};

// Each get_data handler names one family. fetch_value refuses any mapped C type outside that
// family with HY003, so the driver is only asked for types whose result the handler reads through
// its own member.
enum class Family { kShort, kLong, kFloat, kDouble, kTime, kDate, kTimestamp, kInterval, kNumeric };

// The interval case accepts every code in the closed range from SQL_C_INTERVAL_YEAR to
// SQL_C_INTERVAL_MINUTE_TO_SECOND. Every other family is an explicit list of codes.
bool in_family(Family f, int16_t t) {
  switch (f) {
    case Family::kShort:
      return t == SQL_C_SHORT || t == SQL_C_SSHORT || t == SQL_C_USHORT || t == SQL_C_TINYINT || t == SQL_C_STINYINT ||
             t == SQL_C_UTINYINT || t == SQL_C_BIT;
    case Family::kLong: return t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_ULONG;
    case Family::kFloat: return t == SQL_C_FLOAT;
    case Family::kDouble: return t == SQL_C_DOUBLE;
    case Family::kTime: return t == SQL_C_TIME || t == SQL_C_TYPE_TIME;
    case Family::kDate: return t == SQL_C_DATE || t == SQL_C_TYPE_DATE;
    case Family::kTimestamp: return t == SQL_C_TIMESTAMP || t == SQL_C_TYPE_TIMESTAMP;
    case Family::kInterval: return t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND;
    case Family::kNumeric: return t == SQL_C_NUMERIC;
  }
  // Reached only for a Family value that is none of the enumerators, which the switch does not
  // cover.
  return false;
}

// Common part of the get_data family: checks, type mapping and the driver
// call into v. Returns the driver's result, or -1/-2 from the checks.
SQLRETURN fetch_value(const char* name, void* handle, int16_t column, int16_t ctype_in, Family family,
                      SQLLEN buffer_length, Value* v, SQLLEN* ind) {
  // Diags::clear empties the statement's diagnostics on entry. A null result ends the call with
  // SQL_INVALID_HANDLE before any driver call.
  statement_t* stmt = enter<statement_t>(handle, name, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(name, [&](Exit& exit) -> SQLRETURN {
    // The owner must still check as a connection, because map_c_type_odbc2 below casts it to
    // connection_t. A failing check posts HY000 with native error 2 and returns before the type is
    // mapped.
    if (veks_chk_handle(VEKS_DBC, stmt->owner) != 0) {
      exit.because("invalid back DBC pointer %p", stmt->owner);
      return fail(stmt, sqlstate::kHY000.state, 2, "General error: Internal server error (sql_get_data)");
    }
    // The family test runs on the mapped code, not on the code the peer sent.
    const int16_t ctype = map_c_type_odbc2(static_cast<connection_t*>(stmt->owner), ctype_in);
    if (!in_family(family, ctype)) {
      exit.because("%d is not a valid C type", ctype);
      return fail(stmt, sqlstate::kHY003, 0);
    }
    // Zeroing the whole union matters twice. A one-byte type leaves the upper byte of i16 zero,
    // and the left_alone test below takes all-zero bytes as untouched.
    std::memset(v, 0, sizeof *v);
    // Starts as the mark KY_INDICATOR_UNWRITTEN, so after the call a value other than the mark
    // means the driver wrote the indicator.
    SQLLEN driver_ind = KY_INDICATOR_UNWRITTEN;
    // The value's own bytes: of a one-byte type in the short family, one.
    const int64_t own = std::clamp<int64_t>(get_type_len(ctype, 0, 0), 1, buffer_length);
    // When the statement's binding_rows is above one, GetDataRows gives the driver heap arrays
    // spaced sizeof(Value) apart. Their first element starts as v's first `own` bytes and
    // driver_ind. Otherwise value() and indicator() are v and driver_ind themselves.
    const GetDataRows rows(stmt, sizeof *v, v, static_cast<uint64_t>(own), &driver_ind);
    // Only the multi-row case can fail here: its allocation failing gives HY001 before the driver
    // is called.
    if (!rows.ok()) return fail(stmt, sqlstate::kHY001, 0);
    // The driver writes through rows.value() and rows.indicator(): into v directly for one row,
    // else into the arrays.
    SQLRETURN rc = SQLGetData(stmt->driver_stmt, static_cast<SQLUSMALLINT>(column), ctype, rows.value(), buffer_length,
                              rows.indicator());
    // back() copies the arrays' first element into v and driver_ind, and does nothing for a single
    // row. Either way the tests below read v and driver_ind.
    rows.back();
    // An indicator the target left alone with the value (psqlODBC's, written
    // at another row; the value's bytes still zero) goes back as such, and
    // the client leaves its own alone.
    const bool left_alone = driver_ind == KY_INDICATOR_UNWRITTEN &&
                            std::all_of(v->bytes, v->bytes + own, [](unsigned char b) { return b == 0; });
    // An unwritten indicator beside any nonzero value byte means the driver wrote the value but
    // not its length, and the length goes back as 0. Example: an integer of 5 leaves the bytes 05
    // 00 00 00, so left_alone is false and the peer gets 0.
    if (driver_ind == KY_INDICATOR_UNWRITTEN && !left_alone) driver_ind = 0;
    // The caller's indicator is written only on success; a failing call leaves it as the caller
    // set it.
    if (SQL_SUCCEEDED(rc) && ind != nullptr) *ind = driver_ind;
    return rc;
  });
}

template <class T>
void store(void* dst, size_t index, T value) {
  // Writes element `index` of an array of T through memcpy, so the peer's buffer needs no
  // alignment for T. For example, store<uint16_t>(p, 2, x) fills bytes 4 and 5.
  std::memcpy(static_cast<char*>(dst) + index * sizeof(T), &value, sizeof(T));
}

template <class T>
T load(const void* src, size_t index) {
  // Counterpart of store: reads element `index` of an unaligned array of T.
  T v;
  std::memcpy(&v, static_cast<const char*>(src) + index * sizeof(T), sizeof(T));
  return v;
}

// A value of a fixed-size C type: drivers take its size and ignore the
// length (SQLite takes SQL_NTS or a length past the value alike), but one
// that reads what the length says would read past the value (psqlODBC takes
// SQL_NTS for a length to allocate): such a length reaches the target as the
// value's size. Other negative lengths are no lengths.
bool put_length_ok(SQLLEN len) {
  // SQL_DATA_AT_EXEC and any other negative code not listed here make put_value fail with HY090
  // before SQLPutData.
  return len == SQL_NULL_DATA || len == SQL_DEFAULT_PARAM || len == SQL_NTS || len >= 0;
}

// Shared tail of the put_data handlers. It checks the length, bounds it by the value's size, and
// hands the structure to SQLPutData, passing the driver's result through note_piece_answered.
SQLRETURN put_value(const char* name, void* handle, const void* value, SQLLEN size, SQLLEN len) {
  statement_t* stmt = enter<statement_t>(handle, name, Diags::clear);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  return through_exit(name, [&]() -> SQLRETURN {
    if (!put_length_ok(len)) return fail(stmt, sqlstate::kHY090, 0);
    // The length told is at most size. A 4-byte integer sent with length 100 or SQL_NTS reaches
    // SQLPutData as 4, while SQL_NULL_DATA, SQL_DEFAULT_PARAM and lengths up to size pass
    // unchanged.
    const SQLLEN told = len == SQL_NTS || len > size ? size : len;
    return kyvek::server::note_piece_answered(stmt, SQLPutData(stmt->driver_stmt, const_cast<void*>(value), told));
  });
}

}  // namespace

extern "C" {

// Each get_data handler traces its arguments and fetches through fetch_value with a buffer length
// fixed for its family. It copies the member out only when the driver succeeded and the out
// pointer is not null.
int16_t get_data_short(void* handle, int16_t column, int16_t ctype, int16_t* value, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p)\n", "get_data_short", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(value),
           static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_short", handle, column, ctype, Family::kShort, 2, &v, ind);
  if (SQL_SUCCEEDED(rc) && value != nullptr) {
    // One-byte types fill the low byte only.
    *value = v.i16;
  }
  return rc;
}

int16_t get_data_long(void* handle, int16_t column, int16_t ctype, int32_t* value, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p)\n", "get_data_long", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(value),
           static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_long", handle, column, ctype, Family::kLong, 4, &v, ind);
  if (SQL_SUCCEEDED(rc) && value != nullptr) *value = v.i32;
  return rc;
}

int16_t get_data_float(void* handle, int16_t column, int16_t ctype, float* value, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p)\n", "get_data_float", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(value),
           static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_float", handle, column, ctype, Family::kFloat, 4, &v, ind);
  if (SQL_SUCCEEDED(rc) && value != nullptr) *value = v.f;
  return rc;
}

int16_t get_data_double(void* handle, int16_t column, int16_t ctype, double* value, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p)\n", "get_data_double", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(value),
           static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_double", handle, column, ctype, Family::kDouble, 8, &v, ind);
  if (SQL_SUCCEEDED(rc) && value != nullptr) *value = v.d;
  return rc;
}

int16_t get_data_time(void* handle, int16_t column, int16_t ctype, int16_t* triple, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p)\n", "get_data_time", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(triple),
           static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_time", handle, column, ctype, Family::kTime, 6, &v, ind);
  if (SQL_SUCCEEDED(rc) && triple != nullptr) {
    // The three fields go out as consecutive 16-bit values in hour, minute, second order, the
    // layout put_data_time reads back.
    store<uint16_t>(triple, 0, v.time.hour);
    store<uint16_t>(triple, 1, v.time.minute);
    store<uint16_t>(triple, 2, v.time.second);
  }
  return rc;
}

int16_t get_data_date(void* handle, int16_t column, int16_t ctype, int16_t* year, int16_t* pair, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p,%p)\n", "get_data_date", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(year),
           static_cast<void*>(pair), static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_date", handle, column, ctype, Family::kDate, 6, &v, ind);
  if (SQL_SUCCEEDED(rc)) {
    // The year has its own pointer; month and day go out as a pair of 16-bit values, the layout
    // put_data_date reads.
    if (year != nullptr) *year = v.date.year;
    if (pair != nullptr) {
      store<uint16_t>(pair, 0, v.date.month);
      store<uint16_t>(pair, 1, v.date.day);
    }
  }
  return rc;
}

int16_t get_data_timestamp(void* handle, int16_t column, int16_t ctype, int16_t* year, int16_t* quintuple,
                           int32_t* fraction, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p,%p,%p)\n", "get_data_timestamp", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(year),
           static_cast<void*>(quintuple), static_cast<void*>(fraction), static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_timestamp", handle, column, ctype, Family::kTimestamp, 16, &v, ind);
  if (SQL_SUCCEEDED(rc)) {
    if (year != nullptr) *year = v.ts.year;
    if (quintuple != nullptr) {
      store<uint16_t>(quintuple, 0, v.ts.month);
      store<uint16_t>(quintuple, 1, v.ts.day);
      store<uint16_t>(quintuple, 2, v.ts.hour);
      store<uint16_t>(quintuple, 3, v.ts.minute);
      store<uint16_t>(quintuple, 4, v.ts.second);
    }
    // The unsigned fraction is reinterpreted as int32_t for the peer; put_data_timestamp casts it
    // back.
    if (fraction != nullptr) *fraction = static_cast<int32_t>(v.ts.fraction);
  }
  return rc;
}

int16_t get_data_interval(void* handle, int16_t column, int16_t ctype, int16_t* type, int16_t* sign, int32_t* words,
                          SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p,%p,%p)\n", "get_data_interval", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(type),
           static_cast<void*>(sign), static_cast<void*>(words), static_cast<void*>(ind));
  Value v;
  SQLRETURN rc = fetch_value("get_data_interval", handle, column, ctype, Family::kInterval, 28, &v, ind);
  // On failure none of the type, sign or words outputs is touched.
  if (!SQL_SUCCEEDED(rc)) return rc;
  const int32_t itype = static_cast<int32_t>(v.iv.interval_type);
  // Only the low 16 bits of the interval type code go out.
  if (type != nullptr) *type = static_cast<int16_t>(itype & 0xFFFF);
  if (sign != nullptr) *sign = v.iv.interval_sign;
  if (words != nullptr) {
    // Codes 1, 2 and 7 are read through year_month as two words. Every other code, including one
    // outside the enumeration, is read through day_second as five words.
    if (itype == 1 || itype == 2 || itype == 7) {
      store<uint32_t>(words, 0, v.iv.intval.year_month.year);
      store<uint32_t>(words, 1, v.iv.intval.year_month.month);
    } else {
      store<uint32_t>(words, 0, v.iv.intval.day_second.day);
      store<uint32_t>(words, 1, v.iv.intval.day_second.hour);
      store<uint32_t>(words, 2, v.iv.intval.day_second.minute);
      store<uint32_t>(words, 3, v.iv.intval.day_second.second);
      store<uint32_t>(words, 4, v.iv.intval.day_second.fraction);
    }
  }
  return rc;
}

int16_t get_data_numeric(void* handle, int16_t column, int16_t ctype, int32_t* bytes, char* record, SQLLEN* ind) {
  KY_TRACE(kTraceEntry, "%s(%p,%u,%d,%p,%p,%p)\n", "get_data_numeric", handle,
           static_cast<unsigned>(static_cast<uint16_t>(column)), ctype, static_cast<void*>(bytes),
           static_cast<void*>(record), static_cast<void*>(ind));
  // The peer's capacity is checked before any driver call. A null output or one smaller than
  // KY_NUMERIC_RECORD_BYTES fails with HY090, with *bytes set to 0 when it exists.
  if (bytes == nullptr || record == nullptr || *bytes < KY_NUMERIC_RECORD_BYTES) {
    if (bytes != nullptr) *bytes = 0;
    statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(get_data_numeric), Diags::clear);
    if (stmt == nullptr) return SQL_INVALID_HANDLE;
    return leave(KY_HANDLER_NAME(get_data_numeric), fail(stmt, sqlstate::kHY090, 0));
  }
  *bytes = 0;
  Value v;
  SQLRETURN rc = fetch_value("get_data_numeric", handle, column, ctype, Family::kNumeric, 19, &v, ind);
  // *bytes stays 0 unless the driver succeeded, so the peer can tell from it whether a record came
  // back.
  if (SQL_SUCCEEDED(rc)) {
    std::memcpy(record, &v.num, KY_NUMERIC_RECORD_BYTES);
    *bytes = KY_NUMERIC_RECORD_BYTES;
  }
  return rc;
}

int16_t put_data_smallint(void* handle, int16_t value, SQLLEN len) {
  // Each scalar put_data handler passes the address of its by-value argument, which lives until
  // the SQLPutData call inside put_value returns.
  return put_value(KY_HANDLER_NAME(put_data_smallint), handle, &value, sizeof value, len);
}

int16_t put_data_integer(void* handle, int32_t value, SQLLEN len) {
  return put_value(KY_HANDLER_NAME(put_data_integer), handle, &value, sizeof value, len);
}

int16_t put_data_float(void* handle, float value, SQLLEN len) {
  return put_value(KY_HANDLER_NAME(put_data_float), handle, &value, sizeof value, len);
}

int16_t put_data_double(void* handle, double value, SQLLEN len) {
  return put_value(KY_HANDLER_NAME(put_data_double), handle, &value, sizeof value, len);
}

int16_t put_data_numeric(void* handle, int32_t bytes, char* record, SQLLEN len) {
  // Diags::keep leaves the diagnostics in place so the failing branch clears them itself before
  // posting HY090. The passing branch enters again in put_value with Diags::clear.
  statement_t* stmt = enter<statement_t>(handle, KY_HANDLER_NAME(put_data_numeric), Diags::keep);
  if (stmt == nullptr) return SQL_INVALID_HANDLE;
  if (record == nullptr || bytes < KY_NUMERIC_RECORD_BYTES) {
    clear_errors(&stmt->diags);
    return leave(KY_HANDLER_NAME(put_data_numeric), fail(stmt, sqlstate::kHY090, 0));
  }
  SQL_NUMERIC_STRUCT n;
  // Copying into a local structure means the peer's record needs no alignment.
  std::memcpy(&n, record, sizeof n);
  return put_value(KY_HANDLER_NAME(put_data_numeric), handle, &n, sizeof n, len);
}

int16_t put_data_date(void* handle, int16_t year, int16_t* pair, SQLLEN len) {
  // Value-initialised, so any member not set below goes to SQLPutData as zero. pair holds month
  // then day as 16-bit values.
  SQL_DATE_STRUCT d{};
  d.year = year;
  d.month = load<uint16_t>(pair, 0);
  d.day = load<uint16_t>(pair, 1);
  return put_value(KY_HANDLER_NAME(put_data_date), handle, &d, sizeof d, len);
}

int16_t put_data_time(void* handle, int16_t* triple, SQLLEN len) {
  SQL_TIME_STRUCT t{};
  t.hour = load<uint16_t>(triple, 0);
  t.minute = load<uint16_t>(triple, 1);
  t.second = load<uint16_t>(triple, 2);
  return put_value(KY_HANDLER_NAME(put_data_time), handle, &t, sizeof t, len);
}

int16_t put_data_timestamp(void* handle, int16_t year, int16_t* quintuple, int32_t fraction, SQLLEN len) {
  SQL_TIMESTAMP_STRUCT t{};
  t.year = year;
  // quintuple holds month, day, hour, minute and second in that order, as get_data_timestamp
  // writes them.
  t.month = load<uint16_t>(quintuple, 0);
  t.day = load<uint16_t>(quintuple, 1);
  t.hour = load<uint16_t>(quintuple, 2);
  t.minute = load<uint16_t>(quintuple, 3);
  t.second = load<uint16_t>(quintuple, 4);
  t.fraction = static_cast<uint32_t>(fraction);
  return put_value(KY_HANDLER_NAME(put_data_timestamp), handle, &t, sizeof t, len);
}

int16_t put_data_interval(void* handle, int32_t* words, int16_t* pair, SQLLEN len) {
  SQL_INTERVAL_STRUCT v{};
  // pair carries the interval type and then the sign. The same 1/2/7 test as get_data_interval
  // picks which union member the words fill: two words for year_month, five for day_second.
  const int32_t type = load<int16_t>(pair, 0);
  v.interval_type = static_cast<SQLINTERVAL>(type);
  v.interval_sign = load<int16_t>(pair, 1);
  if (type == 1 || type == 2 || type == 7) {
    v.intval.year_month.year = load<uint32_t>(words, 0);
    v.intval.year_month.month = load<uint32_t>(words, 1);
  } else {
    v.intval.day_second.day = load<uint32_t>(words, 0);
    v.intval.day_second.hour = load<uint32_t>(words, 1);
    v.intval.day_second.minute = load<uint32_t>(words, 2);
    v.intval.day_second.second = load<uint32_t>(words, 3);
    v.intval.day_second.fraction = load<uint32_t>(words, 4);
  }
  return put_value(KY_HANDLER_NAME(put_data_interval), handle, &v, sizeof v, len);
}

}  // extern "C"
