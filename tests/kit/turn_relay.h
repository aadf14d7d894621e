// A loopback relay for one link that counts the client's waits: each turn
// from the client's bytes to the server's is one wait of the client. Given a
// cut, it closes the link instead of passing on the client's bytes of that
// turn, as a server that went away.
#ifndef KYVEK_TESTS_KIT_TURN_RELAY_H
#define KYVEK_TESTS_KIT_TURN_RELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <mutex>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "listen_socket.h"

namespace kyvek::e2e {

using kytest::listen_on_loopback;

class TurnRelay {
 public:
  explicit TurnRelay(int target, long cut = 0) : cut_(cut) {
    listen_ = listen_on_loopback(&port_);
    thread_ = std::thread([this, target] { run(target); });
  }
  ~TurnRelay() {
    cut();
    ::close(listen_);
  }
  int port() const { return port_; }
  long turns() const { return turns_.load(); }
  // The bytes the client sent through the relay.
  long client_bytes() const { return client_bytes_.load(); }
  // The bytes the server sent through the relay.
  long server_bytes() const { return server_bytes_.load(); }
  // The next request of the client is taken and never answered: the link
  // ends as when the server dies while it serves that call.
  void cut_at_next_request() { cut_armed_ = true; }
  // The server's announcement of the procedure is changed to a name the
  // client does not know (its first letter in upper case), as a server of
  // an older release that lacks it: call before the link is made.
  void hide_procedure(const std::string& name) { hidden_ = name; }
  // The server's export list is passed on only once the client has sent its
  // parameters, as from a server of an earlier release, which waited for
  // them before it sent the list: call before the link is made.
  void list_after_parameters() { list_after_parameters_ = true; }
  // Serves this many links one after the other (one by default); call
  // before the first is made.
  void serve_links(int links) { links_ = links; }
  // The turns of each link that has ended, in order, once that many have
  // ended (empty when they have not within ms).
  std::vector<long> link_turns(size_t links, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(links_lock_);
        if (link_turns_.size() >= links) return link_turns_;
      }
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Each of the client's sends is held this many milliseconds before it is
  // passed on, as over a link with that round trip.
  void delay_requests(int ms) { delay_ms_ = ms; }
  // Ends the link at once, both ways, as a server that dies does; returns
  // when it is closed.
  void cut() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(int target) {
    for (int link = 0; link < links_ && !stop_; ++link) {
      const long before = turns_;
      serve(target);
      std::lock_guard<std::mutex> g(links_lock_);
      link_turns_.push_back(turns_ - before);
    }
  }

  void serve(int target) {
    int c = -1;
    while (!stop_ && c < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) c = ::accept(listen_, nullptr, nullptr);
    }
    if (c < 0) return;
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(target));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) stop_ = true;
    // Without this every small write after the first would wait for the
    // peer's delayed acknowledgement (tens of milliseconds), which the link
    // itself never does: it sends with TCP_NODELAY.
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool server_spoke = true;
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p[i].fd, buf.data(), buf.size());
        if (n <= 0 || (i == 0 && cut_armed_)) {
          done = true;
          break;
        }
        if (i == 0 && server_spoke) ++turns_;
        if (i == 0) client_bytes_ += n;
        if (i == 1) server_bytes_ += n;
        if (i == 0 && cut_ > 0 && turns_ >= cut_) {
          done = true;
          break;
        }
        server_spoke = i == 1;
        if (i == 1 && !hidden_.empty()) {
          auto at = std::search(buf.begin(), buf.begin() + n, hidden_.begin(), hidden_.end());
          if (at != buf.begin() + n) *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
        }
        if (i == 1 && list_after_parameters_) {
          // Held from the end of the greeting's three frames on.
          held_.append(buf.data(), static_cast<size_t>(n));
          if (write_all(c, greeting_part())) continue;
          done = true;
          break;
        }
        if (i == 0 && list_after_parameters_ && !held_.empty()) {
          list_after_parameters_ = false;
          const bool sent = write_all(s, std::string(buf.data(), static_cast<size_t>(n)));
          const std::string list = held_.substr(passed_);
          held_.clear();
          server_spoke = true;  // the list reaches the client after its parameters
          if (sent && write_all(c, list)) continue;
          done = true;
          break;
        }
        if (i == 0 && delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
        for (const char* q = buf.data(); n > 0;) {
          ssize_t w = ::write(p[1 - i].fd, q, static_cast<size_t>(n));
          if (w <= 0) {
            done = true;
            break;
          }
          q += w, n -= w;
        }
      }
      if (done) break;
    }
    ::close(c);
    ::close(s);
  }

  static bool write_all(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
      ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (w <= 0) return false;
      at += static_cast<size_t>(w);
    }
    return true;
  }
  // The bytes of the greeting (magic, version, parameters: three frames of a
  // 4-byte big-endian length each) held and not passed on yet.
  std::string greeting_part() {
    size_t end = 0;
    for (int frame = 0; frame < 3; ++frame) {
      if (held_.size() < end + 4) return {};
      const auto* h = reinterpret_cast<const unsigned char*>(held_.data() + end);
      end += 4 + ((size_t{h[0]} << 24) | (size_t{h[1]} << 16) | (size_t{h[2]} << 8) | h[3]);
    }
    if (held_.size() < end || passed_ >= end) return {};
    std::string part = held_.substr(passed_, end - passed_);
    passed_ = end;
    return part;
  }

  long cut_ = 0;
  std::string hidden_;
  bool list_after_parameters_ = false;
  int links_ = 1;
  std::mutex links_lock_;
  std::vector<long> link_turns_;
  std::string held_;
  size_t passed_ = 0;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_armed_{false};
  std::atomic<int> delay_ms_{0};
  std::atomic<long> turns_{0};
  std::atomic<long> client_bytes_{0};
  std::atomic<long> server_bytes_{0};
  std::thread thread_;
};

}  // namespace kyvek::e2e

#endif
