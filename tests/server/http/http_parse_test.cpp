// Request parsing, responses, credentials and templates of the administration
// server, driven from raw bytes and a private templates folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "kyvek_version.h"
#include "config_store.h"
#include "http_internal.h"
#include "http_odbc.h"

namespace fs = std::filesystem;
using namespace kyvek::http;

namespace {

std::string field(const http_request& r, const char* name) {
  const std::string* v = r.field(name);
  return v ? *v : "<none>";
}

// Everything the peer end of a socket pair holds, after the writer closed.
std::string read_peer(int fd) {
  // Reads until read returns 0 at end of stream or -1 on error. The writer must have closed or
  // shut down its end first, or this blocks forever.
  std::string all;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  return all;
}

TEST(HttpParse, RequestTable) {
  struct Case {
    std::string raw;
    int rc;
    int status;
    const char* uri;
    const char* file;
    const char* query;
    const char* version;
  } cases[] = {
      {"get /a?b=%41+c HTTP/1.1\r\n\r\n", 0, 200, "/a", "\\a", "b=%41+c", "HTTP/1.1"},
      {"GET /index.html HTTP/1.0\r\n\r\n", 0, 200, "/index.html", "\\index.html", "<none>", "HTTP/1.0"},
      {"POST /x\r\n\r\n", 0, 200, "/x", "\\x", "<none>", "<none>"},
      {"GET /? HTTP/1.1\r\n\r\n", 0, 200, "/", "\\", "<none>", "HTTP/1.1"},
      {"HEAD / HTTP/1.1\r\n\r\n", -1, 501, "", "", "<none>", "<none>"},
      {"DELETE / HTTP/1.1\r\n\r\n", -1, 501, "", "", "<none>", "<none>"},
      {"OPTIONS / HTTP/1.1\r\n\r\n", -1, 405, "", "", "<none>", "<none>"},
      {"BREW / HTTP/1.1\r\n\r\n", -1, 405, "", "", "<none>", "<none>"},
      {"GET\r\n\r\n", -1, 400, "", "", "<none>", "<none>"},
      {"GET /cut", -1, 400, "", "", "<none>", "<none>"},
      {"", -1, 400, "", "", "<none>", "<none>"},
      {std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22), 0, 200, nullptr, nullptr, "<none>", "HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    http_request r;
    EXPECT_EQ(parse_request(c.raw.data(), c.raw.size(), r), c.rc);
    EXPECT_EQ(r.status, c.status);
    // After a refused request only the status is checked; the other parts are not compared.
    if (c.rc != 0) continue;
    // A null uri marks the row with an embedded NUL: a const char* cannot hold those bytes, so
    // that row's URI is checked separately below.
    if (c.uri) {
      EXPECT_EQ(r.uri, c.uri);
      EXPECT_EQ(r.file, c.file);
    }
    EXPECT_EQ(r.query.value_or("<none>"), c.query);
    EXPECT_EQ(r.version.value_or("<none>"), c.version);
  }
  http_request r;
  // The explicit length keeps the bytes after the embedded NUL, which the const char* constructor
  // would drop.
  std::string nul("GET /a\0b HTTP/1.1\r\n\r\n", 22);
  ASSERT_EQ(parse_request(nul.data(), nul.size(), r), 0);
  // The URI keeps all four bytes, NUL included, rather than ending at the NUL.
  EXPECT_EQ(r.uri, std::string("/a\0b", 4));
}

TEST(HttpParse, HeaderFields) {
  std::string raw =
      "GET / HTTP/1.1\r\n"
      "Accept: a\r\n"
      "X-Unknown: dropped\r\n"
      "ACCEPT: b\r\n"
      "\tc\r\n"
      "CONTENT-length: 12\r\n"
      "Host:\r\n"
      "\r\n"
      "name=a:b&c=d";
  http_request r;
  ASSERT_EQ(parse_request(raw.data(), raw.size(), r), 0);
  // Names match without regard to case. Each value keeps the space after its colon. A repeated
  // header and a continuation line starting with a tab are each joined on with a ',': " a" + ", b"
  // + ",\tc".
  EXPECT_EQ(field(r, "accept"), " a, b,\tc");
  EXPECT_EQ(field(r, "Content-Length"), " 12");
  EXPECT_EQ(field(r, "host"), "");
  // A header the parser does not know is not stored at all.
  EXPECT_EQ(field(r, "x-unknown"), "<none>");
  // " 12" is read as a number despite the leading space, so a body of 12 bytes is expected.
  EXPECT_TRUE(r.content_length_known);
  EXPECT_EQ(r.content_length, 12u);
  // A ':' in the body stays in the body.
  EXPECT_EQ(r.posted.value_or("<none>"), "name=a:b&c=d");

  // Equal repeated lengths are accepted and differing ones give 400. Trailing letters, a negative
  // value or 4294967295 leave the length at 0 without failing, while 4294967294 is still taken as
  // it stands.
  struct Case {
    std::string headers;
    int rc;
    uint32_t length;
  } lengths[] = {
      {"Content-Length: 10\r\nContent-Length: 10\r\n", 0, 10},
      {"Content-Length: 10\r\nContent-Length: 11\r\n", -1, 0},
      {"Content-Length: 12ab\r\n", 0, 0},
      {"Content-Length: 4294967295\r\n", 0, 0},
      {"Content-Length: 4294967294\r\n", 0, 4294967294u},
      {"Content-Length: -1\r\n", 0, 0},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.headers);
    // Each request ends at its blank line with no body bytes, so only the header handling decides
    // the outcome.
    std::string req = "POST /x HTTP/1.1\r\n" + c.headers + "\r\n";
    http_request q;
    EXPECT_EQ(parse_request(req.data(), req.size(), q), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(q.content_length, c.length);
    } else {
      EXPECT_EQ(q.status, 400);
    }
  }

