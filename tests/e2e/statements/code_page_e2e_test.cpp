// Narrow programs in their own code page: code_page_program, started in
// C.UTF-8, de_DE.ISO-8859-1 and ja_JP.EUC-JP, writes text of that code page in
// a literal, a bound parameter, a parameter array and data at execution put a
// byte at a time, reads it back in pieces, bound and wide, names a column and
// a missing table with it. Through the bridge it must read what it reads
// straight on psqlODBC, and the database must hold the same characters (read
// from a UTF-8 connection) either way; on SQLite the bridge stores them as
// UTF-8. A character the code page cannot hold is refused as psqlODBC
// refuses it (22P05), never replaced.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "odbc_compare.h"
#include "world.h"

namespace kyvek::e2e {
namespace {

struct Case {
  const char* locale;
  const char* text;    // bytes of the locale's code page, in hexadecimal
  const char* name;    // a missing table, the same way
  const char* utf8;    // the text's characters as the database holds them
  const char* unheld;  // what reading the euro sign gives: its bytes, or a state
  const char* bound;   // the text bound to an 8-byte buffer: whole characters
};

// é as 0xE9; "Ã©" (c3 a9) is valid UTF-8 too, and must stay two characters.
// In EUC-JP 両 is ce be, é is 8f ab b1 (JIS X 0212).
const Case kCases[] = {
    {"C.UTF-8", "636166c3a920e4b8a120f09f9880", "6e6f70655f636166c3a95f53747261c39f65", "636166c3a920e4b8a120f09f9880",
     "read e282ac", "636166c3a920e4"},
    {"de_DE.ISO-8859-1", "636166e920c3a9", "6e6f70655f636166e95f53747261df65", "636166c3a920c383c2a9", "22P05",
     "636166e920c3a9"},
    {"ja_JP.EUC-JP", "cebe206361668fabb1", "6e6f70655f6361668fabb15f537472618fa9ce65", "e4b8a120636166c3a9", "22P05",
     "cebe20636166"},
};

// The locales the cases need, made once into a directory of their own
// (LOCPATH), so that nothing of the system changes.
const std::string& locale_dir() {
  static const std::string dir = [] {
    std::string d = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kyvek-locales-XXXXXX";
    if (!mkdtemp(d.data())) return std::string();
    const std::string defs[][2] = {{"de_DE", "ISO-8859-1"}, {"ja_JP", "EUC-JP"}};
    for (const auto& l : defs) {
      const std::string cmd =
          "localedef --no-archive -i " + l[0] + " -f " + l[1] + " " + d + "/" + l[0] + "." + l[1] + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return std::string();
    }
    return d;
  }();
  return dir;
}

// The transcript without its bound-column lines: psqlODBC cuts a bound
// EUC-JP value inside a character, the bridge before it.
std::string unbound(const std::string& transcript) {
  std::string out, line;
  for (char ch : transcript) {
    line += ch;
    if (ch != '\n') continue;
    if (line.rfind("  bound ", 0) != 0) out += line;
    line.clear();
  }
  return out + line;
}

std::string run_program(const std::string& locale, const std::string& connect, const std::string& table,
                        const std::string& text, const std::string& name, const std::string& unheld) {
  const std::string cmd = "env LOCPATH=" + locale_dir() + " LC_ALL=" + locale +
                          " ASAN_OPTIONS=detect_leaks=0 " KYVEK_CODE_PAGE_PROGRAM " '" + connect + "' " + table + " " +
                          text + " " + name + " \"" + unheld + "\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

// The hexadecimal UTF-8 of column s of each row, from this process's
// connection (UTF-8, straight on the target).
std::string stored(const std::string& connect, const std::string& select) {
  Conn c(connect);
  if (!c.ok()) return "connect: " + c.error();
  Stmt st(c);
  std::string rows;
  if (!SQL_SUCCEEDED(SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(select.c_str())), SQL_NTS)))
    return "select failed";
  while (SQL_SUCCEEDED(SQLFetch(st.h))) {
    char buf[256] = {};
    SQLLEN ind = 0;
    SQLGetData(st.h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    for (char* p = buf; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    rows += std::string(buf) + "\n";
  }
  return rows;
}

// How many bound values the transcript read as the case's text in an
// 8-byte buffer: its whole characters, its length in the code page's bytes.
int bound_rows(const std::string& transcript, const Case& k) {
  const std::string value = "ind=" + std::to_string(std::string(k.text).size() / 2) + "  " + k.bound;
  std::istringstream lines(transcript);
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  bound ", 0) == 0 && line.size() >= value.size() &&
        line.compare(line.size() - value.size(), value.size(), value) == 0)
      ++n;
  return n;
}

// Eight rows (the literal, the parameter, the array's two, data at
// execution, the two a bulk add brings, the parameter moved through the
// APD), the text in those listed, the others empty.
std::string rows_of(const std::string& text, std::initializer_list<int> with_text) {
  std::string rows;
  for (int r = 0; r < 8; ++r)
    rows += (std::find(with_text.begin(), with_text.end(), r) != with_text.end() ? text : std::string()) + "\n";
  return rows;
}

class CodePageE2e : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_NE(World::get(), nullptr);
    ASSERT_FALSE(locale_dir().empty()) << "localedef could not make the test locales";
  }
};

