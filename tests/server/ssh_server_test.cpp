// The server in-process on a free loopback port, driven by a libssh client, with a small
// test model standing in for the screens.
#include "server/ssh_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "server/client_key.h"
#include "server/raw_socket.h"
#include "server/run_command.h"
#include "server/ssh_handles.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"
#include "support/log_capture.h"
#include "support/vterm_screen.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;
using testing::SshTestClient;
using testing::ClientKey;
using testing::TestServer;

constexpr auto wait = 10s;

std::vector<std::string> sizesOf(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.starts_with("size ")) out.push_back(e);
  }
  return out;
}

bool loggedIn(SshTestClient& c) { return c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS; }

bool openShell(SshTestClient& c, int width = 80, int height = 24) {
  return c.OpenSession() && c.RequestPty(width, height) && c.Shell();
}

// Connects, logs in by password, opens an 80x24 shell and waits for the test model's screen.
bool passwordShell(SshTestClient& c) {
  return loggedIn(c) && openShell(c) && c.ReadContains("TEST MODEL", wait);
}

// The server goes on serving: a new client logs in and sees the model's first screen.
bool aNewcomerGetsIn(const testing::TestServer& server) {
  SshTestClient next(server.Port());
  return passwordShell(next);
}

TEST(SshServer, PasswordLoginRunsTheProgramWithThePtySizeAndNoFingerprint) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  ASSERT_TRUE(server.Listening());
  SshTestClient c(server.Port());
  ASSERT_TRUE(c.Connect());
  EXPECT_EQ(c.Methods(), SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);  // nothing else offered
  ASSERT_EQ(c.PasswordLogin(""), SSH_AUTH_SUCCESS);                               // even the empty one
  ASSERT_TRUE(openShell(c, 100, 30));
  ASSERT_TRUE(c.ReadContains("TEST MODEL", wait));
  EXPECT_TRUE(c.Out().starts_with("\x1b[?1049h")) << "the program draws in the alternate screen";

  const auto built = r.BuiltModels();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].width, 100);
  EXPECT_EQ(built[0].height, 30);
  EXPECT_EQ(built[0].fingerprint, "");
  ASSERT_TRUE(r.WaitEvent("size 100x30"));
  EXPECT_EQ(r.Events().front(), "size 100x30");  // the pty size is the first message
}

// The user name reaches the model; of the environment only the locale variables are taken,
// and they choose the charset.
TEST(SshServer, UserNameAndLocaleReachTheModel) {
  struct Case {
    std::string user;
    std::vector<std::pair<std::string, std::string>> env;
    tui::Charset want;
  };
  const Case cases[] = {
      {"watch", {}, tui::Charset::CharsetUtf8},
      {"root", {{"LANG", "en_US.ISO-8859-1"}}, tui::Charset::CharsetAscii},
      {"player", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "ru_RU.KOI8-R"}}, tui::Charset::CharsetAscii},
      {"player", {{"LC_ALL", "C"}, {"LANG", "ja_JP.eucJP"}}, tui::Charset::CharsetUtf8},
      // Longer than any real locale: judged whole all the same.
      {"player", {{"LANG", std::string(70, 'x') + ".ISO-8859-1"}}, tui::Charset::CharsetAscii},
      {"player", {{"LC_ALL", std::string(300, 'x') + ".UTF-8@" + std::string(100, 'm')}}, tui::Charset::CharsetUtf8},
  };
  Recorder r;
  TestServer server(testing::WithModels(r));
  for (const Case& c : cases) {
    SshTestClient client(server.Port(), c.user);
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(client.PasswordLogin("pw"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client.OpenSession());
    ASSERT_TRUE(client.RequestPty(80, 24));
    for (const auto& [name, value] : c.env) EXPECT_TRUE(client.Env(name, value)) << name;
    EXPECT_FALSE(client.Env("PATH", "/tmp")) << "other variables are refused";
    ASSERT_TRUE(client.Shell());
    ASSERT_TRUE(client.ReadContains("TEST MODEL", wait));
  }
  const auto built = r.BuiltModels();
  ASSERT_EQ(built.size(), std::size(cases));
  for (size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(built[i].user, cases[i].user) << i;
    EXPECT_EQ(built[i].charset, cases[i].want) << i;
  }
}

