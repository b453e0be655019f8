// uv_load: drives an SSH server over loopback with libssh clients and reports what the server
// costs. The server is Umbervault, the bare libssh peer (uv_bare_server) or OpenSSH with a
// forced command; its CPU and memory are read from /proc for PID and all its descendants.
// Every loop is bounded in count and time.
//
//   uv_load connect PORT PID SESSIONS [PARALLEL]
//       SESSIONS sessions opened back to back by PARALLEL (8) threads (login, pty, shell, first
//       screen byte, close): sessions per second, connect-to-first-byte median and p99, and the
//       server's CPU per session.
//   uv_load idle PORT PID SESSIONS [lobby]
//       SESSIONS sessions left open on the title screen (or, with "lobby", on the lobby): the
//       server's private dirty memory per session (smaps_rollup) and its CPU over 5 idle s.
//   uv_load combat PORT PID SESSIONS SECONDS
//       Umbervault only: SESSIONS players, each in a solo room of its own, driven from the
//       title through the lobby and class selection into a fight with two monsters or more;
//       then for SECONDS every player presses Tab (the target moves: a redraw) about every
//       400 ms, right after one of the game's state-poll frames: key-to-next-output median/p99.
//   uv_load presses PORT PID SESSIONS SECONDS [lobby]
//       the same press loop on SESSIONS sessions left on their first screen (the bare peer and
//       OpenSSH answer every key at once), for comparison with combat; with "lobby"
//       (Umbervault), in the lobby's code entry, typing a letter and Backspace in turn.
//
// Environment: UV_LOAD_KEY=FILE logs in with that private key instead of the empty password
// (OpenSSH needs it); UV_LOAD_TRACE=1 prints the text of the first answers to a key.
#include <dirent.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view titleText = "[Enter] Start";
// The lobby's last line: with many rooms listed its top rows are cut off.
constexpr std::string_view lobbyText = "[C] Create Room";

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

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

bool authenticate(ssh_session s) {
  if (const char* keyFile = std::getenv("UV_LOAD_KEY"); keyFile != nullptr && *keyFile != '\0') {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(keyFile, nullptr, nullptr, nullptr, &key) != SSH_OK) return false;
    const int rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
    return rc == SSH_AUTH_SUCCESS;
  }
  return ssh_userauth_password(s, nullptr, "") == SSH_AUTH_SUCCESS;
}

// Logs in and opens a shell with a pty of cols x rows; nullptr on failure.
std::unique_ptr<Session> open(int port, int cols = 100, int rows = 30) {
  auto x = std::make_unique<Session>();
  x->s = ssh_new();
  const bool no = false;
  ssh_options_set(x->s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(x->s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(x->s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(x->s, SSH_OPTIONS_USER, "root");
  ssh_options_set(x->s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  const long timeout = 30;
  ssh_options_set(x->s, SSH_OPTIONS_TIMEOUT, &timeout);
  const int nodelay = 1;  // the client side of the latency figures must not wait on Nagle
  ssh_options_set(x->s, SSH_OPTIONS_NODELAY, &nodelay);
  if (ssh_connect(x->s) != SSH_OK) return nullptr;
  if (!authenticate(x->s)) return nullptr;
  x->ch = ssh_channel_new(x->s);
  if (x->ch == nullptr || ssh_channel_open_session(x->ch) != SSH_OK) return nullptr;
  if (ssh_channel_request_pty_size(x->ch, "xterm-256color", cols, rows) != SSH_OK) return nullptr;
  if (ssh_channel_request_shell(x->ch) != SSH_OK) return nullptr;
  return x;
}

// One read of whatever arrives within ms; appends to got. -1: the channel failed.
int readSome(Session& x, std::string& got, int ms) {
  char buf[16384];
  const int n = ssh_channel_read_timeout(x.ch, buf, sizeof buf, 0, ms);
  if (n > 0) got.append(buf, static_cast<size_t>(n));
  return n;
}

// Reads until text has been seen (or any byte when text is empty); false after limit.
bool readUntil(Session& x, std::string_view text, std::string* seen = nullptr, milliseconds limit = milliseconds(10000)) {
  std::string local;
  std::string& got = seen ? *seen : local;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const int n = readSome(x, got, 100);
    if (n < 0) return false;
    if (n > 0 && (text.empty() || got.find(text) != std::string::npos)) return true;
  }
  return false;
}

// Reads until nothing has arrived for quietMs (at most limitMs in all); false when the channel failed.
bool drainQuiet(Session& x, int quietMs, int limitMs, std::string* seen = nullptr) {
  std::string local;
  const auto deadline = Clock::now() + milliseconds(limitMs);
  while (Clock::now() < deadline) {
    const int n = readSome(x, seen ? *seen : local, quietMs);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!seen) local.clear();
  }
  return true;
}

// The text of a terminal byte stream with its escape sequences removed.
std::string stripEscapes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\x1b') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) break;
    const char kind = in[++i];
    if (kind == '[') {
      while (i + 1 < in.size() && !(in[i + 1] >= 0x40 && in[i + 1] <= 0x7e)) ++i;
      ++i;  // the final byte
    } else if (kind == ']') {
      while (i + 1 < in.size() && in[i + 1] != '\a' && in[i + 1] != '\x1b') ++i;
      ++i;
    }
  }
  return out;
}

