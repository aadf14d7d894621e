// The administration pages against a running server: a console listener that
// starts its HTTP child (or a service and a separate httpd), with the pages
// driven by curl and the effects seen in the registry file, by RPC clients and
// by ODBC connections through the client driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <vector>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "http_world.h"
#include "registry/registry.h"
#include "rpc_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyvek::e2e::Fixture;
using kyvek::e2e::Options;
using kyvek::e2e::Process;
using kyvek::e2e::RpcClient;

namespace {

using kyvek::http_test::has;

constexpr const char* kAdminPassword = kyvek::http_test::World::kAdminPassword;

// The shared world of the page tests, with what only these tests use.
struct World : kyvek::http_test::World {
  using kyvek::http_test::World::World;
  // A change posted with other curl arguments (credentials, headers) and,
  // unless given, the Origin of a page of this server.
  std::string post_as(const std::string& args, const std::string& path, const std::string& data,
                      const std::string& origin = "") const {
    std::string o = origin.empty() ? "http://127.0.0.1:" + std::to_string(http_port) : origin;
    return curl(args + " -H 'Origin: " + o + "' --data '" + with_token(data) + "' " + url(path));
  }
  // A picture of the page that is no blank: a blank page compresses to a few
  // kilobytes; the header, the buttons and the text make it several times that.
  void screenshot(const std::string& name, const std::string& path) {
    fs::path png = kyvek::http_test::World::screenshot(name, path, "1000,1300");
    ASSERT_FALSE(png.empty()) << "no picture of " << path;
    EXPECT_GT(fs::file_size(png), 8000u);
  }
  // A picture of the page a POST answered: saved beside the style sheet and
  // pictured from the file.
  void screenshot_answer(const std::string& name, const std::string& answer) {
    fs::path shots = fs::path(std::getenv("KYVEK_BINARY_DIR")) / "http-screenshots";
    fs::create_directories(shots);
    fs::copy_file(f.dir() / "templates" / "styles.css", shots / "styles.css", fs::copy_options::overwrite_existing);
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::ofstream(shots / (name + ".html")) << answer.substr(body + 4);
    fs::path png = shots / (name + ".png");
    fs::remove(png);
    Process p = f.spawn("/usr/bin/chromium",
                        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                         "--no-first-run", "--user-data-dir=" + (f.dir() / ("chromium-" + name)).string(),
                         "--window-size=1000,700", "--screenshot=" + png.string(),
                         "file://" + (shots / (name + ".html")).string()},
                        -1, "chromium");
    EXPECT_EQ(Fixture::wait(p, 60000), 0);
    EXPECT_TRUE(fs::exists(png)) << name;
  }
  // Whether the listener refuses a fresh link by its access lists.
  bool rpc_refused() const {
    int fd = kyvek::e2e::connect_loopback(f.port());
    if (fd < 0) return false;
    std::string got = kyvek::e2e::read_all(fd, 700);
    ::close(fd);
    return has(got, "Client denied access due to access control rule.");
  }
};

// One ODBC connection through the client driver; the SQLSTATE of the failure
// ("" on success).
std::string odbc_connect(const Fixture& f) {
  f.apply_env();
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = f.client_connection_string();
  SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  std::string state;
  if (SQL_SUCCEEDED(rc)) {
    SQLDisconnect(dbc);
  } else {
    SQLCHAR s[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR msg[512];
    SQLSMALLINT len = 0;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, s, &native, msg, sizeof msg, &len);
    state = reinterpret_cast<char*>(s);
    if (state.empty()) state = "failed";
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return state;
}

// A PostgreSQL server as far as a client's logon goes, on a free loopback
// port: it asks each client for its password in clear and notes the user and
// the password, then refuses the logon; or (silent) takes the connection and
// never answers.
class LogonRecorder {
 public:
  explicit LogonRecorder(bool silent) : silent_(silent) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LogonRecorder() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int fd : held_) ::close(fd);
  }
  int port() const { return port_; }
  // "user/password" of each logon seen.
  std::vector<std::string> logons() const {
    std::lock_guard<std::mutex> g(lock_);
    return logons_;
  }
  int connections() const { return connections_; }

 private:
  static bool read_exact(int fd, void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 5000) <= 0) return false;
      ssize_t got = ::recv(fd, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  static uint32_t be32(const unsigned char* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }
  static std::string message(char type, const std::string& body) {
    std::string m(1, type);
    uint32_t n = static_cast<uint32_t>(body.size() + 4);
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<char>((n >> shift) & 0xff));
    return m + body;
  }
  void serve() {
    while (!stop_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      if (silent_) {
        held_.push_back(fd);
        continue;
      }
      logon(fd);
      ::close(fd);
    }
  }
  void logon(int fd) {
    std::string startup;
    for (;;) {
      unsigned char head[8];
      if (!read_exact(fd, head, 8)) return;
      uint32_t length = be32(head);
      if (length == 8 && be32(head + 4) == 80877103) {  // a request for TLS: refused
        ::send(fd, "N", 1, MSG_NOSIGNAL);
        continue;
      }
      if (length < 8 || length > 10000) return;
      startup.resize(length - 8);
      if (!read_exact(fd, startup.data(), startup.size())) return;
      break;
    }
    std::string user;
    for (size_t at = 0; at < startup.size();) {
      std::string key = startup.c_str() + at;
      at += key.size() + 1;
      if (key.empty() || at >= startup.size()) break;
      std::string value = startup.c_str() + at;
      at += value.size() + 1;
      if (key == "user") user = value;
    }
    std::string ask = message('R', std::string("\0\0\0\3", 4));
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    unsigned char head[5];
    if (!read_exact(fd, head, 5) || head[0] != 'p') return;
    std::string password(be32(head + 1) - 4, '\0');
    if (!read_exact(fd, password.data(), password.size())) return;
    password = password.c_str();
    {
      std::lock_guard<std::mutex> g(lock_);
      logons_.push_back(user + "/" + password);
    }
    static const char kRefusal[] = "SFATAL\0C28P01\0Mpassword authentication failed\0";
    std::string refusal = message('E', std::string(kRefusal, sizeof kRefusal));
    ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
  }

  bool silent_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> held_;
  mutable std::mutex lock_;
  std::vector<std::string> logons_;
  std::thread thread_;
};

