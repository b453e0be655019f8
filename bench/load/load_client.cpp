// uv_load: drives an SSH server over loopback with libssh clients and reports what the server
// costs. The server is Umbervault (umbervault or uv_bench_server), the bare libssh peer
// (uv_bare_server) or OpenSSH with a forced command; its CPU and memory are read from /proc for
// PID and all its descendants. Clients connect from addresses of 127.1.0.0/16 in turn. Every
// loop is bounded in count and time. Lines starting "result " carry the figures as key=value
// for bench/load/table.py.
//
//   uv_load connect PORT PID SESSIONS [PARALLEL]
//       SESSIONS sessions opened back to back by PARALLEL (8) threads (login, pty, shell, first
//       screen byte, close): sessions per second, connect-to-first-byte median and p99, and the
//       server's CPU per session.
//   uv_load idle PORT PID SESSIONS [lobby]
//       SESSIONS sessions left open on the title screen (or, with "lobby", on the lobby): the
//       server's private dirty memory per session (smaps_rollup) and its CPU over 5 idle s.
//   uv_load combat PORT PID PLAYERS SECONDS [LOBBY_SESSIONS] [KEYS_PER_S]
//       Umbervault only: PLAYERS players, each in a solo room of its own, driven from the
//       title through the lobby and class selection into a fight with two monsters or more;
//       then for SECONDS every player presses Tab (the target moves: a redraw) KEYS_PER_S
//       (8) times a second, each press right after one of the game's state-poll frames or
//       half-way to the next; meanwhile LOBBY_SESSIONS (0) sessions type in the lobby's code
//       entry 2.5 times a second: key-to-next-output median/p99 of both, bytes per player-second.
//   uv_load presses PORT PID SESSIONS SECONDS [lobby] [KEYS_PER_S]
//       the same presses (KEYS_PER_S, 2.5 by default, evenly) on SESSIONS sessions left on their
//       first screen (the bare peer and OpenSSH answer every key at once), for comparison with
//       combat; with "lobby" (Umbervault), in the lobby's code entry, typing a letter and
//       Backspace in turn: also the lobby's entry time and the server's CPU per key.
//   uv_load paste PORT PID SESSIONS SECONDS [lobby]
//       SESSIONS bystanders press keys (2.5 a second) for SECONDS on a quiet server, then for
//       SECONDS more while one more client pastes 10 MB after 10 MB into its session (with
//       "lobby", Umbervault: all of them in the lobby's code entry): both windows' figures and
//       the ratio of the bystanders' p99s. Pin the server to one CPU for one event loop.
//   uv_load soak PORT PID GAMES IDLE [SECONDS]
//       IDLE TCP connections that never send a byte, held 10 s, then GAMES short games (create a
//       room, confirm a class, quit) eight at a time, within SECONDS (900) in all: the server's
//       threads, descriptors and private memory before, during and after.
//   uv_load profiles PORT PID BYSTANDERS SECONDS [NEW_KEYS] [bare]
//       BYSTANDERS sessions type in the lobby's code entry 10 times a second for SECONDS, quiet,
//       then again while NEW_KEYS (500) sessions, each logged in with a key of its own and
//       waiting on the title, press Enter at once (Umbervault stores a profile for each):
//       the bystanders' key p50/p99 in both windows and the new keys' Enter-to-lobby time.
//       With "bare" (the bare peer): the bystanders press Tab on its one screen instead.
//   uv_load flood PORT PID SESSIONS SECONDS [PARALLEL] [SOURCES] [KEX]
//       SESSIONS players typing in the lobby for SECONDS quiet, then SECONDS more while PARALLEL
//       (64) clients from SOURCES (16) addresses log in and leave again and again with the key
//       exchange KEX (ecdh-sha2-nistp521): the players' p99 quiet and during the flood.
//   uv_load memory PORT PID PLAYERS SECONDS
//       PLAYERS players at all times for SECONDS, each fighting for 20 to 40 s and then coming
//       back as a new player in a new room: resident memory every 30 s and after all have left.
//
// Environment: UV_LOAD_KEY=FILE logs in with that private key instead of the empty password
// (OpenSSH needs it); UV_LOAD_TRACE=1 prints the text of the first answers to a key, and
// UV_LOAD_TRACE=raw also the bytes of every answer of one session.
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "fight_setup.h"
#include "modes.h"
#include "press_run.h"
#include "proc_stats.h"

