// Channel<T>: a bounded multi-producer, multi-consumer queue with a capacity fixed at
// construction. TrySend never blocks; Send waits for room; Receive waits for a value;
// ReceiveUntil waits until a deadline. Close wakes every waiter: later sends fail and
// receives drain what is left, then return nothing. The values sit in a vector that allocates on
// the first send, not at construction (an idle channel costs no heap); taking one moves the rest
// up, which is cheap at the small capacities used here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace umbervault::util {

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Enqueues v if there is room; false (v dropped) when full or closed.
  bool try_send(T v) {
    {
      std::scoped_lock lock(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return true;
  }

  // Waits for room; false when the channel is (or becomes) closed.
  bool send(T v) {
    {
      std::unique_lock lock(mu_);
      not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(v));
    }
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; nothing once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return popLocked(lock);
  }

  // Waits for a value until the deadline; nothing on time-out or when closed and drained.
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mu_);
    not_empty_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    return popLocked(lock);
  }

  // A value if one is queued, without waiting.
  std::optional<T> try_receive() {
    std::unique_lock lock(mu_);
    return popLocked(lock);
  }

  void close() {
    {
      std::scoped_lock lock(mu_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool closed() const {
    std::scoped_lock lock(mu_);
    return closed_;
  }

  size_t size() const {
    std::scoped_lock lock(mu_);
    return items_.size();
  }

  size_t capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.erase(items_.begin());
    lock.unlock();
    not_full_.notify_one();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::vector<T> items_;
  bool closed_ = false;
};

}  // namespace umbervault::util