// A system data source on psqlODBC for the server at the port, with the
// odbc.ini lines given.
void add_pg_dsn(const Fixture& f, const std::string& name, int port, const std::string& lines) {
  std::ofstream(f.dir() / "odbc" / "odbc.ini", std::ios::app)
      << "\n[" << name << "]\nDriver=PgTarget\nServername=127.0.0.1\nPort=" << port
      << "\nDatabase=db\nSSLmode=disable\n"
      << lines << "\n";
}

Options pg_options(uint32_t flags) {
  Options o;
  o.flags = flags;
  o.extra_drivers["PgTarget"] = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  return o;
}

// Text as one line of single blanks.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out.push_back(blank ? ' ' : c);
  }
  return out;
}

std::string base64(const std::string& text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[n & 63] : '=';
  }
  return out;
}

std::string setting_line(const std::string& registry, const std::string& name) {
  size_t p = registry.find("\"" + name + "\"=");
  if (p == std::string::npos) return "<absent>";
  return registry.substr(p, registry.find('\n', p) - p);
}

TEST(HttpPages, ConfigurationIsCheckedThenStoredAndReRead) {
  Options o;
  o.flags = 0x8003;  // Authentication_Disabled, the HTTP child, AllowDSNBrowse
  World w(o);
  ASSERT_TRUE(w.start_with_child());
  std::string view = w.admin("/configuration.html");
  EXPECT_TRUE(has(view, "<tr><td>HTTPAdmin</td><td>admin</td></tr>")) << view;
  // A setting that is not stored shows its default.
  EXPECT_TRUE(has(view, "<tr><td>Timeout</td><td>7200</td></tr>")) << view;
  EXPECT_TRUE(has(view, "<tr><td>MaxBookMarkSize</td><td>32</td></tr>"));
  EXPECT_FALSE(has(view, "Not Found"));
  EXPECT_TRUE(has(view, "<tr><td>AllowDSNBrowse</td><td><img src=\"tick_sm.gif\" alt=\"on\"></td></tr>"));
  std::string form = w.admin("/config_change_f.html");
  EXPECT_TRUE(has(form, "<input type=\"checkbox\" name=\"AllowDSNBrowse\" value=\"1\" checked>"));
  EXPECT_TRUE(has(form, "<input type=\"hidden\" name=\"Flags\" value=\"boxes\">"));

  fs::create_directories(w.f.dir() / "newlog");
  const std::string before = w.registry();
  struct Bad {
    std::string data;
    std::string message;
  } bad[] = {
      {"Port=0", "Value: 0 for Port is out of range.<br>min=1 max=65535"},
      {"Port=100000", "Value: 100000 for Port is out of range.<br>min=1 max=65535"},
      {"Port=12ab", "Value: 12ab for Port is invalid"},
      {"Port=-1", "Value: -1 for Port is invalid"},
      {"NetRCVBUF=-2", "Value: -2 for NetRCVBUF is out of range.<br>min=-1 max=0"},
      {"ListenBacklog=101", "Value: 101 for ListenBacklog is out of range.<br>min=1 max=100"},
      {"LogDir=/no/such/dir", "/no/such/dir for LogDir does not exist"},
      {"HTTPAdmin=", " for HTTPAdmin is invalid as it is too short a string value"},
      {"HTTPAdmin=" + std::string(100, 'a'), " for HTTPAdmin is invalid as it is too long"},
      {"IPAddress=10.0.0", "10.0.0 for IPAddress is not a valid IP/Network address"},
      {"Path=/tmp", "/tmp for Path is read-only"},
      {"Bogus=1", "Internal Error: Invalid Form Field name Bogus"},
      {"MultiProcess=2", "Value: 2 for MultiProcess is invalid"},
      // A later bad field stops the whole post: the good one before it is not written either.
      {"RetryCount=7&Port=0", "Value: 0 for Port is out of range"},
      {"HTTPAdmin=%3Cscript%3E&Port=0", "Value: 0 for Port"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.data);
    std::string page = w.post("/config_change_s.cgi", b.data);
    EXPECT_TRUE(has(page, b.message)) << page;
    EXPECT_FALSE(has(page, "<script>"));
  }
  EXPECT_EQ(w.registry(), before);
  std::string get = w.admin("/config_change_s.cgi?Port=9");
  EXPECT_TRUE(has(get, "HTTP/1.1 405")) << get;

  std::string ok = w.post("/config_change_s.cgi",
                          "Port=0x50&NetRCVBUF=-1&ListenBacklog=100&LogDir=" + (w.f.dir() / "newlog").string() +
                              "%5C&Timeout=Not+Found&Flags=boxes&Authentication_Disabled=1&AllowDSNBrowse=1&"
                              "HideSensitive=1&x=3&y=4");
  EXPECT_TRUE(has(ok, "Configurable Parameters changed OK")) << ok;
  // What changed, from what, and what waits for a restart.
  EXPECT_TRUE(has(ok, "<tr><td>Port</td><td>8888</td><td>0x50</td><td><b>at the next start</b></td></tr>")) << ok;
  EXPECT_TRUE(has(ok, "<tr><td>ListenBacklog</td><td>20</td><td>100</td><td><b>at the next start</b></td></tr>"));
  EXPECT_TRUE(has(ok, "<tr><td>Flags</td><td>0x8003</td><td>0x8013</td><td>now</td></tr>")) << ok;
  EXPECT_TRUE(has(ok, "Some changes wait for a restart"));
  w.screenshot_answer("configuration_saved", ok);
  EXPECT_FALSE(has(ok, "has not read them yet")) << ok;
  std::string reg = w.registry();
  EXPECT_EQ(setting_line(reg, "Port"), "\"Port\"=\"0x50\"");
  // -1 is NetRCVBUF's default: posted as the form showed it, nothing is written.
  EXPECT_EQ(setting_line(reg, "NetRCVBUF"), "<absent>");
  EXPECT_EQ(setting_line(reg, "ListenBacklog"), "\"ListenBacklog\"=\"100\"");
  EXPECT_EQ(setting_line(reg, "LogDir"), "\"LogDir\"=\"" + (w.f.dir() / "newlog").string() + "\"");
  EXPECT_EQ(setting_line(reg, "Timeout"), "<absent>");
  // Bit 0x2 has no box and keeps its value.
  EXPECT_EQ(setting_line(reg, "Flags"), "\"Flags\"=\"0x8013\"");
  // HideSensitive now hides the administrator's name and the Authentication_Disabled row.
  view = w.admin("/configuration.html");
  EXPECT_TRUE(has(view, "<tr><td>HTTPAdmin</td><td><img src=\"hidden_eye.gif\" alt=\"(Hidden Field)\"></td></tr>"));
  EXPECT_FALSE(has(view, "Authentication_Disabled"));
  // Unticking every box clears the named bits; 0x2 stays.
  EXPECT_TRUE(has(w.post("/config_change_s.cgi", "Flags=boxes"), "changed OK"));
  EXPECT_EQ(setting_line(w.registry(), "Flags"), "\"Flags\"=\"0x2\"");
}

