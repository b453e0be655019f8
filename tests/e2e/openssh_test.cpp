// The server in-process with the real screens, played through the real OpenSSH client in a
// pseudo-terminal and through a libssh client.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pty_ssh.h"
#include "server/client_key.h"
#include "server/run_command.h"
#include "server/ssh_test_client.h"
#include "server/test_server.h"
#include "support/store_wait.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::ClientKey;
using testing::PtySsh;
using testing::RunCommand;
using testing::TestServer;

// The fingerprint -> name pairs of the "profiles" bucket, read from outside with mdb_dump.
std::vector<std::pair<std::string, std::string>> dumpProfiles(const std::string& dbFile) {
  // The -n flag opens a database that is a single file, not a directory, and -p prints readable
  // bytes as they are, so keys and names can be compared as text.
  const auto dump = RunCommand("mdb_dump -n -p -s profiles " + dbFile);
  EXPECT_EQ(dump.status, 0) << dump.out;
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(dump.out);
  bool data = false;
  // Key and value lines alternate after the header, each led by one space. An empty key means the
  // next data line is a key; otherwise that line is its value and completes the pair.
  std::string key;
  for (std::string line; std::getline(in, line);) {
    if (line == "HEADER=END") {
      data = true;
    } else if (line == "DATA=END") {
      data = false;
    } else if (data && line.starts_with(" ")) {
      if (key.empty()) {
        key = line.substr(1);
      } else {
        out.emplace_back(key, line.substr(1));
        key.clear();
      }
    }
  }
  return out;
}

// Returns the key type and base64 body without the host prefix, so results from servers on
// different ports can be compared. Gives an empty string when the scan printed nothing.
std::string keyscan(int64_t port) {
  const auto scan = RunCommand("ssh-keyscan -t ed25519 -p " + std::to_string(port) + " 127.0.0.1 2>/dev/null");
  // "[127.0.0.1]:PORT ssh-ed25519 AAAA..."
  const size_t at = scan.out.find(' ');
  if (at == std::string::npos) return {};
  std::string key = scan.out.substr(at + 1);
  while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
  return key;
}

// Keeps the user's configuration, known hosts and agent out of the run, and BatchMode makes ssh
// fail where it would otherwise prompt. LogLevel=ERROR drops the notice about a newly added host
// key, which would spoil an exact check of stderr.
std::string sshBase(int64_t port, const std::string& key) {
  return "ssh -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes "
         "-o LogLevel=ERROR -o IdentityAgent=none -o IdentitiesOnly=yes -i " +
         key + " -p " + std::to_string(port) + " player@127.0.0.1";
}

TEST(OpenSsh, KeyLoginPlaysFromTitleThroughLobbyAndClassIntoTheGame) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const ClientKey key(server.File("id"));
  PtySsh ssh(server.Port(), key.path, 100, 30);
  ASSERT_TRUE(ssh.Started());

  ASSERT_TRUE(ssh.WaitText("[Enter] Start  [Q] Quit")) << ssh.Screen().Text();
  EXPECT_GE(ssh.Screen().FindRow("A Co-op Roguelike Adventure"), 0);
  EXPECT_TRUE(ssh.Screen().AltScreen());
  EXPECT_FALSE(ssh.Screen().CursorVisible());

  // A window change reaches the screens: too small, then big enough again.
  ssh.Resize(79, 40);
  ASSERT_TRUE(ssh.WaitText("Terminal too small (79x40). Minimum: 80x24.")) << ssh.Screen().Text();
  ssh.Resize(100, 30);
  ASSERT_TRUE(ssh.WaitText("A Co-op Roguelike Adventure")) << ssh.Screen().Text();

  ssh.Type("\r");
  ASSERT_TRUE(ssh.WaitText("[C] Create Room")) << ssh.Screen().Text();
  EXPECT_GE(ssh.Screen().FindRow("── Lobby ──"), 0);
  EXPECT_GE(ssh.Screen().FindRow("No rooms available. Create one!"), 0);
  // The key's first visit stored the default name under the fingerprint OpenSSH prints (the
  // store's thread writes it just after the lobby shows).
  ASSERT_TRUE(umbervault::testing::WaitForStore(server.Store()));
  EXPECT_EQ(server.Store().GetProfile(key.fingerprint).value_or("?"), "Adventurer");
  EXPECT_THAT(dumpProfiles(server.File("test.db")),
              ::testing::ElementsAre(std::pair<std::string, std::string>(key.fingerprint, "Adventurer")));

  ssh.Type("c");
  ASSERT_TRUE(ssh.WaitText("── Choose Your Class ──")) << ssh.Screen().Text();
  const auto rooms = server.Lobby().ListRooms();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].Name, "Adventurer's Room");

  ssh.Type("\r");
  ASSERT_TRUE(ssh.WaitScreen([](const testing::VtermScreen& s) {
    return s.FindRow("── Umbervault B1 ──") >= 0 && s.FindRow("Adventurer (Warrior)") >= 0;
  })) << ssh.Screen().Text();
  EXPECT_EQ(ssh.Screen().Scrolls(), 0);
}

