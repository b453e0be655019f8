// The long-use soak: idle TCP connections that never say a word, then many short games
// (create a room, confirm a class, quit), with the server's threads, descriptors and private
// memory printed before, during and after.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "client.h"
#include "modes.h"
#include "proc_stats.h"
#include "support/loopback_client.h"

namespace uvload {
namespace {

void show(const char* when, int pid) {
  fmt::print("soak {:<34} {}\n", when, describe(sample(pid)));
  std::fflush(stdout);
}

// A TCP connection to 127.0.0.1:port from the next source address; -1 on failure.
int connectIdle(int port) { return umbervault::testing::ConnectFrom(port, nextSourceAddress()); }

// How many of fds the server has closed (a read gives end of file or an error); the server's
// banner, if any, is read and dropped.
int closedByServer(const std::vector<int>& fds) {
  int closed = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) continue;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) ++closed;
  }
  return closed;
}

// One short game: title, lobby, [C], confirm the class, [Q] on the game screen; true when the
// server then closed the session.
bool shortGame(int port) {
  auto x = open(port);
  if (!x || !readUntil(*x, titleText)) return false;
  if (ssh_channel_write(x->ch, "\r", 1) != 1 || !readUntil(*x, lobbyText)) return false;
  if (ssh_channel_write(x->ch, "c", 1) != 1 || !readUntil(*x, "Choose Your Class")) return false;
  if (ssh_channel_write(x->ch, "\r", 1) != 1 || !readUntil(*x, "Enter room number")) return false;
  if (ssh_channel_write(x->ch, "q", 1) != 1) return false;
  return readUntilClosed(*x, milliseconds(5000));
}

// Samples until threads and descriptors are back at baseline or limit has passed.
void settle(int pid, const ProcSample& baseline, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const ProcSample s = sample(pid);
    if (s.threads <= baseline.threads && s.fds <= baseline.fds) return;
    std::this_thread::sleep_for(milliseconds(250));
  }
}

}  // namespace

int soakMode(int port, int pid, int games, int idle, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::this_thread::sleep_for(milliseconds(500));
  const ProcSample baseline = sample(pid);
  show("before:", pid);

  // 1. Idle TCP connections that send nothing, held for 10 s.
  std::vector<int> fds;
  for (int i = 0; i < idle && Clock::now() < deadline; ++i) {
    if (const int fd = connectIdle(port); fd >= 0) fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  fmt::print("soak: {} of {} idle TCP connections made, {} closed by the server within 2 s\n", fds.size(), idle,
             closedByServer(fds));
  show("during idle connections (2 s):", pid);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  fmt::print("soak: {} closed by the server within 10 s\n", closedByServer(fds));
  show("during idle connections (10 s):", pid);
  // A real player can still come in while they are held.
  const auto t = Clock::now();
  const bool played = shortGame(port);
  fmt::print("soak: a short game while they are held: {} in {:.0f} ms\n", played ? "played" : "FAILED", msSince(t));
  for (int fd : fds) ::close(fd);
  settle(pid, baseline, std::chrono::seconds(10));
  const ProcSample beforeGames = sample(pid);
  show("after idle connections:", pid);

  // 2. Short games, eight at a time.
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  const auto g0 = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < games && Clock::now() < deadline) {
        if (!shortGame(port)) ++failed;
        ++done;
      }
    });
  }
  const int step = std::max(games / 10, 1);
  for (int nextShow = step;;) {
    std::this_thread::sleep_for(milliseconds(100));
    const int d = done.load();
    const bool over = d >= games || Clock::now() >= deadline;
    if (d >= nextShow || over) {
      show(fmt::format("during games ({} done, {} failed):", d, failed.load()).c_str(), pid);
      nextShow = (d / step + 1) * step;
    }
    if (over) break;
  }
  for (auto& th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - g0).count();
  fmt::print("soak: {} short games ({} failed) in {:.1f} s = {:.0f} games/s\n", done.load(), failed.load(), secs,
             done.load() / secs);
  settle(pid, baseline, std::chrono::seconds(15));
  const ProcSample after = sample(pid);
  show("after:", pid);
  // Every game stays in its room, so what the games phase left behind is what they cost.
  const long grownKiB = after.privateKiB - beforeGames.privateKiB;
  fmt::print("soak: private memory grew {} KiB over the games = {:.0f} bytes per abandoned game\n", grownKiB,
             done.load() > 0 ? grownKiB * 1024.0 / done.load() : 0.0);
  fmt::print("result scenario=soak games={} failed={} idle={} threads_before={} threads_after={} fds_before={} "
             "fds_after={} private_kib_before={} private_kib_after={} private_kib_before_games={}\n",
             done.load(), failed.load(), fds.size(), baseline.threads, after.threads, baseline.fds, after.fds,
             baseline.privateKiB, after.privateKiB, beforeGames.privateKiB);
  return failed == 0 ? 0 : 1;
}

}  // namespace uvload