  // A request cut in the middle of a header keeps what arrived.
  std::string cut = "GET / HTTP/1.1\r\nHost: exa";
  http_request c;
  // With no blank line after the headers, the partial value " exa" is still stored, and no posted
  // body is recorded.
  ASSERT_EQ(parse_request(cut.data(), cut.size(), c), 0);
  EXPECT_EQ(field(c, "host"), " exa");
  EXPECT_FALSE(c.posted.has_value());

  std::string many = "GET / HTTP/1.1\r\n";
  // 101 header lines make the whole request fail with 400, not just the extra lines.
  for (int i = 0; i < 101; ++i) many += "A: b\r\n";
  many += "\r\n";
  http_request m;
  EXPECT_EQ(parse_request(many.data(), many.size(), m), -1);
  EXPECT_EQ(m.status, 400);
}

// '+' becomes a space and CR and LF are dropped. A malformed or cut escape is kept as text, and
// decoding runs once, so "%2541" becomes "%41" and not "A". Only "%00" makes the call return
// false. Escaped bytes go in raw, so "%e2%82%ac" gives the three UTF-8 bytes.
TEST(HttpParse, UrlDecodingAndFormFields) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"b=%41+c", true, "b=A c"}, {"%zz", true, "%zz"},   {"%2541", true, "%41"}, {"%4", true, "%4"},
      {"%", true, "%"},           {"a\r\nb", true, "ab"}, {"%00", false, ""},     {"%e2%82%ac", true, "\xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    EXPECT_EQ(urlunencode(s), c.ok);
    if (c.ok) {
      EXPECT_EQ(s, c.out);
    }
  }

  form_fields f;
  // Here only the action pair is kept; the x and y pairs before it are dropped.
  ASSERT_EQ(split_form_fields("x=10&y=20&action=pause", f), 0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].name, "action");
  EXPECT_EQ(f[0].value, "pause");
  // Encoded separators are data, and a value is decoded once.
  ASSERT_EQ(split_form_fields("a=%26b%3D1&c=%2541&d=", f), 0);
  // The second call reuses f and yields 3 entries, not 4, so each call replaces the previous
  // contents rather than adding to them.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].value, "&b=1");
  EXPECT_EQ(f[1].value, "%41");
  EXPECT_EQ(f[2].value, "");
  // A text with no '=', an empty text or a value that decodes to NUL fails the whole split with
  // -1.
  EXPECT_EQ(split_form_fields("noequals", f), -1);
  EXPECT_EQ(split_form_fields("", f), -1);
  EXPECT_EQ(split_form_fields("a=%00", f), -1);
}

