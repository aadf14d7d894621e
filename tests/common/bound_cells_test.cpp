// The lengths the server sends for the cells of bound columns: every code
// decodes to the cell it was made from, a length no code holds travels as
// itself, and a code lands only bytes inside its cell.
#include <gtest/gtest.h>

#include <optional>

#include "bound_cells.h"

namespace {

using kyvek::cells::Cell;
using kyvek::cells::Landing;

bool same(const Cell& a, const Cell& b) {
  return a.length_written == b.length_written && a.value_written == b.value_written &&
         (!a.length_written || a.length == b.length) && a.zeroed == b.zeroed && a.cut == b.cut && a.gap == b.gap &&
         a.zeros == b.zeros && a.left == b.left && a.at_bind == b.at_bind && (!a.at_bind || a.length == b.length);
}

TEST(BoundCells, EveryCodeDecodesToItsCellAndPlainLengthsStayThemselves) {
  const Cell cells[] = {
      {false, false, 0},
      {false, true, 0},
      {true, false, 12},
      {true, false, SQL_NULL_DATA},
      {true, true, 0, true},
      {true, true, 6, false, 0, 0, 8, -1},               // zeros after the value
      {true, true, SQL_NULL_DATA, false, 0, 0, 2, -1},   // a null's zeros
      {true, true, 4000, false, 0, 0, 1023, -1},
      {true, true, 5, false, 0, 0, 0, 1},                // zeros to the cell's last byte
      {true, true, SQL_NO_TOTAL, false, 0, 0, 0, 0},
      {true, true, 20, false, 2, 2, 1, -1},              // a split value
      {true, true, 4, false, 1, 1, 1, -1},
      {true, true, 9, false, 3, 0, 0, -1},               // its terminator left alone
      {true, true, 1000000000, false, 15, 15, 15, -1},
      {false, false, 0, false, 0, 0, 0, -1, true},      // a length written at the bind
      {false, false, SQL_NULL_DATA, false, 0, 0, 0, -1, true},
  };
  for (const Cell& c : cells) {
    const int64_t code = kyvek::cells::encode(c);
    SCOPED_TRACE(code);
    EXPECT_TRUE(same(kyvek::cells::decode(code), c));
  }
  for (const int64_t length : {int64_t{0}, int64_t{6}, int64_t{SQL_NULL_DATA}, int64_t{SQL_NO_TOTAL},
                               int64_t{SQL_NTS}, int64_t{1} << 40, -(int64_t{1} << 40)}) {
    EXPECT_EQ(kyvek::cells::encode({true, true, length}), length);
    EXPECT_TRUE(same(kyvek::cells::decode(length), {true, true, length}));
    EXPECT_TRUE(kyvek::cells::plain(length));
  }
}

TEST(BoundCells, ACodeLandsOnlyInsideItsCell) {
  struct Row {
    int16_t ctype;
    uint64_t elem;
    Cell told;
    std::optional<Landing> expected;
  };
  const Row rows[] = {
      {SQL_C_CHAR, 16, {true, true, 6}, Landing{7, 7, 7}},
      {SQL_C_CHAR, 16, {true, true, 6, false, 0, 0, 8, -1}, Landing{7, 7, 15}},
      {SQL_C_CHAR, 16, {true, true, 6, false, 0, 0, 0, 1}, Landing{7, 7, 15}},
      {SQL_C_CHAR, 16, {true, true, SQL_NULL_DATA, false, 0, 0, 1, -1}, Landing{0, 0, 1}},
      {SQL_C_WCHAR, 7, {true, true, 20, false, 2, 2, 1, -1}, Landing{4, 6, 7}},
      {SQL_C_WCHAR, 3, {true, true, 4, false, 1, 1, 1, -1}, Landing{1, 2, 3}},
      {SQL_C_BINARY, 8, {true, true, 3, false, 0, 0, 5, -1}, Landing{3, 3, 8}},
      // Past the cell's end, before its start, or a left part larger than it.
      {SQL_C_CHAR, 16, {true, true, 6, false, 0, 0, 10, -1}, std::nullopt},
      {SQL_C_CHAR, 16, {true, true, 6, false, 8, 1, 1, -1}, std::nullopt},
      {SQL_C_CHAR, 16, {true, true, 6, false, 0, 0, 0, 17}, std::nullopt},
      {SQL_C_CHAR, 16, {true, true, 6, false, 0, 0, 0, 10}, std::nullopt},
      {SQL_C_WCHAR, 7, {true, true, 20, false, 2, 2, 2, -1}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ctype << " in " << r.elem << ": " << kyvek::cells::encode(r.told));
    const std::optional<Landing> got = kyvek::cells::landing(r.ctype, r.elem, kyvek::cells::decode(kyvek::cells::encode(r.told)));
    ASSERT_EQ(got.has_value(), r.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->head, r.expected->head);
    EXPECT_EQ(got->from, r.expected->from);
    EXPECT_EQ(got->to, r.expected->to);
  }
}

}  // namespace
