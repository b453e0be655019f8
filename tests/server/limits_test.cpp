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
       R"(connection from 127\.0\.1\.2 refused: too many unauthenticated connections from this address \(3\))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::LogCapture log;
    testing::Recorder r;
    StartOptions o = testing::WithModels(r);
    o.limits = c.limits;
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

TEST(SessionCeiling, FitsTheTighterOfDescriptorsAndMemory) {
  const int64_t unlimited = std::numeric_limits<int64_t>::max();
  const Limits limits;  // room for 128 handshakes (their descriptors: they have no threads)
  struct Case {
    ProcessLimits process;
    int64_t want;
  };
  const Case cases[] = {
      {{1024, unlimited}, (1024 - descriptorReserve) / descriptorsPerConnection - 128},  // 192
      {{unlimited, int64_t{1} << 30}, (int64_t{1} << 30) / 2 / bytesPerSession},           // 512
      {{1024, int64_t{1} << 27}, (int64_t{1} << 27) / 2 / bytesPerSession},                 // 64: memory is tighter
      {{200, unlimited}, 1},  // never below one
      {{unlimited, unlimited}, unlimited},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionCeiling(c.process, limits), c.want) << c.process.files << " " << c.process.memory;
  }
  // Every admitted connection of a full server still finds its descriptors.
  const ProcessLimits small{1024, unlimited};
  EXPECT_LE((SessionCeiling(small, limits) + limits.startupsFull) * descriptorsPerConnection + descriptorReserve, 1024);
}

TEST(Admission, CountsGiveBackTheirPlaces) {
  Limits l;
  l.startupsBegin = 2;
  l.startupsFull = 2;
  l.perSource = 2;
  l.sessions = 1;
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
  a.Release("a", false);
  EXPECT_EQ(a.Startups(), 0);
}

}  // namespace
}  // namespace umbervault::server