TEST(HttpPages, AccessRulesReachTheRunningListener) {
  Options o;
  o.flags = 0x8003;
  World w(o);
  ASSERT_TRUE(w.start_with_child());
  ASSERT_FALSE(w.rpc_refused());

  std::string page = w.post("/access_change_s.cgi", "deny=127.0.0.1");
  EXPECT_TRUE(has(page, "Access Update Successful")) << page;
  EXPECT_FALSE(has(page, "has not read them yet")) << page;
  EXPECT_EQ(setting_line(w.registry(), "DenyList"), "\"DenyList\"=\"127.0.0.1\"");
  EXPECT_TRUE(w.rpc_refused());
  std::string again = w.post("/access_change_s.cgi", "deny=127.0.0.1");
  EXPECT_TRUE(has(again, "HTTP/1.1 422")) << again;
  EXPECT_TRUE(has(again, "Item 127.0.0.1 not added to list - already exists"));
  for (const char* bad : {"allow=10.0.0", "allow=10.0.0.300", "allow=%3Cb%3E"}) {
    std::string r = w.post("/access_change_s.cgi", bad);
    EXPECT_TRUE(has(r, "HTTP/1.1 422")) << r;
    EXPECT_TRUE(has(r, "<TITLE>Invalid IP - Kyvek Server</TITLE>"));
    EXPECT_FALSE(has(r, "Invalid address <b>"));
  }
  EXPECT_TRUE(has(w.post("/access_change_s.cgi", "deny=11.2.3.4"), "Successful"));
  std::string view = w.admin("/access_control.html");
  // Removal is a small button that posts the address with the form token.
  EXPECT_TRUE(has(view, "<form id=\"remove_address\" action=\"/access_remove_s.cgi\" method=post><input "
                        "type=\"hidden\" name=\"token\" value=\"")) << view;
  EXPECT_TRUE(has(view, "<button type=\"submit\" class=\"remove\" form=\"remove_address\" name=\"deny\" "
                        "value=\"127.0.0.1\" title=\"Remove 127.0.0.1\">127.0.0.1 <img")) << view;
  EXPECT_FALSE(has(view, "href=\"/access_remove_s.cgi"));
  // The rule table's help link leads to its explanation on the page.
  EXPECT_TRUE(has(view, "<a href=\"#dsn_acl\">") && has(view, "id=\"dsn_acl\"")) << view;
  // Removing 1.2.3.4 would not touch 11.2.3.4; removing 127.0.0.1 admits the client again.
  EXPECT_TRUE(has(w.post("/access_remove_s.cgi", "deny=1.2.3.4"), "Successful"));
  EXPECT_TRUE(has(w.post("/access_remove_s.cgi", "deny=127.0.0.1"), "Successful"));
  EXPECT_EQ(setting_line(w.registry(), "DenyList"), "\"DenyList\"=\"11.2.3.4\"");
  EXPECT_FALSE(w.rpc_refused());

  // DSN rules: a rule for vekdb that denies 127.0.0.1 refuses the connect.
  ASSERT_EQ(odbc_connect(w.f), "");
  EXPECT_TRUE(has(w.post("/dsnaccess_change_s.html", "dsn=vekdb"), "Successful"));
  EXPECT_TRUE(has(w.post("/dsnaccess_change_s.html", "dsn=vekdb"), "DSN \"vekdb\" already specified"));
  EXPECT_TRUE(has(w.post("/dsnaccess_change_s.html", "dsn=other&dsn=third"), "Successful"));
  EXPECT_TRUE(has(w.post("/dsnaccess_change_s.html", "deny1=127.0.0.1&allow2=a&allow2=b"), "Successful"));
  for (const char* bad : {"allow9=x", "allowx=1", "allow1=a,b", "deny1=a|b", "dsn=x,y", "DSNACLx=1"}) {
    std::string r = w.post("/dsnaccess_change_s.html", bad);
    EXPECT_FALSE(has(r, "Successful")) << bad;
  }
  std::string reg = w.registry();
  EXPECT_EQ(setting_line(reg, "DSNACL"), "\"DSNACL\"=\"3\"");
  EXPECT_EQ(setting_line(reg, "DSNACL1"), "\"DSNACL1\"=\"vekdb,,127.0.0.1\"");
  EXPECT_EQ(setting_line(reg, "DSNACL2"), "\"DSNACL2\"=\"other,a|b,\"");
  EXPECT_EQ(setting_line(reg, "DSNACLx"), "<absent>");
  EXPECT_NE(odbc_connect(w.f), "");
  // Item removal and rule removal with renumbering.
  EXPECT_TRUE(has(w.post("/dsnaccess_remove_s.html", "allow2=a"), "Successful"));
  EXPECT_TRUE(has(w.post("/dsnaccess_remove_s.html", "dsn=vekdb"), "Successful"));
  EXPECT_FALSE(has(w.post("/dsnaccess_remove_s.html", "dsn=nosuch"), "Successful"));
  reg = w.registry();
  EXPECT_EQ(setting_line(reg, "DSNACL"), "\"DSNACL\"=\"2\"");
  EXPECT_EQ(setting_line(reg, "DSNACL1"), "\"DSNACL1\"=\"other,b,\"");
  EXPECT_EQ(setting_line(reg, "DSNACL2"), "\"DSNACL2\"=\"third,,\"");
  EXPECT_EQ(setting_line(reg, "DSNACL3"), "<absent>");
  EXPECT_EQ(odbc_connect(w.f), "");

  // The statistics after those connections (a connection's DSN time is
  // counted when the listener reaps its worker).
  std::string index;
  for (int i = 0; i < 60 && !has(index, "<tr><td>vekdb</td><td>2</td>"); ++i) {
    if (i) std::this_thread::sleep_for(250ms);
    index = w.get("/index.html");
  }
  EXPECT_TRUE(has(index, "<tr><td>vekdb</td><td>2</td>")) << index;
  EXPECT_TRUE(has(index, "Total Connections</td><td>"));
  EXPECT_TRUE(has(w.get("/hosts.html"), "<tr><td>127.0.0.1</td>"));
}

