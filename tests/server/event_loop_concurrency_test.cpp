// Many clients at once on a few event loops: hand-overs from the accept thread to every loop,
// sessions that come and go on all of them, and a stop while some still play.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::SshTestClient;

bool passwordShell(SshTestClient& c) {
  return c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24) &&
         c.Shell() && c.ReadContains("TEST MODEL", 20s);
}

TEST(EventLoopConcurrency, SessionsOnEveryLoopComeAndGoAndAStopEndsTheRest) {
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.loops = 3;
  o.limits.startupsBegin = 1000;
  o.limits.startupsFull = 1000;
  o.limits.perSource = 1000;
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());

  constexpr int players = 6;
  constexpr int rounds = 4;
  std::atomic<int> played{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < players; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        SshTestClient c(server.Port());
        const std::string key(1, "klmnop"[t]);  // none of the test model's command keys
        if (passwordShell(c) && c.Write(key) && c.ReadContains("keys=[" + key + "]", 20s) && c.Write("q") &&
            c.WaitExitStatus(20s) == 0) {
          ++played;
        }
      }
    });
  }
  // Others stay on while those come and go, and are there when the server stops.
  std::vector<std::unique_ptr<SshTestClient>> staying;
  for (int i = 0; i < players; ++i) {
    staying.push_back(std::make_unique<SshTestClient>(server.Port()));
    ASSERT_TRUE(passwordShell(*staying.back())) << i;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(played.load(), players * rounds);

  std::thread stopper([&] { EXPECT_TRUE(server.Stop()); });
  for (auto& c : staying) {
    EXPECT_EQ(c->WaitExitStatus(20s), 0);
    EXPECT_TRUE(c->Out().ends_with("The server is shutting down.\r\n"));
  }
  stopper.join();
}

}  // namespace
}  // namespace umbervault::server
