// A relay on loopback between a client and a server that behaves like a
// link between two machines: each direction's bytes arrive half a round trip
// after they left, paced to the link's bandwidth (a segment leaves when the
// one before it has gone out at that rate), and a sender that has more than
// kInFlightBytes on the way waits, as it would for the window of a real
// connection. A link of no delay and no bandwidth passes bytes on at once.
//
// It counts, over all its connections: the client's waits (each turn from
// the server's bytes to the client's is one: one remote call when the client
// has one call at a time on the way), the messages of a kyrpc client (frames
// cut as they pass: a frame shorter than a full one ends a message), and the
// bytes each way.
//
// Header-only so that every benchmark program can use it; one thread accepts,
// two per connection carry the bytes (and two more deliver them on a link
// with a delay or a bandwidth).
#ifndef KYVEK_BENCH_LINK_RELAY_H
#define KYVEK_BENCH_LINK_RELAY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kyvek::bench {

struct LinkShape {
  double rtt_ms = 0;      // round trip; each direction is delayed by half of it
  double mbit_per_s = 0;  // each way; 0: not paced
  bool shaped() const { return rtt_ms > 0 || mbit_per_s > 0; }
};

class LinkRelay {
 public:
  explicit LinkRelay(int target_port, LinkShape shape = {}) : target_(target_port), shape_(shape) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 64);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;
  ~LinkRelay() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    ::close(listen_);
  }

  int port() const { return port_; }
  const LinkShape& shape() const { return shape_; }
  long calls() const { return calls_.load(); }
  long messages() const { return messages_.load(); }
  uint64_t bytes_to_server() const { return up_bytes_.load(); }
  uint64_t bytes_to_client() const { return down_bytes_.load(); }

  // A client with more than this on the way waits (a real connection's window).
  static constexpr size_t kInFlightBytes = 4 << 20;
  // Bytes paced and delivered as one piece.
  static constexpr size_t kSegment = 4096;

 private:
  using Clock = std::chrono::steady_clock;

  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // Client-to-server frames of the RPC library, cut as they pass.
  struct FrameCount {
    uint8_t header[4] = {};
    size_t have = 0;
    uint64_t left = 0;
    uint32_t length = 0;
    void feed(const char* p, size_t n, std::atomic<long>& messages) {
      while (n > 0) {
        if (left == 0 && have < 4) {
          header[have++] = static_cast<uint8_t>(*p++);
          --n;
          if (have == 4) {
            length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
            left = length;
            if (left == 0) have = 0;
          }
          continue;
        }
        const size_t step = static_cast<size_t>(std::min<uint64_t>(left, n));
        p += step, n -= step, left -= step;
        if (left == 0) {
          have = 0;
          if (length < 4088) ++messages;
        }
      }
    }
  };

  // One direction of one connection: what was read from `from` and is on
  // its way to `to`.
  struct Direction {
    int from = -1, to = -1;
    bool up = false;  // client to server
    std::mutex m;
    std::condition_variable cv;
    struct Piece {
      Clock::time_point arrives;
      std::vector<char> bytes;
    };
    std::deque<Piece> queue;
    size_t queued = 0;
    bool ended = false;  // no more bytes will come
    Clock::time_point link_free{};
  };

  struct Connection {
    int client = -1, server = -1;
    std::atomic<bool> server_spoke{true};
    std::atomic<bool> broken{false};
    std::atomic<int> open_directions{2};
    Direction up, down;
    FrameCount frames;
    ~Connection() {
      ::close(client);
      ::close(server);
    }
  };

  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = loopback(target_);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        ::close(c);
        continue;
      }
      // As the link itself: a small write leaves at once instead of waiting
      // for the acknowledgement of the one before (a delayed one is 40 ms).
      const int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_shared<Connection>();
      conn->client = c;
      conn->server = s;
      conn->up.from = c, conn->up.to = s, conn->up.up = true;
      conn->down.from = s, conn->down.to = c;
      for (Direction* d : {&conn->up, &conn->down}) {
        threads_.emplace_back([this, conn, d] { read_side(*conn, *d); });
        if (shape_.shaped()) threads_.emplace_back([this, conn, d] { deliver_side(*conn, *d); });
      }
    }
  }

  static bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w, n -= static_cast<size_t>(w);
    }
    return true;
  }

  void end_direction(Connection& conn, Direction& d) {
    ::shutdown(d.to, SHUT_WR);
    if (--conn.open_directions == 0 || conn.broken) {
      ::shutdown(conn.client, SHUT_RDWR);
      ::shutdown(conn.server, SHUT_RDWR);
    }
  }

  void read_side(Connection& conn, Direction& d) {
    std::vector<char> buf(1 << 16);
    while (!stop_ && !conn.broken) {
      pollfd p{d.from, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0) break;
      if (ready == 0) continue;
      const ssize_t n = ::read(d.from, buf.data(), buf.size());
      if (n <= 0) break;
      account(conn, d, buf.data(), static_cast<size_t>(n));
      if (!shape_.shaped()) {
        if (!write_all(d.to, buf.data(), static_cast<size_t>(n))) conn.broken = true;
        continue;
      }
      enqueue(d, buf.data(), static_cast<size_t>(n));
    }
    if (!shape_.shaped()) {
      end_direction(conn, d);
      return;
    }
    std::lock_guard<std::mutex> lock(d.m);
    d.ended = true;
    d.cv.notify_all();
  }

  void account(Connection& conn, Direction& d, const char* p, size_t n) {
    if (d.up) {
      if (conn.server_spoke.exchange(false)) ++calls_;
      conn.frames.feed(p, n, messages_);
      up_bytes_ += n;
    } else {
      conn.server_spoke = true;
      down_bytes_ += n;
    }
  }

  // Schedules the bytes in segments: each leaves when the link is free and
  // takes its size over the bandwidth to go out, and arrives half a round
  // trip after it has gone out.
  void enqueue(Direction& d, const char* p, size_t n) {
    const auto half =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(shape_.rtt_ms / 2));
    std::unique_lock<std::mutex> lock(d.m);
    d.cv.wait(lock, [&] { return d.queued < kInFlightBytes || stop_; });
    while (n > 0) {
      const size_t k = std::min(n, kSegment);
      const Clock::time_point now = Clock::now();
      Clock::time_point out = std::max(now, d.link_free);
      if (shape_.mbit_per_s > 0)
        out += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(k) * 8.0 / (shape_.mbit_per_s * 1e6)));
      d.link_free = out;
      d.queue.push_back({out + half, std::vector<char>(p, p + k)});
      d.queued += k;
      p += k, n -= k;
    }
    d.cv.notify_all();
  }

  void deliver_side(Connection& conn, Direction& d) {
    std::unique_lock<std::mutex> lock(d.m);
    for (;;) {
      d.cv.wait(lock, [&] { return !d.queue.empty() || d.ended || conn.broken; });
      if (conn.broken || (d.queue.empty() && d.ended)) break;
      const Clock::time_point at = d.queue.front().arrives;
      if (Clock::now() < at) {
        d.cv.wait_until(lock, at, [&] { return conn.broken.load(); });
        continue;
      }
      std::vector<char> bytes = std::move(d.queue.front().bytes);
      d.queue.pop_front();
      d.queued -= bytes.size();
      d.cv.notify_all();
      lock.unlock();
      if (!write_all(d.to, bytes.data(), bytes.size())) conn.broken = true;
      lock.lock();
    }
    lock.unlock();
    end_direction(conn, d);
    // The other direction's threads wait on their own condition; wake them.
    for (Direction* other : {&conn.up, &conn.down}) {
      std::lock_guard<std::mutex> g(other->m);
      other->cv.notify_all();
    }
  }

  int target_;
  LinkShape shape_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> calls_{0};
  std::atomic<long> messages_{0};
  std::atomic<uint64_t> up_bytes_{0}, down_bytes_{0};
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // touched by the accepting thread only
};

}  // namespace kyvek::bench

#endif
