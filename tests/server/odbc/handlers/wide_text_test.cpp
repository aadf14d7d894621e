// The server's UTF-8 to UTF-16 conversion for the W calls of a wide
// application's connection, and which drivers take them.
#include "wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyvek::server::driver_has_wide_calls;
using kyvek::server::utf8_to_utf16;

TEST(WideText, Utf8BecomesUtf16WithPairsBeyondTheBmpAndNothingReplaced) {
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::vector<SQLWCHAR> units;
  };
  const Case cases[] = {
      {"ASCII", "ab", true, {'a', 'b'}},
      {"two, three and four bytes", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8C\x9C", true, {0x00E9, 0x65E5, 0xD83C, 0xDF1C}},
      {"the last character", "\xF4\x8F\xBF\xBF", true, {0xDBFF, 0xDFFF}},
      {"a NUL inside", std::string("a\0b", 3), true, {'a', 0, 'b'}},
      {"Latin-1", "caf\xE9", false, {}},
      {"cut short", "\xF0\x9F\x8C", false, {}},
      {"overlong", "\xC0\xAF", false, {}},
      {"a surrogate", "\xED\xA0\xBD", false, {}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<SQLWCHAR> out;
    EXPECT_EQ(utf8_to_utf16(k.in.data(), k.in.size(), &out), k.ok);
    if (k.ok) {
      EXPECT_EQ(out, k.units);
    }
  }
}

// A driver is known by the file name of its loaded library; a library not
// loaded, or one without W functions, takes narrow calls.
TEST(WideText, OnlyALoadedDriverWithWFunctionsTakesWideCalls) {
  EXPECT_FALSE(driver_has_wide_calls(nullptr));
  EXPECT_FALSE(driver_has_wide_calls(""));
  EXPECT_FALSE(driver_has_wide_calls("no-such-driver.so"));
}

}  // namespace
