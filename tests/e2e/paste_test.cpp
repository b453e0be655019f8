// A client that pastes 10 MB into the lobby's code entry shares its one event loop with another
// player: the other player's keys are answered all through the paste, and the paster is still
// served after it. (How long the answers take is a benchmark figure: bench/load's paste mode.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "server/ssh_test_client.h"
#include "server/test_server.h"
#include "support/vterm_screen.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::SshTestClient;
using testing::TestServer;
using testing::VtermScreen;

constexpr std::string_view lobbyHelp = "[C] Create Room";
constexpr auto wait = 20s;

// A player over libssh whose screen is read through a terminal emulator.
struct Player {
  SshTestClient client;
  VtermScreen screen{80, 24};
  size_t fed = 0;

  explicit Player(int64_t port) : client(port) {}

  bool WaitUntil(const std::function<bool(const VtermScreen&)>& done, std::chrono::milliseconds limit = wait) {
    return client.ReadUntil(
        [&](const std::string& out) {
          screen.Feed(std::string_view(out).substr(fed));
          fed = out.size();
          return done(screen);
        },
        limit);
  }
  bool WaitShows(std::string_view text, std::chrono::milliseconds limit = wait) {
    return WaitUntil([&](const VtermScreen& s) { return s.FindRow(text) >= 0; }, limit);
  }
  // Presses key until the screen shows what done looks for: a key beyond the client's key rate
  // is dropped, not queued.
  bool PressUntil(std::string_view key, const std::function<bool(const VtermScreen&)>& done) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      if (!client.Write(key)) return false;
      if (WaitUntil(done, 1s)) return true;
    }
    return false;
  }
  // Logs in, opens a shell with an 80 x 24 pty and walks from the title into the lobby's
  // code entry; false when a step failed.
  bool IntoTheCodeEntry() {
    return client.Connect() && client.PasswordLogin("") == SSH_AUTH_SUCCESS && client.OpenSession() &&
           client.RequestPty(80, 24) && client.Shell() && WaitShows("[Enter] Start") && client.Write("\r") &&
           WaitShows(lobbyHelp) && client.Write("j") && WaitShows("[____]");
  }
};

TEST(Paste, TenMegabytesFromOneClientLeaveAnotherOnTheSameLoopServed) {
  server::StartOptions options;
  options.loops = 1;  // both connections on one loop
  TestServer server(options);
  ASSERT_TRUE(server.Listening());
  Player paster(server.Port());
  Player player(server.Port());
  ASSERT_TRUE(paster.IntoTheCodeEntry());
  ASSERT_TRUE(player.IntoTheCodeEntry());

  constexpr size_t total = 10 << 20;
  std::atomic<size_t> pasted{0};
  std::atomic<bool> pasteFailed{false};
  std::thread paste([&] {
    const std::string chunk(64 * 1024, 'x');  // letters only: the entry takes four, refuses the rest
    while (pasted.load() < total) {
      if (!paster.client.Write(chunk)) {
        pasteFailed = true;
        return;
      }
      pasted += chunk.size();
    }
  });

  // The player types a letter and takes it back, again and again, at a fast typist's pace
  // (quicker would meet its own key rate) while the paste goes on: every key is answered.
  int answered = 0;
  int duringPaste = 0;
  bool served = true;
  auto next = std::chrono::steady_clock::now();
  while (served && pasted.load() < total && !pasteFailed.load()) {
    for (const auto& [key, shows] : {std::pair{"a", "[A___]"}, std::pair{"\x7f", "[____]"}}) {
      std::this_thread::sleep_until(next);  // the pace, not a wait for anything
      next += 50ms;
      served = player.client.Write(key) && player.WaitShows(shows);
      if (!served) break;
      ++answered;
      if (pasted.load() < total) ++duringPaste;
    }
  }
  paste.join();
  EXPECT_TRUE(served) << "key " << answered << " unanswered, " << pasted.load() << " bytes pasted";
  ASSERT_FALSE(pasteFailed.load()) << "the paster was cut off after " << pasted.load() << " bytes";
  EXPECT_GT(duringPaste, 0);

  // The paster is served too: its entry holds four of its letters, and it goes on playing.
  EXPECT_TRUE(paster.WaitShows("[XXXX]"));
  ASSERT_TRUE(paster.PressUntil("\x1b", [](const VtermScreen& s) { return s.FindRow("Enter room code") < 0; }))
      << "Esc after the paste:\n" << paster.screen.Text();
  EXPECT_TRUE(paster.PressUntil("j", [](const VtermScreen& s) { return s.FindRow("[____]") >= 0; }));
  ASSERT_TRUE(player.client.Write("b"));
  EXPECT_TRUE(player.WaitShows("[B___]"));
}

}  // namespace
}  // namespace umbervault
