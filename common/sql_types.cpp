// SQL and C type functions shared by the server and the client driver.
#include "sql_types.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "odbc_trace.h"

namespace {

using kyvek::odbc::kTraceDetail;

// ODBC 2 interval codes -80..-92 map to 101..113 in this order.
constexpr int16_t kOdbc2IntervalMap[13] = {101, 102, 107, 103, 104, 105, 106, 108, 109, 110, 111, 112, 113};

// Pairs a C type code with the spelling of its macro, for ctype_name's trace output.
struct CTypeName {
  int16_t code;
  const char* name;
};

// The # operator stringizes the macro's own spelling, so each name reads "SQL_C_CHAR" and so on
// rather than the number it expands to.
#define KY_CTYPE(x) \
  { x, #x }
// ctype_name searches this front to back, so if two entries shared a code the earlier name would
// be returned.
constexpr CTypeName kCTypeNames[] = {
    KY_CTYPE(SQL_C_UTINYINT),
    KY_CTYPE(SQL_C_UBIGINT),
    KY_CTYPE(SQL_C_STINYINT),
    KY_CTYPE(SQL_C_SBIGINT),
    KY_CTYPE(SQL_C_ULONG),
    KY_CTYPE(SQL_C_USHORT),
    KY_CTYPE(SQL_C_SLONG),
    KY_CTYPE(SQL_C_SSHORT),
    KY_CTYPE(SQL_C_GUID),
    KY_CTYPE(SQL_C_WCHAR),
    KY_CTYPE(SQL_C_BIT),
    KY_CTYPE(SQL_C_TINYINT),
    KY_CTYPE(SQL_C_BINARY),
    KY_CTYPE(SQL_C_CHAR),
    KY_CTYPE(SQL_C_NUMERIC),
    KY_CTYPE(SQL_C_LONG),
    KY_CTYPE(SQL_C_SHORT),
    KY_CTYPE(SQL_C_FLOAT),
    KY_CTYPE(SQL_C_DOUBLE),
    KY_CTYPE(SQL_C_DATE),
    KY_CTYPE(SQL_C_TIME),
    KY_CTYPE(SQL_C_TIMESTAMP),
    KY_CTYPE(SQL_C_TYPE_DATE),
    KY_CTYPE(SQL_C_TYPE_TIME),
    KY_CTYPE(SQL_C_TYPE_TIMESTAMP),
    KY_CTYPE(SQL_C_DEFAULT),
    KY_CTYPE(SQL_C_INTERVAL_YEAR),
    KY_CTYPE(SQL_C_INTERVAL_MONTH),
    KY_CTYPE(SQL_C_INTERVAL_DAY),
    KY_CTYPE(SQL_C_INTERVAL_HOUR),
    KY_CTYPE(SQL_C_INTERVAL_MINUTE),
    KY_CTYPE(SQL_C_INTERVAL_SECOND),
    KY_CTYPE(SQL_C_INTERVAL_YEAR_TO_MONTH),
    KY_CTYPE(SQL_C_INTERVAL_DAY_TO_HOUR),
    KY_CTYPE(SQL_C_INTERVAL_DAY_TO_MINUTE),
    KY_CTYPE(SQL_C_INTERVAL_DAY_TO_SECOND),
    KY_CTYPE(SQL_C_INTERVAL_HOUR_TO_MINUTE),
    KY_CTYPE(SQL_C_INTERVAL_HOUR_TO_SECOND),
    KY_CTYPE(SQL_C_INTERVAL_MINUTE_TO_SECOND),
};
#undef KY_CTYPE

// Inclusive at both ends: in_range(113, 101, 113) is true.
bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" {

// Returns 0 with the default C type, or -1 with a trace line for a code it does not know, in which
// case *ctype is not written.
int sqltype2ctype(int16_t sqltype, int16_t* ctype) {
  int16_t c;
  switch (sqltype) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    // SQL_DECIMAL and the codes -150, -154 and -155 are delivered as character text, while only
    // SQL_NUMERIC gets SQL_C_NUMERIC.
    case SQL_DECIMAL:
    case -150:
    case -154:
    case -155: c = SQL_C_CHAR; break;
    case SQL_NUMERIC: c = SQL_C_NUMERIC; break;
    case SQL_INTEGER: c = SQL_C_LONG; break;
    case SQL_SMALLINT: c = SQL_C_SHORT; break;
    // SQL_FLOAT widens to SQL_C_DOUBLE; only SQL_REAL maps to the 4-byte SQL_C_FLOAT.
    case SQL_FLOAT:
    case SQL_DOUBLE: c = SQL_C_DOUBLE; break;
    case SQL_REAL: c = SQL_C_FLOAT; break;
    case SQL_BIT: c = SQL_C_BIT; break;
    case SQL_TINYINT: c = SQL_C_TINYINT; break;
    case SQL_BIGINT: c = SQL_C_SBIGINT; break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: c = SQL_C_BINARY; break;
    case SQL_GUID: c = SQL_C_GUID; break;
    // The datetime codes pass through unchanged, because the ODBC C datetime codes are defined
    // with the same values as the SQL ones.
    case 9:
    case 10:
    case 11:
    case 91:
    case 92:
    case 93: c = sqltype; break;
    case SQL_UNKNOWN_TYPE: kyvek::odbc::trace("SQL_UNKNOWN_TYPE in sqltype2ctype\n"); return -1;
    default:
      if (in_range(sqltype, 101, 113)) {
        c = sqltype;
      } else if (in_range(sqltype, -92, -80)) {
        // The index is -80 minus the code: -80 gives index 0 and 101, -82 gives index 2 and 107,
        // and -92 reaches the last slot, 12.
        c = kOdbc2IntervalMap[-80 - sqltype];
      } else {
        kyvek::odbc::trace("Unknown type %d in sqltype2ctype\n", sqltype);
        return -1;
      }
  }
  // With a null ctype the call only checks whether the code is known.
  if (ctype != nullptr) *ctype = c;
  return 0;
}

// Returns 0 when the code is accepted and -1 when it is rejected, so a true result means the code
// was rejected.
int is_valid_ctype(int16_t ctype) {
  switch (ctype) {
    case -28:
    case -27:
    case -26:
    case -25:
    case -18:
    case -17:
    case -16:
    case -15:
    case -8:
    case -7:
    case -6:
    case -2:
    case 1:
    case 2:
    case 4:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 91:
    case 92:
    case 93:
    case 99: return 0;
    default: return in_range(ctype, 101, 113) ? 0 : -1;
  }
}

// Same 0/-1 convention as is_valid_ctype. The ranges are closed, so for example 12 is valid and 13
// is not.
int is_valid_sqltype(int16_t t) {
  bool ok = in_range(t, 1, 12) || in_range(t, 91, 93) || in_range(t, 101, 113) || in_range(t, -11, -1) ||
            in_range(t, -92, -80) || in_range(t, -155, -150);
  return ok ? 0 : -1;
}

// Returns 1 or 0 as a truth value, the opposite convention from the is_valid_* checks.
int is_datetime_type(int16_t t) { return t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93; }

int is_interval_type(int16_t t) { return in_range(t, 101, 113); }

int is_any_interval_type(int16_t t) { return in_range(t, 101, 113) || in_range(t, -92, -80); }

int is_precision_type(int16_t t) {
  return t == SQL_NUMERIC || t == SQL_DECIMAL || t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE;
}

// Counts every code from 101 to 113 through is_interval_type, together with both the ODBC 2 and
// the ODBC 3 time and timestamp codes.
int has_seconds_precision(int16_t t) {
  return t == SQL_TYPE_TIME || t == SQL_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP || is_interval_type(t);
}

// verbose and concise are written for any type. subcode is written only with flag bit 0x1 or 0x2
// set and one of the six datetime codes, so a code such as 12 inside 9..93 leaves it unwritten.
// Example: type 92 with flags 0x2 gives SQL_DATETIME, 92 and subcode 2.
void split_datetime_type(int16_t type, int16_t* verbose, int16_t* concise, int16_t* subcode, uint32_t flags) {
  if (verbose != nullptr) *verbose = SQL_DATETIME;
  if (concise != nullptr) *concise = type;
  if ((flags & 0x3) == 0 || subcode == nullptr || !in_range(type, 9, 93)) return;
  switch (type) {
    case 9:
    case 91: *subcode = 1; break;
    case 10:
    case 92: *subcode = 2; break;
    case 11:
    case 93: *subcode = 3; break;
    default: break;
  }
}

// The subcode is the code minus 100, so type 105 gives 5. Outside 101-113, or with neither low
// flag bit set, *subcode stays as the caller left it.
void split_interval_type(int16_t type, int16_t* verbose, int16_t* concise, int16_t* subcode, uint32_t flags) {
  if (verbose != nullptr) *verbose = SQL_INTERVAL;
  if (concise != nullptr) *concise = type;
  if ((flags & 0x3) != 0 && subcode != nullptr && in_range(type, 101, 113)) {
    *subcode = static_cast<int16_t>(type - 100);
  }
}

// Fixed-size C types return their size whatever octet_length is. The character, binary and default
// types depend on the octet length, which is used only with KY_TYPELEN_USE_OCTET.
int64_t get_type_len(int16_t ctype, int64_t octet_length, uint32_t flags) {
  KY_TRACE(kyvek::odbc::kTraceEntry | kyvek::odbc::kTraceInternal, "\t^get_type_len(%d,%ld,%lu)\n", ctype,
           static_cast<long>(octet_length), static_cast<unsigned long>(flags));
  const bool use_octet = (flags & KY_TYPELEN_USE_OCTET) != 0;
  switch (ctype) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_BIT: return 1;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT: return 2;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE: return 8;
    case SQL_C_GUID: return 16;
    // 19 bytes matches the SQL_NUMERIC_STRUCT layout: precision, scale and sign bytes plus 16
    // value bytes.
    case SQL_C_NUMERIC: return 19;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: return 16;
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      // Example: octet_length 10 with the flag gives 11, while no flag or a length of 0 gives 0.
      if (!use_octet || octet_length < 1) return 0;
      // Room for the terminator, except at the "unlimited" size.
      return octet_length >= INT32_MAX ? octet_length : octet_length + 1;
    case SQL_C_BINARY: return use_octet && octet_length > 0 ? octet_length : 0;
    // Without the flag SQL_C_DEFAULT is an error. With the flag a positive octet length is used,
    // and otherwise 4.
    case SQL_C_DEFAULT:
      if (!use_octet) {
        KY_TRACE(kTraceDetail, "\tSQL_C_DEFAULT passed by client\n");
        return -1;
      }
      return octet_length > 0 ? octet_length : 4;
    default:
      // Every interval C type takes 28 bytes; any other code returns -1 after a trace line.
      if (in_range(ctype, 101, 113)) return 28;
      KY_TRACE(kTraceDetail, "\t<default in switch>\n");
      return -1;
  }
}

// A linear scan of kCTypeNames. A null result means the code is not in the table, so a caller that
// prints the name must handle null.
const char* ctype_name(int16_t ctype) {
  for (const auto& n : kCTypeNames) {
    if (n.code == ctype) return n.name;
  }
  return nullptr;
}

}  // extern "C"
