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
  // The next request of the client is taken and never answered: the link
  // ends as when the server dies while it serves that call.
  void cut_at_next_request() { cut_armed_ = true; }
  // The server's announcement of the procedure is changed to a name the
  // client does not know (its first letter in upper case), as a server of
  // an older release that lacks it: call before the link is made.
  void hide_procedure(const std::string& name) { hidden_ = name; }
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
        if (i == 0 && cut_ > 0 && turns_ >= cut_) {
          done = true;
          break;
        }
        server_spoke = i == 1;
        if (i == 1 && !hidden_.empty()) {
          auto at = std::search(buf.begin(), buf.begin() + n, hidden_.begin(), hidden_.end());
          if (at != buf.begin() + n) *at = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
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

  long cut_ = 0;
  std::string hidden_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_armed_{false};
  std::atomic<int> delay_ms_{0};
  std::atomic<long> turns_{0};
  std::atomic<long> client_bytes_{0};
  std::thread thread_;
};

}  // namespace kyvek::e2e

#endif
