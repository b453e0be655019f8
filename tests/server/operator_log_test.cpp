// The operator's log: one line per accepted connection, per authentication and per ended
// session, with no secret and no raw client text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/client_key.h"
#include "server/raw_socket.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;

// The log lines without their time stamp and line end.
std::vector<std::string> messages(const util::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.Lines()) {
    // The stamp "dddd/dd/dd dd:dd:dd " takes 10 + 1 + 8 + 1 = 20 characters; a line no longer than
    // that is kept whole.
    std::string m = line.size() > 20 ? line.substr(20) : line;
    if (!m.empty() && m.back() == '\n') m.pop_back();
    out.push_back(m);
  }
  return out;
}

// The messages that fit pattern from first to last character, so a caller that allows a varying
// tail has to write `.*`. Each call reads the log afresh, which lets it be polled.
std::vector<std::string> matching(const util::LogCapture& log, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (const auto& m : messages(log)) {
    if (std::regex_match(m, re)) out.push_back(m);
  }
  return out;
}

TEST(OperatorLog, ConnectionsAreFollowedFromAcceptToEnd) {
  // Declared before the server, so it is destroyed after it.
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  testing::TestServer server(o);
  const testing::ClientKey key(server.File("id"));
  struct Case {
    std::string user;
    bool byKey;
    std::string loggedUser;
  };
  // The last name is 33 bytes but only 32 characters, and is still cut, to 2 + 30 = 32 bytes: the
  // limit counts bytes. In the third, ESC and BEL go but the printable "[2J" stays.
  const Case cases[] = {
      {"alice", false, "alice"},
      {"bob", true, "bob"},
      {"evil\x1b[2J\x07name", false, "evil[2Jname"},                                        // no control characters
      {std::string(100, 'x'), false, std::string(32, 'x') + "..."},                          // cut short
      {"\xc3\xa9" + std::string(31, 'y'), false, "\xc3\xa9" + std::string(30, 'y') + "..."},  // at a character
  };
  for (const Case& c : cases) {
    testing::SshTestClient client(server.Port(), c.user);
    ASSERT_TRUE(client.Connect());
    ASSERT_EQ(c.byKey ? client.KeyLogin(key.priv.get()) : client.PasswordLogin("secret-password"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(client.OpenSession() && client.RequestPty(80, 24) && client.Shell());
    ASSERT_TRUE(client.ReadContains("TEST MODEL", 10s));
    // "q" makes the model quit, which gives the reason "the program ended" expected below.
    ASSERT_TRUE(client.Write("q"));
    ASSERT_EQ(client.WaitExitStatus(10s), 0);
  }
  // The client can see its exit status before the server logs the end. Once every end line is
  // there, the earlier lines can be counted without waiting.
  ASSERT_TRUE(testing::Eventually(
      [&] { return matching(log, R"(connection \d+ ended after .*)").size() == std::size(cases); }));

  EXPECT_EQ(matching(log, R"(connection \d+ accepted from 127\.0\.0\.1:\d+)").size(), std::size(cases));
  for (const Case& c : cases) {
    const std::string how = c.byKey ? "key " + key.fingerprint : "password";
    // Fingerprint and name are escaped to match literally: "evil[2Jname" becomes "evil\[2Jname",
    // and the dots of "..." match only dots. The logged names all differ, so each case finds
    // exactly one line.
    EXPECT_EQ(matching(log, R"(connection \d+ authenticated by )" + std::regex_replace(how, std::regex(R"([+/.])"), R"(\$&)") +
                                " as \"" + std::regex_replace(c.loggedUser, std::regex(R"([.\[])"), R"(\$&)") + "\"")
                  .size(),
              1u)
        << c.loggedUser << "\n" << ::testing::PrintToString(messages(log));
  }
  EXPECT_EQ(matching(log, R"(connection \d+ ended after \d+\.\ds: the program ended)").size(), std::size(cases));
  for (const auto& m : messages(log)) {
    EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("secret-password")));
    EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr("\x1b")));
  }
}

TEST(OperatorLog, EveryWayOutNamesItsReason) {
  util::LogCapture log;
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  // Holds for all three connections, so the later two must get through their handshake within it
  // as well.
  o.handshakeLimit = 300ms;
  testing::TestServer server(o);
  {  // silent until the handshake limit
    testing::RawSocket idle(server.Port());
    ASSERT_EQ(idle.First(), testing::RawSocket::Answer::Banner);
    // Reads on past the banner without ever sending anything, until the server gives up.
    EXPECT_TRUE(idle.WaitClosed(5s));
  }
  {  // a command without a terminal
    testing::SshTestClient c(server.Port());
    ASSERT_TRUE(c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.Exec("ls"));
    EXPECT_EQ(c.WaitExitStatus(10s), 1);
  }
  {  // the client goes away
    testing::SshTestClient c(server.Port());
    // No "q" here: the block's end destroys the client, which disconnects while the program is
    // still running.
    ASSERT_TRUE(c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24) &&
                c.Shell() && c.ReadContains("TEST MODEL", 10s));
  }
  for (const std::string reason : {"no shell within the handshake limit", "no terminal requested",
                                   "the client closed the connection"}) {
    // Polled, since a client that has gone cannot tell when the server logs its end. The reasons
    // hold no regex characters and are appended unescaped.
    EXPECT_TRUE(testing::Eventually([&] { return !matching(log, R"(connection \d+ ended after \S+: )" + reason).empty(); }))
        << reason << "\n" << ::testing::PrintToString(messages(log));
  }
}

}  // namespace
}  // namespace umbervault::server
