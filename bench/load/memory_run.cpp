// The long memory run: a constant number of players, each playing a fight for 20 to 40 s, then
// leaving and coming back as a new player in a new room, for a fixed time; the server's
// resident and private memory, threads and descriptors are sampled throughout, and once more
// after every player has left.
#include <atomic>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "client.h"
#include "fight_setup.h"
#include "modes.h"
#include "proc_stats.h"

namespace uvload {
namespace {

// One player slot: play, leave, come back, until the deadline.
void playerSlot(int port, unsigned seed, Clock::time_point deadline, std::atomic<int>& games,
                std::atomic<int>& playing) {
  std::mt19937 rng(seed);
  std::this_thread::sleep_for(milliseconds(rng() % 5000));  // players do not all come at once
  while (Clock::now() < deadline) {
    auto x = open(port, 120, 45);
    if (!x) {
      std::this_thread::sleep_for(milliseconds(500));
      continue;
    }
    (void)enterFight(*x);  // a room and a game, fighting or not
    ++games;
    ++playing;
    const auto leave = std::min(deadline, Clock::now() + milliseconds(20000 + rng() % 20000));
    while (Clock::now() < leave) {
      const auto slot = Clock::now() + milliseconds(360 + rng() % 80);
      if (!drainQuiet(*x, 5, 300) || ssh_channel_write(x->ch, "\t", 1) != 1) break;
      std::this_thread::sleep_until(slot);
    }
    --playing;
  }
}

}  // namespace

int memoryMode(int port, int pid, int players, int seconds) {
  const ProcSample idle = sample(pid);
  fmt::print("memory: before any player: {}\n", describe(idle));
  const auto t0 = Clock::now();
  const auto deadline = t0 + std::chrono::seconds(seconds);
  std::atomic<int> games{0};
  std::atomic<int> playing{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < players; ++i) {
    threads.emplace_back([&, i] { playerSlot(port, static_cast<unsigned>(i + 1), deadline, games, playing); });
  }
  // The start is taken once every player has come in (after the first 30 s).
  ProcSample start;
  ProcSample last;
  for (int k = 1; Clock::now() + std::chrono::seconds(30) <= deadline + std::chrono::seconds(1); ++k) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(30 * k));
    last = sample(pid);
    if (k == 1) start = last;
    fmt::print("memory: {:4.0f} s: {} playing, {} games so far: {}\n",
               std::chrono::duration<double>(Clock::now() - t0).count(), playing.load(), games.load(), describe(last));
    std::fflush(stdout);
  }
  for (auto& t : threads) t.join();
  // Every player has left: give the server 15 s to let go.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const ProcSample after = sample(pid);
  fmt::print("memory: 15 s after every player left: {}\n", describe(after));
  const auto pct = [](long a, long b) { return b > 0 ? 100.0 * static_cast<double>(a - b) / static_cast<double>(b) : 0.0; };
  fmt::print("memory: RSS at 30 s {} KiB, at the end {} KiB ({:+.1f} %), after all left {} KiB ({:+.1f} % of the "
             "30 s figure, {:+.1f} % of before any player)\n",
             start.rssKiB, last.rssKiB, pct(last.rssKiB, start.rssKiB), after.rssKiB, pct(after.rssKiB, start.rssKiB),
             pct(after.rssKiB, idle.rssKiB));
  fmt::print("result scenario=memory players={} seconds={} games={} rss_kib_idle={} rss_kib_start={} rss_kib_end={} "
             "rss_kib_after={} threads_after={} fds_after={}\n",
             players, seconds, games.load(), idle.rssKiB, start.rssKiB, last.rssKiB, after.rssKiB, after.threads,
             after.fds);
  return 0;
}

}  // namespace uvload