TEST(HttpParse, PostedData) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The body arrives after the head, in two more packets.
  {
    // The head declares 9 body bytes, and 2 of them ("ab") arrive with the head. The remaining 7
    // come over the socket in writes of 6 and 1, and read_posted_data must join all three pieces.
    std::string head = "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\nab";
    http_request r;
    ASSERT_EQ(parse_request(head.data(), head.size(), r), 0);
    r.socket = sv[0];
    r.deadline = Clock::now() + std::chrono::seconds(5);
    ASSERT_EQ(::write(sv[1], "c=defg", 6), 6);
    ASSERT_EQ(::write(sv[1], "h", 1), 1);
    std::string body;
    ASSERT_EQ(read_posted_data(r, body), 0);
    EXPECT_EQ(body, "abc=defgh");
  }
  // A declared length at or over the capacity is refused before reading.
  {
    // No deadline is set and nothing is written: the 413 must come from the declared length alone,
    // before any read.
    std::string head = "POST /x HTTP/1.1\r\nContent-Length: 4000000000\r\n\r\n";
    http_request r;
    ASSERT_EQ(parse_request(head.data(), head.size(), r), 0);
    r.socket = sv[0];
    std::string body;
    EXPECT_EQ(read_posted_data(r, body), -1);
    EXPECT_EQ(r.status, 413);
  }
  // First-read bytes over the capacity are refused too.
  {
    // With no Content-Length, the 3000 bytes that came with the head already exceed the body
    // capacity, so the request is refused with 413.
    std::string head = "POST /x HTTP/1.1\r\n\r\n" + std::string(3000, 'a');
    http_request r;
    ASSERT_EQ(parse_request(head.data(), head.size(), r), 0);
    r.socket = sv[0];
    std::string body;
    EXPECT_EQ(read_posted_data(r, body), -1);
    EXPECT_EQ(r.status, 413);
  }
  // The peer closes before the body is complete: 400 at once, no hang.
  {
    std::string head = "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc";
    http_request r;
    ASSERT_EQ(parse_request(head.data(), head.size(), r), 0);
    r.socket = sv[0];
    r.deadline = Clock::now() + std::chrono::seconds(5);
    ::shutdown(sv[1], SHUT_WR);
    auto start = Clock::now();
    std::string body;
    EXPECT_EQ(read_posted_data(r, body), -1);
    EXPECT_EQ(r.status, 400);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(HttpResponse, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {{99, "500 Internal Server Error"},
               {100, "100 Continue"},
               {102, "102 Processing"},
               {103, "500 Internal Server Error"},
               {200, "200 OK"},
               {207, "207 Multi-Status"},
               {208, "500 Internal Server Error"},
               {307, "307 Temporary Redirect"},
               {418, "418 unused"},
               {424, "424 Failed Dependency"},
               {425, "500 Internal Server Error"},
               {501, "501 Method Not Implemented"},
               {510, "510 Not Extended"},
               {511, "500 Internal Server Error"},
               {599, "500 Internal Server Error"},
               {600, "500 Internal Server Error"}};
  // Codes outside the known ones fall back to the 500 text. This includes gaps inside a range such
  // as 103, 208, 425 and 511, and codes outside 100 to 599.
  for (const auto& c : cases) EXPECT_STREQ(status_text(c.status), c.text) << c.status;
}

TEST(HttpResponse, HeaderLines) {
  auto has = [](const std::string& h, const std::string& line) { return h.find(line) != std::string::npos; };
  http_request v10, v11, none;
  v10.version.emplace("HTTP/1.0");
  v11.version.emplace("HTTP/1.1");
  std::string h = make_response_header(&v10, 200, URI_NOCACHE);
  // rfind with position 0 is a starts-with test. The status line says HTTP/1.1 even though the
  // request was HTTP/1.0.
  EXPECT_EQ(h.rfind("HTTP/1.1 200 OK\nDate: ", 0), 0u);
  EXPECT_TRUE(has(h, "\nExpires: 0\nPragma: no-cache\n"));
  EXPECT_FALSE(has(h, "Connection: close"));
  EXPECT_FALSE(has(h, "Cache-Control"));
  h = make_response_header(&v11, 200, URI_NOCACHE);
  // One Cache-Control line: no contradicting directives.
  EXPECT_TRUE(has(h, "Connection: close\nCache-Control: no-cache\nContent-Type: text/html\n\n")) << h;
  h = make_response_header(&none, 200, URI_NOCACHE);
  // A request with no version gets no cache or connection lines at all.
  EXPECT_FALSE(has(h, "Connection") || has(h, "Cache-Control") || has(h, "Expires"));
  h = make_response_header(&v11, 304, URI_GIF);
  // A 304 reply has no Last-Modified and no Content-Type line.
  EXPECT_FALSE(has(h, "Last-Modified") || has(h, "Content-Type"));
  // A null request is accepted, and the Content-Type then follows only from the flags.
  EXPECT_TRUE(has(make_response_header(nullptr, 200, URI_GIF), "Content-Type: image/gif\n"));
  EXPECT_TRUE(has(make_response_header(nullptr, 200, URI_NOCACHE | URI_PNG), "Content-Type: image/png\n"));
  EXPECT_TRUE(has(make_response_header(nullptr, 200, URI_CSS), "Content-Type: text/css\n"));
  EXPECT_TRUE(has(make_response_header(nullptr, 200, URI_ICON), "Content-Type: image/x-icon\n"));
  EXPECT_TRUE(has(make_response_header(nullptr, 401, 0), "WWW-Authenticate: Basic realm=\"KYVEKServer\"\n"));
  http_request realm;
  realm.realm = "dsn\"\r\nSet-Cookie: x=1";
  h = make_response_header(&realm, 401, 0);
  // The quote, CR and LF are removed from the realm, so the injected text stays inside the quoted
  // realm instead of starting a new header line.
  EXPECT_TRUE(has(h, "WWW-Authenticate: Basic realm=\"dsnSet-Cookie: x=1\"\n"));
  EXPECT_FALSE(has(h, "\nSet-Cookie"));
  http_request modified;
  // Bit 1 of flags makes the stored last_modified line go into the header as it is.
  modified.flags = 1;
  modified.last_modified = "Last-Modified: Sun, 01 Jan 2023 00:00:00 GMT\n";
  EXPECT_TRUE(has(make_response_header(&modified, 200, URI_GIF), modified.last_modified));
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(html_escape(""), "");
}

TEST(HttpResponse, BufferedWriterSpillsFullBuffers) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int big = 1 << 20;
  ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  http_request r;
  r.socket = sv[0];
  r.version = "HTTP/1.1";
  std::vector<char> out(kPageCapacity);
  size_t length = 0;
  std::string piece(1000, 'p');
  // 70 pieces of 1000 bytes overflow the kPageCapacity buffer. When it fills, the header and
  // buffered bytes are sent and bit 1 of output_flags is set. The remainder stays buffered: 70000
  // − kPageCapacity bytes.
  for (int i = 0; i < 70; ++i) append_output(r, out.data(), &length, piece);
  EXPECT_EQ(r.output_flags & 1, 1u);
  EXPECT_EQ(length, 70000u - kPageCapacity);
  // Sends the rest by hand. Closing sv[0] afterwards lets read_peer see end of stream.
  send_all(sv[0], out.data(), length);
  ::close(sv[0]);
  std::string got = read_peer(sv[1]);
  ::close(sv[1]);
  size_t body = got.find("\n\n");
  ASSERT_NE(body, std::string::npos);
  // The header ends at the first blank line. Everything after it must be the full 70000 bytes, so
  // nothing was lost or repeated across the spill.
  EXPECT_EQ(got.size() - body - 2, 70000u);
  EXPECT_NE(got.find("Cache-Control: no-cache\n"), std::string::npos);
}

