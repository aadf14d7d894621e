// What the target wrote into one cell of a bound column (a row's length or
// indicator and its value), as the server tells it in the lengths it sends
// back after a fetch. The server fills its arrays with marks before the
// target's call; afterwards a length the target left alone, or a length
// whose value bytes it left alone, travels as a length no target writes:
//
//   KY_INDICATOR_UNWRITTEN             length and value left unwritten
//   KY_LENGTH_UNWRITTEN_VALUE_WRITTEN  length left, value written
//   KY_VALUE_UNWRITTEN_BASE + length   length written, value left
//   KY_VALUE_ZEROED_BASE + length      length written, value all zero bytes
//                                      (a structure no type of which travels:
//                                      psqlODBC's zeroed interval)
//   KY_VALUE_EXTENT_BASE + k * kExtentStep + length
//                                      length and value written, and zero
//                                      bytes past the value's span of a text
//                                      or binary cell (value_span): k < 1024,
//                                      k zero bytes right after it; else zero
//                                      bytes up to the cell's last k - 1024,
//                                      which it left alone
//   KY_VALUE_SPLIT_BASE + k * kExtentStep + length
//                                      length and value written in two runs:
//                                      the value's span but its last
//                                      k & 15 bytes, then (k >> 4) & 15 bytes
//                                      left alone, then k >> 8 zero bytes
//   KY_BOUND_AT_BIND_BASE + length     the first row's length and value left
//                                      alone by the fetch; the length is what
//                                      the target wrote at its SQLBindCol,
//                                      where it writes it: the first cell of
//                                      the pointer bound, no bind offset
//
// anything else is a length the target wrote with its value. The client
// leaves the application's length, indicator or value alone where the
// target left its own, and writes what the target wrote otherwise: the bytes
// of the value's span from the cell, the zero bytes the code tells itself
// (they do not travel). A code whose bytes reach past the cell is no sound
// server's (landing).
#pragma once

#include <sqlext.h>
#include <stdint.h>

#include <algorithm>
#include <optional>

#include "sql_types.h"

#define KY_LENGTH_UNWRITTEN_VALUE_WRITTEN (KY_INDICATOR_UNWRITTEN + 1)
#define KY_VALUE_UNWRITTEN_BASE (-0x4000000000000000LL)
#define KY_VALUE_ZEROED_BASE (-0x3000000000000000LL)
#define KY_VALUE_EXTENT_BASE (-0x2000000000000000LL)
#define KY_VALUE_SPLIT_BASE (0x2000000000000000LL)
#define KY_BOUND_AT_BIND_BASE (-0x0800000000000000LL)

