// uv_flood: how long a player from 127.0.0.1 takes to log in and see the first screen while the
// front door is flooded from other loopback addresses (the floods of tests/e2e/floods.h).
//
//   uv_flood PORT TEXT MODE SECONDS
//       TEXT: what the first screen shows once the player is in. MODE:
//         quiet      a login every 200 ms for SECONDS
//         loggedin   128 logins that never ask for a shell, from 14 addresses, kept topped up;
//                    once they are held, a login every 500 ms for SECONDS
//         slowloris  128 stalled handshakes from 16 addresses, kept topped up; the player
//                    retries every 200 ms from the flood's start until it gets in, then logs in
//                    every 500 ms until SECONDS have passed since the start
//       Prints the login times (median, p90, max), the refused logins and when the last one was
//       refused (s from the flood's start), and for slowloris how long the first login took to
//       get in, as "result" key=value lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/floods.h"

namespace t = umbervault::testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Logins {
  Clock::time_point start = Clock::now();
  std::vector<double> times;  // ms of each login that got in
  int refused = 0;
  double lastRefused = -1;  // s from start

  void Try(int port, const std::string& text) {
    if (auto took = t::PlayerLogin(port, "127.0.0.1", text, 20s)) {
      times.push_back(ms(*took));
    } else {
      ++refused;
      lastRefused = ms(Clock::now() - start) / 1000;
    }
  }
  double At(double q) {
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size())))];
  }
  void Print(const char* mode) {
    std::printf("result mode=%s logins=%zu refused=%d last_refused_s=%.1f median_ms=%.2f p90_ms=%.2f max_ms=%.2f\n", mode,
                times.size(), refused, lastRefused, At(0.5), At(0.9),
                times.empty() ? -1.0 : *std::max_element(times.begin(), times.end()));
  }
};

// Logins every pace until the deadline.
void loginsUntil(Logins& logins, int port, const std::string& text, Clock::time_point deadline, Clock::duration pace) {
  while (Clock::now() < deadline) {
    const auto next = Clock::now() + pace;
    logins.Try(port, text);
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: uv_flood PORT TEXT quiet|loggedin|slowloris SECONDS\n", stderr);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string text = argv[2];
  const std::string mode = argv[3];
  const auto seconds = std::chrono::seconds(std::atoi(argv[4]));
  Logins logins;
  if (mode == "quiet") {
    loginsUntil(logins, port, text, Clock::now() + seconds, 200ms);
  } else if (mode == "loggedin") {
    t::LoggedInFlood flood(port, t::LoopbackSources(2, 14), 128);
    const auto start = Clock::now();
    while (flood.Held() < 120 && Clock::now() < start + 60s) std::this_thread::sleep_for(10ms);
    std::printf("flood held=%lld after %.0f ms\n", static_cast<long long>(flood.Held()), ms(Clock::now() - start));
    loginsUntil(logins, port, text, Clock::now() + seconds, 500ms);
    std::printf("result mode=loggedin_flood held_at_end=%lld flood_logins=%lld closed_by_server=%lld\n",
                static_cast<long long>(flood.Held()), static_cast<long long>(flood.Logins()),
                static_cast<long long>(flood.ClosedByServer()));
  } else if (mode == "slowloris") {
    const auto start = Clock::now();
    logins.start = start;
    t::StalledFlood flood(port, t::LoopbackSources(3, 16), 128);
    while (flood.Held() < 100 && Clock::now() < start + 30s) std::this_thread::sleep_for(10ms);
    std::printf("flood held=%lld after %.0f ms\n", static_cast<long long>(flood.Held()), ms(Clock::now() - start));
    int tries = 0;
    for (;;) {
      ++tries;
      if (auto took = t::PlayerLogin(port, "127.0.0.1", text, 20s)) {
        logins.times.push_back(ms(*took));
        break;
      }
      if (Clock::now() > start + 120s) break;
      std::this_thread::sleep_for(200ms);
    }
    const double keptOut = ms(Clock::now() - start) / 1000;
    std::printf("result mode=slowloris_first kept_out_s=%.1f tries=%d held=%lld\n", keptOut, tries,
                static_cast<long long>(flood.Held()));
    loginsUntil(logins, port, text, std::max(Clock::now() + 10s, start + seconds), 500ms);
    std::printf("result mode=slowloris_flood held_at_end=%lld opened=%lld\n", static_cast<long long>(flood.Held()),
                static_cast<long long>(flood.Opened()));
  } else {
    std::fputs("unknown mode\n", stderr);
    return 2;
  }
  logins.Print(mode.c_str());
  return 0;
}
