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

}  // namespace
