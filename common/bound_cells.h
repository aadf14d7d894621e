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
//
// anything else is a length the target wrote with its value. The client
// leaves the application's length, indicator or value alone where the
// target left its own, and writes what the target wrote otherwise.
#pragma once

#include <stdint.h>

#include "sql_types.h"

#define KY_LENGTH_UNWRITTEN_VALUE_WRITTEN (KY_INDICATOR_UNWRITTEN + 1)
#define KY_VALUE_UNWRITTEN_BASE (-0x4000000000000000LL)
#define KY_VALUE_ZEROED_BASE (-0x3000000000000000LL)

namespace kyvek::cells {

// Lengths a target writes with a value left alone lie within this reach of
// the base (the ODBC codes below zero, and lengths far beyond any buffer).
constexpr int64_t kValueUnwrittenReach = 0x1000000000000LL;

struct Cell {
  bool length_written = true;
  bool value_written = true;
  int64_t length = 0;  // when length_written
  bool zeroed = false;  // a value written as zero bytes (with its length)
};

constexpr bool near(int64_t v, int64_t base) {
  return v > base - kValueUnwrittenReach && v < base + kValueUnwrittenReach;
}

constexpr int64_t encode(const Cell& c) {
  if (!c.length_written) return c.value_written ? KY_LENGTH_UNWRITTEN_VALUE_WRITTEN : KY_INDICATOR_UNWRITTEN;
  if (!c.value_written) return KY_VALUE_UNWRITTEN_BASE + c.length;
  return c.zeroed ? KY_VALUE_ZEROED_BASE + c.length : c.length;
}

constexpr Cell decode(int64_t v) {
  if (v == KY_INDICATOR_UNWRITTEN) return {false, false, 0};
  if (v == KY_LENGTH_UNWRITTEN_VALUE_WRITTEN) return {false, true, 0};
  if (near(v, KY_VALUE_UNWRITTEN_BASE)) return {true, false, v - KY_VALUE_UNWRITTEN_BASE};
  if (near(v, KY_VALUE_ZEROED_BASE)) return {true, true, v - KY_VALUE_ZEROED_BASE, true};
  return {true, true, v};
}

// A length as the server sends it when the target wrote it with its value.
constexpr bool plain(int64_t v) {
  const Cell c = decode(v);
  return c.length_written && c.value_written && !c.zeroed;
}

}  // namespace kyvek::cells
