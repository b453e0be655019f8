// uv_web_load: browser connections beside SSH ones on one server process (uv_web_bench_server),
// in one run: server memory per idle session on the title screen, and server CPU per key press
// that redraws (the lobby's code entry: a letter, then Backspace), each closed-loop (the next key
// once the frame came).
//
//   uv_web_load SSH_PORT WEB_PORT SERVER_PID SESSIONS PRESSES [web-first]
//       opens SESSIONS SSH sessions, then SESSIONS browser sessions (both held open; web-first:
//       the other way round, since the second group meets a heap the first one grew), then
//       presses PRESSES keys on up to 50 sessions of each kind, SSH first. Prints the figures and
//       "result" lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "proc_stats.h"
#include "web/ws_client.h"

namespace {

using uvload::Clock;
using uvload::milliseconds;
using umbervault::testing::WsClient;

constexpr int cols = 100;
constexpr int rows = 30;

// A browser session: the upgrade, the hello without a key, the screen bytes as text.
struct WebSession {
  std::unique_ptr<WsClient> c;
  std::string seen;
  size_t received = 0;
};

// Reads frames until text appears in what was seen since the last clear (or any frame).
bool webUntil(WebSession& w, std::string_view text, milliseconds limit = milliseconds(10000)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (!text.empty() && uvload::stripEscapes(w.seen).find(text) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto f = w.c->ReadFrame(left);
    if (!f) return false;
    if (f->opcode != 2) continue;
    w.received += f->payload.size();
    w.seen += f->payload;
    if (text.empty()) return true;
  }
}

std::unique_ptr<WebSession> openWeb(int port) {
  auto w = std::make_unique<WebSession>();
  w->c = std::make_unique<WsClient>(port);
  if (!w->c->Connected() || !w->c->Upgrade() || !w->c->Hello(cols, rows)) return nullptr;
  if (!webUntil(*w, uvload::titleText)) return nullptr;
  return w;
}

long privateKiB(int pid) { return uvload::sample(pid).privateKiB; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: uv_web_load SSH_PORT WEB_PORT SERVER_PID SESSIONS PRESSES\n", stderr);
    return 2;
  }
  const int sshPort = std::atoi(argv[1]);
  const int webPort = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int sessions = std::clamp(std::atoi(argv[4]), 1, 2000);
  const int presses = std::clamp(std::atoi(argv[5]), 10, 100000);

  const bool webFirst = argc > 6 && std::string_view(argv[6]) == "web-first";
  std::vector<std::unique_ptr<uvload::Session>> ssh;
  std::vector<std::unique_ptr<WebSession>> web;
  const auto openSsh = [&] {
    for (int i = 0; i < sessions; ++i) {
      auto x = uvload::open(sshPort, cols, rows);
      if (!x || !uvload::readUntil(*x, uvload::titleText)) {
        std::fprintf(stderr, "ssh session %d did not reach the title\n", i);
        return false;
      }
      ssh.push_back(std::move(x));
    }
    return true;
  };
  const auto openWebs = [&] {
    for (int i = 0; i < sessions; ++i) {
      auto w = openWeb(webPort);
      if (!w) {
        std::fprintf(stderr, "web session %d did not reach the title\n", i);
        return false;
      }
      web.push_back(std::move(w));
    }
    return true;
  };
  const long base = privateKiB(pid);
  if (!(webFirst ? openWebs() : openSsh())) return 1;
  const long middle = privateKiB(pid);
  if (!(webFirst ? openSsh() : openWebs())) return 1;
  const long end = privateKiB(pid);
  const double sshKiB = static_cast<double>(webFirst ? end - middle : middle - base) / sessions;
  const double webKiB = static_cast<double>(webFirst ? middle - base : end - middle) / sessions;
  fmt::print("idle sessions on the title: {} {} then {} {}; server private memory {} -> {} -> {} KiB\n", sessions,
             webFirst ? "browser" : "SSH", sessions, webFirst ? "SSH" : "browser", base, middle, end);
  fmt::print("memory per idle session: SSH {:.1f} KiB, browser {:.1f} KiB (browser/SSH {:.2f})\n", sshKiB, webKiB,
             webKiB / sshKiB);

  // Into the lobby's code entry, where a letter and Backspace each redraw one line.
  const int pressers = std::min(sessions, 50);
  for (int i = 0; i < pressers; ++i) {
    auto& x = *ssh[static_cast<size_t>(i)];
    if (ssh_channel_write(x.ch, "\r", 1) != 1 || !uvload::readUntil(x, uvload::lobbyText) ||
        ssh_channel_write(x.ch, "j", 1) != 1 || !uvload::readUntil(x, "Enter room code")) {
      std::fprintf(stderr, "ssh session %d did not reach the code entry\n", i);
      return 1;
    }
    auto& w = *web[static_cast<size_t>(i)];
    w.seen.clear();
    if (!w.c->SendKeys("\r") || !webUntil(w, uvload::lobbyText)) return 1;
    w.seen.clear();
    if (!w.c->SendKeys("j") || !webUntil(w, "Enter room code")) return 1;
  }
  uvload::drainQuiet(*ssh[0], 200, 2000);
  const auto pressSsh = [&](int n) {
    size_t bytes = 0;
    for (int k = 0; k < n; ++k) {
      auto& x = *ssh[static_cast<size_t>(k % pressers)];
      const char* key = (k / pressers) % 2 == 0 ? "a" : "\x7f";
      const size_t before = x.received;
      std::string got;
      if (ssh_channel_write(x.ch, key, 1) != 1 || !uvload::readUntil(x, "", &got)) return size_t{0};
      uvload::drainQuiet(x, 2, 200, &got);
      bytes += x.received - before;
    }
    return bytes;
  };
  const auto pressWeb = [&](int n) {
    size_t bytes = 0;
    for (int k = 0; k < n; ++k) {
      auto& w = *web[static_cast<size_t>(k % pressers)];
      const char* key = (k / pressers) % 2 == 0 ? "a" : "\x7f";
      const size_t before = w.received;
      if (!w.c->SendKeys(key) || !webUntil(w, "", milliseconds(10000))) return size_t{0};
      bytes += w.received - before;
    }
    return bytes;
  };
  const double cpu0 = uvload::cpuSeconds(pid);
  const auto t0 = Clock::now();
  const size_t sshBytes = pressSsh(presses);
  const double cpu1 = uvload::cpuSeconds(pid);
  const auto t1 = Clock::now();
  const size_t webBytes = pressWeb(presses);
  const double cpu2 = uvload::cpuSeconds(pid);
  const auto t2 = Clock::now();
  if (sshBytes == 0 || webBytes == 0) {
    std::fputs("a press got no frame\n", stderr);
    return 1;
  }
  const double sshUs = (cpu1 - cpu0) * 1e6 / presses;
  const double webUs = (cpu2 - cpu1) * 1e6 / presses;
  fmt::print("{} presses each on {} sessions: SSH {:.1f} s, browser {:.1f} s of wall time\n", presses, pressers,
             std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
  fmt::print("server CPU per key: SSH {:.1f} us, browser {:.1f} us (browser/SSH {:.2f}); bytes per key: SSH {:.0f} "
             "(channel data), browser {:.0f} (message payload)\n",
             sshUs, webUs, webUs / sshUs, static_cast<double>(sshBytes) / presses,
             static_cast<double>(webBytes) / presses);
  fmt::print("result memory_ssh_kib={:.1f} memory_web_kib={:.1f} cpu_ssh_us={:.1f} cpu_web_us={:.1f}\n", sshKiB, webKiB,
             sshUs, webUs);
  return 0;
}
