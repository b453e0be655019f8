// uv_load: drives a running Umbervault server over loopback with libssh clients and reports
// what the server costs.
//
//   uv_load connect PORT SERVER_PID SESSIONS PARALLEL
//       sessions opened back to back by PARALLEL threads (password login, pty, shell, first
//       screen byte, close): sessions per second, connect-to-first-byte median and p99, and
//       the server's CPU per session (from /proc/SERVER_PID/stat).
//   uv_load idle PORT SERVER_PID SESSIONS
//       SESSIONS sessions left open on the title screen: the server's private memory per
//       session (/proc/SERVER_PID/smaps_rollup) and its CPU over 5 idle seconds.
//   uv_load keys PORT SERVER_PID SESSIONS PRESSES
//       SESSIONS sessions in the lobby, one of them pressing keys that redraw the lobby:
//       key-to-next-output latency median and p99.
#include <libssh/libssh.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
  ssh_session s = nullptr;
  ssh_channel ch = nullptr;
  ~Session() {
    if (ch != nullptr) ssh_channel_free(ch);
    if (s != nullptr) {
      ssh_disconnect(s);
      ssh_free(s);
    }
  }
};

// Logs in by password and opens a shell with a pty; nullptr on failure.
std::unique_ptr<Session> open(int port) {
  auto x = std::make_unique<Session>();
  x->s = ssh_new();
  const bool no = false;
  ssh_options_set(x->s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(x->s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(x->s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(x->s, SSH_OPTIONS_USER, "load");
  ssh_options_set(x->s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  const int nodelay = 1;  // the client side of the latency figures must not wait on Nagle
  ssh_options_set(x->s, SSH_OPTIONS_NODELAY, &nodelay);
  if (ssh_connect(x->s) != SSH_OK) return nullptr;
  if (ssh_userauth_password(x->s, nullptr, "") != SSH_AUTH_SUCCESS) return nullptr;
  x->ch = ssh_channel_new(x->s);
  if (x->ch == nullptr || ssh_channel_open_session(x->ch) != SSH_OK) return nullptr;
  if (ssh_channel_request_pty_size(x->ch, "xterm-256color", 100, 30) != SSH_OK) return nullptr;
  if (ssh_channel_request_shell(x->ch) != SSH_OK) return nullptr;
  return x;
}

// Reads until text has been seen (or any byte when text is empty); false after 10 s.
bool readUntil(Session& x, const std::string& text, std::string* seen = nullptr) {
  std::string local;
  std::string& got = seen ? *seen : local;
  char buf[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const int n = ssh_channel_read_timeout(x.ch, buf, sizeof buf, 0, 100);
    if (n < 0) return false;
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      if (text.empty() || got.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream f(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && f >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long privateKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int connectMode(int port, int pid, int sessions, int parallel) {
  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<double> latencies;
  const double cpu0 = cpuSeconds(pid);
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < sessions) {
        const auto start = Clock::now();
        auto x = open(port);
        if (!x || !readUntil(*x, "")) {
          ++failed;
          continue;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::scoped_lock lock(mu);
        latencies.push_back(ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpuSeconds(pid) - cpu0;
  fmt::print("connect: {} sessions ({} failed) from {} clients in {:.2f} s = {:.0f} sessions/s\n", sessions,
             failed.load(), parallel, secs, sessions / secs);
  fmt::print("connect-to-first-byte: median {:.2f} ms, p99 {:.2f} ms\n", percentile(latencies, 0.5),
             percentile(latencies, 0.99));
  fmt::print("server CPU per session: {:.2f} ms\n", cpu * 1000.0 / sessions);
  return failed == 0 ? 0 : 1;
}

std::vector<std::unique_ptr<Session>> openMany(int port, int sessions, const std::string& until) {
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) {
    auto x = open(port);
    if (!x || !readUntil(*x, until)) {
      fmt::print(stderr, "session {} failed\n", i);
      continue;
    }
    all.push_back(std::move(x));
  }
  return all;
}

int idleMode(int port, int pid, int sessions) {
  const long before = privateKiB(pid);
  auto all = openMany(port, sessions, "[Enter] Start");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the allocator settle
  const long after = privateKiB(pid);
  const double cpu0 = cpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double idleCpu = cpuSeconds(pid) - cpu0;
  fmt::print("idle: {} sessions on the title screen: {:.1f} KiB private memory per session\n", all.size(),
             static_cast<double>(after - before) / static_cast<double>(std::max<size_t>(all.size(), 1)));
  fmt::print("server CPU over 5 idle seconds: {:.3f} s\n", idleCpu);
  return 0;
}

int keysMode(int port, int pid, int sessions, int presses) {
  auto all = openMany(port, sessions, "[Enter] Start");
  for (auto& x : all) {
    ssh_channel_write(x->ch, "\r", 1);
    readUntil(*x, "Lobby");
  }
  if (all.empty()) return 1;
  Session& probe = *all.front();
  std::vector<double> latencies;
  const double cpu0 = cpuSeconds(pid);
  for (int i = 0; i < presses; ++i) {
    const char* key = (i % 2 == 0) ? "j" : "\x1b";  // open and close the code entry: a redraw each
    const auto start = Clock::now();
    ssh_channel_write(probe.ch, key, 1);
    if (!readUntil(probe, "")) break;
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // Drain the rest of that frame before the next key.
    char buf[16384];
    while (ssh_channel_read_timeout(probe.ch, buf, sizeof buf, 0, 5) > 0) {
    }
  }
  fmt::print("keys: {} presses with {} sessions in the lobby: key-to-output median {:.3f} ms, p99 {:.3f} ms\n",
             latencies.size(), all.size(), percentile(latencies, 0.5), percentile(latencies, 0.99));
  fmt::print("server CPU per key: {:.3f} ms\n", (cpuSeconds(pid) - cpu0) * 1000.0 / presses);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: uv_load connect|idle|keys PORT SERVER_PID SESSIONS [PARALLEL|PRESSES]\n", stderr);
    return 2;
  }
  ssh_init();
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int sessions = std::atoi(argv[4]);
  const int extra = argc > 5 ? std::atoi(argv[5]) : 8;
  if (mode == "connect") return connectMode(port, pid, sessions, extra);
  if (mode == "idle") return idleMode(port, pid, sessions);
  if (mode == "keys") return keysMode(port, pid, sessions, argc > 5 ? extra : 200);
  std::fputs("unknown mode\n", stderr);
  return 2;
}