namespace uvload {
namespace {

int connectMode(int port, int pid, int sessions, int parallel) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<double> latencies;
  const double cpu0 = cpuSeconds(pid);
  const double own0 = ownCpuSeconds();
  double waited = 0;  // the connecting threads' run-queue wait, each read as it ends
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      const double wait0 = threadRunQueueSeconds();
      struct Done {
        double wait0;
        double& waited;
        std::mutex& mu;
        ~Done() {
          const double w = threadRunQueueSeconds() - wait0;
          std::scoped_lock lock(mu);
          waited += w;
        }
      } done{wait0, waited, mu};
      while (next.fetch_add(1) < sessions) {
        const auto start = Clock::now();
        auto x = open(port);
        if (!x || !readUntil(*x, "")) {
          ++failed;
          continue;
        }
        const double ms = msSince(start);
        std::scoped_lock lock(mu);
        latencies.push_back(ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(milliseconds(500));  // closing sessions finish their work
  const double cpu = cpuSeconds(pid) - cpu0;
  const double own = ownCpuSeconds() - own0;
  fmt::print("connect: {} sessions ({} failed) from {} clients in {:.2f} s = {:.0f} sessions/s\n", sessions,
             failed.load(), parallel, secs, sessions / secs);
  fmt::print("connect-to-first-byte: median {:.2f} ms, p99 {:.2f} ms\n", percentile(latencies, 0.5),
             percentile(latencies, 0.99));
  fmt::print("server CPU per session: {:.3f} ms\n", cpu * 1000.0 / sessions);
  fmt::print("result scenario=connect sessions={} failed={} per_s={:.1f} p50_ms={:.3f} p99_ms={:.3f} cpu_ms_per_session={:.3f} "
             "client_cores={:.3f} client_cpu_ms_per_session={:.3f} client_wait={:.4f}\n",
             sessions, failed.load(), sessions / secs, percentile(latencies, 0.5), percentile(latencies, 0.99),
             cpu * 1000.0 / sessions, own / secs, own * 1000.0 / sessions, waited / secs);
  return failed == 0 ? 0 : 1;
}

int idleMode(int port, int pid, int sessions, bool lobby) {
  const long before = privateDirtyKiB(pid);
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) {
    auto x = open(port);
    bool ok = x && readUntil(*x, firstScreenText());
    if (ok && lobby) ok = ssh_channel_write(x->ch, "\r", 1) == 1 && readUntil(*x, lobbyText);
    if (!ok) {
      fmt::print(stderr, "session {} failed\n", i);
      continue;
    }
    all.push_back(std::move(x));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the last frames go out
  const long after = privateDirtyKiB(pid);
  const double cpu0 = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double idleCpu = cpuSeconds(pid) - cpu0;
  fmt::print("idle: {} sessions on the {} screen: private dirty {} -> {} KiB = {:.1f} KiB per session\n",
             all.size(), lobby ? "lobby" : "title", before, after,
             static_cast<double>(after - before) / static_cast<double>(std::max<size_t>(all.size(), 1)));
  fmt::print("server CPU over 5 idle seconds: {:.3f} s\n", idleCpu);
  fmt::print("result scenario=idle screen={} sessions={} kib_per_session={:.1f} idle_cpu_s={:.3f} {}\n",
             lobby ? "lobby" : "title", all.size(),
             static_cast<double>(after - before) / static_cast<double>(std::max<size_t>(all.size(), 1)), idleCpu,
             describe(sample(pid)));
  std::fflush(stdout);
  // UV_LOAD_HOLD=SECONDS keeps the sessions open a while longer (to look at the server meanwhile).
  if (const char* hold = std::getenv("UV_LOAD_HOLD"); hold != nullptr) {
    std::this_thread::sleep_for(std::chrono::seconds(std::clamp(std::atoi(hold), 0, 600)));
  }
  return all.size() == static_cast<size_t>(sessions) ? 0 : 1;
}

int combatMode(int port, int pid, int players, int seconds, int lobbySessions, double keysPerSecond) {
  // Shards share the server's handshake limits: together they open at most 64 at a time.
  auto fighters = openFighters(port, players, std::max(8, 64 / currentShard().count));
  if (fighters.empty()) return 1;
  std::vector<double> entryMs;
  auto lobby = openWaiting(port, lobbySessions, true, 8, &entryMs);
  if (lobbySessions > 0) fmt::print("lobby: {} of {} sessions in the code entry\n", lobby.size(), lobbySessions);
  std::vector<PressGroup> groups{{"combat", &fighters, Pacing{true, keysPerSecond, "\t"}}};
  if (!lobby.empty()) groups.push_back({"lobby-keys", &lobby, Pacing{false, 2.5, "A\x7f"}});
  const PressRun run = runPresses(pid, groups, seconds);
  for (const auto& g : run.groups) report(run, g, "combat", players);
  return 0;
}

int pressesMode(int port, int pid, int sessions, int seconds, bool lobby, double keysPerSecond) {
  std::vector<double> entryMs;
  auto all = openWaiting(port, sessions, lobby, 8, &entryMs);
  fmt::print("presses: {} sessions open{}\n", all.size(), lobby ? " in the lobby's code entry" : "");
  if (all.empty()) return 1;
  if (lobby) {
    fmt::print("lobby entry (Enter on the title to the lobby's last line): median {:.3f} ms, p99 {:.3f} ms\n",
               percentile(entryMs, 0.5), percentile(entryMs, 0.99));
    fmt::print("result scenario=lobby-entry sessions={} p50_ms={:.3f} p99_ms={:.3f}\n", entryMs.size(),
               percentile(entryMs, 0.5), percentile(entryMs, 0.99));
  }
  std::vector<PressGroup> groups{{lobby ? "lobby-keys" : "presses", &all,
                                  Pacing{false, keysPerSecond, lobby ? "A\x7f" : "\t"}}};
  const PressRun run = runPresses(pid, groups, seconds);
  report(run, run.groups[0], lobby ? "lobby" : "presses", sessions);
  return 0;
}

double rateArg(int argc, char** argv, int at, double fallback) {
  if (argc <= at) return fallback;
  const double v = std::atof(argv[at]);
  return v > 0 ? std::min(v, 50.0) : fallback;
}

}  // namespace
}  // namespace uvload

int main(int argc, char** argv) {
  using namespace uvload;
  if (argc < 5) {
    std::fputs("usage: uv_load connect|idle|combat|presses|profiles|paste|flood|soak|memory|rooms PORT PID COUNT [...] (see the source)\n", stderr);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a line is seen by run_scenarios.sh as soon as it is printed
  ssh_init();
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int count = std::clamp(std::atoi(argv[4]), 1, 20000);
  const std::string extra = argc > 5 ? argv[5] : "";
  const int number = extra.empty() ? 0 : std::atoi(extra.c_str());
  const int seconds = std::clamp(number == 0 ? 20 : number, 1, 900);
  if (mode == "connect") return connectMode(port, pid, count, std::clamp(number == 0 ? 8 : number, 1, 64));
  if (mode == "idle") return idleMode(port, pid, std::min(count, 5000), extra == "lobby");
  if (mode == "combat") {
    const int lobbySessions = argc > 6 ? std::clamp(std::atoi(argv[6]), 0, 500) : 0;
    return combatMode(port, pid, std::min(count, 3000), std::min(seconds, 120), lobbySessions, rateArg(argc, argv, 7, 8));
  }
  if (mode == "presses") {
    const bool lobby = argc > 6 && std::string_view(argv[6]) == "lobby";
    return pressesMode(port, pid, std::min(count, 3000), std::min(seconds, 120), lobby,
                       rateArg(argc, argv, lobby ? 7 : 6, 2.5));
  }
  if (mode == "paste") {
    return pasteMode(port, pid, std::min(count, 3000), std::min(seconds, 120), argc > 6 && std::string_view(argv[6]) == "lobby");
  }
  if (mode == "soak") {
    const int idle = argc > 5 ? std::clamp(std::atoi(argv[5]), 0, 5000) : 1000;
    const int limit = argc > 6 ? std::clamp(std::atoi(argv[6]), 10, 3600) : 900;
    return soakMode(port, pid, count, idle, limit);
  }
  if (mode == "profiles") {
    const int newKeys = argc > 6 ? std::clamp(std::atoi(argv[6]), 1, 5000) : 500;
    const bool bare = argc > 7 && std::string_view(argv[7]) == "bare";
    return profilesMode(port, pid, std::min(count, 500), std::min(seconds, 120), newKeys, bare);
  }
  if (mode == "rooms") {
    const int parallel = argc > 6 ? std::clamp(std::atoi(argv[6]), 1, 64) : 16;
    return roomFloodMode(port, pid, std::min(count, 250), std::clamp(number == 0 ? 600 : number, 10, 3600), parallel);
  }
  if (mode == "flood") {
    const int parallel = argc > 6 ? std::clamp(std::atoi(argv[6]), 1, 256) : 64;
    const int sources = argc > 7 ? std::clamp(std::atoi(argv[7]), 1, 250) : 16;
    const std::string kex = argc > 8 ? argv[8] : "ecdh-sha2-nistp521";
    return floodMode(port, pid, std::min(count, 500), std::min(seconds, 120), parallel, sources, kex);
  }
  if (mode == "memory") return memoryMode(port, pid, std::min(count, 3000), std::clamp(number == 0 ? 600 : number, 60, 3600));
  std::fputs("unknown mode\n", stderr);
  return 2;
}
