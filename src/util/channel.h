// Channel<T>: a bounded multi-producer, multi-consumer queue with a capacity fixed at
// construction. TrySend never blocks; Send waits for room; Receive waits for a value;
// ReceiveUntil waits until a deadline. Close wakes every waiter: later sends fail and
// receives drain what is left, then return nothing. The values sit in a vector that allocates on
// the first send, not at construction (an idle channel costs no heap); taking one moves the rest
// up, which is cheap at the small capacities used here. Safe from any thread; its own lock is
// never held while the caller's code runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "util/mutex.h"

namespace umbervault::util {

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Enqueues v if there is room; false (v dropped) when full or closed.
  bool try_send(T v) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    notEmpty_.Signal();
    return true;
  }

  // Waits for room; false when the channel is (or becomes) closed.
  bool send(T v) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      while (!closed_ && items_.size() >= capacity_) notFull_.Wait(mu_);
      if (closed_) return false;
      items_.push_back(std::move(v));
    }
    notEmpty_.Signal();
    return true;
  }

  // Waits for a value; nothing once the channel is closed and drained.
  std::optional<T> receive() EXCLUDES(mu_) {
    std::optional<T> v;
    {
      MutexLock lock(mu_);
      while (!closed_ && items_.empty()) notEmpty_.Wait(mu_);
      v = popLocked();
    }
    return tookOne(std::move(v));
  }

  // Waits for a value until the deadline; nothing on time-out or when closed and drained.
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) EXCLUDES(mu_) {
    std::optional<T> v;
    {
      MutexLock lock(mu_);
      while (!closed_ && items_.empty()) {
        if (!notEmpty_.WaitUntil(mu_, deadline)) break;
      }
      v = popLocked();
    }
    return tookOne(std::move(v));
  }

  // A value if one is queued, without waiting.
  std::optional<T> try_receive() EXCLUDES(mu_) {
    std::optional<T> v;
    {
      MutexLock lock(mu_);
      v = popLocked();
    }
    return tookOne(std::move(v));
  }

  void close() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    notEmpty_.SignalAll();
    notFull_.SignalAll();
  }

  bool closed() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return closed_;
  }

  size_t size() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() REQUIRES(mu_) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.erase(items_.begin());
    return v;
  }
  // After a value left the queue (the lock released): one waiting sender may go on.
  std::optional<T> tookOne(std::optional<T> v) {
    if (v) notFull_.Signal();
    return v;
  }

  const size_t capacity_;
  mutable Mutex mu_;
  CondVar notEmpty_;  // waited on with mu_: a value or the close
  CondVar notFull_;   // waited on with mu_: room or the close
  std::vector<T> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace umbervault::util
