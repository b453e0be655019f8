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

// What one player's screen showed when it stopped, with the model's view of the game.
struct PlayerEnd {
  bool reachedGame = false;
  ui::screen screen = ui::screen::screenTitle;
  std::string text;
  int64_t heroID = -1;
  game::GameState snapshot;
};

TEST(UiConcurrency, ThreePlayersMashKeysInOneGame) {
  UiEnv env(std::chrono::milliseconds(20));
  const std::string code = env.lobby->CreateRoom("Stress Room").value();
  constexpr int kPlayers = 3;
  constexpr std::string_view kClassNames[] = {"Warrior", "Mage", "Healer"};
  std::vector<PlayerEnd> ends(kPlayers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPlayers; ++t) {
    threads.emplace_back([&, t] {
      PlayerEnd& end = ends[static_cast<size_t>(t)];
      ScreenDriver d(env.lobby.get(), env.db.get(), "SHA256:p" + std::to_string(t));
      d.Type(kEnter);
      d.Type("j" + code + "\r");
      for (int i = 0; i < t; ++i) d.Type(kDown);  // Warrior, Mage, Healer
      d.Type(kEnter);
      end.reachedGame = d.model().screen == ui::screen::screenGame;
      // Every key a player might press, in a fixed order per thread; digits move the party.
      const std::string keys = "1\t2345q" + std::to_string((t * 3) % 8) + "1x\t" + std::to_string(t + 1);
      const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      size_t i = 0;
      while (std::chrono::steady_clock::now() < stop && !d.program().Done()) {
        const char key = keys[i++ % keys.size()];
        // "q" only leaves the shop; elsewhere it would end this player's interface.
        if (key == 'q' && d.model().screen != ui::screen::screenShop) continue;
        if (d.model().screen == ui::screen::screenResult) break;
        d.Type(std::string(1, key));
        d.WaitUntil([] { return false; }, std::chrono::milliseconds(5));
      }
      d.Type("x");  // one more refresh, so the screen shows the snapshot the model holds
      end.screen = d.model().screen;
      end.text = d.Text();
      end.heroID = d.model().heroID;
      end.snapshot = d.model().gameState;
    });
  }
  for (auto& th : threads) th.join();

  auto room = env.lobby->GetRoom(code);
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->Players, std::vector<std::string>(kPlayers, "Adventurer"));
  ASSERT_NE(room->Session, nullptr);
  const game::GameState live = room->Session->GetState();
  ASSERT_EQ(live.Players.size(), static_cast<size_t>(kPlayers));
  std::vector<bool> seen(kPlayers, false);
  for (int t = 0; t < kPlayers; ++t) {
    SCOPED_TRACE("player " + std::to_string(t));
    const PlayerEnd& end = ends[static_cast<size_t>(t)];
    EXPECT_TRUE(end.reachedGame);
    // Each connection has its own hero, of the class it chose, with its own fingerprint.
    ASSERT_GE(end.heroID, 0);
    ASSERT_LT(end.heroID, kPlayers);
    EXPECT_FALSE(seen[static_cast<size_t>(end.heroID)]) << "two connections on one hero";
    seen[static_cast<size_t>(end.heroID)] = true;
    const entity::Player& hero = *live.Players[static_cast<size_t>(end.heroID)];
    EXPECT_EQ(entity::String(hero.Class), kClassNames[t]);
    EXPECT_EQ(hero.Fingerprint, "SHA256:p" + std::to_string(t));
    EXPECT_GE(hero.HP, 0);
    EXPECT_LE(hero.HP, hero.MaxHP);
    // The model's snapshot is of this game: the same heroes in the same order, a floor not
    // deeper than the live one.
    ASSERT_EQ(end.snapshot.Players.size(), live.Players.size());
    for (size_t h = 0; h < live.Players.size(); ++h) {
      EXPECT_EQ(end.snapshot.Players[h]->Class, live.Players[h]->Class);
      EXPECT_EQ(end.snapshot.Players[h]->Fingerprint, live.Players[h]->Fingerprint);
    }
    EXPECT_LE(end.snapshot.FloorNum, live.FloorNum);
    // The screen shows what the model holds.
    const std::string floor = "B" + std::to_string(end.snapshot.FloorNum);
    switch (end.screen) {
      case ui::screen::screenGame: {
        EXPECT_NE(end.text.find("── Umbervault " + floor + " ──"), std::string::npos) << end.text;
        const entity::Player& own = *end.snapshot.Players[static_cast<size_t>(end.heroID)];
        const std::string line = "│ Adventurer (" + std::string(kClassNames[t]) + ") ";
        const std::string hp = " " + std::to_string(own.HP) + "/" + std::to_string(own.MaxHP);
        const size_t at = end.text.find(line);
        ASSERT_NE(at, std::string::npos) << end.text;
        EXPECT_NE(end.text.substr(at, end.text.find('\n', at) - at).find(hp), std::string::npos) << end.text;
        for (std::string_view other : kClassNames) {
          EXPECT_NE(end.text.find("Adventurer (" + std::string(other) + ") "), std::string::npos) << end.text;
        }
        break;
      }
      case ui::screen::screenShop:
        // The shop screen lasts until this player's own "q". Once another player has left the
        // shop, a purchase here fails but still refreshes the snapshot, which then shows
        // whatever phase the game moved on to; so the phase is not checked here.
        EXPECT_NE(end.text.find("── Shop ──"), std::string::npos) << end.text;
        EXPECT_NE(end.text.find("[1-3] Buy  [Q] Leave Shop"), std::string::npos) << end.text;
        break;
      case ui::screen::screenResult:
        EXPECT_TRUE(end.snapshot.GameOver);
        EXPECT_NE(end.text.find(end.snapshot.Victory ? "VICTORY!" : "GAME OVER"), std::string::npos) << end.text;
        EXPECT_NE(end.text.find("Floor Reached: " + floor), std::string::npos) << end.text;
        break;
      default: ADD_FAILURE() << "ended on screen " << static_cast<int64_t>(end.screen) << "\n" << end.text;
    }
  }
}

}  // namespace
}  // namespace umbervault::ui_test