TEST(SshServer, KeyLoginUsesTheFingerprintOpenSshShows) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  const ClientKey key(server.File("id"));
  for (int round = 0; round < 2; ++round) {  // the same key gives the same identity every time
    SshTestClient c(server.Port());
    ASSERT_TRUE(c.Connect());
    ASSERT_EQ(c.KeyLogin(key.priv.get()), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(openShell(c));
    ASSERT_TRUE(c.ReadContains("TEST MODEL", wait));
  }
  const auto built = r.BuiltModels();
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].fingerprint, key.fingerprint);
  EXPECT_EQ(built[1].fingerprint, key.fingerprint);
  EXPECT_EQ(key.fingerprint.size(), 50u);
}

// Public keys are public: offering someone's key without signing, then logging in by
// password, must not give that player's identity.
TEST(SshServer, OfferedButUnsignedKeyNeverBecomesTheIdentity) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  const ClientKey victim(server.File("id"));
  SshTestClient c(server.Port());
  ASSERT_TRUE(c.Connect());
  EXPECT_EQ(c.OfferKey(victim.pub.get()), SSH_AUTH_SUCCESS);  // "key acceptable": the client may go on to sign
  ASSERT_EQ(c.PasswordLogin("anything"), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(openShell(c));
  ASSERT_TRUE(c.ReadContains("TEST MODEL", wait));
  const auto built = r.BuiltModels();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].fingerprint, "");
}

TEST(SshServer, WindowSizesArriveInOrderAndClamped) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  SshTestClient c(server.Port());
  ASSERT_TRUE(loggedIn(c));
  ASSERT_TRUE(openShell(c, 0, 0));
  ASSERT_TRUE(r.WaitEvent("size 80x24"));  // a 0 × 0 pty draws on 80 × 24 ...
  ASSERT_EQ(r.BuiltModels().at(0).width, 0);  // ... and the model is told "no size"
  EXPECT_EQ(r.BuiltModels().at(0).height, 0);

  const std::vector<std::pair<std::pair<int, int>, std::string>> changes = {
      {{120, 40}, "size 120x40"},
      {{-3, 100000}, "size 80x256"},
      {{2000000000, 1}, "size 512x1"},
      {{81, 25}, "size 81x25"},
  };
  std::vector<std::string> want = {"size 80x24"};
  for (const auto& [size, event] : changes) {
    ASSERT_TRUE(c.Resize(size.first, size.second));
    ASSERT_TRUE(r.WaitEvent(event)) << event << " " << ::testing::PrintToString(r.Events());
    want.push_back(event);
  }
  EXPECT_EQ(sizesOf(r.Events()), want);

  // A burst of changes ends on the last size.
  for (int i = 1; i <= 200; ++i) ASSERT_TRUE(c.Resize(100 + i % 50, 30));
  ASSERT_TRUE(c.Resize(99, 33));
  ASSERT_TRUE(r.WaitEvent("size 99x33"));
  EXPECT_EQ(sizesOf(r.Events()).back(), "size 99x33");
}

TEST(SshServer, ExecWithATerminalRunsTheProgramToo) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  SshTestClient c(server.Port());
  ASSERT_TRUE(loggedIn(c));
  ASSERT_TRUE(c.OpenSession() && c.RequestPty(90, 30) && c.Exec("ls -l"));
  EXPECT_TRUE(c.ReadContains("TEST MODEL", wait));
}

