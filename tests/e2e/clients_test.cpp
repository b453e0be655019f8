// The server in-process played through real SSH clients in a pseudo-terminal: OpenSSH with
// the locales players send (a legacy one gets ASCII only, C and UTF-8 ones today's bytes),
// Dropbear's dbclient and PuTTY's plink logging in with a key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/pty_ssh.h"
#include "server/client_key.h"
#include "server/run_command.h"
#include "server/test_server.h"
#include "support/store_wait.h"
#include "support/vterm_screen.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::ClientKey;
using testing::RunCommand;
using testing::TestServer;
using testing::VtermScreen;
using Clock = std::chrono::steady_clock;

// A client program in a pseudo-terminal with HOME set to a directory of the test's (so no
// configuration or known host of the machine's is read or written) and no locale of its own.
class HomedClient : public testing::PtyClient {
 public:
  HomedClient(std::vector<std::string> args, const std::string& home, int width, int height)
      : PtyClient(std::move(args), width, height,
                  {{"HOME", home}, {"TERM", "xterm-256color"}, {"LANG", std::nullopt}, {"LC_ALL", std::nullopt},
                   {"LC_CTYPE", std::nullopt}}) {}
};

std::vector<std::string> OpenSsh(int64_t port, const std::string& key, const std::string& lang) {
  std::vector<std::string> extra;
  if (!lang.empty()) extra = {"-o", "SetEnv=LANG=" + lang};
  return testing::OpenSshArgs(port, key, extra);
}

// Index of the first byte of 0x80 or above, or npos.
size_t HighByte(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
  }
  return std::string_view::npos;
}

std::string Without(std::string bytes, std::string_view what) {
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at)) bytes.erase(at, what.size());
  return bytes;
}

// The screens a new player goes through, with a text that shows each has arrived and the key
// that leads on; the last one (the game) is left with "q".
struct Screen {
  std::string name;
  std::vector<std::string> shows;
  std::string key;
};

std::vector<Screen> Journey(bool ascii) {
  return {
      {"title", {"A Co-op Roguelike Adventure", "[Enter] Start  [Q] Quit"}, "\r"},
      {"lobby", {ascii ? "-- Lobby --" : "── Lobby ──", "[C] Create Room"}, "c"},
      {"class", {ascii ? "-- Choose Your Class --" : "── Choose Your Class ──"}, "\r"},
      {"game", {ascii ? "-- Umbervault B1 --" : "── Umbervault B1 ──", "Adventurer (Warrior)"}, "q"},
  };
}