TEST(HttpPages, PauseAndContinueTheServerService) {
  Options o;
  o.flags = 0x8001;
  World w(o);
  w.f.set_setting("Port", w.f.port_text());
  w.f.set_env("KYVEK_SERVICE", "1");
  ASSERT_TRUE(w.f.start_server({"standalone"}));
  w.f.set_env("KYVEK_SERVICE", "0");
  ASSERT_TRUE(w.start_httpd());
  std::string page;
  for (int i = 0; i < 50 && !has(page, "Running"); ++i) {
    page = w.admin("/service_control.html");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(has(page, "<td>Running</td><td><form action=\"/service_change.html\" method=post><input "
                        "type=\"hidden\" name=\"token\"")) << page;
  EXPECT_TRUE(has(page, "name=\"action\" value=\"pause\"")) << page;
  w.screenshot("service_running", "/service_control.html");
  EXPECT_TRUE(has(w.post("/service_change.html", "action=stop"), "Invalid request = expected get data"));
  EXPECT_TRUE(has(w.post("/service_change.html", "action=%3Cb%3E"), "and got action=&lt;b&gt;"));
  EXPECT_TRUE(has(w.post("/service_change.html", ""), "Expected some get data - none found (location 6908)"));
  EXPECT_TRUE(has(w.post("/service_change.html", "action=pause"), "Service pause"));
  for (int i = 0; i < 50 && !has(page, "Paused"); ++i) {
    page = w.admin("/service_control.html");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(has(page, "<td>Paused</td><td><form action=\"/service_change.html\"")) << page;
  EXPECT_TRUE(has(page, "name=\"action\" value=\"continue\"")) << page;
  auto waiting = std::async(std::launch::async, [&] {
    RpcClient c;
    return c.connect(w.f.port()) && c.logon_sequence("anyone", "x") == 0;
  });
  EXPECT_EQ(waiting.wait_for(1500ms), std::future_status::timeout);
  EXPECT_TRUE(has(w.post("/service_change.html", "action=continue"), "Service continue"));
  ASSERT_EQ(waiting.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(has(w.get("/index.html"), "Kyvek ODBC server (kyvekserver)</a>: Running</p>"));
}

TEST(HttpPages, DataSourceBrowsingAndExport) {
  Options o;
  o.flags = 0xA003;  // AllowDBBrowse, AllowDSNBrowse
  o.settings["Timeout"] = "a\\b\"c";
  World w(o);
  std::string rows = "create table t(id integer, name text); create table \"odd<t>\"(x);";
  for (int i = 1; i <= 25; ++i)
    rows += "insert into t values(" + std::to_string(i) + ", 'row " + std::to_string(i) + "');";
  rows += "insert into t values(99, '" + std::string(60, 'x') + "'); insert into t values(100, 'a<b');";
  ASSERT_TRUE(w.f.exec_sqlite(rows));
  ASSERT_TRUE(w.start_with_child());

  std::string list = w.admin("/data_sources.html");
  EXPECT_TRUE(has(list, "<tr><td><a href=\"/dsn.html?dsn=vekdb\">vekdb</a></td>")) << list;
  std::string ask = w.get("/dsn.html?dsn=vekdb");
  EXPECT_TRUE(has(ask, "HTTP/1.1 401")) << ask;
  EXPECT_TRUE(has(ask, "WWW-Authenticate: Basic realm=\"KYVEKServer\""));
  EXPECT_TRUE(has(w.curl("-u someone:pw " + w.url("/dsn.html?dsn=vekdb")), "HTTP/1.1 401"));
  const std::string u = std::string("-u admin:") + kAdminPassword + " ";
  std::string tables = w.curl(u + w.url("/dsn.html?dsn=vekdb"));
  EXPECT_TRUE(has(tables, "<a href=\"/dsn.html?dsn=vekdb&table=t\">t</a>")) << tables;
  EXPECT_TRUE(has(tables, "<a href=\"/dsn.html?dsn=vekdb&table=odd%3Ct%3E\">odd&lt;t&gt;</a>"));
  EXPECT_TRUE(has(w.curl(u + w.url("/dsn.html?dsn=vekdb&table=t")), "<td>name</td>"));
  std::string page2 = w.curl(u + w.url("/dsn.html?dsn=vekdb&table=t&display=11"));
  EXPECT_TRUE(has(page2, "<td>row 11</td>") && has(page2, "<td>row 20</td>") && !has(page2, "<td>row 21</td>"))
      << page2;
  EXPECT_TRUE(has(page2, "display=21\"><img src=\"/btn_next.gif\""));
  EXPECT_TRUE(has(page2, "display=1\"><img src=\"/btn_previous.gif\""));
  std::string page1 = w.curl(u + w.url("/dsn.html?dsn=vekdb&table=t&display=5"));
  EXPECT_FALSE(has(page1, "btn_previous.gif"));
  std::string last = w.curl(u + w.url("/dsn.html?dsn=vekdb&table=t&display=21"));
  EXPECT_TRUE(has(last, "<td>" + std::string(49, 'x') + "</td>")) << last;
  EXPECT_TRUE(has(last, "<td>a&lt;b</td>"));
  EXPECT_FALSE(has(last, "btn_next.gif"));
  // Names that are no table of the data source, and data sources that are not defined, go nowhere.
  for (const char* bad :
       {"/dsn.html?dsn=vekdb&table=t%3BDROP%20TABLE%20t&display=1",
        "/dsn.html?dsn=vekdb&table=t%22%20union%20select%201--&display=1",
        "/dsn.html?dsn=x%3BDRIVER%3D%2Ftmp%2Fevil.so", "/dsn.html?dsn=vekdb%3BSAVEFILE%3D%2Ftmp%2Fx"}) {
    std::string r = w.curl(u + w.url(bad));
    EXPECT_FALSE(has(r, "<td>row 1</td>")) << bad;
    EXPECT_TRUE(has(r, "is not a")) << r;
  }
  ASSERT_TRUE(w.f.exec_sqlite("select count(*) from t;"));

  // The export: the same lines in the file (0600) and the page, read back by the key store.
  std::string page = w.post("/op_config.html", "");
  fs::path file = w.f.dir() / "log" / "vek.reg";
  ASSERT_TRUE(fs::exists(file)) << page;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::string text = Fixture::read_file(file);
  EXPECT_EQ(text.rfind("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n", 0), 0u) << text;
  EXPECT_TRUE(has(text, "\"Timeout\"=\"a\\\\b\\\"c\"\r\n")) << text;
  EXPECT_TRUE(has(page, "<br>&quot;Timeout&quot;=&quot;a\\\\b\\&quot;c&quot;")) << page;
  EXPECT_TRUE(has(page, "Configuration written to "));
  ::setenv("KYVEK_REGISTRY", file.c_str(), 1);
  kyvek::registry::Key key;
  ASSERT_TRUE(kyvek::registry::Key::open("SOFTWARE\\Kyronde Vekamar\\Configuration\\System\\Settings",
                                         kyvek::registry::Access::kRead, &key)
                  .ok());
  std::string timeout;
  ASSERT_TRUE(key.read_value("Timeout", &timeout).ok());
  EXPECT_EQ(timeout, "a\\b\"c");
  ::unsetenv("KYVEK_REGISTRY");
}

TEST(HttpPages, AuditPagesAndGraph) {
  World w(Options{});
  fs::copy_file(Fixture::program("vek_plot"), w.f.dir() / "vek_plot");
  // Lines of 64 bytes: 256 lines fill one page exactly.
  auto line = [](int i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "Thu, 10 Dec 2026 %02d:%02d:13 UTC CONNECT db(u%05d) from 10.0.0.1 \n", 10 + i % 5,
                  i % 60, i);
    return std::string(buf);
  };
  std::string trail;
  for (int i = 0; i < 600; ++i) trail += line(i);
  ASSERT_EQ(line(0).size(), 64u);
  fs::path log = w.f.dir() / "log";
  { std::ofstream(log / "kyvek_access.log") << trail; }
  { std::ofstream(log / "kyvek_access_01_02_2020.log") << trail.substr(0, 16384); }
  { std::ofstream(log / "kyvek_access_15_01_2021.log") << line(1); }
  ASSERT_TRUE(w.start_httpd());

  std::string p0 = w.admin("/audit.html?page=0&date=0");
  EXPECT_TRUE(has(p0, "(u00000)")) << p0;
  // Without a query: the same first page of the current file.
  std::string bare = w.admin("/audit.html");
  EXPECT_TRUE(has(bare, "(u00000)")) << bare;
  EXPECT_FALSE(has(bare, "(u00258)"));
  EXPECT_FALSE(has(p0, "(u00258)"));
  EXPECT_TRUE(has(p0, "audit.html?page=1&date=0\"><img src=\"btn_next.gif\""));
  size_t newer = p0.find("kyvek_access_15_01_2021"), older = p0.find("kyvek_access_01_02_2020");
  EXPECT_TRUE(newer != std::string::npos && older != std::string::npos && newer < older) << p0;
  std::string p1 = w.admin("/audit.html?page=1&date=0");
  EXPECT_TRUE(has(p1, "<font size=\"-1\">" + line(256).substr(0, 60))) << p1;
  EXPECT_FALSE(has(p1, "kyvek_access_15_01_2021"));
  // A file of exactly one page: no next link, an end link to page 1.
  std::string exact = w.admin("/audit.html?page=0&date=_01_02_2020");
  EXPECT_FALSE(has(exact, "btn_next.gif")) << exact;
  EXPECT_TRUE(has(exact, "audit.html?page=1&date=_01_02_2020\"><img src=\"btn_end.gif\""));
  EXPECT_TRUE(
      has(w.admin("/audit.html?page=9&date=0"),
          "Invalid page number 9 - the audit file is only 38400 bytes long and pages are 16384 bytes in length"));
  for (const char* bad : {"/audit.html?page=-1&date=0", "/audit.html?page=0&date=_123456789012345678901234567890123",
                          "/audit.html?page=0&date=/../../registry.reg", "/audit.html?page=1x&date=0"})
    EXPECT_TRUE(has(w.admin(bad), "is invalid")) << bad;

  std::string graph = w.admin("/graph.png");
  EXPECT_TRUE(has(graph, "Content-Type: image/png\r\n")) << graph.substr(0, 300);
  std::string png = graph.substr(graph.find("\r\n\r\n") + 4);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(png.size(), 2000u);
  EXPECT_TRUE(has(w.admin("/graph.png?audit=kyvek_access_01_02_2020.log&unit=minutes"), "image/png"));
  std::ofstream(w.f.dir() / "victim.png") << "keep";
  for (const char* bad : {"/graph.png?audit=../registry.reg", "/graph.png?audit=../victim",
                          "/graph.png?audit=%2Fetc%2Fpasswd", "/graph.png?audit=kyvek_access_x.log"})
    EXPECT_TRUE(has(w.admin(bad), "HTTP/1.1 404")) << bad;
  EXPECT_TRUE(fs::exists(w.f.dir() / "victim.png"));
  EXPECT_TRUE(fs::exists(w.f.registry_path()));
  for (const auto& e : fs::directory_iterator(log)) EXPECT_NE(e.path().extension(), ".png") << e.path();
  // The page and the screenshot a person can look at.
  fs::path shots = fs::path(std::getenv("KYVEK_BINARY_DIR")) / "http-screenshots";
  fs::create_directories(shots);
  std::ofstream(shots / "graph.png", std::ios::binary) << png;
}

// Headless Chromium loads the main pages of a running server; the pictures stay
// in the build directory (http-screenshots) for a person to look at.
TEST(HttpPages, PagesRenderInChromium) {
  Options o;
  o.flags = 0xA003;
  // Entries whose removal buttons show on the access page.
  o.settings["AllowList"] = "127.0.0.1 10.0.0.0/255.0.0.0";
  o.settings["DenyList"] = "10.9.9.9";
  o.settings["DSNACL"] = "1";
  o.settings["DSNACL1"] = "vekdb,127.0.0.1|10.1.1.1,10.2.2.2";
  World w(o);
  {
    std::ofstream(w.f.dir() / "log" / "kyvek_access.log")
        << "Thu, 10 Dec 2026 10:00:13 UTC CONNECT vekdb(u) from 127.0.0.1\n";
  }
  ASSERT_TRUE(w.f.exec_sqlite("create table t(id integer primary key, name text, description varchar(200));"));
  ASSERT_TRUE(w.start_with_child());
  const std::pair<const char*, const char*> pages[] = {{"index", "/index.html"},
                                                       {"statistics", "/hosts.html"},
                                                       {"configuration", "/configuration.html"},
                                                       {"change", "/config_change_f.html"},
                                                       {"access_control", "/access_control.html"},
                                                       {"data_sources", "/data_sources.html"},
                                                       {"audit", "/audit.html?page=0&date=0"},
                                                       {"service", "/service_control.html"},
                                                       {"threads", "/internal.html"},
                                                       {"not_found", "/nosuch.html"},
                                                       {"browse_tables", "/dsn.html?dsn=vekdb"}};
  for (const auto& [name, path] : pages) {
    SCOPED_TRACE(name);
    w.screenshot(name, path);
  }
  // The eighteen columns of a table's description keep to a 1280-pixel window.
  EXPECT_FALSE(w.kyvek::http_test::World::screenshot("browse_columns", "/dsn.html?dsn=vekdb&table=t", "1280,900").empty());
}

// Browsing connects as a client of the listener would: its address lists and
// DSN rules refuse, with their events and audit lines.
TEST(HttpPages, BrowsingFollowsTheListenersRules) {
  Options o;
  o.flags = 0xA043;  // AuditODBCAccess, browsing on
  o.settings["DSNACL"] = "1";
  o.settings["DSNACL1"] = "vekdb,,127.0.0.1";
  World w(o);
  ASSERT_TRUE(w.f.exec_sqlite("create table t(id integer); insert into t values(42);"));
  ASSERT_TRUE(w.start_with_child());
  std::string refused = w.admin("/dsn.html?dsn=vekdb&table=t&display=1");
  EXPECT_TRUE(has(refused, "HTTP/1.1 403")) << refused;
  EXPECT_TRUE(has(refused, "denied access to DSN vekdb due to access control rule")) << refused;
  EXPECT_FALSE(has(refused, "<td>42</td>"));
  w.f.set_setting("DSNACL1", "vekdb,,10.0.0.1");
  w.f.set_setting("DenyList", "127.0.0.1");
  std::string denied = w.admin("/dsn.html?dsn=vekdb&table=t&display=1");
  EXPECT_TRUE(has(denied, "Client denied access due to access control rule.")) << denied;
  w.f.set_setting("DenyList", "");
  EXPECT_TRUE(has(w.admin("/dsn.html?dsn=vekdb&table=t&display=1"), "<td>42</td>"));
  // A wrong password is a refused logon: event and audit line.
  EXPECT_TRUE(has(w.curl("-u admin:wrong " + w.url("/dsn.html?dsn=vekdb")), "HTTP/1.1 401"));
  std::string audit = Fixture::read_file(w.f.dir() / "log" / "kyvek_access.log");
  EXPECT_TRUE(has(audit, "REFUSED_BY_DSN_RULE vekdb(admin)")) << audit;
  EXPECT_TRUE(has(audit, "REFUSED_BY_RULE 127.0.0.1(unknown)")) << audit;
  EXPECT_TRUE(has(audit, "AUTH_DENIED 127.0.0.1(user admin)")) << audit;
  // Every browse the address lists let in ends with its DISCONNECT, as a
  // listener's link does.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = audit.find(what); at != std::string::npos; at = audit.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(" CONNECT 127.0.0.1(unknown)"), 3u) << audit;
  EXPECT_EQ(count(" DISCONNECT 127.0.0.1(unknown)"), 2u) << audit;
  EXPECT_TRUE(w.f.wait_event("127.0.0.1 (user 'admin', HTTP administration pages)"));
}

TEST(HttpPages, BrowsingSwitchedOff) {
  Options o;
  o.flags = 0x0003;
  World w(o);
  ASSERT_TRUE(w.start_with_child());
  EXPECT_TRUE(has(w.admin("/data_sources.html"), "<p>DSN listing is currently disabled"));
  EXPECT_TRUE(has(w.admin("/dsn.html?dsn=vekdb"), "<p>DB Browsing is currently disabled"));
}

// The pages that change, pause, browse, export or read the trail, with the
// form data of a change.
struct AdminPage {
  const char* path;
  const char* data;  // nullptr: a page that only shows
};
const AdminPage kAdminPages[] = {
    {"/config_change_s.cgi", "Port=9"},
    {"/access_change_s.cgi", "deny=10.1.1.1"},
    {"/access_remove_s.cgi", "deny=10.9.9.9"},
    {"/dsnaccess_change_s.html", "dsn=vekdb"},
    {"/dsnaccess_remove_s.html", "dsn=other"},
    {"/service_change.html", "action=pause"},
    {"/op_config.html", "export=1"},
    {"/config_change_f.html", nullptr},
    {"/dsn.html?dsn=vekdb", nullptr},
    {"/audit.html?page=0&date=0", nullptr},
    {"/graph.png", nullptr},
    {"/internal.html", nullptr},
};

// HTTPAdmin "disabled", as the package ships it: the pages show the server but
// change, pause, browse and export nothing, not even for the loopback.
TEST(HttpPages, WithoutAnAdministratorThePagesOnlyShow) {
  Options o;
  o.flags = 0xA003;  // AllowDBBrowse, AllowDSNBrowse, the HTTP child, Authentication_Disabled
  o.settings["HTTPAdmin"] = "disabled";
  o.settings["DenyList"] = "10.9.9.9";
  o.settings["DSNACL"] = "1";
  o.settings["DSNACL1"] = "other,,";
  World w(o);
  fs::copy_file(Fixture::program("vek_plot"), w.f.dir() / "vek_plot");
  std::ofstream(w.f.dir() / "log" / "kyvek_access.log") << "Thu, 10 Dec 2026 10:00:13 UTC CONNECT x(u) from 1.2.3.4\n";
  ASSERT_TRUE(w.start_with_child());
  const std::string before = w.registry();
  for (const auto& p : kAdminPages) {
    SCOPED_TRACE(p.path);
    std::string answers[] = {w.get(p.path), w.post_as("", p.path, p.data ? p.data : "x=1"),
                             w.curl("-u root:x " + w.url(p.path))};
    for (const auto& a : answers) {
      EXPECT_TRUE(has(a, "HTTP/1.1 403")) << a;
      EXPECT_TRUE(has(a, "name an administrator in the HTTPAdmin setting")) << a;
      // Where that setting is and how the pages take it.
      EXPECT_TRUE(has(a, "settings file (" + w.f.registry_path().string() + ")")) << a;
      EXPECT_TRUE(has(a, "systemctl reload kyvekhttpd")) << a;
    }
  }
  EXPECT_EQ(w.registry(), before);
  EXPECT_FALSE(fs::exists(w.f.dir() / "log" / "vek.reg"));
  w.screenshot("administration_disabled", "/config_change_f.html");
  for (const char* view : {"/", "/index.html", "/hosts.html", "/information.html", "/configuration.html",
                           "/access_control.html", "/service_control.html", "/data_sources.html"}) {
    std::string page = w.get(view);
    EXPECT_TRUE(has(page, "HTTP/1.1 200")) << view << "\n" << page;
    // Nothing here can change the server: no page carries the form token.
    EXPECT_FALSE(std::regex_search(page, std::regex("name=\"token\" value=\"[0-9a-f]{32}\""))) << view;
    // Valid HTML: every no-break space ends with its semicolon.
    for (size_t at = page.find("&nbsp"); at != std::string::npos; at = page.find("&nbsp", at + 1))
      EXPECT_EQ(page.substr(at, 6), "&nbsp;") << view;
  }
}

// With an administrator named, a change needs that user's password.
TEST(HttpPages, ChangesNeedTheAdministratorsPassword) {
  Options o;
  o.flags = 0xA003;
  o.pam_users = {{"clerk", "clerk-pw"}};
  World w(o);
  ASSERT_TRUE(w.start_with_child());
  const std::string before = w.registry();
  for (const auto& p : kAdminPages) {
    SCOPED_TRACE(p.path);
    for (const char* who : {"", "-u admin:wrong ", "-u clerk:clerk-pw "}) {
      std::string a = p.data ? w.post_as(who, p.path, p.data) : w.curl(who + w.url(p.path));
      EXPECT_TRUE(has(a, "HTTP/1.1 401")) << who << "\n" << a;
      size_t first = a.find("Cache-Control:");
      EXPECT_TRUE(first != std::string::npos && a.find("Cache-Control:", first + 1) == std::string::npos) << a;
    }
  }
  EXPECT_EQ(w.registry(), before);

  // With the right password: a change is a POST from a page of this server
  // with its form token; anything else is refused and changes nothing.
  const std::string admin = std::string("-u admin:") + kAdminPassword + " ";
  for (const auto& p : kAdminPages) {
    if (!p.data || std::string(p.path) == "/service_change.html") continue;
    SCOPED_TRACE(p.path);
    std::string get = w.curl(admin + w.url(std::string(p.path) + "?" + w.with_token(p.data)));
    EXPECT_TRUE(has(get, "HTTP/1.1 405")) << get;
    std::string other = w.post_as(admin, p.path, p.data, "http://evil.example");
    EXPECT_TRUE(has(other, "HTTP/1.1 403")) << other;
    EXPECT_TRUE(has(other, "does not come from a page of this server")) << other;
    std::string no_token = w.curl(admin + "-H 'Origin: http://127.0.0.1:" + std::to_string(w.http_port) +
                                  "' --data '" + p.data + "' " + w.url(p.path));
    EXPECT_TRUE(has(no_token, "HTTP/1.1 403")) << no_token;
    std::string forged = w.curl(admin + "-H 'Origin: http://127.0.0.1:" + std::to_string(w.http_port) +
                                "' --data '" + p.data + "&token=" + std::string(32, '0') + "' " + w.url(p.path));
    EXPECT_TRUE(has(forged, "HTTP/1.1 403")) << forged;
    std::string no_origin = w.curl(admin + "--data '" + w.with_token(p.data) + "' " + w.url(p.path));
    EXPECT_TRUE(has(no_origin, "HTTP/1.1 403")) << no_origin;
  }
  EXPECT_EQ(w.registry(), before);
  EXPECT_FALSE(fs::exists(w.f.dir() / "log" / "vek.reg"));
  // Refusals are events (repeats of one event id are folded: the first is logged).
  EXPECT_TRUE(w.f.wait_event("Refused GET to /config_change_s.cgi from 127.0.0.1: this page changes the server"));
  // A Referer of this server stands for a missing Origin.
  std::string referred = w.curl(admin + "-H 'Referer: http://127.0.0.1:" + std::to_string(w.http_port) +
                                "/access_control.html' --data '" + w.with_token("deny=10.2.2.2") + "' " +
                                w.url("/access_change_s.cgi"));
  EXPECT_TRUE(has(referred, "Access Update Successful")) << referred;
  EXPECT_TRUE(has(w.post("/access_change_s.cgi", "deny=10.1.1.1"), "Access Update Successful"));
  EXPECT_EQ(setting_line(w.registry(), "DenyList"), "\"DenyList\"=\"10.2.2.2 10.1.1.1\"");
}

// Browsing reaches the target with the credentials the data source holds, or
// with a database user and password typed into the page's form; the
// administrator's system password never leaves the server. The page and the
// guide say so in the same words.
TEST(HttpPages, BrowsingNeverPassesTheAdministratorsLogonOn) {
  World w(pg_options(0xA003));
  LogonRecorder target(false);
  add_pg_dsn(w.f, "pgheld", target.port(), "Username=dbuser\nPassword=db-pw");
  add_pg_dsn(w.f, "pgbare", target.port(), "");
  ASSERT_TRUE(w.start_with_child());

  std::string held = w.admin("/dsn.html?dsn=pgheld");
  EXPECT_TRUE(has(held, "HTTP/1.1 200")) << held;
  EXPECT_TRUE(has(held, "password authentication failed")) << held;
  EXPECT_TRUE(has(held, "name=\"uid\"")) << held;
  std::string typed = w.post("/dsn.html", "dsn=pgbare&table=t&uid=typed&pwd=typed-pw");
  EXPECT_TRUE(has(typed, "password authentication failed")) << typed;
  EXPECT_TRUE(has(typed, "value=\"typed\"")) << typed;
  // Typed credentials come only from the page's own form.
  const std::string admin = std::string("-u admin:") + kAdminPassword + " ";
  std::string forged = w.curl(admin + "-H 'Origin: http://127.0.0.1:" + std::to_string(w.http_port) +
                              "' --data 'dsn=pgbare&uid=forged&pwd=x' " + w.url("/dsn.html"));
  EXPECT_TRUE(has(forged, "HTTP/1.1 403")) << forged;

  std::vector<std::string> logons = target.logons();
  EXPECT_NE(std::find(logons.begin(), logons.end(), "dbuser/db-pw"), logons.end());
  EXPECT_NE(std::find(logons.begin(), logons.end(), "typed/typed-pw"), logons.end());
  for (const auto& l : logons) {
    EXPECT_FALSE(has(l, kAdminPassword)) << l;
    EXPECT_FALSE(has(l, "forged")) << l;
  }

  size_t at = held.find("<p class=\"note\">");
  ASSERT_NE(at, std::string::npos);
  std::string said = held.substr(at + 16, held.find("</p>", at) - at - 16);
  EXPECT_TRUE(has(said, "never passed on")) << said;
  std::string guide = one_line(Fixture::read_file(fs::path(std::getenv("KYVEK_SOURCE_DIR")) / "docs/administration.md"));
  EXPECT_TRUE(has(guide, said)) << said;
  EXPECT_TRUE(has(w.admin("/data_sources.html"), said));
}

// A data source whose server takes the connection and never answers holds its
// own browse for the login time-out, and no other visitor at all.
TEST(HttpPages, ASilentDataSourceHoldsNoOtherVisitor) {
  World w(pg_options(0xA003));
  LogonRecorder silent(true);
  add_pg_dsn(w.f, "pgsilent", silent.port(), "Username=u\nPassword=p");
  ASSERT_TRUE(w.start_with_child());
  auto started = std::chrono::steady_clock::now();
  auto browse = std::async(std::launch::async, [&] { return w.admin("/dsn.html?dsn=pgsilent"); });
  for (int i = 0; i < 200 && silent.connections() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GT(silent.connections(), 0);
  std::this_thread::sleep_for(500ms);
  for (const char* path : {"/information.html", "/config_change_f.html", "/data_sources.html"}) {
    SCOPED_TRACE(path);
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = std::string(path) == "/information.html" ? w.get(path) : w.admin(path);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  std::string answer = browse.get();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
  EXPECT_TRUE(has(answer, "Calling SQLDriverConnect")) << answer;
  EXPECT_LT(took, 25s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The system's logon check runs beside the page lock: a logon that takes
// seconds (pam_exec sleeping before the password check) holds no other
// visitor.
TEST(HttpPages, ASlowLogonHoldsNoOtherVisitor) {
  World w(Options{});
  fs::path conf = w.f.dir() / "pam" / "kyvek";
  std::string stack = Fixture::read_file(conf);
  ASSERT_FALSE(stack.empty());
  std::ofstream(conf) << "auth required /lib/x86_64-linux-gnu/security/pam_exec.so quiet /bin/sleep 3\n" << stack;
  ASSERT_TRUE(w.start_httpd());
  auto started = std::chrono::steady_clock::now();
  auto slow = std::async(std::launch::async, [&] { return w.admin("/config_change_f.html"); });
  std::this_thread::sleep_for(700ms);
  auto t0 = std::chrono::steady_clock::now();
  std::string other = w.get("/information.html");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(has(other, "HTTP/1.1 200")) << other;
  EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::string answer = slow.get();
  EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
}

// With an administrator named, the configuration views ask for that user; a
// form token shows on the administrator's pages only; a change from a page
// whose Host and Origin name another site is refused; a user name with a line
// break forges no line in the event log or the trace.
TEST(HttpPages, ViewsAskForTheAdministratorWhoIsNamed) {
  Options o;
  o.flags = 0xA003;
  o.pam_users = {{"clerk", "clerk-pw"}};
  World w(o);
  std::ofstream(w.f.dir() / "log" / "kyvekhttp.log").close();  // trace on
  ASSERT_TRUE(w.start_with_child());
  const std::regex token_field("name=\"token\" value=\"[0-9a-f]{32}\"");
  const std::string admin = std::string("-u admin:") + kAdminPassword + " ";
  for (const char* view : {"/configuration.html", "/access_control.html", "/data_sources.html", "/service_control.html"}) {
    SCOPED_TRACE(view);
    std::string anyone = w.get(view);
    EXPECT_TRUE(has(anyone, "HTTP/1.1 401")) << anyone;
    EXPECT_TRUE(has(anyone, "<TITLE>Logon needed")) << anyone;
    EXPECT_TRUE(has(w.curl("-u clerk:clerk-pw " + w.url(view)), "HTTP/1.1 401"));
    std::string page = w.admin(view);
    EXPECT_TRUE(has(page, "HTTP/1.1 200")) << page;
    // The views with forms (the service's buttons show only for a service).
    const std::string v = view;
    if (v == "/configuration.html" || v == "/access_control.html") {
      EXPECT_TRUE(std::regex_search(page, token_field)) << page;
    }
  }
  // A listener started from a console has no service record: the pages say it runs.
  std::string index = w.get("/index.html");
  EXPECT_TRUE(has(index, "(kyvekserver)</a>: Running (started from a console")) << index;
  for (const char* view : {"/index.html", "/hosts.html", "/information.html"}) {
    std::string page = w.get(view);
    EXPECT_TRUE(has(page, "HTTP/1.1 200")) << view;
    EXPECT_FALSE(std::regex_search(page, token_field)) << view;
  }

  const std::string before = w.registry();
  const std::string evil = "evil.example:" + std::to_string(w.http_port);
  std::string rebound = w.curl(admin + "-H 'Host: " + evil + "' -H 'Origin: http://" + evil + "' --data '" +
                               w.with_token("deny=10.1.1.1") + "' " + w.url("/access_change_s.cgi"));
  EXPECT_TRUE(has(rebound, "HTTP/1.1 421")) << rebound;
  EXPECT_EQ(w.registry(), before);

  w.curl("-H 'Authorization: Basic " + base64("x\nForged line:pw") + "' " + w.url("/config_change_f.html"));
  EXPECT_TRUE(w.f.wait_event("x?Forged line"));
  std::string trace = Fixture::read_file(w.f.dir() / "log" / "kyvekhttp.log");
  for (const auto& line : w.f.events()) EXPECT_NE(line.rfind("Forged", 0), 0u) << line;
  EXPECT_FALSE(has(trace, "\nForged")) << trace;
  EXPECT_TRUE(has(trace, "x?Forged line"));
}

// A plotter that does not finish in 20 seconds is stopped and the visitor is
// told the graph timed out.
TEST(HttpPages, AGraphThatTakesTooLongTimesOut) {
  World w(Options{});
  fs::path plotter = w.f.dir() / "vek_plot";
  std::ofstream(plotter) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(plotter, fs::perms::owner_all);
  std::ofstream(w.f.dir() / "log" / "kyvek_access.log") << "Thu, 10 Dec 2026 10:00:13 UTC CONNECT x(u) from 1.2.3.4\n";
  ASSERT_TRUE(w.start_httpd());
  std::string graph = w.admin("/graph.png");
  EXPECT_TRUE(has(graph, "HTTP/1.1 504")) << graph;
  EXPECT_TRUE(has(graph, "did not finish in 20 seconds")) << graph;
}

}  // namespace