TEST(HttpAuth, Realm) {
  EXPECT_EQ(sanitise_realm("a\"b\r\nc"), "abc");
  // Quotes, CR and LF are stripped, and the result is cut to 31 characters: 40 'r's become 31.
  EXPECT_EQ(sanitise_realm(std::string(40, 'r')).size(), 31u);
}

TEST(HttpAuth, BrowsingNamesOnlySystemDataSources) {
  char tmpl[] = "/tmp/kyvek-http-odbc-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  // The Driver Manager reads this folder's odbcinst.ini and odbc.ini through ODBCSYSINI, so vekdb
  // is the only system data source, backed by an SQLite file in the folder.
  std::ofstream(dir / "odbcinst.ini") << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
  std::ofstream(dir / "odbc.ini") << "[vekdb]\nDriver=SQLite3\nDatabase=" << (dir / "db.sqlite").string() << "\n";
  // Kept mapped, so that what the driver keeps for the process is attributed to it.
  ASSERT_NE(::dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE), nullptr);
  ::setenv("ODBCSYSINI", dir.c_str(), 1);
  ::setenv("ODBCINI", (dir / "user.ini").c_str(), 1);
  ::setenv("KYVEK_REGISTRY", (dir / "registry.reg").c_str(), 1);  // none: the default settings
  std::vector<char> out(kPageCapacity);
  // Only a data source the Driver Manager lists may be named: a name cannot
  // carry keywords of its own.
  struct Case {
    std::string dsn;
    bool admitted;
  } cases[] = {
      {"vekdb", true},
      {"vekdb;DRIVER=/tmp/evil.so", false},
      {"nosuch", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    http_request r;
    r.client_address = "127.0.0.1";
    // Loopback address and credentials are filled in so that the outcome turns on the data source
    // name alone.
    r.credentials = basic_credentials{"admin", "x"};
    size_t length = 0;
    EXPECT_EQ(browse_admitted(r, out.data(), &length, c.dsn), c.admitted);
    std::string page(out.data(), length);
    // The refusal text appears on the page exactly when the name is not admitted, including the
    // empty name and one carrying extra keywords.
    EXPECT_EQ(page.find("is not a system data source") != std::string::npos, !c.admitted) << page;
  }
  EXPECT_FALSE(fs::exists("/tmp/evil.so"));
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCINI");
  ::unsetenv("KYVEK_REGISTRY");
  // The variables are cleared and the folder removed so that later tests see the default ODBC
  // setup.
  fs::remove_all(dir);
}

