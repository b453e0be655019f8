// uv_load rooms PORT PID ADDRESSES [SECONDS] [PARALLEL]: a flood of rooms at full speed, as a
// hostile client makes them (title, Enter, c, Enter on the class screen: a started game, then
// the connection ends), from ADDRESSES loopback addresses (127.0.2.1 up), PARALLEL sessions at
// a time, for SECONDS. Prints the server tree's RSS, threads and CPU before, every 10 s during,
// and 30 s after the flood. The server should run with UMBERVAULT_ROOMS_PER_MINUTE=0.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "modes.h"
#include "proc_stats.h"

namespace uvload {
namespace {

constexpr std::string_view classText = "Choose Your Class";
constexpr std::string_view gameText = "Umbervault B1";

bool makeRoom(int port, const std::string& source) {
  auto x = open(port, 80, 24, nullptr, source);
  if (!x || !readUntil(*x, titleText)) return false;
  if (ssh_channel_write(x->ch, "\r", 1) != 1 || !readUntil(*x, lobbyText)) return false;
  if (ssh_channel_write(x->ch, "c", 1) != 1 || !readUntil(*x, classText)) return false;
  return ssh_channel_write(x->ch, "\r", 1) == 1 && readUntil(*x, gameText);
}

void line(const char* phase, double t, int pid, double cpuShare, long rooms) {
  const ProcSample s = sample(pid);
  fmt::print("rooms-flood {:<7} t={:6.1f}s rooms_made={:7} cpu={:5.1f}% rss_mib={:7.1f} threads={}\n", phase, t, rooms,
             cpuShare * 100.0, static_cast<double>(s.rssKiB) / 1024.0, s.threads);
}

}  // namespace

int roomFloodMode(int port, int pid, int addresses, int seconds, int parallel) {
  const auto t0 = Clock::now();
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  double cpu0 = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  line("before", since(), pid, (cpuSeconds(pid) - cpu0) / 5.0, 0);

  std::atomic<long> made{0}, failed{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        const unsigned n = next++ % static_cast<unsigned>(addresses);
        if (makeRoom(port, fmt::format("127.0.2.{}", 1 + n))) {
          ++made;
        } else {
          ++failed;
        }
      }
    });
  }
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    cpu0 = cpuSeconds(pid);
    const auto at = Clock::now();
    std::this_thread::sleep_until(std::min(end, at + std::chrono::seconds(10)));
    const double span = std::chrono::duration<double>(Clock::now() - at).count();
    line("during", since(), pid, (cpuSeconds(pid) - cpu0) / span, made.load());
  }
  stop = true;
  for (auto& t : threads) t.join();
  const double floodSeconds = since() - 5.0;
  cpu0 = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  line("after", since(), pid, (cpuSeconds(pid) - cpu0) / 30.0, made.load());
  fmt::print("rooms-flood: {} rooms made ({} failed) from {} addresses, {} at a time, in {:.0f} s = {:.0f} rooms/s\n",
             made.load(), failed.load(), addresses, parallel, floodSeconds, static_cast<double>(made.load()) / floodSeconds);
  return 0;
}

}  // namespace uvload
