// IPv6 clients of a real kyvekserver listening on "::", in a network
// namespace this test makes (it runs as root): its loopback device carries two
// IPv6 addresses, so that clients come from two IPv6 addresses besides
// 127.0.0.1. Every per-address control takes an IPv6 client by its whole
// address and an IPv4-mapped address as the IPv4 address it carries: the
// address lists, DSNACL address entries, MaxClientConnect, auto-deny, the
// audit trail and the address fields of the statistics block and the worker
// list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <map>

#include "e2e_fixture.h"
#include "remote_stubs.h"
#include "rpc_client.h"
#include "scramble.h"
#include "shm/shm.h"
#include "stats.h"
#include "worker_list.h"

namespace kyvek::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTen = "fd00:1111:2222:3333::10";
constexpr const char* kTwenty = "fd00:1111:2222:3333::20";
constexpr uint32_t kAuthOff = 0x1, kAudit = 0x40, kAutoDeny = 0x4000, kDsnBrowse = 0x8000;

// The namespace, entered before any test runs (and before any thread starts,
// so that every process the tests start is in it). Empty when it worked.
std::string g_namespace_error = [] {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const std::string commands[] = {
      "ip link set lo up",
      std::string("ip -6 addr add ") + kTen + "/64 dev lo nodad",
      std::string("ip -6 addr add ") + kTwenty + "/64 dev lo nodad",
  };
  for (const std::string& c : commands)
    if (std::system(c.c_str()) != 0) return "failed: " + c;
  return std::string();
}();

// A TCP link from the given local address to the server's port on the same
// address (on the loopback device a link to a local address comes from it).
int connect_from(const std::string& address, int port) {
  sockaddr_storage a{};
  socklen_t len = 0;
  if (address.find(':') != std::string::npos) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    len = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    len = sizeof *v4;
  }
  int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// What a raw link reads before the server closes it (a refusal frame), or ""