TEST(OpenSsh, QuittingFromTheTitleEndsTheSessionWithStatusZeroAndRestoresTheTerminal) {
  TestServer server;
  const ClientKey key(server.File("id"));
  PtySsh ssh(server.Port(), key.path, 80, 24);
  ASSERT_TRUE(ssh.WaitText("A Co-op Roguelike Adventure")) << ssh.Screen().Text();
  ssh.Type("Q");  // capital Q does nothing
  ssh.Type("q");
  // The terminal state is checked after the exit, once the session has had its chance to restore
  // it.
  EXPECT_EQ(ssh.WaitExit(), 0);
  EXPECT_FALSE(ssh.Screen().AltScreen());
  EXPECT_TRUE(ssh.Screen().CursorVisible());
}

TEST(OpenSsh, CommandWithoutTerminalGetsTheMessageAndExitStatusOne) {
  TestServer server;
  const ClientKey key(server.File("id"));
  // The -T flag asks for no pseudo-terminal. Stderr goes to a file so that the message can be
  // compared byte for byte, apart from stdout, which must stay empty.
  const auto run = RunCommand(sshBase(server.Port(), key.path) + " -T true 2>" + server.File("err.txt") + " </dev/null");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::ifstream err(server.File("err.txt"));
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_EQ(text.str(), "no active terminal, skipping\n\r");
  EXPECT_TRUE(server.Lobby().ListRooms().empty());
  EXPECT_TRUE(dumpProfiles(server.File("test.db")).empty());
}

TEST(OpenSsh, PasswordLoginHasNoFingerprintAndWritesNoProfile) {
  TestServer server;
  testing::SshTestClient c(server.Port());
  ASSERT_TRUE(c.Connect());
  ASSERT_EQ(c.PasswordLogin(""), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(c.OpenSession() && c.RequestPty(100, 30) && c.Shell());
  testing::VtermScreen screen(100, 30);
  // The callback gets all output so far, so fed marks what the screen has already taken. With 500
  // bytes fed and 620 received, just the last 120 go in; feeding the start again would replay old
  // drawing over the current screen.
  size_t fed = 0;
  auto shows = [&](const std::string& text) {
    return c.ReadUntil(
        [&](const std::string& out) {
          screen.Feed(std::string_view(out).substr(fed));
          fed = out.size();
          return screen.FindRow(text) >= 0;
        },
        15s);
  };
  ASSERT_TRUE(shows("A Co-op Roguelike Adventure")) << screen.Text();
  ASSERT_TRUE(c.Write("\r"));
  ASSERT_TRUE(shows("── Lobby ──")) << screen.Text();
  // With a key login the profile is stored by the time the lobby shows, so waiting for the lobby
  // gives an unwanted write time to appear.
  EXPECT_TRUE(dumpProfiles(server.File("test.db")).empty());
  EXPECT_FALSE(server.Store().GetProfile(""));
}

TEST(OpenSsh, HostKeyIsMadeOnceAndClientsSeeTheSameKeyOnTheNextStart) {
  // Declared outside both server scopes, so the directory and the host key in it outlive the first
  // server.
  testing::TempDir dir;
  std::string first;
  {
    // The inner scope destroys this server before the second one opens the same directory.
    TestServer server({}, dir.path());
    ASSERT_TRUE(server.Listening());
    first = keyscan(server.Port());
  }
  std::ifstream pub(dir.path() / ".ssh/umbervault_host_key.pub");
  std::string type, body;
  // Extraction splits at whitespace, so a comment after the key body in the .pub file is left out
  // of the comparison.
  pub >> type >> body;
  EXPECT_EQ(first, type + " " + body);
  {
    TestServer server({}, dir.path());
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(keyscan(server.Port()), first);
  }
}

}  // namespace
}  // namespace umbervault