// --- the server's process tree in /proc

std::vector<int> processTree(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string all((std::istreambuf_iterator<char>(in)), {});
      const size_t close = all.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream f(all.substr(close + 2));
      std::string state;
      int ppid = 0;
      if (f >> state >> ppid) children[ppid].push_back(pid);
    }
    closedir(d);
  }
  std::vector<int> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (int c : children[tree[i]]) tree.push_back(c);
  }
  return tree;
}

// CPU of the tree: user and system time of every live process plus what its reaped children used.
double cpuSeconds(int root) {
  long ticks = 0;
  for (int pid : processTree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream f(all.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 17 && f >> field; ++i) {
      if (i >= 14) ticks += std::stol(field);  // utime, stime, cutime, cstime
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long privateDirtyKiB(int root) {
  long total = 0;
  for (int pid : processTree(root)) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Private_Dirty:")) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// --- modes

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
  fmt::print("connect: {} sessions ({} failed) from {} clients in {:.2f} s = {:.0f} sessions/s\n", sessions,
             failed.load(), parallel, secs, sessions / secs);
  fmt::print("connect-to-first-byte: median {:.2f} ms, p99 {:.2f} ms\n", percentile(latencies, 0.5),
             percentile(latencies, 0.99));
  fmt::print("server CPU per session: {:.3f} ms\n", cpu * 1000.0 / sessions);
  return failed == 0 ? 0 : 1;
}

int idleMode(int port, int pid, int sessions, bool lobby) {
  const long before = privateDirtyKiB(pid);
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) {
    auto x = open(port);
    bool ok = x && readUntil(*x, titleText);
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
  return all.size() == static_cast<size_t>(sessions) ? 0 : 1;
}

struct NearbyRoom {
  int index = 0;
  std::string type;
};

// The "Nearby rooms: [n]Type ..." list of the latest game screen in text (escapes removed).
std::vector<NearbyRoom> nearbyRooms(const std::string& text) {
  std::vector<NearbyRoom> rooms;
  const size_t at = text.rfind("Nearby rooms:");
  if (at == std::string::npos) return rooms;
  const size_t end = text.find("Enter room number", at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (size_t i = line.find('['); i != std::string::npos; i = line.find('[', i + 1)) {
    const size_t close = line.find(']', i);
    if (close == std::string::npos || close == i + 1) break;
    const std::string digits = line.substr(i + 1, close - i - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    size_t w = close + 1;
    while (w < line.size() && std::isalpha(static_cast<unsigned char>(line[w]))) ++w;
    rooms.push_back({std::stoi(digits), line.substr(close + 1, w - close - 1)});
  }
  return rooms;
}

enum class Setup : int64_t { SetupFight = 0, SetupRetry = 1, SetupFailed = 2 };

// From the title into a fight with two monsters or more in a solo room of this player's own.
Setup enterFight(Session& x) {
  std::string got;
  if (!readUntil(x, titleText, &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "\r", 1) != 1 || !readUntil(x, lobbyText, &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "c", 1) != 1 || !readUntil(x, "Choose Your Class", &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "\r", 1) != 1 || !readUntil(x, "Enter room number", &got)) return Setup::SetupFailed;
  for (int move = 0; move < 8; ++move) {
    drainQuiet(x, 20, 500, &got);
    const auto rooms = nearbyRooms(stripEscapes(got));
    std::optional<NearbyRoom> pick;
    for (const auto& r : rooms) {
      if (r.index <= 9 && r.type == "Combat") pick = r;
    }
    if (!pick) {  // walk on through a room that holds nothing in the way
      for (const auto& r : rooms) {
        if (r.index <= 9 && (r.type == "Cleared" || r.type == "Empty" || r.type == "Treasure" || r.type == "Event")) {
          pick = r;
        }
      }
    }
    if (!pick) return Setup::SetupRetry;
    got.clear();
    const char key = static_cast<char>('0' + pick->index);
    if (ssh_channel_write(x.ch, &key, 1) != 1) return Setup::SetupFailed;
    if (pick->type != "Combat") {
      if (!readUntil(x, "Enter room number", &got, milliseconds(2000))) return Setup::SetupRetry;
      continue;
    }
    if (!readUntil(x, "[1]Attack", &got, milliseconds(2000))) return Setup::SetupRetry;
    drainQuiet(x, 20, 500, &got);
    const std::string text = stripEscapes(got);
    // Tab redraws only when it can move the target: a second monster ("[1] Name").
    return text.find("[1] ") != std::string::npos ? Setup::SetupFight : Setup::SetupRetry;
  }
  return Setup::SetupRetry;
}

// Every session presses a key about every 400 ms for seconds (keys in turn; Tab by default);
// afterTick waits for one of the server's own frames first and sends the key once that frame
// is complete.
int pressLoop(int pid, std::vector<std::unique_ptr<Session>>& all, int seconds, bool afterTick, const char* what,
              std::string_view keys = "\t") {
  std::mutex mu;
  std::vector<double> latencies;
  std::atomic<int> missed{0};
  const auto start = Clock::now() + milliseconds(500);
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < all.size(); ++i) {
    threads.emplace_back([&, i] {
      Session& x = *all[i];
      std::mt19937 rng(static_cast<unsigned>(i));
      std::vector<double> mine;
      std::this_thread::sleep_until(start + milliseconds(rng() % 400));
      while (Clock::now() < end) {
        const auto slot = Clock::now() + milliseconds(360 + rng() % 80);
        std::string got;
        if (afterTick && readSome(x, got, 300) < 0) break;
        if (!drainQuiet(x, 5, 300)) break;
        const auto t = Clock::now();
        const char key = keys[(mine.size() + static_cast<size_t>(missed.load())) % keys.size()];
        if (ssh_channel_write(x.ch, &key, 1) != 1) break;
        got.clear();
        const int n = readSome(x, got, 1000);
        if (n < 0) break;
        if (n == 0) {
          ++missed;
        } else {
          mine.push_back(msSince(t));
          if (i == 0 && mine.size() <= 2 && std::getenv("UV_LOAD_TRACE") != nullptr) {
            drainQuiet(x, 5, 300, &got);
            fmt::print(stderr, "answer to key: {}\n", stripEscapes(got));
          }
        }
        std::this_thread::sleep_until(slot);
      }
      std::scoped_lock lock(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_until(start + milliseconds(1000));
  const double cpu0 = cpuSeconds(pid);
  const auto c0 = Clock::now();
  std::this_thread::sleep_until(end - milliseconds(500));
  const double cpuRate = (cpuSeconds(pid) - cpu0) / std::chrono::duration<double>(Clock::now() - c0).count();
  for (auto& t : threads) t.join();
  fmt::print("{}: {} sessions, {} presses ({} unanswered within 1 s) in {} s: key-to-next-output median {:.3f} ms, "
             "p99 {:.3f} ms, max {:.3f} ms\n",
             what, all.size(), latencies.size(), missed.load(), seconds, percentile(latencies, 0.5),
             percentile(latencies, 0.99), percentile(latencies, 1.0));
  fmt::print("server CPU while pressing: {:.2f} cores\n", cpuRate);
  return 0;
}

int combatMode(int port, int pid, int sessions, int seconds) {
  std::vector<std::unique_ptr<Session>> all(static_cast<size_t>(sessions));
  std::atomic<int> retries{0};
  std::atomic<int> failed{0};
  const auto t0 = Clock::now();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {  // eight players enter at a time
      threads.emplace_back([&, t] {
        for (int i = t; i < sessions; i += 8) {
          for (int attempt = 0; attempt < 12; ++attempt) {
            auto x = open(port, 120, 45);
            const Setup got = x ? enterFight(*x) : Setup::SetupFailed;
            if (got == Setup::SetupFight) {
              all[static_cast<size_t>(i)] = std::move(x);
              break;
            }
            ++retries;  // this player's room stays behind, its hero waiting out its fight
          }
          if (!all[static_cast<size_t>(i)]) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  std::erase_if(all, [](const auto& x) { return x == nullptr; });
  fmt::print("combat: {} players in fights ({} failed, {} retried rooms) after {:.1f} s\n", all.size(),
             failed.load(), retries.load(), std::chrono::duration<double>(Clock::now() - t0).count());
  if (all.empty()) return 1;
  return pressLoop(pid, all, seconds, true, "combat");
}

int pressesMode(int port, int pid, int sessions, int seconds, bool lobby) {
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) {
    auto x = open(port);
    bool ok = x && readUntil(*x, titleText);
    // In the lobby's code entry a typed letter and Backspace each redraw the entry line.
    if (ok && lobby) ok = ssh_channel_write(x->ch, "\r", 1) == 1 && readUntil(*x, lobbyText);
    if (ok && lobby) ok = ssh_channel_write(x->ch, "j", 1) == 1 && readUntil(*x, "Enter room code");
    if (ok) all.push_back(std::move(x));
  }
  fmt::print("presses: {} sessions open{}\n", all.size(), lobby ? " in the lobby's code entry" : "");
  if (all.empty()) return 1;
  return pressLoop(pid, all, seconds, false, lobby ? "lobby presses" : "presses", lobby ? "A\x7f" : "\t");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: uv_load connect|idle|combat|presses PORT PID SESSIONS [PARALLEL|lobby|SECONDS [lobby]]\n", stderr);
    return 2;
  }
  ssh_init();
  const std::string mode = argv[1];
  const int port = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int sessions = std::clamp(std::atoi(argv[4]), 1, 20000);
  const std::string extra = argc > 5 ? argv[5] : "";
  const int number = extra.empty() ? 0 : std::atoi(extra.c_str());
  if (mode == "connect") return connectMode(port, pid, sessions, std::clamp(number == 0 ? 8 : number, 1, 64));
  if (mode == "idle") return idleMode(port, pid, std::min(sessions, 2000), extra == "lobby");
  if (mode == "combat") return combatMode(port, pid, std::min(sessions, 1000), std::clamp(number == 0 ? 20 : number, 1, 120));
  if (mode == "presses") {
    const bool lobby = argc > 6 && std::string_view(argv[6]) == "lobby";
    return pressesMode(port, pid, std::min(sessions, 1000), std::clamp(number == 0 ? 20 : number, 1, 120), lobby);
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