// Every way a session ends: what its client and the log see, and the server serving on.
TEST(SshServer, EachWayASessionEndsIsCleanAndServingGoesOn) {
  struct EndCase {
    const char* name;
    bool terminal;  // the client asks for a pty and a shell (else it runs "true" without one)
    std::function<void(SshTestClient&, Recorder&)> end;  // after the model's first screen
    std::optional<int> exitStatus;  // none: the client never hears one
    std::string err;                // the client's error stream
    bool restored;                  // the output ends by restoring the terminal
    std::string errorLine;          // the one ERRO line logged (a pattern), or none
  };
  const EndCase cases[] = {
      {"a session without a terminal is refused", false, [](SshTestClient&, Recorder&) {}, 1,
       "no active terminal, skipping\n\r", false, ""},
      {"the program quits",
       true,
       [](SshTestClient& c, Recorder&) {
         ASSERT_TRUE(c.Write("x"));
         ASSERT_TRUE(c.ReadContains("keys=[x]", wait));
         ASSERT_TRUE(c.Write("q"));
       },
       0, "", true, ""},
      {"the program fails", true, [](SshTestClient& c, Recorder&) { ASSERT_TRUE(c.Write("e")); }, 0, "", false,
       R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ERRO app exit with error error="model failed: boom"\n)"},
      {"the network goes away under the client",
       true,
       [](SshTestClient& c, Recorder& r) {
         ASSERT_TRUE(c.Write("a"));
         ASSERT_TRUE(r.WaitEvent("key a"));
         ::shutdown(ssh_get_fd(c.Session()), SHUT_RDWR);
       },
       std::nullopt, "", false, ""},
  };
  for (const EndCase& k : cases) {
    SCOPED_TRACE(k.name);
    util::LogCapture log;
    Recorder r;
    TestServer server(testing::WithModels(r));
    {
      SshTestClient c(server.Port());
      if (k.terminal) {
        ASSERT_TRUE(passwordShell(c));
      } else {
        ASSERT_TRUE(loggedIn(c));
        ASSERT_TRUE(c.OpenSession());
        ASSERT_TRUE(c.Exec("true"));
      }
      k.end(c, r);
      if (::testing::Test::HasFatalFailure()) return;
      if (k.exitStatus) {
        EXPECT_EQ(c.WaitExitStatus(wait), *k.exitStatus);
        EXPECT_EQ(c.Err(), k.err);
      }
      if (k.restored) {
        EXPECT_TRUE(c.Out().ends_with(std::string(tui::Program::RestoreSequence()))) << c.Out();
      }
      if (!k.terminal) {
        EXPECT_EQ(c.Out(), "");
      }
    }
    if (k.terminal) {
      EXPECT_TRUE(r.WaitEvent("destroyed"));
    } else {
      EXPECT_TRUE(r.BuiltModels().empty());
    }
    std::vector<std::string> errors;
    for (const auto& line : log.Lines()) {
      if (line.find("ERRO") != std::string::npos) errors.push_back(line);
    }
    if (k.errorLine.empty()) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(std::regex_match(errors[0], std::regex(k.errorLine))) << errors[0];
    }
    EXPECT_TRUE(aNewcomerGetsIn(server));
  }
}

TEST(SshServer, OneSessionChannelPerConnection) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  SshTestClient c(server.Port());
  ASSERT_TRUE(passwordShell(c));
  EXPECT_EQ(c.OpenExtraSession(), nullptr);  // refused with an open failure
  ASSERT_TRUE(c.Write("z"));
  EXPECT_TRUE(c.ReadContains("keys=[z]", wait));  // the first one is unaffected
  EXPECT_EQ(r.BuiltModels().size(), 1u);
}

// A connection that never sends its banner holds its unauthenticated place only for the key
// exchange's limit, not for the whole handshake's (a person may take long to log in, a key
// exchange does not).
TEST(SshServer, SilentConnectionIsClosedAtTheKeyExchangeLimit) {
  Recorder r;
  StartOptions o = testing::WithModels(r);
  o.handshakeLimit = std::chrono::hours(1);
  o.keyExchangeLimit = 1s;
  TestServer server(o);
  testing::RawSocket silent(server.Port());
  ASSERT_TRUE(silent.Connected());
  EXPECT_TRUE(silent.WaitClosed(30s)) << "closed by the server long before the handshake limit";

  // A client that logs in is not held to that limit afterwards.
  SshTestClient c(server.Port());
  ASSERT_TRUE(loggedIn(c));
  ASSERT_TRUE(openShell(c));
  EXPECT_TRUE(c.ReadContains("TEST MODEL", wait));
}

TEST(SshServer, ConnectionThatNeverFinishesTheHandshakeIsClosed) {
  Recorder r;
  StartOptions o = testing::WithModels(r);
  o.handshakeLimit = 300ms;
  TestServer server(o);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[512];
  ssize_t n = 0;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(n, 0) << "the server closed the connection (not a receive time-out)";
  EXPECT_TRUE(got.starts_with("SSH-2.0-")) << got;
  ::close(fd);

  // Authenticated but never asking for a shell ends the same way.
  SshTestClient c(server.Port());
  ASSERT_TRUE(loggedIn(c));
  char byte = 0;
  timeval tv2{20, 0};
  ::setsockopt(ssh_get_fd(c.Session()), SOL_SOCKET, SO_RCVTIMEO, &tv2, sizeof tv2);
  ssize_t m = 0;
  while ((m = ::recv(ssh_get_fd(c.Session()), &byte, 1, 0)) > 0) {
  }
  EXPECT_EQ(m, 0);
  EXPECT_TRUE(r.BuiltModels().empty());
}