// A value goes into a connection string as it is unless ODBC would read part
// of it as the string's own syntax; then in braces, '}' doubled.
TEST(HttpAuth, ConnectionValuesAreBracedOnlyWhereNeeded) {
  const std::pair<const char*, const char*> cases[] = {
      {"alice", "alice"}, {"p w", "p w"},   {"", ""},       {"a;b", "{a;b}"}, {"a}b", "{a}}b}"},
      {"x=y", "{x=y}"},   {"{x", "{{x}"},   {" lead", "{ lead}"}, {"trail ", "{trail }"},
  };
  // A ';', '=', a leading '{', or a leading or trailing space forces braces, and each '}' is
  // doubled: "a}b" becomes "{a}}b}". An inner space or an empty value is left as it is.
  for (const auto& [value, text] : cases) EXPECT_EQ(odbc_value(value), text) << value;
}

TEST(HttpConfig, ListTextsAndTable) {
  struct Case {
    const char* list;
    const char* item;
    int rc;
    const char* after;
  } items[] = {
      {"a|b|c", "a", 0, "b|c"},
      {"a|b|c", "b", 0, "a|c"},
      {"a|b|c", "c", 0, "a|b"},
      {"a", "a", 0, ""},
      {"11.2.3.4|1.2.3.4", "1.2.3.4", 0, "11.2.3.4"},
      {"11.2.3.4", "1.2.3.4", -1, "11.2.3.4"},
      {"ab|b", "b", 0, "ab"},
      {"a|b", "", -1, "a|b"},
  };
  for (const auto& c : items) {
    SCOPED_TRACE(std::string(c.list) + " - " + c.item);
    std::string list = c.list;
    EXPECT_EQ(remove_list_item(list, c.item), c.rc);
    EXPECT_EQ(list, c.after);
  }
  std::string words = " 11.2.3.4 1.2.3.4 5.6.7.8";
  EXPECT_TRUE(remove_list_word(words, "1.2.3.4"));
  EXPECT_EQ(words, "11.2.3.4  5.6.7.8");
  EXPECT_FALSE(remove_list_word(words, "1.2.3"));
  EXPECT_TRUE(remove_list_word(words, "11.2.3.4"));
  EXPECT_EQ(words, "5.6.7.8");
  EXPECT_EQ(ip_exists_in_list(" 10.0.0.1 Bob", "bob"), 1);
  EXPECT_EQ(ip_exists_in_list(" 10.0.0.1 Bob", "10.0.0"), 0);
  EXPECT_EQ(ip_exists_in_list("", "x"), 0);

  // The text splits at ',' into data source, allow list and deny list. max_items is 2 here, with
  // two allow items and one deny item, and 0 when only a name is given.
  dsnacl_node n = split_dsnacl("sales,a|b,c");
  EXPECT_EQ(n.dsn, "sales");
  EXPECT_EQ(n.allow, "a|b");
  EXPECT_EQ(n.deny, "c");
  EXPECT_EQ(n.max_items, 2u);
  n = split_dsnacl("hr");
  EXPECT_EQ(n.allow, "");
  EXPECT_EQ(n.max_items, 0u);

  EXPECT_EQ(config_page_table().size(), 20u);
  // A bit name leads to the entry that holds it: HTTPAuthAll is bit 0x400 of "Flags", one of its
  // 15 named bits. Entry names are matched with case, so "flags" finds nothing.
  const config_page_entry* flags = find_config_entry("HTTPAuthAll");
  ASSERT_NE(flags, nullptr);
  EXPECT_STREQ(flags->name, "Flags");
  EXPECT_EQ(config_bit_value("HTTPAuthAll", *flags), 0x400u);
  EXPECT_EQ(flags->bits.size(), 15u);
  EXPECT_STREQ(find_config_entry("CPU_31")->name, "Affinity");
  EXPECT_EQ(find_config_entry("flags"), nullptr);
  EXPECT_EQ(find_config_entry("Port")->maximum, 65535);
}

