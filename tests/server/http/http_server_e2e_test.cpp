// A real "kyvekserver httpd" on a free loopback port, driven with curl and raw
// sockets: static files and conditional answers, exact paths, methods, the
// request cap, idle and slow clients, SIGHUP, Basic authorisation through PAM (pam_matrix),
// the network-access list, pause and stop through the service layer, and the
// child that a console listener starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kyvek_version.h"
#include "e2e_fixture.h"
#include "service/service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kyvek::e2e::Fixture;
using kyvek::e2e::Options;
using kyvek::e2e::Process;

namespace {

constexpr const char* kHttpService = "Kyronde Vekamar HTTP Admin";

struct HttpWorld {
  explicit HttpWorld(Options o = {}) : http_port(Fixture::free_port()), f(with_port(std::move(o), http_port)) {
    fs::copy(fs::path(std::getenv("KYVEK_SOURCE_DIR")) / "server/http/templates", f.dir() / "templates",
             fs::copy_options::recursive);
  }
  ~HttpWorld() {
    if (httpd.pid > 0) {
      ::kill(httpd.pid, SIGKILL);
      Fixture::wait(httpd, 5000);
    }
  }
  static Options with_port(Options o, int port) {
    o.settings["HTTPPort"] = std::to_string(port);
    return o;
  }
  bool start() {
    httpd = f.spawn(Fixture::program("kyvekserver"), {"httpd"}, -1, "httpd");
    for (int i = 0; i < 1000; ++i) {
      if (Fixture::listening(http_port)) return true;
      int status;
      if (::waitpid(httpd.pid, &status, WNOHANG) == httpd.pid) {
        httpd.pid = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Sends raw bytes and returns the whole answer.
  std::string raw(const std::string& bytes, int timeout_ms = 15000) const {
    int fd = kyvek::e2e::connect_loopback(http_port);
    if (fd < 0) return "<no connection>";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer = kyvek::e2e::read_all(fd, timeout_ms);
    ::close(fd);
    return answer;
  }
  std::string get(const std::string& path, const std::string& headers = "") const {
    return raw("GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers + "\r\n");
  }
  // curl's output: the head and the body (-i), written through a file.
  std::string curl(const std::string& args) const {
    fs::path out = f.dir() / "curl.out";
    std::string cmd = "curl -s -i --max-time 20 " + args + " > " + out.string() + " 2>&1";
    if (std::system(cmd.c_str()) == -1) return "";
    return Fixture::read_file(out);
  }
  std::string url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(http_port) + path + "'";
  }
  // The Host field of a browser that reached the pages by their address.
  std::string host() const { return "127.0.0.1:" + std::to_string(http_port); }

  int http_port;
  Fixture f;
  Process httpd;
};

// "HTTP/1.1 200": the reason phrase is the transport's.
std::string status_line(const std::string& answer) { return answer.substr(0, 12); }
std::string body_of(const std::string& answer) {
  size_t p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}
// Every line of the head ends in CRLF.
bool crlf_head(const std::string& answer) {
  std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  for (size_t at = head.find('\n'); at != std::string::npos; at = head.find('\n', at + 1))
    if (at == 0 || head[at - 1] != '\r') return false;
  return !head.empty();
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A connection to the pages from a chosen loopback address, or -1.
int connect_from(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server ends the connection (end of stream or reset) within the
// bound, reading whatever it sends before.
bool closed_within(int fd, std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// The server with the fault library preloaded: SQLDataSources (the data
// source list) faults once as the file "fault" says.
void preload_faults(HttpWorld& w) {
  const char* sanitizers = std::getenv("KYVEK_SANITIZER_PRELOAD");
  std::string preload = sanitizers && *sanitizers ? std::string(sanitizers) + ":" : "";
  w.f.set_env("LD_PRELOAD", preload + std::getenv("KYVEK_HTTP_FAULT_PRELOAD"));
  w.f.set_env("KYVEK_TEST_FAULT", (w.f.dir() / "fault").string());
  // The server's own handler, not the sanitizer's, must see the fault.
  w.f.set_env("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:handle_segv=0:handle_sigbus=0");
}

TEST(HttpServer, StaticFilesPathsMethodsAndLimits) {
  HttpWorld w;
  ASSERT_TRUE(w.start());

  std::string gif = w.get("/btn_add.gif");
  EXPECT_EQ(status_line(gif), "HTTP/1.1 200");
  EXPECT_TRUE(crlf_head(gif)) << gif.substr(0, 300);
  EXPECT_TRUE(has(gif, "Content-Type: image/gif\r\n"));
  EXPECT_EQ(body_of(gif).substr(0, 6), "GIF89a");
  EXPECT_EQ(body_of(gif).size(), fs::file_size(w.f.dir() / "templates/btn_add.gif"));
  size_t lm = gif.find("Last-Modified: ");
  ASSERT_NE(lm, std::string::npos);
  std::string date = gif.substr(lm + 15, gif.find('\r', lm) - lm - 15);
  // curl sends the header as given; the file's own date gives 304, another date the file.
  std::string same = w.curl("-H 'If-Modified-Since: " + date + "' " + w.url("/btn_add.gif"));
  EXPECT_TRUE(has(same, "HTTP/1.1 304")) << same;
  EXPECT_FALSE(has(same, "Content-Type")) << same;
  std::string other = w.curl("-H 'If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT' " + w.url("/btn_add.gif"));
  EXPECT_TRUE(has(other, "HTTP/1.1 200")) << other;
  std::string empty = w.raw("GET /btn_add.gif HTTP/1.1\r\nHost: " + w.host() + "\r\nIf-Modified-Since: \r\n\r\n");
  EXPECT_EQ(status_line(empty), "HTTP/1.1 200");

  EXPECT_TRUE(has(w.get("/styles.css"), "Content-Type: text/css\r\n"));
  EXPECT_TRUE(has(w.get("/favicon.ico"), "Content-Type: image/x-icon\r\n"));

  std::string index = w.curl(w.url("/"));
  EXPECT_TRUE(has(index, "HTTP/1.1 200")) << index;
  EXPECT_TRUE(has(index, "<title>Kyvek Server - Server Statistics</title>"));
  EXPECT_TRUE(has(index, "Total Connections"));
  EXPECT_FALSE(has(index, "#include"));
  EXPECT_EQ(status_line(w.get("/index.html?refresh=1")), "HTTP/1.1 200");
  EXPECT_TRUE(has(w.get("/information.html"), "version " KYVEK_VERSION));

  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET /INDEX.HTML HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 404"},
      {"GET /../styles.css HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 404"},
      {"GET /%2e%2e/styles.css HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 404"},
      {"GET /templates/index.html HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 404"},
      {"OPTIONS / HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 405"},
      {"HEAD / HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 501"},
      {"PUT / HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n", "HTTP/1.1 501"},
      {"GET / HTTP/1.1\r\nHost: " + w.host() + "\r\nX: " + std::string(4096, 'a') + "\r\n\r\n", "HTTP/1.1 413"},
      // A body in chunks is read whole (and here refused: no change without the administrator).
      {"POST /config_change_s.cgi HTTP/1.1\r\nHost: " + w.host() + "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nPort\r\n2\r\n=9\r\n0\r\n\r\n",
       "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    EXPECT_EQ(status_line(w.raw(c.request)), c.status);
  }
  // 4096 bytes are refused unread, 4095 are parsed.
  std::string head = "GET /styles.css HTTP/1.1\r\nHost: " + w.host() + "\r\nX: ";
  std::string at_cap = head + std::string(4096 - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(at_cap.size(), 4096u);
  EXPECT_EQ(status_line(w.raw(at_cap)), "HTTP/1.1 413");
  std::string below = head + std::string(4095 - head.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(status_line(w.raw(below)), "HTTP/1.1 200");
  // Still serving after all of that.
  EXPECT_EQ(status_line(w.get("/")), "HTTP/1.1 200");
}

// Visitors who send nothing, or a byte a second, hold no one else: twenty
// idle connections and a dribbling one leave a real visitor answered at once.
TEST(HttpServer, IdleAndSlowVisitorsHoldNoOneElse) {
  HttpWorld w;
  ASSERT_TRUE(w.start());
  ASSERT_EQ(status_line(w.get("/styles.css")), "HTTP/1.1 200");
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) {
    int fd = kyvek::e2e::connect_loopback(w.http_port, 5000);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  int slow = kyvek::e2e::connect_loopback(w.http_port, 5000);
  ASSERT_GE(slow, 0);
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string text = "GET / HTTP/1.1\r\nX: " + std::string(40, 'a');
    for (size_t i = 0; i < text.size() && !done; ++i) {
      if (::send(slow, &text[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    std::string answer = w.get("/styles.css");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200");
    // Held behind the others would be seconds (the dribbling request takes
    // eight); a loaded machine alone can take a good part of one.
    EXPECT_LT(waited, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  }
  done = true;
  dribble.join();
  ::close(slow);
  for (int fd : idle) ::close(fd);
}

TEST(HttpServer, BasicAuthorisationThroughPam) {
  Options o;
  o.flags = 0x8401;  // HTTPAuthAll: the index asks too
  o.settings["HTTPAdmin"] = "Admin";
  o.pam_users = {{"admin", "s3cret-pw"}, {"clerk", "clerk-pw"}};
  HttpWorld w(o);
  std::ofstream(w.f.dir() / "log" / "kyvekhttp.log").close();  // trace on
  ASSERT_TRUE(w.start());

  std::string bare = w.curl(w.url("/index.html"));
  EXPECT_TRUE(has(bare, "HTTP/1.1 401")) << bare;
  EXPECT_TRUE(has(bare, "WWW-Authenticate: Basic realm=\"KYVEKServer\""));
  std::string ok = w.curl("-u admin:s3cret-pw " + w.url("/index.html"));
  EXPECT_TRUE(has(ok, "HTTP/1.1 200")) << ok;
  EXPECT_TRUE(has(ok, "Server Statistics"));
  std::string wrong = w.curl("-u admin:wrong-pw " + w.url("/index.html"));
  EXPECT_TRUE(has(wrong, "HTTP/1.1 401")) << wrong;
  EXPECT_TRUE(has(wrong, "could not verify that you are authorized"));
  std::string clerk = w.curl("-u clerk:clerk-pw " + w.url("/index.html"));
  EXPECT_TRUE(has(clerk, "HTTP/1.1 401")) << clerk;
  std::string scheme_only = w.get("/index.html", "Authorization: Basic\r\n");
  EXPECT_EQ(status_line(scheme_only), "HTTP/1.1 422");
  // The scheme word counts: the right credentials under another scheme are none.
  EXPECT_EQ(status_line(w.get("/index.html", "Authorization: Bearer YWRtaW46czNjcmV0LXB3\r\n")), "HTTP/1.1 422");
  std::string garbage = w.get("/index.html", "Authorization: Basic bm9jb2xvbi1zM2NyZXQtcHc=\r\n");
  EXPECT_EQ(status_line(garbage), "HTTP/1.1 422");
  EXPECT_FALSE(has(garbage, "nocolon"));
  // Pages that never ask.
  EXPECT_TRUE(has(w.get("/information.html"), "200 OK"));
  EXPECT_TRUE(has(w.get("/note.gif"), "200 OK"));

  // Repeats of one event id are folded: the first refusal is the one logged.
  EXPECT_TRUE(w.f.wait_event("Refused logon to the administration pages as admin: PAM_AUTH_ERR 7"));
  std::string log = Fixture::read_file(w.f.dir() / "log" / "kyvekhttp.log");
  EXPECT_TRUE(has(log, "auth: admin"));
  EXPECT_TRUE(has(log, "Logon with non-admin username clerk"));
  EXPECT_TRUE(has(log, "Authorization: (XXXXXX)"));
  for (const char* secret : {"s3cret-pw", "wrong-pw", "clerk-pw", "YWRtaW46czNjcmV0LXB3"}) {
    EXPECT_FALSE(has(log, secret)) << secret;
    for (const auto& line : w.f.events()) EXPECT_FALSE(has(line, secret)) << line;
  }
}

// An address outside the list is closed as it connects: it gets no answer.
TEST(HttpServer, NetworkAccessListRefusesOtherAddresses) {
  Options o;
  o.settings["HTTPNetworkAccess"] = "127.0.0.2";
  HttpWorld w(o);
  ASSERT_TRUE(w.start());
  EXPECT_EQ(w.get("/index.html"), "");
  EXPECT_EQ(w.get("/btn_add.gif"), "");
}

// The pages listen on the address IPAddress names, and a failed bind names
// the system's error as the rest of the server does.
TEST(HttpServer, BindsIPAddressAndNamesABindFailure) {
  Options o;
  o.settings["IPAddress"] = "127.0.0.2";
  HttpWorld w(o);
  w.httpd = w.f.spawn(Fixture::program("kyvekserver"), {"httpd"}, -1, "httpd");
  const std::string other = "'http://127.0.0.2:" + std::to_string(w.http_port) + "/styles.css'";
  std::string answer;
  for (int i = 0; i < 200 && !has(answer, "200 OK"); ++i) {
    std::this_thread::sleep_for(50ms);
    answer = w.curl(other);
  }
  EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
  EXPECT_LT(kyvek::e2e::connect_loopback(w.http_port, 500), 0);

  // A second server on the same address and port: "address in use", by its own text.
  Process second = w.f.spawn(Fixture::program("kyvekserver"), {"httpd"}, -1, "httpd2");
  EXPECT_EQ(Fixture::wait(second, 20000), 1);
  EXPECT_TRUE(w.f.wait_event("Address already in use (errno 98)")) << Fixture::read_file(w.f.eventlog_path());
  for (const auto& line : w.f.events()) EXPECT_FALSE(has(line, "10098")) << line;
}

// SIGHUP (what "systemctl reload kyvekhttpd" sends) reloads the settings and
// the access list; the pages keep serving.
TEST(HttpServer, HangupReloadsTheSettingsAndKeepsServing) {
  HttpWorld w;
  ASSERT_TRUE(w.start());
  EXPECT_EQ(status_line(w.get("/index.html")), "HTTP/1.1 200");
  w.f.set_setting("HTTPNetworkAccess", "127.0.0.2");
  ASSERT_EQ(::kill(w.httpd.pid, SIGHUP), 0);
  std::string answer = "?";
  for (int i = 0; i < 100 && !answer.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    answer = w.get("/index.html");
  }
  EXPECT_EQ(answer, "") << answer;
  w.f.set_setting("HTTPNetworkAccess", "127.0.0.1");
  ASSERT_EQ(::kill(w.httpd.pid, SIGHUP), 0);
  for (int i = 0; i < 100 && status_line(answer) != "HTTP/1.1 200"; ++i) {
    std::this_thread::sleep_for(50ms);
    answer = w.get("/index.html");
  }
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200") << answer;
  int status = 0;
  EXPECT_EQ(::waitpid(w.httpd.pid, &status, WNOHANG), 0);
}

TEST(HttpServer, PauseContinueAndStopThroughTheServiceLayer) {
  HttpWorld w;
  w.f.set_env("KYVEK_SERVICE", "1");
  ASSERT_TRUE(w.start());
  ::setenv("KYVEK_RUNDIR", w.f.rundir().c_str(), 1);
  auto state = [&] {
    ky_service_status s{};
    return ky_service_query(kHttpService, &s, nullptr) == 0 ? s.current_state : 0u;
  };
  for (int i = 0; i < 100 && state() != KY_SERVICE_RUNNING; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(state(), static_cast<uint32_t>(KY_SERVICE_RUNNING));
  EXPECT_EQ(status_line(w.get("/styles.css")), "HTTP/1.1 200");

  ASSERT_EQ(ky_service_control(kHttpService, KY_SERVICE_CONTROL_PAUSE), 0);
  for (int i = 0; i < 100 && state() != KY_SERVICE_PAUSED; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state(), static_cast<uint32_t>(KY_SERVICE_PAUSED));
  // A paused server leaves a client in the backlog...
  int fd = kyvek::e2e::connect_loopback(w.http_port, 15000);
  ASSERT_GE(fd, 0);
  const std::string req = "GET /styles.css HTTP/1.1\r\nHost: " + w.host() + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  EXPECT_EQ(kyvek::e2e::read_all(fd, 3000), "");
  // ...and serves it after continue.
  ASSERT_EQ(ky_service_control(kHttpService, KY_SERVICE_CONTROL_CONTINUE), 0);
  EXPECT_EQ(status_line(kyvek::e2e::read_all(fd, 10000)), "HTTP/1.1 200");
  ::close(fd);

  ASSERT_EQ(ky_service_control(kHttpService, KY_SERVICE_CONTROL_STOP), 0);
  EXPECT_EQ(Fixture::wait(w.httpd, 15000), 0);
  w.httpd.pid = -1;
  EXPECT_EQ(state(), static_cast<uint32_t>(KY_SERVICE_STOPPED));
  EXPECT_TRUE(w.f.wait_event("0x00020361"));
  ::unsetenv("KYVEK_RUNDIR");
}

TEST(HttpServer, AFaultIsReportedAndEndsTheServerWithAFailure) {
  HttpWorld w;
  ASSERT_TRUE(w.start());
  EXPECT_EQ(status_line(w.get("/information.html")), "HTTP/1.1 200");
  ASSERT_EQ(::kill(w.httpd.pid, SIGSEGV), 0);
  EXPECT_EQ(Fixture::wait(w.httpd, 20000), 1);
  w.httpd.pid = -1;
  std::string report = Fixture::read_file(w.f.dir() / "log" / "kyvek.exception");
  EXPECT_TRUE(has(report, "Kyronde Vekamar\r\nVersion: " KYVEK_VERSION "\r\nComponent: HTTP Server\r\n")) << report;
  EXPECT_TRUE(has(report, "Last URL: /information.html\r\n")) << report;
  EXPECT_TRUE(w.f.wait_event("0xC0020231 VEK HTTP Server terminating"));
}

// A C++ exception in one request answers that visitor 500 and reports it;
// the pages go on serving everyone, that visitor included.
TEST(HttpServer, AnExceptionAnswersItsVisitorAndThePagesGoOn) {
  HttpWorld w;
  preload_faults(w);
  ASSERT_TRUE(w.start());
  std::ofstream(w.f.dir() / "fault") << "throw";
  std::string failed = w.get("/data_sources.html");
  EXPECT_EQ(status_line(failed), "HTTP/1.1 500") << failed;
  EXPECT_TRUE(has(failed, "<TITLE>500 Internal Server Error")) << failed;
  EXPECT_TRUE(w.f.wait_event("Exception in HTTP Server (fault injected by the test)"));
  std::string again = w.get("/data_sources.html");
  EXPECT_EQ(status_line(again), "HTTP/1.1 200") << again;
  EXPECT_TRUE(has(again, "vekdb"));
  int status = 0;
  EXPECT_EQ(::waitpid(w.httpd.pid, &status, WNOHANG), 0);
}

// A crash while serving a request answers that request's visitor 500 before
// the process ends with its report.
TEST(HttpServer, ACrashAnswersTheVisitorWhoseRequestCrashed) {
  HttpWorld w;
  preload_faults(w);
  ASSERT_TRUE(w.start());
  std::ofstream(w.f.dir() / "fault") << "segv";
  std::string answer = w.get("/data_sources.html");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 500") << answer;
  EXPECT_TRUE(has(answer, "Exception caught in HTTP Server")) << answer;
  EXPECT_EQ(Fixture::wait(w.httpd, 20000), 1);
  w.httpd.pid = -1;
  std::string report = Fixture::read_file(w.f.dir() / "log" / "kyvek.exception");
  EXPECT_TRUE(has(report, "Last URL: /data_sources.html\r\n")) << report;
  EXPECT_TRUE(w.f.wait_event("0xC0020231 VEK HTTP Server terminating"));
}

// Addresses outside HTTPNetworkAccess are closed as they connect, so many of
// them dribbling bytes hold nothing; an admitted request must arrive whole
// within seconds, however slowly its bytes come.
TEST(HttpServer, RefusedPeersAreClosedAtAcceptAndSlowRequestsEnd) {
  Options o;
  o.settings["HTTPNetworkAccess"] = "127.0.0.1";
  HttpWorld w(o);
  ASSERT_TRUE(w.start());
  std::vector<int> refused;
  for (int i = 0; i < 64; ++i) {
    int fd = connect_from(i % 2 ? "127.0.0.2" : "127.0.0.3", w.http_port);
    ASSERT_GE(fd, 0);
    ::send(fd, "G", 1, MSG_NOSIGNAL);
    refused.push_back(fd);
  }
  for (int fd : refused) EXPECT_TRUE(closed_within(fd, 2000ms));
  for (int fd : refused) ::close(fd);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status_line(w.get("/styles.css")), "HTTP/1.1 200");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  int slow = connect_from("127.0.0.1", w.http_port);
  ASSERT_GE(slow, 0);
  start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    const std::string text = "GET /styles.css HTTP/1.1\r\nX: " + std::string(200, 'a');
    for (size_t i = 0; i < text.size() && !done; ++i) {
      if (::send(slow, &text[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(400ms);
    }
  });
  EXPECT_TRUE(closed_within(slow, 9s));
  auto held = std::chrono::steady_clock::now() - start;
  done = true;
  dribble.join();
  ::close(slow);
  EXPECT_GT(held, 4s);
  EXPECT_LT(held, 7s) << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
}

// Only a Host that names the pages is answered: their own address, localhost
// on the loopback, or a name of HTTPHostNames, each with the pages' port. A
// page of another site whose name resolves here (DNS rebinding) gets nothing.
TEST(HttpServer, OnlyTheirOwnNamesReachThePages) {
  Options o;
  o.settings["HTTPHostNames"] = "pages.example, admin.example";
  HttpWorld w(o);
  ASSERT_TRUE(w.start());
  const std::string port = std::to_string(w.http_port);
  const std::string other_port = std::to_string(w.http_port == 65535 ? 1 : w.http_port + 1);
  const std::pair<std::string, const char*> cases[] = {
      {w.host(), "HTTP/1.1 200"},
      {"localhost:" + port, "HTTP/1.1 200"},
      {"pages.example:" + port, "HTTP/1.1 200"},
      {"ADMIN.example:" + port, "HTTP/1.1 200"},
      {"evil.example:" + port, "HTTP/1.1 421"},
      {"pages.example.evil:" + port, "HTTP/1.1 421"},
      {"127.0.0.1:" + other_port, "HTTP/1.1 421"},
      {"127.0.0.1", "HTTP/1.1 421"},
      {"[::1]:" + port, "HTTP/1.1 421"},
      {"127.0.0.1:" + port + "x", "HTTP/1.1 421"},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(status_line(w.raw("GET /information.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n")), status);
  }
  std::string misdirected = w.raw("GET /information.html HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n");
  EXPECT_TRUE(has(misdirected, "HTTPHostNames")) << misdirected;
}

// With IPAddress "::" the pages answer on IPv6 and IPv4; an address that is
// none stops the start with its reason on the console, not only in the log.
TEST(HttpServer, ListensOnIPv6AndSaysWhyAStartFails) {
  Options o;
  o.settings["IPAddress"] = "::";
  HttpWorld w(o);
  ASSERT_TRUE(w.start());
  EXPECT_TRUE(has(w.curl(w.url("/styles.css")), "HTTP/1.1 200"));
  std::string v6 = w.curl("-g 'http://[::1]:" + std::to_string(w.http_port) + "/styles.css'");
  EXPECT_TRUE(has(v6, "HTTP/1.1 200")) << v6;

  w.f.set_setting("IPAddress", "no.such.address");
  Process second = w.f.spawn(Fixture::program("kyvekserver"), {"httpd"}, -1, "httpd2");
  EXPECT_EQ(Fixture::wait(second, 20000), 1);
  std::string console = Fixture::read_file(second.err);
  EXPECT_TRUE(has(console, "IPAddress no.such.address is not an IP address")) << console;
}

TEST(HttpServer, ConsoleListenerStartsAChildThatStaysUp) {
  Options o;
  o.flags = 0x8003;  // with the bit that starts the administration child
  HttpWorld w(o);
  ASSERT_TRUE(w.f.start_server());
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = Fixture::listening(w.http_port);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(up);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(status_line(w.get("/index.html")), "HTTP/1.1 200");
  EXPECT_FALSE(w.f.wait_event("Failed to start HTTP Server", 100));
  // The child goes with its listener.
  w.f.stop_server();
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = !Fixture::listening(w.http_port);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
