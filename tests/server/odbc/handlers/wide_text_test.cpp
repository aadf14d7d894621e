// The server's UTF-8 to UTF-16 conversion for the W calls of a wide
// application's connection, and which drivers take them.
#include "wide_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "handler_fixture.h"

namespace {

using kyvek::server::driver_has_wide_calls;
using kyvek::server::native_sql_text;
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

// SQLite's driver writes a NUL into the input text at the output's capacity
// less one. The caller's text ends just before a page that cannot be written:
// a short text with a far larger output buffer must reach the target in a
// copy with room for that write, and the text itself stays as it was.
TEST(WideText, NativeSqlLeavesAShortInputTextAlone) {
  kytest::OdbcDir::get().set_flags(0x8000);
  kytest::RpcLink link;
  auto* dbc = static_cast<connection_t*>(link.connected());
  ASSERT_EQ(dbc->wide_calls, 0);
  const long page = sysconf(_SC_PAGESIZE);
  void* pages =
      mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, static_cast<size_t>(page), PROT_NONE), 0);
  const std::string sql = "SELECT 1";
  char* text = static_cast<char*>(pages) + page - (sql.size() + 1);
  std::memcpy(text, sql.c_str(), sql.size() + 1);
  for (const SQLINTEGER length : {SQLINTEGER{SQL_NTS}, static_cast<SQLINTEGER>(sql.size())}) {
    for (const SQLINTEGER cap : {SQLINTEGER{64}, SQLINTEGER{40000}}) {
      SCOPED_TRACE(std::to_string(length) + " into " + std::to_string(cap));
      std::vector<char> out(static_cast<size_t>(cap), 'x');
      SQLINTEGER out_len = -1;
      EXPECT_EQ(native_sql_text(dbc, text, length, out.data(), cap, &out_len), SQL_SUCCESS);
      EXPECT_STREQ(out.data(), sql.c_str());
      EXPECT_EQ(out_len, static_cast<SQLINTEGER>(sql.size()));
      EXPECT_STREQ(text, sql.c_str());
    }
  }
  munmap(pages, static_cast<size_t>(page) * 2);
  EXPECT_EQ(sql_disconnect(dbc), SQL_SUCCESS);
}

}  // namespace