TEST_P(CodePageE2e, PostgresReadsAndStoresAsDirectly) {
  const Case& k = GetParam();
  ASSERT_TRUE(World::get()->has_pg()) << World::get()->pg_error();
  const std::string select = "SELECT encode(convert_to(s, 'UTF8'), 'hex') FROM cp_pg ORDER BY i";
  // The euro sign, which ISO-8859-1 cannot hold.
  const char* unheld = "SELECT chr(8364)";
  const std::string direct = run_program(k.locale, World::pg_direct(), "cp_pg", k.text, k.name, unheld);
  const std::string direct_rows = stored(World::pg_direct(), select);
  const std::string bridge = run_program(k.locale, World::pg_bridge(), "cp_pg", k.text, k.name, unheld);
  const std::string bridge_rows = stored(World::pg_direct(), select);
  EXPECT_EQ(unbound(direct), unbound(bridge));
  // Five rows bound one at a time, and the same five in row arrays.
  EXPECT_EQ(bound_rows(bridge, k), 10) << bridge;
  EXPECT_EQ(direct_rows, bridge_rows);
  EXPECT_NE(bridge.find(std::string("unheld ") + k.unheld), std::string::npos) << bridge;
  EXPECT_EQ(bridge_rows, rows_of(k.utf8, {0, 1, 2, 3, 4, 5, 6, 7}));
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n%s\n", direct.c_str(), bridge.c_str());
}

TEST_P(CodePageE2e, SqliteStoresUtf8AsDirectly) {
  const Case& k = GetParam();
  const std::string select = "SELECT hex(s) FROM cp_lite ORDER BY i";
  const std::string direct = run_program(k.locale, World::direct(), "cp_lite", k.text, k.name, "SELECT char(8364)");
  const std::string direct_rows = stored(World::direct(), select);
  const std::string bridge = run_program(k.locale, World::bridge(), "cp_lite", k.text, k.name, "SELECT char(8364)");
  const std::string bridge_rows = stored(World::direct(), select);
  // Directly the application's bytes are stored as they are, through the
  // bridge as UTF-8; the same rows are stored. SQLite ODBC takes one piece
  // of a value put at execution with the announced length 0 and refuses the
  // next, so that row is not stored; it stores the parameter whose data
  // pointer moved in the APD as empty (its own moved pointer is not read).
  EXPECT_EQ(std::count(direct_rows.begin(), direct_rows.end(), '\n'),
            std::count(bridge_rows.begin(), bridge_rows.end(), '\n'))
      << direct << bridge;
  std::string rows;
  for (int r = 0; r < 6; ++r) rows += std::string(k.utf8) + "\n";
  EXPECT_EQ(bridge_rows, rows + "\n") << bridge;
  EXPECT_NE(bridge.find(std::string("unheld ") + k.unheld), std::string::npos) << bridge;
  EXPECT_EQ(bound_rows(bridge, k), 8) << bridge;
  if (std::getenv("KYVEK_SHOW_TRANSCRIPTS")) std::fprintf(stderr, "%s\n", bridge.c_str());
}

INSTANTIATE_TEST_SUITE_P(Locales, CodePageE2e, ::testing::ValuesIn(kCases), [](const auto& p) {
  std::string n = p.param.locale;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace
}  // namespace kyvek::e2e