namespace kyvek::cells {

// Lengths a target writes with a value left alone lie within this reach of
// the base (the ODBC codes below zero, and lengths far beyond any buffer).
constexpr int64_t kValueUnwrittenReach = 0x1000000000000LL;

// Of an extent code: the step between its k, and the largest k plus one.
constexpr int64_t kExtentStep = 2 * kValueUnwrittenReach;
constexpr int64_t kExtentCodes = 2048;
constexpr int64_t kExtentLeftFrom = 1024;
// Of a split code: each of its three counts is below this.
constexpr int64_t kSplitLimit = 16;

struct Cell {
  bool length_written = true;
  bool value_written = true;
  int64_t length = 0;  // when length_written
  bool zeroed = false;  // a value written as zero bytes (with its length)
  // Of a text or binary value: the bytes at the end of the value's span the
  // target left alone (cut), then more left alone (gap), then the zero bytes
  // it wrote (zeros); or (left >= 0) zero bytes from the span's end up to the
  // cell's last `left` bytes, which it left alone.
  int64_t cut = 0, gap = 0, zeros = 0, left = -1;
  // The cell left alone by the fetch, and `length` written at the bind into
  // the pointer bound (no bind offset).
  bool at_bind = false;
};

constexpr bool near(int64_t v, int64_t base) {
  return v > base - kValueUnwrittenReach && v < base + kValueUnwrittenReach;
}

constexpr int64_t encode(const Cell& c) {
  if (c.at_bind) return KY_BOUND_AT_BIND_BASE + c.length;
  if (!c.length_written) return c.value_written ? KY_LENGTH_UNWRITTEN_VALUE_WRITTEN : KY_INDICATOR_UNWRITTEN;
  if (!c.value_written) return KY_VALUE_UNWRITTEN_BASE + c.length;
  if (c.zeroed) return KY_VALUE_ZEROED_BASE + c.length;
  if (c.left >= 0 && c.left < kExtentCodes - kExtentLeftFrom)
    return KY_VALUE_EXTENT_BASE + (kExtentLeftFrom + c.left) * kExtentStep + c.length;
  if (c.cut == 0 && c.gap == 0 && c.zeros > 0 && c.zeros < kExtentLeftFrom)
    return KY_VALUE_EXTENT_BASE + c.zeros * kExtentStep + c.length;
  if ((c.cut > 0 || c.gap > 0 || c.zeros > 0) && c.cut >= 0 && c.cut < kSplitLimit && c.gap >= 0 &&
      c.gap < kSplitLimit && c.zeros >= 0 && c.zeros < kSplitLimit)
    return KY_VALUE_SPLIT_BASE + (c.cut | c.gap << 4 | c.zeros << 8) * kExtentStep + c.length;
  return c.length;
}

constexpr Cell decode(int64_t v) {
  if (v == KY_INDICATOR_UNWRITTEN) return {false, false, 0};
  if (v == KY_LENGTH_UNWRITTEN_VALUE_WRITTEN) return {false, true, 0};
  if (near(v, KY_VALUE_UNWRITTEN_BASE)) return {true, false, v - KY_VALUE_UNWRITTEN_BASE};
  if (near(v, KY_VALUE_ZEROED_BASE)) return {true, true, v - KY_VALUE_ZEROED_BASE, true};
  if (near(v, KY_BOUND_AT_BIND_BASE)) {
    Cell c{false, false, v - KY_BOUND_AT_BIND_BASE};
    c.at_bind = true;
    return c;
  }
  if (v > KY_VALUE_EXTENT_BASE - kValueUnwrittenReach &&
      v < KY_VALUE_EXTENT_BASE + kExtentCodes * kExtentStep - kValueUnwrittenReach) {
    const int64_t d = v - KY_VALUE_EXTENT_BASE + kValueUnwrittenReach;
    const int64_t k = d / kExtentStep, length = d % kExtentStep - kValueUnwrittenReach;
    if (k >= kExtentLeftFrom) return {true, true, length, false, 0, 0, 0, k - kExtentLeftFrom};
    return {true, true, length, false, 0, 0, k, -1};
  }
  if (v > KY_VALUE_SPLIT_BASE - kValueUnwrittenReach &&
      v < KY_VALUE_SPLIT_BASE + kSplitLimit * kSplitLimit * kSplitLimit * kExtentStep - kValueUnwrittenReach) {
    const int64_t d = v - KY_VALUE_SPLIT_BASE + kValueUnwrittenReach;
    const int64_t k = d / kExtentStep, length = d % kExtentStep - kValueUnwrittenReach;
    return {true, true, length, false, k & 15, (k >> 4) & 15, k >> 8, -1};
  }
  return {true, true, v};
}

// A length as the server sends it when the target wrote it with its value
// (decode(v).length is the length).
constexpr bool plain(int64_t v) {
  const Cell c = decode(v);
  return c.length_written && c.value_written && !c.zeroed;
}

// The bytes at the start of a bound cell of `elem` bytes a target writes for a
// value of C type `ctype` whose length it gave as `length` (bytes,
// SQL_NO_TOTAL or SQL_NULL_DATA): of a text, the value's bytes as far as the
// cell holds them in whole characters, and its terminator; of a binary value,
// its bytes as far as the cell holds them; of a null text or binary value,
// none; of a value of fixed size, the whole cell. The rest of a text or
// binary cell is no part of the value: the target leaves it as it was.
constexpr uint64_t value_span(int16_t ctype, uint64_t elem, int64_t length) {
  if (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR && ctype != SQL_C_BINARY) return elem;
  if (length == SQL_NULL_DATA) return 0;
  const uint64_t term = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
  if (elem < term) return 0;
  uint64_t room = elem - term;
  if (ctype == SQL_C_WCHAR) room &= ~uint64_t{1};
  const uint64_t value = length < 0 ? room : std::min(static_cast<uint64_t>(length), room);
  return value + term;
}

// The same for a cell whose length nobody was told: a text up to and with
// its terminator (the first one, at a whole character), as far as the cell
// holds it; anything else whole.
inline uint64_t span_to_terminator(int16_t ctype, const char* cell, uint64_t elem) {
  if (cell == nullptr || (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR)) return elem;
  const uint64_t width = ctype == SQL_C_WCHAR ? 2 : 1;
  for (uint64_t i = 0; i + width <= elem; i += width)
    if (cell[i] == 0 && (width == 1 || cell[i + 1] == 0)) return i + width;
  return value_span(ctype, elem, SQL_NO_TOTAL);
}

// Where a cell of `elem` bytes of C type `ctype` lands, as a told length
// with its value (cell) says: the bytes [0, head) from the cell as the
// server sent it, the zero bytes [from, to); the rest of the cell stays the
// application's. None where the code's bytes reach outside the cell.
struct Landing {
  uint64_t head = 0, from = 0, to = 0;
};

constexpr std::optional<Landing> landing(int16_t ctype, uint64_t elem, const Cell& told) {
  const uint64_t span = value_span(ctype, elem, told.length);
  if (told.left >= 0) {
    const auto left = static_cast<uint64_t>(told.left);
    if (left > elem || elem - left < span) return std::nullopt;
    return Landing{span, span, elem - left};
  }
  if (told.cut < 0 || told.gap < 0 || told.zeros < 0 || static_cast<uint64_t>(told.cut) > span) return std::nullopt;
  const uint64_t head = span - static_cast<uint64_t>(told.cut);
  const uint64_t from = head + static_cast<uint64_t>(told.gap), to = from + static_cast<uint64_t>(told.zeros);
  if (to > elem) return std::nullopt;
  return Landing{head, from, to};
}

}  // namespace kyvek::cells
