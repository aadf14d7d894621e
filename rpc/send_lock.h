// The lock a call's bytes leave under, with a wait that gives up at the
// call's end. Built on a mutex and a condition variable rather than
// std::timed_mutex, whose timed wait (pthread_mutex_clocklock) the thread
// checker of the toolchain does not see, so that every later unlock of it
// looked like the unlock of a mutex nobody held.
#ifndef KYRPC_SEND_LOCK_H
#define KYRPC_SEND_LOCK_H

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kyrpc {

class SendMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(m_);
    free_.wait(g, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& end) {
    std::unique_lock<std::mutex> g(m_);
    if (!free_.wait_until(g, end, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(m_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace kyrpc

#endif
