// RoomQuota: how many rooms one source may create in any minute, counted per client address
// and per key fingerprint (a password login has no key: its address alone counts). Shared by
// every connection through the lobby; its own lock, never held with another one. Memory follows
// the rooms created in the last minute, not the sources ever seen.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/mutex.h"

namespace umbervault::game {

// Default rooms a source may create in any minute; 0 turns the limit off.
inline constexpr int64_t DefaultRoomsPerMinute = 10;

class RoomQuota {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RoomQuota(int64_t perMinute = DefaultRoomsPerMinute) : perMinute_(perMinute) {}

  // Counts one room for address and fingerprint (either empty: not counted) at now and returns true,
  // or returns false and counts nothing when either made perMinute rooms in the minute up to
  // now. The first refusal of a burst is logged with the address. Takes the quota's lock.
  bool Allow(std::string_view address, std::string_view fingerprint, Clock::time_point now) EXCLUDES(mu_);

  int64_t PerMinute() const { return perMinute_; }

 private:
  struct Window {
    std::deque<Clock::time_point> made;  // creations of the last minute, oldest first
    bool refused = false;                // the current burst was logged
  };
  // Drops the creations a minute old or older, and the sources left with none.
  void expire(Clock::time_point now) REQUIRES(mu_);
  bool full(Window& w, Clock::time_point now) const REQUIRES(mu_);

  const int64_t perMinute_;
  util::Mutex mu_;
  // Keys: "a" + address, "k" + fingerprint.
  std::unordered_map<std::string, Window> sources_ GUARDED_BY(mu_);
  std::deque<std::pair<Clock::time_point, std::string>> byTime_ GUARDED_BY(mu_);  // every count, oldest first
};

// The address part of "a.b.c.d:port" or "[v6]:port"; other text unchanged.
std::string_view AddressOf(std::string_view peer);

}  // namespace umbervault::game
