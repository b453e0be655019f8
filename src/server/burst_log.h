// A log line for the first event of a burst, then silence until a second passes without one;
// the next line logged tells how many were not. For the accept loop's refusals and failures,
// which a flood repeats thousands of times. One thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace umbervault::server {

class BurstLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto quietGap = std::chrono::seconds(1);

  // Logs line unless it belongs to the current burst (an event less than quietGap after the
  // previous one).
  void Log(const std::string& line, Clock::time_point now = Clock::now());

 private:
  bool logged_ = false;
  int64_t quiet_ = 0;  // events not logged since the last line
  Clock::time_point last_{};
};

}  // namespace umbervault::server