// for a link the server keeps.
std::string refusal_of(int fd) {
  std::string got;
  char buf[512];
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// A link that has logged on from the address, or the failure.
std::string logon_from(RpcClient& c, const std::string& address, int port) {
  if (!c.connect(port, address)) return "connect: " + c.error();
  const int32_t rc = c.logon_sequence("anyone", "x");
  return rc == 0 ? "" : "logon " + std::to_string(rc) + ": " + c.error();
}

// Connects a logged-on link to a data source as the client driver does; the
// result of the remote SQLDriverConnect.
int16_t driver_connect(RpcClient& c, const std::string& text) {
  RpcHandle* h = c.handle();
  void* env = nullptr;
  void* dbc = nullptr;
  if (remote_sql_alloc_handle(h, 3, SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS ||
      remote_sql_set_env_attr(h, env, SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3) != SQL_SUCCESS ||
      remote_sql_alloc_handle(h, 3, SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS)
    return -100;
  std::vector<char> scrambled(text.size() * 2 + 1, '\0');
  std::memcpy(scrambled.data(), text.data(), text.size());
  scramble_string(scrambled.data(), KY_SCRAMBLE_FAZE2_SCRAMBLE);
  const std::string wire = "xx" + std::string(scrambled.data());
  char out[64] = {};
  int32_t out_len = sizeof out;
  return remote_sql_driver_connect(h, dbc, static_cast<int32_t>(wire.size() + 1), wire.c_str(), &out_len, out,
                                   sizeof out, SQL_DRIVER_NOPROMPT);
}

class Ipv6Clients : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(g_namespace_error, "") << "this test makes a network namespace: run it as root"; }
  static Options options(uint32_t flags, std::map<std::string, std::string> settings) {
    Options o;
    o.flags = kAuthOff | kDsnBrowse | flags;
    o.settings = std::move(settings);
    o.settings["IPAddress"] = "::";
    return o;
  }
};

// Allow and deny lists by whole address, prefix and IPv4-mapped address.
TEST_F(Ipv6Clients, AddressListsTakeTheWholeAddress) {
  struct Case {
    const char* allow;
    const char* deny;
    const char* client;
    bool admitted;
  } cases[] = {
      {"", "fd00:1111:2222:3333::20", kTwenty, false}, {"", "fd00:1111:2222:3333::20", kTen, true},
      {"", "fd00:1111:2222:3333::/64", kTen, false},   {"fd00:1111:2222:3333::10", "", kTwenty, false},
      {"fd00:1111:2222:3333::10", "", kTen, true},     {"", "::ffff:127.0.0.1", "127.0.0.1", false},
      {"", "127.0.0.0/8", "::ffff:127.0.0.1", false},  {"", "127.0.0.0/8", kTen, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("allow ") + c.allow + " deny " + c.deny + " client " + c.client);
    Fixture f(options(0, {{"AllowList", c.allow}, {"DenyList", c.deny}}));
    ASSERT_TRUE(f.start_server()) << Fixture::read_file(f.server().err);
    const int fd = connect_from(c.client, f.port());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string got = refusal_of(fd);
    ::close(fd);
    if (c.admitted)
      EXPECT_EQ(got.find("denied access"), std::string::npos) << got;
    else
      EXPECT_NE(got.find("Client denied access due to access control rule."), std::string::npos) << got;
  }
}

// The per-client limit counts an IPv6 client's links by its whole address.
TEST_F(Ipv6Clients, MaxClientConnectCountsEachWholeAddress) {
  Fixture f(options(0, {{"MaxClientConnect", "1"}}));
  ASSERT_TRUE(f.start_server()) << Fixture::read_file(f.server().err);
  RpcClient first, other;
  ASSERT_EQ(logon_from(first, kTen, f.port()), "");
  ASSERT_EQ(logon_from(other, kTwenty, f.port()), "") << "another address of the same prefix is its own client";
  const int second = connect_from(kTen, f.port());
  ASSERT_GE(second, 0);
  const std::string got = refusal_of(second);
  ::close(second);
  EXPECT_NE(got.find(std::string(kTen) + " already has 1 active connections"), std::string::npos) << got;
}

// A client that sends something else than the protocol is denied from then
// on, by its whole address; the other address is still served.
TEST_F(Ipv6Clients, AutoDenyAddsTheWholeAddress) {
  Fixture f(options(kAutoDeny, {}));
  ASSERT_TRUE(f.start_server()) << Fixture::read_file(f.server().err);
  const int http = connect_from(kTen, f.port());
  ASSERT_GE(http, 0);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::send(http, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  refusal_of(http);
  ::close(http);
  ASSERT_TRUE(f.wait_event(std::string("Client ") + kTen + " disabled (added to denied ACL)"))
      << Fixture::read_file(f.eventlog_path());
  bool denied = false;
  for (int i = 0; i < 50 && !denied; ++i) {
    const int fd = connect_from(kTen, f.port());
    denied = fd >= 0 && refusal_of(fd).find("Client denied access") != std::string::npos;
    if (fd >= 0) ::close(fd);
    if (!denied) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(denied);
  RpcClient other;
  EXPECT_EQ(logon_from(other, kTwenty, f.port()), "");
}

// DSNACL address entries; the audit trail, the statistics block and the
// worker list carry the whole address.
TEST_F(Ipv6Clients, DsnRulesAuditStatisticsAndWorkerListTakeTheWholeAddress) {
  Fixture f(options(kAudit, {{"DSNACL", "1"}, {"DSNACL1", std::string("vekdb,,") + kTwenty}}));
  ASSERT_TRUE(f.start_server()) << Fixture::read_file(f.server().err);
  f.apply_env();
  RpcClient ten, twenty;
  ASSERT_EQ(logon_from(ten, kTen, f.port()), "");
  ASSERT_EQ(logon_from(twenty, kTwenty, f.port()), "");
  EXPECT_TRUE(SQL_SUCCEEDED(driver_connect(ten, "DSN=vekdb")));
  EXPECT_EQ(driver_connect(twenty, "DSN=vekdb"), SQL_ERROR) << "the DSN rule denies " << kTwenty;

  // The worker list (the thread page's source) holds both whole addresses.
  std::vector<worker_info_t> workers(WORKER_LIST_SLOTS);
  const int n = worker_list_read(workers.data(), workers.size());
  std::vector<std::string> listed;
  for (int i = 0; i < n; ++i) listed.push_back(workers[static_cast<size_t>(i)].client_address);
  EXPECT_NE(std::find(listed.begin(), listed.end(), kTen), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), kTwenty), listed.end());

  // The statistics block's client hosts.
  shm_block mapping{};
  int error = 0;
  ASSERT_EQ(shm_block_open(f.shm_name().c_str(), SERVER_STATS_SIZE, &mapping, &error), SHM_OK) << error;
  const auto* block = static_cast<const server_stats_t*>(mapping.view);
  std::vector<std::string> hosts;
  for (uint32_t i = 0; i < block->host_count && i < SERVER_STATS_MAX_HOSTS; ++i)
    hosts.emplace_back(block->hosts[i].address, strnlen(block->hosts[i].address, sizeof block->hosts[i].address));
  shm_block_close(&mapping);
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), kTen), hosts.end());
  EXPECT_NE(std::find(hosts.begin(), hosts.end(), kTwenty), hosts.end());

  ten.disconnect();
  twenty.disconnect();
  const auto trail = f.dir() / "log" / "kyvek_access.log";
  bool found = false;
  for (int i = 0; i < 100 && !found; ++i) {
    const std::string text = Fixture::read_file(trail);
    found = text.find(std::string("CONNECT ") + kTen + "(unknown)") != std::string::npos &&
            text.find(std::string("REFUSED_BY_DSN_RULE vekdb(")) != std::string::npos;
    if (!found) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(found) << Fixture::read_file(trail);
}

}  // namespace
}  // namespace kyvek::e2e
