// The spectator's entrance through real SSH clients: the user name "watch" with OpenSSH reaches
// the list of running games and watches one, every other name reaches the title screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pty_ssh.h"
#include "entity/player.h"
#include "server/client_key.h"
#include "server/ssh_test_client.h"
#include "server/test_server.h"
#include "support/vterm_screen.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::ClientKey;
using testing::PtySsh;
using testing::TestServer;

// OpenSSH logging in as user (the -l option wins over the user part of PtySsh's destination).
std::vector<std::string> asUser(const std::string& user) { return {"-l", user}; }

TEST(OpenSshSpectator, WatchListsRunningGamesAndWatchesOne) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  game::Lobby& lobby = server.Lobby();
  const std::string code = lobby.CreateRoom("Adventurer's Room").value();
  ASSERT_TRUE(lobby.JoinRoom(code, "Adventurer").has_value());
  auto session = lobby.EnsureSession(code);
  session->AddPlayer(entity::NewPlayer("Adventurer", entity::Class::ClassHealer));
  session->StartGame();

  const ClientKey key(server.File("id"));
  PtySsh ssh(server.Port(), key.path, 100, 40, asUser("watch"));
  ASSERT_TRUE(ssh.Started());
  ASSERT_TRUE(ssh.WaitText("── Watch a Game ──")) << ssh.Screen().Text();
  EXPECT_TRUE(ssh.WaitText("│ > [" + code + "] Adventurer's Room         B1   1 hero    exploring │"))
      << ssh.Screen().Text();
  EXPECT_TRUE(ssh.Screen().AltScreen());

  ssh.Type("\r");
  ASSERT_TRUE(ssh.WaitText("Watching " + code + " — [q] back to the list")) << ssh.Screen().Text();
  EXPECT_EQ(ssh.Screen().Row(39), "Watching " + code + " — [q] back to the list");
  EXPECT_TRUE(ssh.WaitText("Adventurer (Healer) ")) << ssh.Screen().Text();
  EXPECT_GE(ssh.Screen().FindRow("Enter room number to move, [Q] quit"), 0);

  ssh.Type("q");
  ASSERT_TRUE(ssh.WaitText("── Watch a Game ──")) << ssh.Screen().Text();
  ssh.Type("q");
  EXPECT_EQ(ssh.WaitExit(), 0);
  EXPECT_FALSE(ssh.Screen().AltScreen());
  EXPECT_TRUE(ssh.Screen().CursorVisible());
  // The spectator joined nothing and added no hero, and the key's visit stored no profile.
  EXPECT_EQ(lobby.GetRoom(code)->Players.size(), 1u);
  EXPECT_EQ(session->GetState().Players.size(), 1u);
  EXPECT_FALSE(server.Store().GetProfile(key.fingerprint).has_value());
}

TEST(OpenSshSpectator, RootReachesTheTitleScreen) {
  TestServer server;
  const ClientKey key(server.File("id"));
  PtySsh ssh(server.Port(), key.path, 80, 24, asUser("root"));
  ASSERT_TRUE(ssh.WaitText("[Enter] Start  [Q] Quit")) << ssh.Screen().Text();
  EXPECT_GE(ssh.Screen().FindRow("A Co-op Roguelike Adventure"), 0);
  EXPECT_LT(ssh.Screen().FindRow("Watch a Game"), 0);
  ssh.Type("q");
  EXPECT_EQ(ssh.WaitExit(), 0);
}

// Only the exact name "watch" is the spectator's; the title screen for all others.
TEST(LibsshSpectator, UserNamesThatAreNotWatchPlay) {
  TestServer server;
  struct Case {
    std::string user;
    std::string shows;
  };
  const Case cases[] = {
      {"watch", "── Watch a Game ──"},
      {"Watch", "A Co-op Roguelike Adventure"},
      {"watcher", "A Co-op Roguelike Adventure"},
      {"watch ", "A Co-op Roguelike Adventure"},
      {"player", "A Co-op Roguelike Adventure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("user '" + c.user + "'");
    testing::SshTestClient client(server.Port(), c.user);
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.PasswordLogin(""), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client.OpenSession() && client.RequestPty(100, 30) && client.Shell());
    testing::VtermScreen screen(100, 30);
    size_t fed = 0;
    EXPECT_TRUE(client.ReadUntil(
        [&](const std::string& out) {
          screen.Feed(std::string_view(out).substr(fed));
          fed = out.size();
          return screen.FindRow(c.shows) >= 0;
        },
        15s))
        << screen.Text();
  }
}

}  // namespace
}  // namespace umbervault
