// Cache values read as numbers and written to numeric targets. See convert_parts.h.
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <limits>
#include <type_traits>

#include "convert_parts.h"
#include "ky_date.h"
#include "ky_interval.h"
#include "ky_numeric.h"

namespace kyvek::driver::conversion {

// ---- numbers ----------------------------------------------------------------

bool parse_int(std::string_view s, int64_t* out) {
  // from_chars does not take a leading '+', so one is dropped here; a second sign ("+-5", "++5")
  // is then left for from_chars to refuse.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  // Succeeds only when the whole text was read and fits an int64_t: "12.5" stops at the point and
  // "9223372036854775808" is out of range, so both return false and callers try parse_real next.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

namespace {

// The decimal exponent of a number text's leading significant digit (its
// magnitude), for a text beyond a double's range.
int64_t magnitude(std::string_view s) {
  // Worked examples: "123.4" gives 2, "00120" gives 2 (leading zeros are not significant),
  // "0.00123e5" gives -3 + 5 = 2, and "0" or "0.000" gives 0.
  auto digit = [&s](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  int64_t whole = 0;  // significant digits before the point
  for (; digit(i); ++i)
    if (whole > 0 || s[i] != '0') ++whole;
  // With no significant digit before the point this starts at -1 and is replaced below by the
  // position of the first non-zero digit after the point.
  int64_t exp = whole - 1;
  if (i < s.size() && s[i] == '.') {
    int64_t zeros = 0;  // after the point, before the first significant digit
    bool found = whole > 0;
    for (++i; digit(i); ++i) {
      if (!found && s[i] != '0') {
        found = true;
        exp = -zeros - 1;
      }
      if (!found) ++zeros;
    }
    if (!found) return 0;
  } else if (whole == 0) {
    return 0;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::string_view e = s.substr(i + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    int64_t x = 0;
    // An exponent too long for int64_t is clamped to an int32 bound of its sign; that is far
    // enough past the double range for the caller to tell overflow from underflow.
    if (std::from_chars(e.data(), e.data() + e.size(), x).ec == std::errc::result_out_of_range)
      x = !e.empty() && e.front() == '-' ? INT32_MIN : INT32_MAX;
    exp += x;
  }
  return exp;
}

}  // namespace

// A decimal number text, whatever the process's locale: "1.5", "-2e300",
// "inf", "nan". A text beyond a double's range reads as an infinity (too
// large) or zero (too small) of its sign, with *beyond set.
bool parse_real(std::string_view s, double* out, bool* beyond) {
  // Cleared up front, so a caller that passes a flag never sees a value left from an earlier call.
  if (beyond) *beyond = false;
  const bool neg = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // After one sign is removed, another sign is refused ("--1", "+-1"), since from_chars would
  // otherwise read the second '-'.
  if (s.empty() || s.front() == '+' || s.front() == '-') return false;
  double x = 0;
  // from_chars does not depend on the locale and also reads "inf", "infinity" and "nan" in either
  // case.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  // Trailing characters ("1.5x", "1,5") make the whole text invalid.
  if (r.ptr != s.data() + s.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves x unchanged when out of range, so the value is derived here: "1e400" has
    // magnitude 400 and becomes infinity, "1e-400" has magnitude -400 and becomes 0.
    x = magnitude(s) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (beyond) *beyond = true;
  } else if (r.ec != std::errc()) {
    return false;
  }
  *out = neg ? -x : x;
  return true;
}

// Integer value and fraction flag of a single-field interval (codes 1-6).
bool interval_single(const SQL_INTERVAL_STRUCT& iv, int64_t* value, bool* fraction) {
  const int code = iv.interval_type;
  int64_t m = 0;
  *fraction = false;
  // Only the six single-field codes are accepted; any multi-field code falls to default and
  // returns false, which callers report as restricted.
  switch (code) {
    case SQL_IS_YEAR: m = iv.intval.year_month.year; break;
    case SQL_IS_MONTH: m = iv.intval.year_month.month; break;
    case SQL_IS_DAY: m = iv.intval.day_second.day; break;
    case SQL_IS_HOUR: m = iv.intval.day_second.hour; break;
    case SQL_IS_MINUTE: m = iv.intval.day_second.minute; break;
    case SQL_IS_SECOND:
      m = iv.intval.day_second.second;
      *fraction = iv.intval.day_second.fraction != 0;
      break;
    default: return false;
  }
  *value = iv.interval_sign == SQL_TRUE ? -m : m;
  return true;
}

bool numeric_has_fraction(const SQL_NUMERIC_STRUCT& n) {
  char buf[320];
  SQLLEN len = 0;
  numeric_to_string(&n, buf, sizeof buf, &len);
  // The fraction is judged from the text form: any point that numeric_to_string writes counts.
  return std::strchr(buf, '.') != nullptr;
}

// Reads the source as a number. Errors are posted through d.
SQLRETURN read_number(const CachedValue& v, Number* n, ConvDiag* d) {
  switch (v.source_class) {
    case kClassInteger:
    case kClassBit:
    case kClassBigint:
      n->kind = Number::kInt;
      n->i = v.v.integer;
      return SQL_SUCCESS;
    case kClassReal:
      n->kind = Number::kReal;
      n->d = v.v.real;
      return SQL_SUCCESS;
    case kClassText: {
      std::string_view s = trim(text_of(v));
      // Integer text is tried first so that it stays exact: "42" reads as kInt, while "4.2" and
      // "1e3" go on to parse_real and read as kReal.
      if (parse_int(s, &n->i)) {
        n->kind = Number::kInt;
        return SQL_SUCCESS;
      }
      // Text that is neither an integer nor a real number reports 22018.
      if (!parse_real(s, &n->d, &n->beyond)) return fail(d, sqlstate::k22018);
      n->kind = Number::kReal;
      return SQL_SUCCESS;
    }
    case kClassNumeric: {
      int64_t i = 0;
      // A numeric that fits int64_t reads as an integer, and the fraction flag records whether its
      // text had a point. A larger one reads as a double.
      if (numeric_to_bigint(&v.v.numeric, &i) == 0) {
        n->kind = Number::kInt;
        n->i = i;
        n->fraction = numeric_has_fraction(v.v.numeric);
      } else {
        n->kind = Number::kReal;
        numeric_to_double(&v.v.numeric, &n->d);
      }
      return SQL_SUCCESS;
    }
    case kClassYearMonth:
    case kClassDayTime:
      // Only single-field intervals read as numbers. A SECOND with a non-zero fraction sets
      // n->fraction so that integer targets can warn.
      if (!interval_single(v.v.interval, &n->i, &n->fraction)) return restricted(d);
      n->kind = Number::kInt;
      return SQL_SUCCESS;
    default: return restricted(d);
  }
}

SQLRETURN read_double(const CachedValue& v, double* out, ConvDiag* d) {
  // Unlike read_number, this refuses even single-field intervals.
  if (v.source_class == kClassYearMonth || v.source_class == kClassDayTime) return restricted(d);
  // Goes straight to double, because read_number would give the integer part only when the value
  // fits int64_t (1.5 would come out as 1).
  if (v.source_class == kClassNumeric) {
    numeric_to_double(&v.v.numeric, out);
    return SQL_SUCCESS;
  }
  Number n;
  if (SQLRETURN rc = read_number(v, &n, d); rc != SQL_SUCCESS) return rc;
  *out = n.kind == Number::kInt ? static_cast<double>(n.i) : n.d;
  // Only text that overflowed a double is an error. The literal text "inf" has beyond false and is
  // served as infinity, and text that underflows reads as 0 without an error.
  if (n.beyond && std::isinf(*out)) return out_of_range(d);
  return SQL_SUCCESS;
}

SQLRETURN to_double(const CachedValue& v, SQLPOINTER target, SQLLEN* ind, ConvDiag* d) {
  double x = 0;
  if (SQLRETURN rc = read_double(v, &x, d); rc != SQL_SUCCESS) return rc;
  // A null target still gets its length reported, and memcpy avoids depending on the buffer's
  // alignment.
  if (target) std::memcpy(target, &x, sizeof x);
  set_len(ind, sizeof x);
  return SQL_SUCCESS;
}

SQLRETURN to_float(const CachedValue& v, SQLPOINTER target, SQLLEN* ind, ConvDiag* d) {
  double x = 0;
  if (SQLRETURN rc = read_double(v, &x, d); rc != SQL_SUCCESS) return rc;
  // Finite values beyond FLT_MAX report 22003, but infinities and NaN pass through as their float
  // values. Values too small for a float round toward zero without a warning.
  if (std::isfinite(x) && std::fabs(x) > FLT_MAX) return out_of_range(d);
  float f = static_cast<float>(x);
  if (target) std::memcpy(target, &f, sizeof f);
  set_len(ind, sizeof f);
  return SQL_SUCCESS;
}

SQLRETURN to_bit(const CachedValue& v, SQLPOINTER target, SQLLEN* ind, ConvDiag* d) {
  if (v.source_class == kClassYearMonth || v.source_class == kClassDayTime) return restricted(d);
  Number n;
  if (SQLRETURN rc = read_number(v, &n, d); rc != SQL_SUCCESS) return rc;
  double x = n.kind == Number::kInt ? static_cast<double>(n.i) : n.d;
  // The accepted range is [0, 2): -0.5 and 2 report 22003, and NaN is refused as well.
  if (std::isnan(x) || x < 0 || x >= 2) return out_of_range(d);
  unsigned char bit = x >= 1 ? 1 : 0;
  // 1.9 gives bit 1 and 0.5 gives bit 0, both with 01S07. Text "1.0" reads as 1.0 and gives no
  // warning.
  bool frac = n.fraction || (x != 0 && x != 1);
  if (target) *static_cast<unsigned char*>(target) = bit;
  set_len(ind, 1);
  return frac ? fractional(d) : SQL_SUCCESS;
}

SQLRETURN numeric_result(int rc, ConvDiag* d) {
  // The numeric helpers' codes map as follows: any negative code gives 22003, 1 (digits dropped)
  // gives 01S07, and 0 gives success.
  if (rc == -2) return out_of_range(d);
  if (rc < 0) return out_of_range(d);
  return rc == 1 ? fractional(d) : SQL_SUCCESS;
}

namespace {

// Digits after the point of a plain decimal text, at most 38.
int32_t text_scale(std::string_view s) {
  const size_t point = s.find('.');
  if (point == std::string_view::npos) return 0;
  // "1.250" gives 3, "-1.5" gives 1 and "7" gives 0. Scales beyond 38 are capped.
  return static_cast<int32_t>(std::min<size_t>(s.size() - point - 1, 38));
}

// Significant digits of a plain decimal text (at least 1, at most 38).
int32_t text_precision(std::string_view s) {
  size_t digits = 0;
  bool leading = true;
  const size_t point = s.find('.');
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') continue;
    // Zeros are skipped only before the point and before any non-zero digit: "0.05" counts 2
    // digits and "-0012.50" counts 4.
    if (leading && s[i] == '0' && (point == std::string_view::npos || i < point)) continue;
    leading = false;
    ++digits;
  }
  // The precision is at least the scale and is kept within 1..38: "0" counts no digits and becomes
  // 1.
  return static_cast<int32_t>(std::clamp<size_t>(std::max<size_t>(digits, static_cast<size_t>(text_scale(s))), 1, 38));
}

}  // namespace

SQLRETURN to_numeric(const CachedValue& v, SQLPOINTER target, SQLLEN* ind, ConvDiag* d) {
  SQL_NUMERIC_STRUCT out{};
  // Column precisions outside 1..38 are replaced by 38. The scale is taken as the column gives it.
  const int32_t precision = v.precision > 0 && v.precision <= 38 ? v.precision : 38;
  const int32_t scale = v.scale;
  int rc = 0;
  switch (v.source_class) {
    // A numeric source is copied unchanged, with its own precision and scale, and rc stays 0.
    case kClassNumeric: out = v.v.numeric; break;
    case kClassInteger:
    case kClassBit:
    case kClassBigint: rc = bigint_to_numeric(v.v.integer, &out, precision, scale); break;
    case kClassReal:
      // A real that is infinite or NaN cannot become a numeric and reports 22003.
      if (!std::isfinite(v.v.real)) return out_of_range(d);
      rc = double_to_numeric(v.v.real, &out, precision, scale);
      break;
    case kClassText: {
      std::string s(trim(text_of(v)));
      double x = 0;
      int64_t i = 0;
      // The text is read twice, once here to check it and once more by create_numeric below. Text
      // that is not a number reports 22018.
      if (!parse_int(s, &i) && !parse_real(s, &x)) return fail(d, sqlstate::k22018);
      // These letters mark an exponent, inf or nan. parse_int accepts none of them, so x was set
      // by parse_real and the value goes through a double.
      if (s.find_first_of("eEnNiI") != std::string::npos) {
        if (!std::isfinite(x)) return out_of_range(d);
        rc = double_to_numeric(x, &out, precision, scale);
      } else if (scale == 0) {
        // A column of no scale (text): the text's own digits, as the
        // targets give them ("1.5" is precision 2, scale 1).
        rc = create_numeric(s.c_str(), &out, text_precision(s), text_scale(s));
      } else {
        // With a column scale, the digits are fitted to the column's precision and scale, and
        // create_numeric's code reports any overflow or dropped digits.
        rc = create_numeric(s.c_str(), &out, precision, scale);
      }
      break;
    }
    case kClassYearMonth:
    case kClassDayTime: {
      int64_t i = 0;
      bool frac = false;
      if (!interval_single(v.v.interval, &i, &frac)) return restricted(d);
      // The interval's frac is not passed on, so a SECOND's fraction is dropped here without
      // 01S07.
      rc = bigint_to_numeric(i, &out, precision, scale);
      break;
    }
    default: return restricted(d);
  }
  SQLRETURN r = numeric_result(rc, d);
  // On error the target is left untouched. On 01S07 the truncated value is still written.
  if (r == SQL_ERROR) return r;
  if (target) std::memcpy(target, &out, sizeof out);
  set_len(ind, sizeof out);
  return r;
}

}  // namespace kyvek::driver::conversion
