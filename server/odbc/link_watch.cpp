// One watcher thread per process polls the sockets of the links whose target
// call is running: a socket that reports hang-up or error has its statement
// cancelled once, and so has one on which the cancel of the running
// statement has arrived behind it (the bytes are only looked at: the serving
// thread reads the calls in their turn). The watcher picks new watches up on
// its own within kPickUpMillis rather than being woken for each: most calls
// end sooner, and a wake of another thread per call (an execution, a fetch)
// costs more than the call itself on a fast target. Only a watcher that has
// found nothing to watch for a while sleeps until it is woken. A watch is
// removed under the same lock the cancel holds, so the statement handle stays
// valid while SQLCancel runs; that lock also orders the watcher's look at the
// link's state with the serving thread's use of it.
#include "link_watch.h"

#include <poll.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "kyrpc_server.h"

namespace {

// How much of what follows on the link is looked at: the calls a client sent
// with the running one (small ones: the follow-ups of an execution), then
// the cancel.
constexpr int kLookBytes = 4096;

struct Watch {
  int fd;
  RpcHandle* rpc;
  SQLHSTMT stmt;
  const void* handle;  // the statement as the client names it; null: hang-ups only
  std::vector<unsigned char> ahead;  // the next call's bytes read from the socket before the watch began
  bool cancelled = false;
  bool asked = false;  // cancelled at the client's request, with this result
  SQLRETURN asked_rc = SQL_SUCCESS;
  bool settled = false;  // nothing more to look for: no handle, or the window is full
  bool fresh = true;     // not looked at yet
  size_t looked = 0;     // bytes seen at the last look
};

thread_local int t_link_fd = -1;
thread_local RpcHandle* t_link_rpc = nullptr;
thread_local std::list<Watch>::iterator t_watch;
// The cancel call the watcher carried out while a call before it ran: the
// serving thread reads it in its turn, and then it is not done again (a
// second SQLCancel, after the execution has ended, would be the Driver
// Manager's cue to clear the records that say it was cancelled).
thread_local const void* t_delivered = nullptr;
thread_local SQLRETURN t_delivered_rc = SQL_SUCCESS;

// Never destroyed: the watcher thread waits on them until the process ends,
// and a condition variable destroyed under a waiter blocks the exit.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<Watch> watches;
  bool started = false;
  bool asleep = false;  // the watcher waits to be woken for the next watch
};
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// A watch is looked at within this of its start; the watcher polls no longer
// than this while it has watches, and checks this often for new ones.
constexpr int kPickUpMillis = 5;
// Checks that found no watch before the watcher sleeps until it is woken.
constexpr int kChecksBeforeSleep = 200;

SQLRETURN cancel(Watch& w) {
  w.cancelled = true;
  return SQLCancel(w.stmt);
}

// The frame header's length (big-endian).
size_t frame_length_at(const unsigned char* p) {
  return (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
}

// Looks at what has arrived after the running call, frame by frame: a frame
// that opens the cancel of this statement (a cancel is one frame) cancels
// it. The shared lock is held. True when nothing new had arrived since the
// last look.
bool look(Watch& w) {
  unsigned char bytes[kLookBytes];
  size_t n = std::min(w.ahead.size(), sizeof bytes);
  if (n > 0) std::memcpy(bytes, w.ahead.data(), n);  // an empty vector may hold no storage
  if (n < sizeof bytes) {
    ssize_t r = ::recv(w.fd, bytes + n, sizeof bytes - n, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0) n += size_t(r);
  }
  if (n == w.looked) return true;
  w.looked = n;
  for (size_t at = 0; at + 4 <= n;) {
    const char* name = nullptr;
    void* first = nullptr;
    if (RPCReadCallHead(w.rpc, bytes + at, int(n - at), &name, &first) == 1 && std::strcmp(name, "sql_cancel") == 0 &&
        first == w.handle) {
      w.asked = true;
      w.asked_rc = cancel(w);
      return false;
    }
    at += 4 + frame_length_at(bytes + at);
  }
  // A frame larger than what is looked at hides what follows it for good.
  if (n == sizeof bytes) w.settled = true;
  return false;
}

void watch_loop() {
  Shared& s = shared();
  std::vector<pollfd> fds;
  for (;;) {
    bool fresh = false;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      for (int checks = 0; s.watches.empty(); ++checks) {
        if (checks < kChecksBeforeSleep) {
          s.changed.wait_for(lock, std::chrono::milliseconds(kPickUpMillis));
          continue;
        }
        s.asleep = true;
        s.changed.wait(lock, [&] { return !s.watches.empty(); });
        s.asleep = false;
      }
      fds.clear();
      for (const Watch& w : s.watches) {
        if (w.cancelled) continue;
        fds.push_back({w.fd, short(POLLRDHUP | (w.settled ? 0 : POLLIN)), 0});
        fresh = fresh || (w.fresh && !w.settled);
      }
    }
    int ready = ::poll(fds.data(), fds.size(), fresh ? 0 : kPickUpMillis);
    if (ready < 0) continue;
    bool idle = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      for (size_t i = 0; i < fds.size(); ++i) {
        const pollfd& p = fds[i];
        for (Watch& w : s.watches) {
          if (w.fd != p.fd || w.cancelled) continue;
          if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            cancel(w);
          } else if (!w.settled && (w.fresh || (p.revents & POLLIN))) {
            idle = look(w) || idle;
          }
          w.fresh = false;
        }
      }
    }
    // Bytes wait on a link, and none came since the last look (the socket
    // stays readable): the next look after a pause.
    if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void veks_set_link_socket(int fd) { t_link_fd = fd; }
void veks_set_link_rpc(RpcHandle* h) { t_link_rpc = h; }

bool veks_cancel_delivered(const void* handle) { return handle != nullptr && handle == t_delivered; }

bool veks_take_delivered_cancel(const void* handle, SQLRETURN* rc) {
  const bool delivered = handle != nullptr && handle == t_delivered;
  t_delivered = nullptr;
  if (delivered) *rc = t_delivered_rc;
  return delivered;
}

LinkWatch::LinkWatch(SQLHSTMT stmt, const void* handle) {
  if (t_link_fd < 0 || stmt == nullptr) return;
  Watch w{t_link_fd, t_link_rpc, stmt, t_link_rpc ? handle : nullptr, {}};
  w.settled = w.handle == nullptr;
  if (!w.settled) {
    // Copied through the stack: a vector grown to the window first would
    // clear 4 KiB behind every execution and fetch for the few bytes there.
    unsigned char ahead[kLookBytes];
    int n = RPCInputAhead(t_link_rpc, ahead, kLookBytes);
    if (n > 0) w.ahead.assign(ahead, ahead + n);
  }
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.started) {
    try {
      std::thread(watch_loop).detach();
    } catch (...) {
      return;
    }
    s.started = true;
  }
  t_watch = s.watches.insert(s.watches.end(), std::move(w));
  watching_ = true;
  if (s.asleep) s.changed.notify_one();
}

LinkWatch::~LinkWatch() {
  if (!watching_) return;
  std::lock_guard<std::mutex> lock(shared().mutex);
  if (t_watch->asked) {
    t_delivered = t_watch->handle;
    t_delivered_rc = t_watch->asked_rc;
  }
  shared().watches.erase(t_watch);
}
