// Several connections' screens, each driven on its own thread as the server does, playing one
// game while its turn thread runs: snapshots, submissions, moves and purchases meet only in the
// shared session and lobby.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ui_env.h"
#include "screen_driver.h"

namespace umbervault::ui_test {
namespace {

TEST(UiConcurrency, ThreePlayersMashKeysInOneGame) {
  UiEnv env(std::chrono::milliseconds(20));
  const std::string code = env.lobby->CreateRoom("Stress Room").value();
  constexpr int kPlayers = 3;
  std::atomic<int> inGame{0};
  std::vector<std::string> finalScreens(kPlayers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPlayers; ++t) {
    threads.emplace_back([&, t] {
      ScreenDriver d(env.lobby.get(), env.db.get(), "SHA256:p" + std::to_string(t));
      d.Type(kEnter);
      d.Type("j" + code + "\r");
      for (int i = 0; i < t; ++i) d.Type(kDown);
      d.Type(kEnter);
      if (d.model().screen == ui::screen::screenGame) ++inGame;
      // Every key a player might press, in a fixed order per thread; digits move the party.
      const std::string keys = "1\t2345q" + std::to_string((t * 3) % 8) + "1x\t" + std::to_string(t + 1);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      size_t i = 0;
      while (std::chrono::steady_clock::now() < end && !d.program().Done()) {
        const char key = keys[i++ % keys.size()];
        // "q" only leaves the shop; elsewhere it would end this player's interface.
        if (key == 'q' && d.model().screen != ui::screen::screenShop) continue;
        if (d.model().screen == ui::screen::screenResult) break;
        d.Type(std::string(1, key));
        d.WaitUntil([] { return false; }, std::chrono::milliseconds(5));
      }
      finalScreens[static_cast<size_t>(t)] = d.Text();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(inGame.load(), kPlayers);
  for (const auto& text : finalScreens) {
    const bool known = text.find("── Umbervault B") != std::string::npos || text.find("── Shop ──") != std::string::npos ||
                       text.find("GAME OVER") != std::string::npos || text.find("VICTORY!") != std::string::npos;
    EXPECT_TRUE(known) << text;
  }
  auto room = env.lobby->GetRoom(code);
  ASSERT_TRUE(room.has_value());
  ASSERT_NE(room->Session, nullptr);
  EXPECT_EQ(room->Session->GetState().Players.size(), static_cast<size_t>(kPlayers));
}

}  // namespace
}  // namespace umbervault::ui_test
