// The profiles figure: a bystander's lobby keys while many new keys press Enter on the title
// at once (on Umbervault each stores a profile; the bare peer answers the key at once).
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "fight_setup.h"
#include "modes.h"
#include "press_run.h"

namespace uvload {
namespace {

void printKeys(const char* window, const GroupResult& g) {
  fmt::print("{}: {} bystander keys, median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms, {} unanswered\n", window,
             g.latenciesMs.size(), percentile(g.latenciesMs, 0.5), percentile(g.latenciesMs, 0.99),
             percentile(g.latenciesMs, 1.0), g.unanswered);
  fmt::print("result scenario=profiles-{} sessions={} p50_ms={:.3f} p99_ms={:.3f} max_ms={:.3f} unanswered={}\n",
             window, g.sessions, percentile(g.latenciesMs, 0.5), percentile(g.latenciesMs, 0.99),
             percentile(g.latenciesMs, 1.0), g.unanswered);
}

}  // namespace

int profilesMode(int port, int pid, int bystanders, int seconds, int newKeys, bool bare) {
  // The bare peer has one screen: its bystanders press Tab there and every key is echoed.
  auto lobby = openWaiting(port, bystanders, !bare, 8);
  fmt::print("profiles: {} bystanders {}\n", lobby.size(), bare ? "on the bare peer's screen" : "in the lobby's code entry");
  if (lobby.empty()) return 1;
  const Pacing pacing{false, 10, bare ? "\t" : "A\x7f"};
  const PressRun quiet = runPresses(pid, {{"quiet", &lobby, pacing}}, seconds);

  // The new keys log in first and wait on the title (their handshakes are not this figure).
  std::vector<std::unique_ptr<Session>> fresh(static_cast<size_t>(newKeys));
  std::atomic<int> next{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < 8; ++t) {
    openers.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < newKeys;) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) continue;
        auto x = open(port, 100, 30, key);
        ssh_key_free(key);
        if (x && readUntil(*x, titleText)) fresh[static_cast<size_t>(i)] = std::move(x);
      }
    });
  }
  for (auto& t : openers) t.join();
  std::erase_if(fresh, [](const auto& x) { return x == nullptr; });
  fmt::print("profiles: {} new keys on the title\n", fresh.size());

  // Two seconds into the presses every new key presses Enter at once (one thread per 25).
  std::vector<double> entryMs;
  std::mutex mu;
  std::thread enters([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::vector<std::thread> pressers;
    for (size_t from = 0; from < fresh.size(); from += 25) {
      pressers.emplace_back([&, from] {
        const size_t to = std::min(fresh.size(), from + 25);
        std::vector<Clock::time_point> sent(to - from);
        for (size_t i = from; i < to; ++i) {
          sent[i - from] = Clock::now();
          (void)ssh_channel_write(fresh[i]->ch, "\r", 1);
        }
        for (size_t i = from; i < to; ++i) {
          if (!readUntil(*fresh[i], bare ? std::string_view() : lobbyText)) continue;
          std::scoped_lock lock(mu);
          entryMs.push_back(msSince(sent[i - from]));
        }
      });
    }
    for (auto& p : pressers) p.join();
  });
  const PressRun loaded = runPresses(pid, {{"loaded", &lobby, pacing}}, seconds);
  enters.join();
  printKeys("quiet", quiet.groups[0]);
  printKeys("loaded", loaded.groups[0]);
  fmt::print("new keys: {} of {} reached the lobby, Enter to lobby median {:.3f} ms, p99 {:.3f} ms\n", entryMs.size(),
             fresh.size(), percentile(entryMs, 0.5), percentile(entryMs, 0.99));
  fmt::print("result scenario=profiles-entry sessions={} p50_ms={:.3f} p99_ms={:.3f}\n", entryMs.size(),
             percentile(entryMs, 0.5), percentile(entryMs, 0.99));
  return 0;
}

}  // namespace uvload