class Templates : public ::testing::Test {
 protected:
  // Each test gets a fresh folder with a templates subfolder, and the shared settings Path points
  // at it, so templates load from there. part.inc is a valid include target. secret.txt sits
  // outside templates so the tests can check that it is never reached.
  void SetUp() override {
    char tmpl[] = "/tmp/kyvek-http-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "templates");
    std::snprintf(state().settings.Path, sizeof state().settings.Path, "%s", dir_.c_str());
    write("part.inc", "PART");
    std::ofstream(dir_ / "secret.txt") << "SECRET";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / "templates" / name, std::ios::binary) << text;
  }
  // Writes the text as t.html and loads it. The output is returned even when loading fails, and
  // the return code is handed back only if asked for.
  std::string load(const std::string& text, int* rc = nullptr) {
    write("t.html", text);
    http_request r;
    std::string out;
    int n = load_template("t.html", out, r);
    if (rc) *rc = n;
    return out;
  }
  fs::path dir_;
};

TEST_F(Templates, IncludesAndEntities) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a<!-- #include file=\"part.inc\" -->b", "aPARTb"},
      {"a<!--#include file=\"part.inc\"-->b", "aPARTb"},
      {"<!--   #include   file  =  \"part.inc\"   -->", "PART"},
      // A name with '-' is no directive.
      {"<!-- #include file=\"pa-rt.inc\" -->", "<!-- #include file=\"pa-rt.inc\" -->"},
      // Shorter than 26 characters from its '<': kept as text.
      {"<!--#include file=\"p\"-->", "<!--#include file=\"p\"-->"},
      {"x<!--#include file=\"part.inc\"-", "x<!--#include file=\"part.inc\"-"},
      // Names outside the templates folder are never opened.
      {"<!-- #include file=\"../secret.txt\" -->",
       "<p>Include file " + dir_.string() + "/templates/../secret.txt not found/readable"},
      {"<!-- #include file=\"/etc/hostname\" -->",
       "<p>Include file " + dir_.string() + "/templates//etc/hostname not found/readable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Spaces are allowed around '#include', 'file' and '='. A rejected name, a short directive or
    // one without its closing '-->' is copied through as text. A path that leaves the folder is
    // joined to the templates path and reported as not found.
    EXPECT_EQ(load(c.text), c.expected);
  }
  ::symlink((dir_ / "secret.txt").c_str(), (dir_ / "templates" / "link.inc").c_str());
  // A symbolic link inside templates that points outside is refused like a missing file.
  EXPECT_NE(load("<!-- #include file=\"link.inc\" -->").find("not found/readable"), std::string::npos);

  int rc = 0;
  // 63999 bytes is over the template size limit and gives -1, while 63998 still loads.
  load(std::string(63999, 'x'), &rc);
  EXPECT_EQ(rc, -1);
  load(std::string(63998, 'x'), &rc);
  EXPECT_EQ(rc, 0);

  http_request r;
  std::vector<char> out(kPageCapacity);
  size_t length = 0;
  // Known entities are replaced: &vek_version; by the version text and &vek_table; from the given
  // pair. An entity with no ';', an HTML entity or an unknown name such as &vek_text; is left as
  // written.
  expand_template("v=&vek_version; t=&vek_table; x=&vek_version &amp; &vek_text;", {{"&vek_table;", "<T>"}}, r,
                  out.data(), &length);
  EXPECT_EQ(std::string(out.data(), length), "v=" KYVEK_VERSION " t=<T> x=&vek_version &amp; &vek_text;");
}

