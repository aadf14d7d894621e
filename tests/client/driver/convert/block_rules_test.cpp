// Block mode's pure rules: how many bytes a column's cache cell takes, and
// what a fetch does from where the block cursor stands.
#include <gtest/gtest.h>

#include "block_fetch.h"

using namespace kyvek::driver;

namespace {

TEST(BlockSlot, CellsAreSizedInBytes) {
  struct Case {
    int16_t c_type;
    SQLULEN column_size;
    SQLLEN bytes;
  } cases[] = {
      {SQL_C_CHAR, 20, kMinVariableSlot + 1},  // a short column still holds over-long values
      {SQL_C_CHAR, 100, 401},                  // four bytes per character and a terminator
      {SQL_C_CHAR, 16383, 65533},              // just below the cap
      {SQL_C_CHAR, 16384, -1},                 // 64 KiB: served remotely
      {SQL_C_CHAR, 0, -1},                     // no size reported
      {SQL_C_CHAR, 2147483647, -1},            // "unlimited"
      {SQL_C_CHAR, 0xFFFFFFFFFFULL, -1},       // beyond 32 bits
      {SQL_C_BINARY, 300, 300},
      {SQL_C_BINARY, 10, kMinVariableSlot},
      {SQL_C_SBIGINT, 10, 8},
      {SQL_C_DOUBLE, 53, 8},
      {SQL_C_NUMERIC, 38, 19},
      {SQL_C_TYPE_TIMESTAMP, 26, 16},
      {SQL_C_INTERVAL_DAY_TO_SECOND, 20, 28},
      {SQL_C_GUID, 36, -1},  // no conversions from GUIDs: served remotely
  };
  for (const Case& c : cases)
    EXPECT_EQ(block_slot_bytes(c.c_type, c.column_size), c.bytes) << c.c_type << " " << c.column_size;
}

TEST(BlockSlot, TypedCellsHoldWhatTheColumnCanHoldInTheTypeAsked) {
  struct Case {
    int16_t c_type;
    int16_t sql_type;
    SQLULEN column_size;
    SQLLEN bytes;
  } cases[] = {
      {SQL_C_CHAR, SQL_VARCHAR, 20, 81},            // 4 bytes a character and a terminator
      {SQL_C_WCHAR, SQL_WVARCHAR, 20, 82},          // surrogate pairs: 4 bytes a character
      {SQL_C_BINARY, SQL_VARCHAR, 20, 80},          // the text's bytes, no terminator
      {SQL_C_BINARY, SQL_VARBINARY, 16, 16},        // raw bytes
      {SQL_C_CHAR, SQL_VARBINARY, 16, 33},          // two hexadecimal digits a byte
      {SQL_C_CHAR, SQL_INTEGER, 10, 41},            // a display form: at least 40 characters
      {SQL_C_CHAR, SQL_DECIMAL, 60, 64},            // digits, sign, point and a leading zero
      {SQL_C_WCHAR, SQL_TYPE_TIMESTAMP, 26, 82},    // two bytes a character of a display form
      {SQL_C_CHAR, SQL_VARCHAR, 0, 4 * kMinVariableSlot + 1},  // no size reported
      {SQL_C_CHAR, SQL_VARCHAR, 16383, 65533},      // just below the cap
      {SQL_C_CHAR, SQL_VARCHAR, 16384, -1},         // over the cap: served remotely
      {SQL_C_SLONG, SQL_INTEGER, 10, 4},
      {SQL_C_NUMERIC, SQL_DECIMAL, 10, -1},         // no typed cell: read row by row
      {SQL_C_FLOAT, SQL_REAL, 7, -1},               // a target writes floats at a double's stride
  };
  for (const Case& c : cases)
    EXPECT_EQ(typed_slot_bytes(c.c_type, c.sql_type, c.column_size), c.bytes)
        << c.c_type << " " << c.sql_type << " " << c.column_size;
}

TEST(BlockSlot, TheDriversOwnBlocksStayCompressiblePerColumn) {
  struct Case {
    int64_t row_bytes, widest;
    int32_t rows;
  } cases[] = {
      {48, 16, kAutoLastBlock},         // narrow rows grow to the most
      {110, 81, 404},                   // a VARCHAR(20) cell: 404 x 81 <= 32,768
      {30000, 0, 100},                  // rows over 2 MB / 640 bytes: fewer, at least 100 ...
      {30000, 200, 100},                // ... within the column rule's 163
      {1060, 1025, 31},                 // a 1,025-byte column's block stays compressible
      {40000, 32769, kAutoFirstBlock},  // never below the first block
  };
  for (const Case& c : cases)
    EXPECT_EQ(automatic_last_block(c.row_bytes, c.widest), c.rows) << c.row_bytes << " " << c.widest;
}

TEST(BlockStep, TwentyFiveRowsInBlocksOfTen) {
  // The first fetch of each block goes to the server; rows 2-10 come from
  // the cache; the 26th fetch finds the short last block used up.
  int32_t cursor = -1;
  SQLULEN rows = 0;
  int remote = 0, served = 0;
  const SQLULEN total = 25;
  SQLULEN delivered = 0;
  for (int fetch = 1; fetch <= 26; ++fetch) {
    switch (block_next_step(cursor, rows, 10)) {
      case BlockStep::kServe:
        ++cursor;
        ++served;
        ++delivered;
        break;
      case BlockStep::kFetch:
        ++remote;
        rows = std::min<SQLULEN>(10, total - delivered);
        cursor = 0;
        ++delivered;
        break;
      case BlockStep::kNoData:
        EXPECT_EQ(fetch, 26);
        cursor = -1;
        rows = 0;
        break;
    }
  }
  EXPECT_EQ(remote, 3);
  EXPECT_EQ(served, 22);
  EXPECT_EQ(delivered, 25u);
  // After the end, the next fetch asks the server again (which says no data).
  EXPECT_EQ(block_next_step(-1, 0, 10), BlockStep::kFetch);
  // A block size of one asks the server every time.
  EXPECT_EQ(block_next_step(0, 1, 1), BlockStep::kFetch);
}

}  // namespace
