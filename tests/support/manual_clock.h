// ManualClock: a steady time that moves only when the test moves it, for code that takes its
// clock handed in (the turn scheduler). Reads() counts the times it was read, so a test can wait
// until the code under test has looked at the time it was given. Safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace umbervault::util {

class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint Now() {
    reads_.fetch_add(1);
    return TimePoint(std::chrono::nanoseconds(ns_.load()));
  }
  void Advance(std::chrono::nanoseconds by) { ns_.fetch_add(by.count()); }
  uint64_t Reads() const { return reads_.load(); }
  // Now, as a function to hand in; the clock must outlive its users.
  std::function<TimePoint()> Fn() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<int64_t> ns_{int64_t{1} << 40};  // far from zero: no deadline is the zero time
  std::atomic<uint64_t> reads_{0};
};

}  // namespace umbervault::util
