// One value of a bound column or an output parameter, as UTF-8 in the
// server's cell, put into the application's buffer in its code page: whole
// characters only, the length in its bytes, a cell that held only part of
// the value, and a character the code page cannot hold.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "codepage_data.h"

namespace {

struct Case {
  const char* what;
  const char* charset;
  std::string cell;  // the cell's bytes (room: its size + 1 for the terminator)
  SQLLEN got;        // the length the server gave
  SQLLEN buflen;
  std::string out;  // what the buffer holds after
  SQLLEN len;
  bool cut;
};

const Case kCases[] = {
    {"fits", "ISO-8859-1", "caf\xc3\xa9", 5, 8, "caf\xe9", 4, false},
    {"terminated", "ISO-8859-1", "caf\xc3\xa9", SQL_NTS, 8, "caf\xe9", 4, false},
    {"cut by the buffer", "ISO-8859-1", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 8, 3, "\xe9\xe9", 4, true},
    {"three-byte character left whole", "EUC-JP", "\xe4\xb8\xa1\xc3\xa9", 5, 4, "\xce\xbe", 5, true},
    {"cell held part of the value", "ISO-8859-1", "caf\xc3", 10, 8, "caf", SQL_NO_TOTAL, true},
    {"no buffer", "ISO-8859-1", "caf\xc3\xa9", 5, 0, "", 4, true},
};

TEST(CodePageValue, WholeCharactersAndLengthsInTheApplicationsBytes) {
  for (const Case& k : kCases) {
    std::string cell = k.cell + '\0';
    char out[16];
    std::memset(out, 0, sizeof out);
    SQLLEN len = -99;
    bool cut = false;
    const char* refused = kyvek::driver::codepage::value_from_utf8(
        k.charset, cell.data(), static_cast<SQLLEN>(cell.size()), k.got, out, k.buflen, &len, &cut);
    EXPECT_EQ(refused, nullptr) << k.what;
    EXPECT_EQ(std::string(out), k.out) << k.what;
    EXPECT_EQ(len, k.len) << k.what;
    EXPECT_EQ(cut, k.cut) << k.what;
  }
}

TEST(CodePageValue, CharacterTheCodePageCannotHoldIsRefusedNotReplaced) {
  std::string cell = "1 \xe2\x82\xac";
  cell += '\0';
  char out[8] = "keep";
  SQLLEN len = -99;
  bool cut = false;
  const char* refused = kyvek::driver::codepage::value_from_utf8(
      "ISO-8859-1", cell.data(), static_cast<SQLLEN>(cell.size()), 5, out, sizeof out, &len, &cut);
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(std::string(refused).find("0xe2 0x82 0xac"), std::string::npos) << refused;
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(len, -99);
}

// Lengths the application keeps at odd addresses (a bind offset, a row's
// struct of an odd size): a parameter's read, an output's written there.
TEST(CodePageLengths, ReadAndWrittenAtOddAddresses) {
  alignas(8) unsigned char lengths[48];
  std::memset(lengths, 0xEE, sizeof lengths);
  const SQLLEN given[] = {4, SQL_NTS, SQL_NULL_DATA};
  std::memcpy(lengths + 1, given, sizeof given);
  const auto* at = reinterpret_cast<const SQLLEN*>(lengths + 1);
  const char data[3][6] = {"caf\xe9!", "\xe9t\xe9", "x"};
  char out[3 * 8] = {};
  SQLLEN out_oct[3] = {};
  uint64_t row = 0;
  size_t bad = 0;
  std::string failed;
  ASSERT_TRUE(kyvek::driver::codepage::parameter_to_utf8("ISO-8859-1", 3, data[0], 6, at, at, 8, out, out_oct, &row,
                                                         &bad, &failed));
  EXPECT_EQ(std::string(out), "caf\xc3\xa9");
  EXPECT_EQ(std::string(out + 8), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(std::string(out + 16), "");
  EXPECT_EQ(out_oct[0], 5);
  EXPECT_EQ(out_oct[1], SQL_NTS);
  EXPECT_EQ(out_oct[2], SQL_NULL_DATA);

  std::string cell = "caf\xc3\xa9";
  cell += '\0';
  char value[8] = {};
  bool cut = false;
  EXPECT_EQ(kyvek::driver::codepage::value_from_utf8("ISO-8859-1", cell.data(), static_cast<SQLLEN>(cell.size()), 5,
                                                     value, sizeof value, reinterpret_cast<SQLLEN*>(lengths + 33), &cut),
            nullptr);
  SQLLEN len = 0;
  std::memcpy(&len, lengths + 33, sizeof len);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(lengths[32], 0xEE);
  EXPECT_EQ(lengths[41], 0xEE);
}

}  // namespace
