// Floods of the front door with the real screens, each from loopback addresses of its own, and
// a player from another address: logins that never ask for a shell are closed after their
// shell limit and leave room for players; stalled handshakes hold players off only until their
// addresses are penalised.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "e2e/floods.h"
#include "server/raw_socket.h"
#include "server/test_server.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* titleText = "A Co-op Roguelike Adventure";
constexpr const char* player = "127.0.0.1";

int64_t countLines(const util::LogCapture& log, const std::string& pattern) {
  const std::regex re(pattern);
  int64_t n = 0;
  for (const auto& line : log.Lines()) n += std::regex_search(line, re);
  return n;
}

std::string joined(const std::vector<std::string>& sources) {
  std::string out;
  for (const auto& s : sources) out += (out.empty() ? "" : ",") + s;
  return out;
}

// A player who retries as a person would, a moment after each refusal, until limit passes.
bool playerGetsIn(int64_t port, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (testing::PlayerLogin(port, player, titleText, 20s)) return true;
    std::this_thread::sleep_for(100ms);  // the person's pause before trying again
  }
  return false;
}

TEST(Floods, LoginsThatNeverAskForAShellLeaveRoomForAPlayer) {
  util::LogCapture log;
  const auto sources = testing::LoopbackSources(2, 14);
  server::StartOptions o;
  // A top-up may come before the server has given its address's place back and be refused for
  // it; penalties would then take the flood off, and this is about the shell limit alone.
  o.penaltyExempt = *server::ParseAddressList(joined(sources));
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());
  testing::LoggedInFlood flood(server.Port(), sources, 128);
  ASSERT_TRUE(testing::Eventually([&] { return flood.Held() >= 120; }, 120s)) << flood.Held();

  // A player at once, and again as the flood is closed for its shell limit and logs in again:
  // each one gets in at the first try.
  for (const int64_t closed : {0, 1, 64, 128}) {
    ASSERT_TRUE(testing::Eventually([&] { return flood.ClosedByServer() >= closed; }, 60s)) << flood.ClosedByServer();
    EXPECT_TRUE(testing::PlayerLogin(server.Port(), player, titleText, 20s))
        << "after " << closed << " closed, with " << flood.Held() << " logins held";
  }
  // The flood logs in again after each close: it holds its places, and players still got in.
  EXPECT_TRUE(testing::Eventually([&] { return flood.Held() >= 100; }, 60s)) << "the flood is topped up: " << flood.Held();
  EXPECT_GE(countLines(log, R"(connection \d+ ended after \S+: logged in, no shell within 10s of the login)"), 128);
  EXPECT_EQ(countLines(log, R"(refused: too many unauthenticated)"), 0) << "logins no longer count as unauthenticated";
}

TEST(Floods, StalledHandshakesHoldAPlayerOffOnlyUntilTheirAddressesArePenalised) {
  util::LogCapture log;
  testing::TestServer server;
  ASSERT_TRUE(server.Listening());
  const auto sources = testing::LoopbackSources(3, 16);
  testing::StalledFlood flood(server.Port(), sources, 128);
  ASSERT_TRUE(testing::Eventually([&] { return flood.Held() >= 100; }, 60s)) << flood.Held();

  EXPECT_TRUE(playerGetsIn(server.Port(), 120s));
  // Every address of the flood was penalised once its stalled connections timed out; the
  // player, refused only for the crowd, never was.
  EXPECT_TRUE(testing::Eventually(
      [&] {
        return countLines(log, R"(connections from 127\.0\.3\.\d+ refused for 30s: 3 failures in a row \(the last: timed out before login\))") ==
               16;
      },
      60s));
  EXPECT_EQ(countLines(log, R"(connections from 127\.0\.0\.1 refused)"), 0);
  // Once they are, a player gets in again (the flood keeps trying).
  const int64_t opened = flood.Opened();
  EXPECT_TRUE(playerGetsIn(server.Port(), 60s));
  EXPECT_TRUE(testing::Eventually([&] { return flood.Opened() > opened + 100; }, 30s));
  EXPECT_EQ(countLines(log, R"(connections from 127\.0\.3\.\d+ refused for)"), 16) << "once per penalty";
}

// The wiring of penalties on a real server, with penalties short enough to see them end:
// connections that close before login or time out before it earn their address a refusal at
// accept, logged once, which ends on time; an exempt address never earns one.
TEST(Floods, AnAddressThatKeepsFailingIsRefusedAtOnceUntilItsPenaltyEnds) {
  struct Case {
    std::string name;
    std::string source;
    bool stall;  // time out before login instead of closing
    bool exempt;
  };
  const Case cases[] = {
      {"closed before login", "127.0.4.1", false, false},
      {"timed out before login", "127.0.4.2", true, false},
      {"exempt", "127.0.4.3", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::LogCapture log;
    server::StartOptions o;
    o.keyExchangeLimit = 300ms;
    o.penalties.first = 2s;
    o.penaltyExempt = *server::ParseAddressList("127.0.4.3");
    testing::TestServer server(o);
    ASSERT_TRUE(server.Listening());
    using Answer = testing::RawSocket::Answer;
    for (int i = 0; i < 3; ++i) {
      testing::RawSocket s(server.Port(), c.source);
      ASSERT_EQ(s.First(), Answer::Banner) << "connection " << i;
      if (c.stall) {
        ASSERT_TRUE(s.WaitClosed(10s)) << "closed at the key exchange limit";
      }
    }
    const std::string line = "connections from " + c.source + " refused for 2s: 3 failures in a row";
    if (c.exempt) {
      for (int i = 0; i < 5; ++i) {
        testing::RawSocket s(server.Port(), c.source);
        EXPECT_EQ(s.First(), Answer::Banner);
      }
      EXPECT_EQ(countLines(log, "refused for"), 0);
      continue;
    }
    ASSERT_TRUE(testing::Eventually([&] { return testing::RawSocket(server.Port(), c.source).First() == Answer::Closed; }));
    for (int i = 0; i < 5; ++i) {
      testing::RawSocket s(server.Port(), c.source);
      EXPECT_EQ(s.First(), Answer::Closed) << "refused at once, without a banner";
    }
    testing::RawSocket other(server.Port(), "127.0.4.9");
    EXPECT_EQ(other.First(), Answer::Banner) << "another address is not affected";
    other.Close();
    EXPECT_EQ(countLines(log, line), 1) << "logged once";
    EXPECT_EQ(countLines(log, "connection from " + c.source + " refused"), 0) << "its refusals are not logged one by one";
    EXPECT_TRUE(testing::Eventually([&] { return testing::RawSocket(server.Port(), c.source).First() == Answer::Banner; }))
        << "the penalty ends";
  }
}

}  // namespace
}  // namespace umbervault
