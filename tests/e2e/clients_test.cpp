// The server in-process played through real SSH clients in a pseudo-terminal: OpenSSH with
// the locales players send (a legacy one gets ASCII only, C and UTF-8 ones today's bytes),
// Dropbear's dbclient and PuTTY's plink logging in with a key.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/client_key.h"
#include "server/run_command.h"
#include "server/test_server.h"
#include "support/vterm_screen.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::ClientKey;
using testing::RunCommand;
using testing::TestServer;
using testing::VtermScreen;
using Clock = std::chrono::steady_clock;

// Any client program run in a pseudo-terminal of a given size with HOME set to a directory of
// the test's (so no configuration or known host of the machine's is read or written), its
// output read through a libvterm screen. Killed (if still running) when the object goes away.
class PtyClient {
 public:
  PtyClient(std::vector<std::string> args, const std::string& home, int width, int height) : screen_(width, height) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("LANG");
      unsetenv("LC_ALL");
      unsetenv("LC_CTYPE");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~PtyClient() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }

  bool WaitScreen(const std::function<bool(const VtermScreen&)>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!pred(screen_)) {
      if (!ReadSome(deadline)) return pred(screen_);
    }
    return true;
  }
  bool WaitText(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return WaitScreen([&](const VtermScreen& s) { return s.FindRow(text) >= 0; }, limit);
  }

  // Reads until the client exits; its exit status, or nothing after the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (!ReadSome(deadline) && Clock::now() >= deadline) return std::nullopt;
    }
    while (ReadSome(Clock::now() + 50ms)) {
    }
    return status_;
  }

  const VtermScreen& Screen() const { return screen_; }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) <= 0) return Clock::now() < deadline;
    char buffer[16384];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      int raw = 0;
      if (!status_ && ::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }

  VtermScreen screen_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  std::string output_;
};

std::vector<std::string> OpenSsh(int64_t port, const std::string& key, const std::string& lang) {
  std::vector<std::string> args = {"ssh", "-tt", "-p", std::to_string(port), "-F", "/dev/null",
                                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                   "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-o", "IdentityAgent=none",
                                   "-o", "IdentitiesOnly=yes", "-i", key};
  if (!lang.empty()) args.insert(args.end(), {"-o", "SetEnv=LANG=" + lang});
  args.push_back("player@127.0.0.1");
  return args;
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
std::vector<std::vector<std::string>> Play(PtyClient& client, bool ascii) {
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
  PtyClient ssh(OpenSsh(server.Port(), key.path, "en_US.ISO-8859-1"), server.File(""), 100, 30);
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
    PtyClient ssh(OpenSsh(server.Port(), key.path, lang), server.File(""), 100, 30);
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

TEST(Clients, DropbearLogsInWithAKeyAndReachesTheGame) {
  TestServer server;
  ASSERT_TRUE(server.Listening());
  const std::string key = server.File("id_dropbear");
  ASSERT_EQ(RunCommand("dropbearkey -t ed25519 -f " + key + " >/dev/null 2>&1").status, 0) << "dropbear-bin installed?";
  PtyClient client({"dbclient", "-y", "-y", "-i", key, "-p", std::to_string(server.Port()), "player@127.0.0.1"},
                   server.File(""), 100, 30);
  ASSERT_TRUE(client.Started());
  const auto rows = Play(client, /*ascii=*/false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(Shows(rows[3], "Adventurer (Warrior)"));
  EXPECT_TRUE(client.WaitExit().has_value());
  // The key's fingerprint got the default profile: the login was by key, not by password.
  const auto pub = RunCommand("dropbearkey -y -f " + key + " | grep '^ssh-ed25519' > " + key + ".pub && ssh-keygen -l -E sha256 -f " + key + ".pub");
  const std::string fingerprint = pub.out.substr(pub.out.find(' ') + 1, 50);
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
  PtyClient client({"plink", "-ssh", "-batch", "-t", "-P", std::to_string(server.Port()), "-i", ppk, "-hostkey", hostKey,
                    "player@127.0.0.1"},
                   server.File(""), 100, 30);
  ASSERT_TRUE(client.Started());
  const auto rows = Play(client, /*ascii=*/false);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(Shows(rows[3], "Adventurer (Warrior)"));
  EXPECT_TRUE(client.WaitExit().has_value());
  EXPECT_EQ(server.Store().GetProfile(key.fingerprint).value_or("?"), "Adventurer");
}

}  // namespace
}  // namespace umbervault
