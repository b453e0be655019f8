#include "game/room_quota.h"

#include <algorithm>
#include <array>

#include "util/log.h"

namespace umbervault::game {
namespace {

constexpr std::chrono::minutes quotaWindow{1};

}  // namespace

void RoomQuota::expire(Clock::time_point now) {
  while (!byTime_.empty() && now - byTime_.front().first >= quotaWindow) {
    auto it = sources_.find(byTime_.front().second);
    if (it != sources_.end()) {
      Window& w = it->second;
      while (!w.made.empty() && now - w.made.front() >= quotaWindow) w.made.pop_front();
      if (w.made.empty()) sources_.erase(it);
    }
    byTime_.pop_front();
  }
}

bool RoomQuota::full(Window& w, Clock::time_point now) const {
  while (!w.made.empty() && now - w.made.front() >= quotaWindow) w.made.pop_front();
  return static_cast<int64_t>(w.made.size()) >= perMinute_;
}

bool RoomQuota::Allow(std::string_view address, std::string_view fingerprint, Clock::time_point now) {
  if (perMinute_ <= 0) return true;
  bool logRefusal = false;
  {
    util::MutexLock lock(mu_);
    expire(now);
    const std::array<std::string, 2> keys{address.empty() ? "" : "a" + std::string(address),
                                          fingerprint.empty() ? "" : "k" + std::string(fingerprint)};
    std::array<Window*, 2> windows{};
    bool refused = false;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].empty()) continue;
      windows[i] = &sources_[keys[i]];
      if (full(*windows[i], now)) refused = true;
    }
    if (refused) {
      // One line per burst: the first refusal after a creation (or after the source was quiet).
      logRefusal = std::none_of(windows.begin(), windows.end(), [](const Window* w) { return w != nullptr && w->refused; });
      for (Window* w : windows) {
        if (w != nullptr) w->refused = true;
      }
    } else {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (windows[i] == nullptr) continue;
        windows[i]->made.push_back(now);
        windows[i]->refused = false;
        byTime_.emplace_back(now, keys[i]);
      }
    }
    // A refused source met for the first time holds an empty window: let it go with the others.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (windows[i] != nullptr && windows[i]->made.empty()) sources_.erase(keys[i]);
    }
    if (!refused) return true;
  }
  if (logRefusal) {
    util::Logf("room creation refused for %s: more than %d rooms a minute", std::string(address), perMinute_);
  }
  return false;
}

std::string_view AddressOf(std::string_view peer) {
  if (peer.starts_with('[')) {
    const size_t close = peer.find(']');
    return close == std::string_view::npos ? peer : peer.substr(1, close - 1);
  }
  const size_t colon = peer.rfind(':');
  // One colon: an IPv4 address and its port; more: a bare IPv6 address.
  if (colon == std::string_view::npos || peer.find(':') != colon) return peer;
  return peer.substr(0, colon);
}

}  // namespace umbervault::game
