// Many browsers on the web front door's few event loops at once, then a stop while they play:
// every one is served (title, lobby and back, its own screen only), and the stop ends every
// connection with the shutdown line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "web/web_test_server.h"
#include "web/ws_client.h"
#include "web/ws_screen.h"

namespace umbervault::testing {
namespace {

TEST(WebConcurrency, ManyBrowsersPlayAtOnceAndAStopEndsThemAll) {
  constexpr int browsers = 24;
  constexpr int rounds = 3;
  WebTestServer::Options options;
  options.limits.perSource = browsers;  // every browser comes from 127.0.0.1
  auto server = std::make_unique<WebTestServer>(options);
  ASSERT_GT(server->Port(), 0);
  std::atomic<int> played{0};
  std::atomic<int> stopped{0};
  std::atomic<int> ready{0};
  std::atomic<bool> stopping{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < browsers; ++i) {
    threads.emplace_back([&, i] {
      const TestKey key;
      WsClient c(server->Port());
      const bool upgraded = c.Upgrade() && c.Hello(80 + i, 24 + i % 5, i % 2 == 0 ? &key : nullptr);
      WsScreen screen(c, 80 + i, 24 + i % 5);
      bool ok = upgraded && screen.WaitText("[Enter] Start  [Q] Quit");
      for (int r = 0; ok && r < rounds; ++r) {
        ok = c.SendKeys("\r") && screen.WaitText("── Lobby ──") && c.SendKeys("q") &&
             screen.WaitText("A Co-op Roguelike Adventure");
      }
      if (ok) ++played;
      ++ready;
      // Keys keep coming until the stop ends the connection.
      while (ok && !stopping.load()) {
        if (!c.SendKeys(i % 2 == 0 ? "x" : "z")) break;  // keys the title ignores
        std::this_thread::yield();
      }
      if (ok && screen.WaitClose() == 1001 && screen.Bytes().find("The server is shutting down.\r\n") != std::string::npos) {
        ++stopped;
      }
    });
  }
  while (ready.load() < browsers) std::this_thread::yield();
  stopping = true;
  EXPECT_TRUE(server->Stop());
  for (auto& t : threads) t.join();
  EXPECT_EQ(played.load(), browsers);
  EXPECT_EQ(stopped.load(), browsers);
}

}  // namespace
}  // namespace umbervault::testing
