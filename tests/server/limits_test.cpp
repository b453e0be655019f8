// Connection limits of the front door: each flood is refused past its limit, refused TCP
// connections are closed at once, and the server takes connections again once the flood is
// gone. Also the sizing of the session ceiling from the process limits.
#include "server/admission.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/raw_socket.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::RawSocket;
using Answer = RawSocket::Answer;

bool anyLine(const util::LogCapture& log, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : log.Lines()) {
    if (std::regex_search(line, re)) return true;
  }
  return false;
}

// Connections that never speak, each from its source address; all must be admitted.
std::vector<std::unique_ptr<RawSocket>> flood(int64_t port, const std::vector<std::string>& sources) {
  std::vector<std::unique_ptr<RawSocket>> out;
  for (const auto& s : sources) {
    out.push_back(std::make_unique<RawSocket>(port, s));
    EXPECT_EQ(out.back()->First(), Answer::Banner) << "flood connection " << out.size() << " from " << s;
  }
  return out;
}

// A connection from source that is refused until it is admitted again, within the limit.
bool admittedAgain(int64_t port, const std::string& source) {
  return testing::Eventually([&] { return RawSocket(port, source).First() == Answer::Banner; });
}

TEST(Limits, FloodsAreRefusedAndTheServerRecovers) {
  struct Case {
    std::string name;
    Limits limits;
    std::vector<std::string> flood;  // source address of each idle connection
    std::string probe;               // the refused connection's source
    std::string other;               // a source still admitted during the flood ("": none)
    std::string logged;              // the refusal's log line
  };
  Limits unauthenticated;
  unauthenticated.startupsBegin = 4;
  unauthenticated.startupsFull = 4;
  unauthenticated.perSource = 100;
  Limits early;  // from the first connection past startupsBegin, always at random rate 100 %
  early.startupsBegin = 3;
  early.startupsRate = 100;
  early.startupsFull = 50;
  early.perSource = 100;
  Limits perAddress;
  perAddress.perSource = 3;
  const Case cases[] = {
      {"unauthenticated flood", unauthenticated, {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, "127.0.0.5", "",
       R"(connection from 127\.0\.0\.5 refused: too many unauthenticated connections \(4\))"},
      {"random early refusal", early, {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", "",
       R"(connection from 127\.0\.0\.1 refused: random early refusal \(3 unauthenticated connections\))"},
      {"per-address flood", perAddress, {"127.0.1.2", "127.0.1.2", "127.0.1.2"}, "127.0.1.2", "127.0.1.3",
       R"(connection from 127\.0\.1\.2 refused: too many connections from this address not yet playing \(3: 3 unauthenticated, 0 logged in\))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::LogCapture log;
    testing::Recorder r;
    StartOptions o = testing::WithModels(r);
    o.limits = c.limits;
    // The flood's idle connections fail before login: their addresses would be penalised
    // (penalties have tests of their own).
    o.penaltyExempt = *ParseAddressList("127.0.0.0/8");
    testing::TestServer server(o);
    ASSERT_TRUE(server.Listening());
    {
      auto idle = flood(server.Port(), c.flood);
      RawSocket probe(server.Port(), c.probe);
      EXPECT_EQ(probe.First(), Answer::Closed) << "closed at once, without a banner";
      if (!c.other.empty()) {
        RawSocket other(server.Port(), c.other);
        EXPECT_EQ(other.First(), Answer::Banner) << "another address is not affected";
      }
      EXPECT_TRUE(testing::Eventually([&] { return anyLine(log, c.logged); }));
    }
    EXPECT_TRUE(admittedAgain(server.Port(), c.probe)) << "the flood is gone";
    // A real login gets through too (once the server has seen the probes close: until then they
    // still count as unauthenticated connections).
    std::unique_ptr<testing::SshTestClient> client;
    ASSERT_TRUE(testing::Eventually([&] {
      client = std::make_unique<testing::SshTestClient>(server.Port());
      return client->Connect();
    }));
    ASSERT_EQ(client->PasswordLogin("pw"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client->OpenSession() && client->RequestPty(80, 24) && client->Shell());
    EXPECT_TRUE(client->ReadContains("TEST MODEL", 10s));
  }
}

bool openShell(testing::SshTestClient& c) {
  return c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24) &&
         c.Shell();
}

TEST(Limits, SessionPastTheCeilingIsToldTheServerIsFullAndEndsWithStatusOne) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.limits.sessions = 2;
  testing::TestServer server(o);
  auto first = std::make_unique<testing::SshTestClient>(server.Port());
  testing::SshTestClient second(server.Port());
  ASSERT_TRUE(openShell(*first) && first->ReadContains("TEST MODEL", 10s));
  ASSERT_TRUE(openShell(second) && second.ReadContains("TEST MODEL", 10s));

  testing::SshTestClient third(server.Port());
  ASSERT_TRUE(openShell(third));
  EXPECT_EQ(third.WaitExitStatus(10s), 1);
  EXPECT_EQ(third.Out(), "server is full, try again later\r\n");
  EXPECT_EQ(r.BuiltModels().size(), 2u) << "no program for the refused session";
  EXPECT_TRUE(testing::Eventually([&] { return anyLine(log, R"(^\S+ \S+ connection \d+ refused: server is full\n$)"); }));

  // A place comes free when a player leaves.
  ASSERT_TRUE(first->Write("q"));
  EXPECT_EQ(first->WaitExitStatus(10s), 0);
  first.reset();
  ASSERT_TRUE(testing::Eventually([&] {
    testing::SshTestClient next(server.Port());
    return openShell(next) && next.ReadContains("TEST MODEL", 10s);
  }));
}

// The server closed the client's connection (its socket reports the peer's end).
bool closedByServer(testing::SshTestClient& c) {
  return testing::PeerClosed(ssh_get_fd(c.Session()));
}

// A login has its shell limit to ask for a shell: one that opens no channel, or a channel
// with no pty and no shell, is closed, and the log says it was logged in; one that asked in
// time plays on past the limit.
TEST(Limits, ALoginWithoutAShellIsClosedAtItsShellLimit) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.shellLimit = 300ms;
  testing::TestServer server(o);
  testing::SshTestClient player(server.Port());
  ASSERT_TRUE(openShell(player) && player.ReadContains("TEST MODEL", 10s));
  testing::SshTestClient noChannel(server.Port());
  ASSERT_TRUE(noChannel.Connect() && noChannel.PasswordLogin("pw") == SSH_AUTH_SUCCESS);
  testing::SshTestClient channelOnly(server.Port());
  ASSERT_TRUE(channelOnly.Connect() && channelOnly.PasswordLogin("pw") == SSH_AUTH_SUCCESS && channelOnly.OpenSession());
  EXPECT_TRUE(testing::Eventually([&] { return closedByServer(noChannel) && closedByServer(channelOnly); }));
  EXPECT_TRUE(testing::Eventually([&] {
    int n = 0;
    for (const auto& line : log.Lines()) n += line.find("ended after") != std::string::npos &&
                                              line.find(": logged in, no shell within 0.3s of the login") != std::string::npos;
    return n == 2;
  }));
  ASSERT_TRUE(player.Write("z"));
  EXPECT_TRUE(player.ReadContains("keys=[z]", 10s)) << "a player is not held to the limit";
  EXPECT_FALSE(closedByServer(player));
}

// Out of descriptors: every waiting connection is closed at once (accept's own descriptor is
// reserved before it waits, so here the refusal comes when the connection's second descriptor
// cannot be had; an accept failing with EMFILE takes the spare descriptor instead), the
// failure is logged once for the burst, and serving goes on when descriptors return.
TEST(Limits, OutOfDescriptorsClosesConnectionsAtOnceAndLogsOnce) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  testing::TestServer server(o);
  const int64_t descriptors = testing::OpenDescriptors();
  {  // the accept loop is running, and has settled: the connection's descriptors are closed
    RawSocket first(server.Port());
    ASSERT_EQ(first.First(), Answer::Banner);
  }
  ASSERT_TRUE(testing::Eventually([&] { return testing::OpenDescriptors() == descriptors; }));
  constexpr int clients = 12;
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No descriptor number is free below the limit: the lowest free one is the limit.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) ::close(probe);
  ASSERT_LT(probe, 0) << "no descriptor is left";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server.Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const int fd : fds) ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int closed = 0;
  for (const int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char buffer[64];
    if (::poll(&p, 1, 10000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) ++closed;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(closed, clients) << "closed at once, not left in the backlog";
  int failures = 0;
  for (const auto& line : log.Lines()) {
    failures += line.find(": too many open files") != std::string::npos ||
                line.find("refused: out of descriptors or memory") != std::string::npos;
  }
  EXPECT_EQ(failures, 1) << ::testing::PrintToString(log.Lines());
  testing::SshTestClient client(server.Port());
  EXPECT_TRUE(openShell(client) && client.ReadContains("TEST MODEL", 10s));
}

// The limits fitted to the process: below a few thousand descriptors the connections not yet
// playing get a quarter of what the descriptors allow (their counts scaled down together) and
// the sessions the rest; memory bounds the sessions too.
TEST(FitLimits, EveryDescriptorLimitAdmitsPlayersAndKeepsAShareForHandshakes) {
  const int64_t unlimited = std::numeric_limits<int64_t>::max();
  const Limits requested;  // 32/30/128 unauthenticated, 256 not yet playing, 10 per address
  struct Case {
    ProcessLimits process;
    int64_t sessions, pendingFull, startupsFull, startupsBegin, perSource;
  };
  const Case cases[] = {
      {{32, unlimited}, 1, 1, 1, 1, 1},  // less than the process holds itself: one of each
      {{64, unlimited}, 4, 1, 1, 1, 1},
      {{128, unlimited}, 20, 6, 3, 1, 6},
      {{256, unlimited}, 48, 16, 8, 2, 10},
      {{1024, unlimited}, 240, 80, 40, 10, 10},
      {{4096, unlimited}, 1088, 256, 128, 32, 10},  // room for all that was asked
      {{20000, unlimited}, 6389, 256, 128, 32, 10},
      {{unlimited, int64_t{1} << 30}, (int64_t{1} << 30) / 2 / bytesPerSession, 256, 128, 32, 10},
      {{1024, int64_t{1} << 27}, (int64_t{1} << 27) / 2 / bytesPerSession, 80, 40, 10, 10},  // memory is tighter
      {{unlimited, unlimited}, unlimited, 256, 128, 32, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "files " << c.process.files << ", memory " << c.process.memory);
    const Limits fit = FitLimits(c.process, requested);
    EXPECT_EQ(fit.sessions, c.sessions);
    EXPECT_EQ(fit.pendingFull, c.pendingFull);
    EXPECT_EQ(fit.startupsFull, c.startupsFull);
    EXPECT_EQ(fit.startupsBegin, c.startupsBegin);
    EXPECT_EQ(fit.perSource, c.perSource);
    EXPECT_EQ(fit.startupsRate, requested.startupsRate);
  }
  // Whatever the limit, a full server's connections find their descriptors, and the players
  // have the larger part of them.
  for (int64_t files = 128; files <= 100000; files += files / 7 + 1) {
    SCOPED_TRACE(files);
    const Limits fit = FitLimits({files, unlimited}, requested);
    EXPECT_LE((fit.sessions + fit.pendingFull) * descriptorsPerConnection + descriptorReserveMin, files);
    EXPECT_GE(fit.sessions, 3 * fit.pendingFull);
    EXPECT_LE(fit.startupsBegin, fit.startupsFull);
    EXPECT_LE(fit.startupsFull, fit.pendingFull);
    EXPECT_GE(fit.startupsFull, 1);
  }
  // A ceiling asked for is kept.
  Limits two = requested;
  two.sessions = 2;
  EXPECT_EQ(FitLimits({256, unlimited}, two).sessions, 2);
}

TEST(Admission, CountsGiveBackTheirPlaces) {
  const Limits l{.startupsBegin = 2, .startupsFull = 2, .perSource = 2, .sessions = 1};
  Admission a(l);
  EXPECT_FALSE(a.Admit("a"));
  EXPECT_FALSE(a.Admit("a"));
  EXPECT_TRUE(a.Admit("b")) << "full";
  {
    AdmissionTicket t(a, "a");  // takes over the first admission
    EXPECT_TRUE(t.OpenSession());
    EXPECT_EQ(a.Sessions(), 1);
    EXPECT_EQ(a.Startups(), 1);
    EXPECT_FALSE(a.Admit("b")) << "a place came free when the session opened";
    AdmissionTicket u(a, "b");
    EXPECT_FALSE(u.OpenSession()) << "the session ceiling";
  }
  EXPECT_EQ(a.Sessions(), 0);
  EXPECT_EQ(a.Startups(), 1);
  a.Release("a", Stage::StageUnauthenticated);
  EXPECT_EQ(a.Startups(), 0);
}

// A logged-in connection without a shell leaves the unauthenticated count but keeps its
// address's place and its place among the connections not yet playing.
TEST(Admission, LoggedInCountsForItsAddressNotAsUnauthenticated) {
  const Limits l{.startupsBegin = 2, .startupsFull = 2, .pendingFull = 3, .perSource = 2, .sessions = 5};
  Admission a(l);
  ASSERT_FALSE(a.Admit("a"));
  AdmissionTicket first(a, "a");
  ASSERT_FALSE(a.Admit("a"));
  AdmissionTicket second(a, "a");
  EXPECT_TRUE(a.Admit("b")) << "two unauthenticated: full";
  first.LoggedIn();
  second.LoggedIn();
  EXPECT_EQ(a.Startups(), 0);
  EXPECT_EQ(a.LoggedInWithoutSession(), 2);
  auto mine = a.Admit("a");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->reason, "too many connections from this address not yet playing (2: 0 unauthenticated, 2 logged in)");
  ASSERT_FALSE(a.Admit("b"));
  AdmissionTicket third(a, "b");
  auto full = a.Admit("c");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->reason, "too many connections not yet playing (3: 1 unauthenticated, 2 logged in)");
  EXPECT_TRUE(first.OpenSession());
  EXPECT_EQ(first.stage(), Stage::StageInSession);
  EXPECT_EQ(a.LoggedInWithoutSession(), 1);
  EXPECT_EQ(a.Sessions(), 1);
  EXPECT_FALSE(a.Admit("a")) << "the session gave its address's place back";
  a.Release("a", Stage::StageUnauthenticated);
}

}  // namespace
}  // namespace umbervault::server
