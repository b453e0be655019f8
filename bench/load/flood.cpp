// The bystander figure: SESSIONS players typing in the lobby, first quiet and then while
// PARALLEL clients from SOURCES addresses of 127.2.0.0/24 log in and leave again and again with
// one key exchange (the dearest the server offers by default). Both press windows run in the
// same server process; the figure is the players' p99 during the flood beside the quiet one.
// UV_FLOOD_CPUS=FIRST-LAST pins the flooding threads to CPUs of their own (7-10 by default), so
// that their client-side crypto does not delay the players' client threads.
#include <pthread.h>
#include <sched.h>

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

struct FloodCounts {
  std::atomic<long> logins{0};
  std::atomic<long> refused{0};  // the server turned the connection away or it failed
};

// The calling thread on the CPUs of UV_FLOOD_CPUS (best effort).
void pinFloodThread() {
  const char* text = std::getenv("UV_FLOOD_CPUS");
  int first = 7, last = 10;
  if (text != nullptr && std::sscanf(text, "%d-%d", &first, &last) != 2) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

// One flooding client's loop: connect from its address, key exchange, password, disconnect.
void floodLoop(int port, const std::string& source, const std::string& kex, const std::atomic<bool>& stop,
               FloodCounts& counts) {
  pinFloodThread();
  while (!stop.load()) {
    ssh_session s = ssh_new();
    const bool no = false;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_BINDADDR, source.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, "flood");
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str());
    const long timeout = 30;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    if (ssh_connect(s) == SSH_OK && ssh_userauth_password(s, nullptr, "") == SSH_AUTH_SUCCESS) {
      ++counts.logins;
    } else {
      ++counts.refused;
    }
    ssh_disconnect(s);
    ssh_free(s);
  }
}

}  // namespace

int floodMode(int port, int pid, int sessions, int seconds, int parallel, int sources, const std::string& kex) {
  std::vector<double> entryMs;
  auto players = openWaiting(port, sessions, true, 8, &entryMs);
  fmt::print("flood: {} of {} players in the lobby's code entry\n", players.size(), sessions);
  if (players.empty()) return 1;
  const Pacing pacing{false, 2.5, "A\x7f"};

  const PressRun quiet = runPresses(pid, {{"quiet", &players, pacing}}, seconds);
  report(quiet, quiet.groups[0], "flood", 0);

  std::atomic<bool> stop{false};
  FloodCounts counts;
  std::vector<std::thread> flood;
  for (int t = 0; t < parallel; ++t) {
    flood.emplace_back(floodLoop, port, fmt::format("127.2.0.{}", 1 + t % sources), kex, std::cref(stop),
                       std::ref(counts));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood at full strength first
  const long before = counts.logins.load();
  const auto t0 = Clock::now();
  const PressRun flooded = runPresses(pid, {{"during-flood", &players, pacing}}, seconds);
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long logins = counts.logins.load() - before;
  stop = true;
  for (auto& t : flood) t.join();
  report(flooded, flooded.groups[0], "flood", parallel);

  const double quietP99 = percentile(quiet.groups[0].latenciesMs, 0.99);
  const double floodP99 = percentile(flooded.groups[0].latenciesMs, 0.99);
  fmt::print("flood of {} clients from {} addresses with {}: {:.0f} logins/s ({} refused or failed in all); "
             "player p99 {:.3f} ms quiet, {:.3f} ms during the flood ({:.2f}x; bound 2x quiet + 1 ms = {:.3f} ms)\n",
             parallel, sources, kex, static_cast<double>(logins) / floodSeconds, counts.refused.load(), quietP99,
             floodP99, quietP99 > 0 ? floodP99 / quietP99 : 0, 2 * quietP99 + 1);
  fmt::print("result scenario=flood-summary clients={} sources={} kex={} logins_per_s={:.0f} quiet_p99_ms={:.3f} "
             "flood_p99_ms={:.3f} bound_ms={:.3f}\n",
             parallel, sources, kex, static_cast<double>(logins) / floodSeconds, quietP99, floodP99, 2 * quietP99 + 1);
  return 0;
}

}  // namespace uvload