bool Shows(const std::vector<std::string>& rows, std::string_view text) {
  for (const auto& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// Plays the journey; the rows of each screen once it showed.
std::vector<std::vector<std::string>> Play(testing::PtyClient& client, bool ascii) {
  std::vector<std::vector<std::string>> rows;
  for (const Screen& s : Journey(ascii)) {
    EXPECT_TRUE(client.WaitScreen([&](const VtermScreen& screen) {
      return std::all_of(s.shows.begin(), s.shows.end(), [&](const std::string& t) { return screen.FindRow(t) >= 0; });
    })) << s.name << ":\n" << client.Screen().Text();
    rows.push_back(client.Screen().Rows());
    client.Type(s.key);
  }
  return rows;
}

TEST(Clients, ALegacyLocaleGetsNoByteAbove0x7fOnAnyScreenAndQuittingLeavesTheTerminalClean) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const ClientKey key(server.File("id"));
  HomedClient ssh(OpenSsh(server.Port(), key.path, "en_US.ISO-8859-1"), server.File(""), 100, 30);
  ASSERT_TRUE(ssh.Started());
  const auto rows = Play(ssh, /*ascii=*/true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(Shows(rows[3], "Adventurer (Warrior)"));
  // The banner in its ASCII form.
  EXPECT_NE(rows[0][1].find("##+ ##+###+"), std::string::npos) << rows[0][1];
  EXPECT_EQ(ssh.WaitExit(), 0);
  const std::string& out = ssh.Output();
  EXPECT_EQ(HighByte(out), std::string::npos) << "at " << HighByte(out) << " of " << out.size();
  EXPECT_FALSE(ssh.Screen().AltScreen());
  EXPECT_TRUE(ssh.Screen().CursorVisible());
  // A terminal without the alternate screen is left blank too.
  VtermScreen plain(100, 30);
  plain.Feed(Without(Without(out, "\x1b[?1049h"), "\x1b[?1049l"));
  EXPECT_EQ(plain.Text(), "");
}

TEST(Clients, CAndUtf8LocalesGetTodaysUtf8Screens) {
  std::vector<std::vector<std::string>> plainRows;
  for (const std::string lang : {"", "C", "C.UTF-8"}) {
    SCOPED_TRACE("LANG=" + lang);
    TestServer server;
    ASSERT_TRUE(server.Listening());
    const ClientKey key(server.File("id"));
    HomedClient ssh(OpenSsh(server.Port(), key.path, lang), server.File(""), 100, 30);
    ASSERT_TRUE(ssh.Started());
    auto rows = Play(ssh, /*ascii=*/false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(ssh.WaitExit(), 0);
    EXPECT_NE(ssh.Output().find("██╗"), std::string::npos);
    EXPECT_NE(ssh.Output().find("── Lobby ──"), std::string::npos);
    rows.pop_back();  // the game screen holds a random floor
    if (lang.empty()) {
      plainRows = rows;
    } else {
      EXPECT_EQ(rows, plainRows) << "title, lobby and class screens as without a locale";
    }
  }
}

// The SHA-256 fingerprint ("SHA256:...") of the server's Ed25519 host key, as a client sees it.
std::string HostKeyFingerprint(int64_t port) {
  const auto listed = RunCommand("ssh-keyscan -t ed25519 -p " + std::to_string(port) +
                                 " 127.0.0.1 2>/dev/null | ssh-keygen -l -E sha256 -f -");
  // "256 SHA256:... [127.0.0.1]:PORT (ED25519)"
  const size_t from = listed.out.find("SHA256:");
  if (from == std::string::npos) return {};
  return listed.out.substr(from, listed.out.find(' ', from) - from);
}

// The client plays from the title to the game screen as a Warrior, then quits.
void ReachesTheGameAndQuits(testing::PtyClient& client) {
  ASSERT_TRUE(client.Started());
  const auto rows = Play(client, /*ascii=*/false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(Shows(rows[3], "Adventurer (Warrior)"));
  EXPECT_TRUE(client.WaitExit().has_value());
}

TEST(Clients, DropbearLogsInWithAKeyAndReachesTheGame) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const std::string key = server.File("id_dropbear");
  ASSERT_EQ(RunCommand("dropbearkey -t ed25519 -f " + key + " >/dev/null 2>&1").status, 0) << "dropbear-bin installed?";
  HomedClient client({"dbclient", "-y", "-y", "-i", key, "-p", std::to_string(server.Port()), "player@127.0.0.1"},
                   server.File(""), 100, 30);
  ReachesTheGameAndQuits(client);
  // The key's fingerprint got the default profile: the login was by key, not by password.
  const auto pub = RunCommand("dropbearkey -y -f " + key + " | grep '^ssh-ed25519' > " + key + ".pub && ssh-keygen -l -E sha256 -f " + key + ".pub");
  const std::string fingerprint = pub.out.substr(pub.out.find(' ') + 1, 50);
  ASSERT_TRUE(umbervault::testing::WaitForStore(server.Store()));
  EXPECT_EQ(server.Store().GetProfile(fingerprint).value_or("?"), "Adventurer") << pub.out;
}

TEST(Clients, PuttyPlinkLogsInWithAKeyAndReachesTheGame) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const ClientKey key(server.File("id"));
  const std::string ppk = server.File("id.ppk");
  ASSERT_EQ(RunCommand("puttygen " + key.path + " -O private -o " + ppk + " 2>&1").status, 0) << "putty-tools installed?";
  const std::string hostKey = HostKeyFingerprint(server.Port());
  ASSERT_FALSE(hostKey.empty());
  HomedClient client({"plink", "-ssh", "-batch", "-t", "-P", std::to_string(server.Port()), "-i", ppk, "-hostkey", hostKey,
                    "player@127.0.0.1"},
                   server.File(""), 100, 30);
  ReachesTheGameAndQuits(client);
  ASSERT_TRUE(umbervault::testing::WaitForStore(server.Store()));
  EXPECT_EQ(server.Store().GetProfile(key.fingerprint).value_or("?"), "Adventurer");
}

}  // namespace
}  // namespace umbervault
