#include "press_run.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace uvload {
namespace {

struct Window {
  Clock::time_point start, end;  // the loop
  Clock::time_point cpu0, cpu1;  // the measured middle
};

// One session's loop; appends its figures to out under mu.
void pressSession(Session& x, const Pacing& pacing, const Window& w, unsigned seed, bool trace, GroupResult& out,
                  std::mutex& mu) {
  std::mt19937 rng(seed);
  const char* traceMode = std::getenv("UV_LOAD_TRACE");
  const bool raw = traceMode != nullptr && std::string_view(traceMode) == "raw";
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> mine;
  long unanswered = 0;
  long inWindow = 0;
  size_t pressed = 0;
  bool failed = false;
  const auto press = [&] {
    const auto t = Clock::now();
    const char key = pacing.keys[pressed++ % pacing.keys.size()];
    if (ssh_channel_write(x.ch, &key, 1) != 1) return false;
    if (t >= w.cpu0 && t < w.cpu1) ++inWindow;
    std::string got;
    const int n = readSome(x, got, 1000);
    if (n < 0) return false;
    if (n == 0) {
      if (!x.sawResult) ++unanswered;  // a finished game's screen answers no Tab
    } else {
      mine.push_back(msSince(t));
      if (trace && mine.size() <= 2) {
        drainQuiet(x, 5, 300, &got);
        fmt::print(stderr, "answer to key: {}\n", stripEscapes(got));
      }
      if (trace && raw) {  // every answer's bytes, ESC shown as "\e"
        std::string shown;
        for (const char c : got) shown += c == '\x1b' ? std::string("\\e") : std::string(1, c);
        fmt::print(stderr, "bytes {}: {}\n", got.size(), shown);
      }
    }
    return drainQuiet(x, 5, 300);
  };
  std::this_thread::sleep_until(w.start + milliseconds(rng() % 400));
  const auto began = Clock::now();
  const size_t bytes0 = x.received;
  const double interval = 1000.0 / pacing.keysPerSecond;
  const double secondChance = std::clamp(pacing.keysPerSecond / 5.0 - 1.0, 0.0, 1.0);
  const double firstChance = std::clamp(pacing.keysPerSecond / 5.0, 0.0, 1.0);
  while (!failed && !x.sawResult && Clock::now() < w.end) {
    if (pacing.afterTick) {
      std::string got;
      if (readSome(x, got, 210) < 0 || !drainQuiet(x, 5, 300)) break;
      const auto tick = Clock::now();
      if (unit(rng) < firstChance && !press()) break;
      if (unit(rng) < secondChance) {
        std::this_thread::sleep_until(tick + milliseconds(100));
        failed = !drainQuiet(x, 5, 300) || !press();
      }
    } else {
      const auto slot = Clock::now() + std::chrono::microseconds(static_cast<long>(interval * (900 + rng() % 200)));
      failed = !drainQuiet(x, 5, 300) || !press();
      std::this_thread::sleep_until(slot);
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - began).count();
  std::scoped_lock lock(mu);
  out.latenciesMs.insert(out.latenciesMs.end(), mine.begin(), mine.end());
  out.unanswered += unanswered;
  out.ended += x.sawResult ? 1 : 0;
  out.keysInWindow += inWindow;
  out.bytes += static_cast<double>(x.received - bytes0);
  out.sessionSeconds += secs;
}

// With shards, waits until every shard is ready and returns the shared start of the presses:
// two seconds after the last shard said it was ready (by the ready files' times, which every
// shard reads alike). A lone process starts half a second from now.
Clock::time_point sharedStart(const Shard& shard) {
  if (shard.count <= 1 || shard.syncDir.empty()) return Clock::now() + milliseconds(500);
  namespace fs = std::filesystem;
  const fs::path dir(shard.syncDir);
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // the polling below looks at its time.
  std::ofstream(dir / fmt::format("ready.{}", shard.index)) << "ready\n";
  const auto giveUp = Clock::now() + std::chrono::seconds(900);
  for (;;) {
    std::vector<fs::file_time_type> times;
    for (int i = 0; i < shard.count; ++i) {
      std::error_code ec;
      const auto t = fs::last_write_time(dir / fmt::format("ready.{}", i), ec);
      if (!ec) times.push_back(t);
    }
    if (static_cast<int>(times.size()) == shard.count || Clock::now() > giveUp) {
      const auto last = times.empty() ? fs::file_time_type::clock::now() : *std::max_element(times.begin(), times.end());
      // File times and Clock are different clocks, so only the remaining duration is carried over:
      // if the last shard was ready 0.3 s ago, 1.7 s are left, and these are added to Clock's now.
      const auto wait = last + std::chrono::seconds(2) - fs::file_time_type::clock::now();
      return Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// A shard's raw figures, one file per group: the counters on the first line, then every latency.
void saveShard(const Shard& shard, const PressRun& run) {
  if (shard.count <= 1 || shard.syncDir.empty()) return;
  for (const auto& g : run.groups) {
    std::ofstream f(std::filesystem::path(shard.syncDir) / fmt::format("{}.{}", g.label, shard.index));
    f << fmt::format("sessions={} ended={} unanswered={} keys_in_window={} bytes={:.0f} session_seconds={:.3f} cores={:.4f} "
                     "window_s={:.3f} rss_kib={} threads={} server_wait={:.4f} client_cores={:.4f} client_wait={:.4f}\n",
                     g.sessions, g.ended, g.unanswered, g.keysInWindow, g.bytes, g.sessionSeconds, run.cores, run.windowSeconds,
                     run.atEnd.rssKiB, run.atEnd.threads, run.serverWait, run.clientCores, run.clientWait);
    for (const double ms : g.latenciesMs) f << fmt::format("{:.4f}\n", ms);
  }
}

}  // namespace

PressRun runPresses(int pid, const std::vector<PressGroup>& groups, int seconds) {
  const Shard shard = currentShard();
  Window w;
  w.start = sharedStart(shard);
  w.end = w.start + std::chrono::seconds(seconds);
  w.cpu0 = w.start + milliseconds(1000);
  w.cpu1 = w.end - milliseconds(500);
  PressRun run;
  run.groups.resize(groups.size());
  std::vector<std::mutex> mus(groups.size());
  std::vector<std::thread> threads;
  const bool trace = std::getenv("UV_LOAD_TRACE") != nullptr;
  unsigned seed = 1;
  for (size_t g = 0; g < groups.size(); ++g) {
    run.groups[g].label = groups[g].label;
    run.groups[g].sessions = groups[g].sessions->size();
    for (size_t i = 0; i < groups[g].sessions->size(); ++i) {
      Session& x = *(*groups[g].sessions)[i];
      threads.emplace_back([&, g, i, s = seed++] {
        pressSession(x, groups[g].pacing, w, s, trace && i == 0, run.groups[g], mus[g]);
      });
    }
  }
  std::this_thread::sleep_until(w.cpu0);
  const double cpu0 = cpuSeconds(pid);
  const double wait0 = runQueueSeconds(pid), own0 = ownCpuSeconds(), ownWait0 = runQueueSeconds(0);
  const auto c0 = Clock::now();
  std::this_thread::sleep_until(w.cpu1);
  run.windowSeconds = std::chrono::duration<double>(Clock::now() - c0).count();
  run.cores = (cpuSeconds(pid) - cpu0) / run.windowSeconds;
  run.serverWait = (runQueueSeconds(pid) - wait0) / run.windowSeconds;
  run.clientCores = (ownCpuSeconds() - own0) / run.windowSeconds;
  run.clientWait = (runQueueSeconds(0) - ownWait0) / run.windowSeconds;
  run.atEnd = sample(pid);
  for (auto& t : threads) t.join();
  saveShard(shard, run);
  return run;
}

void report(const PressRun& run, const GroupResult& g, const std::string& scenario, long n) {
  long keys = 0;
  for (const auto& other : run.groups) keys += other.keysInWindow;
  const double keysPerSession = g.sessionSeconds > 0 ? static_cast<double>(g.latenciesMs.size() + g.unanswered) / g.sessionSeconds : 0;
  const double bytesPerSessionSecond = g.sessionSeconds > 0 ? g.bytes / g.sessionSeconds : 0;
  const double cpuPerKeyUs = keys > 0 ? run.cores * run.windowSeconds * 1e6 / static_cast<double>(keys) : 0;
  fmt::print("{}: {} sessions, {} presses ({} unanswered within 1 s), {:.2f} keys/s each: key-to-next-output "
             "median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms; {:.0f} bytes per session-second\n",
             g.label, g.sessions, g.latenciesMs.size(), g.unanswered, keysPerSession, percentile(g.latenciesMs, 0.5),
             percentile(g.latenciesMs, 0.99), percentile(g.latenciesMs, 1.0), bytesPerSessionSecond);
  fmt::print("server: {:.2f} cores over {:.1f} s ({:.1f} us per key of all groups), run-queue wait {:.3f} s/s, {}\n",
             run.cores, run.windowSeconds, cpuPerKeyUs, run.serverWait, describe(run.atEnd));
  fmt::print("load client: {:.2f} cores, run-queue wait {:.3f} s/s\n", run.clientCores, run.clientWait);
  fmt::print("result scenario={} group={} n={} sessions={} ended={} p50_ms={:.3f} p99_ms={:.3f} max_ms={:.3f} unanswered={} "
             "keys_per_s={:.2f} bytes_per_s={:.0f} cores={:.3f} cpu_us_per_key={:.1f} rss_mib={:.1f} threads={} "
             "server_wait={:.4f} client_cores={:.3f} client_wait={:.4f} shards=1\n",
             scenario, g.label, n, g.sessions, g.ended, percentile(g.latenciesMs, 0.5), percentile(g.latenciesMs, 0.99),
             percentile(g.latenciesMs, 1.0), g.unanswered, keysPerSession, bytesPerSessionSecond, run.cores,
             cpuPerKeyUs, static_cast<double>(run.atEnd.rssKiB) / 1024.0, run.atEnd.threads, run.serverWait,
             run.clientCores, run.clientWait);
  std::fflush(stdout);
}

}  // namespace uvload