// A client that stops reading holds back only its own frames; when it reads again its
// screen is whole and current.
TEST(SshServer, ClientThatStopsReadingBlocksOnlyItself) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  SshTestClient slow(server.Port());
  ASSERT_TRUE(slow.Connect());
  ASSERT_EQ(slow.PasswordLogin("pw"), SSH_AUTH_SUCCESS);
  ASSERT_TRUE(openShell(slow, 100, 30));
  ASSERT_TRUE(slow.ReadContains("TEST MODEL", wait));
  ASSERT_TRUE(slow.Write("t"));  // frames now change every millisecond; nobody reads them
  ASSERT_TRUE(r.WaitEvent("key t"));

  for (int i = 0; i < 3; ++i) {
    SshTestClient other(server.Port());
    ASSERT_TRUE(passwordShell(other));
    ASSERT_TRUE(other.Write("k"));
    ASSERT_TRUE(other.ReadContains("keys=[k]", wait));
  }

  testing::VtermScreen screen(100, 30);
  std::string fed;
  const std::regex top(R"(TEST MODEL keys=\[t\] counter=(\d+) END)");
  int64_t lastCounter = -1;
  bool advancing = slow.ReadUntil(
      [&](const std::string& out) {
        screen.Feed(std::string_view(out).substr(fed.size()));
        fed = out;
        std::smatch m;
        const std::string row = screen.Row(0);
        if (!std::regex_match(row, m, top)) return false;
        const int64_t counter = std::stoll(m[1]);
        const bool moved = lastCounter >= 0 && counter > lastCounter + 50;
        if (lastCounter < 0) lastCounter = counter;
        return moved;
      },
      20s);
  EXPECT_TRUE(advancing) << screen.Text();
  EXPECT_THAT(screen.Row(1), ::testing::StartsWith("line 0 "));
  EXPECT_EQ(screen.Scrolls(), 0);
}

TEST(SshServer, StopEndsLiveConnectionsAndReturnsSuccess) {
  Recorder r;
  auto server = std::make_unique<TestServer>(testing::WithModels(r));
  SshTestClient c(server->Port());
  ASSERT_TRUE(passwordShell(c));
  EXPECT_TRUE(server->Stop());
  EXPECT_TRUE(r.WaitEvent("destroyed"));
}

// A stop while players are connected: each one's terminal is restored, then the notice, then
// exit status 0; a connection still in its handshake is simply closed.
TEST(SshServer, StopRestoresEveryTerminalWithANoticeAndExitStatusZero) {
  Recorder r;
  TestServer server(testing::WithModels(r));
  std::vector<std::unique_ptr<SshTestClient>> players;
  for (int i = 0; i < 3; ++i) {
    players.push_back(std::make_unique<SshTestClient>(server.Port()));
    ASSERT_TRUE(passwordShell(*players.back()));
  }
  SshTestClient handshaking(server.Port());
  ASSERT_TRUE(handshaking.Connect());
  std::thread stopper([&] { EXPECT_TRUE(server.Stop()); });
  for (auto& p : players) {
    EXPECT_EQ(p->WaitExitStatus(wait), 0);
    const std::string tail = std::string(tui::Program::RestoreSequence()) + "The server is shutting down.\r\n";
    EXPECT_TRUE(p->Out().ends_with(tail)) << ::testing::PrintToString(p->Out().substr(p->Out().size() - 60));
  }
  stopper.join();
  EXPECT_EQ(handshaking.PasswordLogin("pw"), SSH_AUTH_ERROR);
}

TEST(SshServer, StartFailsWhenThePortIsTaken) {
  TestServer first;
  ASSERT_TRUE(first.Listening());
  auto db = store::Open(first.File("second.db"));
  ASSERT_TRUE(db);
  auto lobby = game::NewLobby();
  StartOptions options;
  options.newModel = ConnectionModels(*lobby, **db);
  auto r = Start("127.0.0.1", first.Port(), options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "could not listen on 127.0.0.1:" + std::to_string(first.Port()) + ": address already in use");
}

}  // namespace
}  // namespace umbervault::server
