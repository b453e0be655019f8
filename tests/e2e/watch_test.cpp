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
  const game::RoomHold connected = lobby.Hold(code, game::HoldKind::Member);  // its player is on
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

// The bytes a fresh session is sent up to its first screen's last line (the key help).
std::string FirstScreenBytes(int64_t port, const std::string& user, const std::string& lastLine) {
  testing::SshTestClient client(port, user);
  EXPECT_TRUE(client.Connect());
  EXPECT_EQ(client.PasswordLogin(""), SSH_AUTH_SUCCESS);
  EXPECT_TRUE(client.OpenSession() && client.RequestPty(100, 30) && client.Shell());
  EXPECT_TRUE(client.ReadContains(lastLine, 15s)) << client.Out();
  const size_t end = client.Out().find(lastLine);
  return end == std::string::npos ? client.Out() : client.Out().substr(0, end + lastLine.size());
}

// Only the exact name "watch" is the spectator's; every other name gets the title screen, byte
// for byte the same.
TEST(LibsshSpectator, OnlyTheNameWatchSpectatesEveryOtherGetsTheSameTitle) {
  TestServer server;
  const std::string title = "[Enter] Start  [Q] Quit";
  const std::string reference = FirstScreenBytes(server.Port(), "player", title);
  ASSERT_NE(reference.find("A Co-op Roguelike Adventure"), std::string::npos);
  for (const std::string user : {"root", "", "Watch", "watcher", "watch ", " watch", "WATCH"}) {
    SCOPED_TRACE("user '" + user + "'");
    EXPECT_EQ(FirstScreenBytes(server.Port(), user, title), reference);
  }
  const std::string watching = FirstScreenBytes(server.Port(), "watch", "[Up/Down] Select  [Enter] Watch  [Q] Quit");
  EXPECT_NE(watching.find("── Watch a Game ──"), std::string::npos);
  EXPECT_EQ(watching.find("A Co-op Roguelike Adventure"), std::string::npos);
}

}  // namespace
}  // namespace umbervault
