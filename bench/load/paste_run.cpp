#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "fight_setup.h"
#include "modes.h"
#include "press_run.h"

namespace uvload {

// Bystanders pressing keys, first on a quiet server, then while one more client pastes 10 MB
// after 10 MB into its session for the whole window; the bystanders' figures of both windows and
// the ratio of their p99s.
int pasteMode(int port, int pid, int sessions, int seconds, bool lobby) {
  auto bystanders = openWaiting(port, sessions, lobby, 8);
  auto pasters = openWaiting(port, 1, lobby, 1);
  if (bystanders.empty() || pasters.empty()) return 1;
  fmt::print("paste: {} bystanders{} and one paster open\n", bystanders.size(), lobby ? " in the lobby's code entry" : "");
  const Pacing pacing{false, 2.5, lobby ? "A\x7f" : "\t"};
  const PressRun quiet = runPresses(pid, {{"quiet", &bystanders, pacing}}, seconds);

  Session& paster = *pasters[0];
  std::atomic<bool> stop{false};
  std::atomic<size_t> pasted{0};
  std::atomic<bool> cutOff{false};
  std::thread paste([&] {
    const std::string chunk(64 * 1024, 'x');  // letters: the code entry takes four and refuses the rest
    char sink[16384];
    while (!stop.load()) {
      if (ssh_channel_write(paster.ch, chunk.data(), static_cast<uint32_t>(chunk.size())) != static_cast<int>(chunk.size())) {
        cutOff = true;
        return;
      }
      pasted += chunk.size();
      while (ssh_channel_read_nonblocking(paster.ch, sink, sizeof sink, 0) > 0) {
      }
    }
  });
  const auto t0 = Clock::now();
  const PressRun during = runPresses(pid, {{"during-paste", &bystanders, pacing}}, seconds);
  stop = true;
  paste.join();
  const double pasteSeconds = msSince(t0) / 1000.0;

  report(quiet, quiet.groups[0], "paste", sessions);
  report(during, during.groups[0], "paste", sessions);
  const double q99 = percentile(quiet.groups[0].latenciesMs, 0.99);
  const double p99 = percentile(during.groups[0].latenciesMs, 0.99);
  const double mb = static_cast<double>(pasted.load()) / (1 << 20);
  fmt::print("paster: {:.0f} MB in {:.1f} s = {:.1f} MB/s{}\n", mb, pasteSeconds, mb / pasteSeconds,
             cutOff.load() ? " (then the server cut it off)" : "");
  fmt::print("bystander p99: quiet {:.3f} ms, during the paste {:.3f} ms: ratio {:.2f} (bound: 2 x quiet + 1 ms = {:.3f} ms)\n",
             q99, p99, q99 > 0 ? p99 / q99 : 0.0, 2 * q99 + 1);
  fmt::print("result scenario=paste-ratio sessions={} quiet_p99_ms={:.3f} paste_p99_ms={:.3f} ratio={:.2f} pasted_mb={:.0f} "
             "cut_off={}\n",
             bystanders.size(), q99, p99, q99 > 0 ? p99 / q99 : 0.0, mb, cutOff.load() ? 1 : 0);
  return 0;
}

}  // namespace uvload