TEST_F(Templates, StaticFilesAndIfModifiedSince) {
  write("note.gif", "GIF89a-bytes");
  ::symlink((dir_ / "secret.txt").c_str(), (dir_ / "templates" / "help.gif").c_str());
  uri_entry note{"/note.gif", uri_file, nullptr, URI_GIF};
  std::vector<char> out(kPageCapacity);
  size_t length = kPageCapacity;
  http_request r;
  // The file's 12 bytes are copied out, flags bit 1 is set and last_modified is filled with a full
  // header line.
  ASSERT_EQ(uri_file(note, r, out.data(), &length), 0);
  EXPECT_EQ(std::string(out.data(), length), "GIF89a-bytes");
  ASSERT_EQ(r.flags & 1, 1u);
  // Drops the 15 characters of "Last-Modified: " and the trailing newline (15 + 1 = 16) to leave
  // the bare date.
  std::string date = r.last_modified.substr(15, r.last_modified.size() - 16);
  struct Case {
    std::string ims;
    int status;
  } cases[] = {{" " + date, 304}, {date + "; length=12", 304}, {"Thu, 01 Jan 1970 00:00:00 GMT", 200}, {"", 200},
               {"   ", 200},      {date.substr(0, 10), 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ims);
    http_request q;
    q.fields[19] = c.ims;  // if-modified-since
    size_t len = kPageCapacity;
    ASSERT_EQ(uri_file(note, q, out.data(), &len), 0);
    EXPECT_EQ(q.status, c.status);
    EXPECT_EQ(len, c.status == 304 ? 0u : 12u);
  }
  uri_entry link{"/help.gif", uri_file, nullptr, URI_GIF};
  http_request l;
  size_t len = kPageCapacity;
  // A link inside templates that points at a file outside is answered with 404 and -1, not served.
  EXPECT_EQ(uri_file(link, l, out.data(), &len), -1);
  EXPECT_EQ(l.status, 404);
  // Names with "..", a '/' or a leading ".." are refused; a plain file name is accepted.
  EXPECT_FALSE(safe_file_name(".."));
  EXPECT_FALSE(safe_file_name("a/b"));
  EXPECT_FALSE(safe_file_name("..x"));
  EXPECT_TRUE(safe_file_name("styles.css"));
}

// Each path is found as written and only so, and what a row names is what
// the server sends: every template a row names is in the shipped templates
// folder, a GIF row's file is a GIF picture, and every picture shipped is
// reachable through a row.
TEST(HttpDispatch, TableMatchesExactly) {
  EXPECT_NE(find_uri("/"), nullptr);
  // "/" and "/index.html" are served by the same handler.
  EXPECT_EQ(find_uri("/")->fn, find_uri("/index.html")->fn);
  EXPECT_EQ(find_uri("/graph.png")->flags, URI_NOCACHE | URI_PNG | URI_ADMIN);
  // The source folder comes from the environment, so the test needs the ctest setup to find the
  // shipped templates.
  const char* source = std::getenv("KYVEK_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest";
  const fs::path templates = fs::path(source) / "server/http/templates";
  std::set<std::string> gif_rows;
  for (const auto& row : uri_table()) {
    SCOPED_TRACE(row.path);
    const std::string path = row.path;
    // Lookup returns the table row itself, so each path must map back to its own row and not to an
    // earlier row that also matches.
    EXPECT_EQ(find_uri(path), &row);
    std::string upper = path;
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != path) {
      EXPECT_EQ(find_uri(upper), nullptr);
    }
    // A trailing '/' or a "/.." prefix must not reach a row.
    EXPECT_EQ(find_uri(path + "/"), nullptr);
    EXPECT_EQ(find_uri("/.." + path), nullptr);
    // A page that changes state is an administrator's page.
    EXPECT_TRUE(!(row.flags & URI_CHANGE) || (row.flags & URI_ADMIN));
    // (The audit graph's picture is drawn when asked.)
    if (row.templ != nullptr && *row.templ && !(row.flags & URI_PNG)) {
      EXPECT_TRUE(fs::exists(templates / row.templ)) << row.templ;
    }
    if (row.flags & URI_GIF) {
      // substr(1) drops the leading '/' to get the file name inside templates.
      std::ifstream picture(templates / path.substr(1), std::ios::binary);
      // Zeroed first, so a missing or short file compares as NUL bytes rather than leftover stack
      // contents.
      char magic[4] = {};
      picture.read(magic, sizeof magic);
      EXPECT_EQ(std::string(magic, sizeof magic), "GIF8");
      gif_rows.insert(path.substr(1));
    }
  }
  // Every GIF in the folder must be named by exactly one row; gif_rows is a set, so the count is 0
  // or 1.
  for (const auto& entry : fs::directory_iterator(templates))
    if (entry.path().extension() == ".gif") {
      EXPECT_EQ(gif_rows.count(entry.path().filename().string()), 1u) << entry.path() << " has no row";
    }
}

}  // namespace
