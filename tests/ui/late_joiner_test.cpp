// A player who joins a room whose game is already over: the last floor's game screen, then at
// the next key the result screen with the rankings, and no run of theirs in the store.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game/session.h"
#include "store/db.h"
#include "screen_driver.h"
#include "ui/model.h"
#include "ui_env.h"

namespace umbervault::ui_test {
namespace {

// Title, lobby, a new room, the Mage, the game screen.
void StartInNewRoom(ScreenDriver& d) {
  d.Type(kEnter);
  d.Type("c");
  for (int i = 0; i < 3; ++i) d.Type(kUp);
  d.Type(kDown);
  d.Type(kEnter);
  ASSERT_EQ(d.model().screen, ui::screen::screenGame) << d.Text();
}

// A newcomer joins the finished room from the lobby and confirms a class: the result screen
// with the rankings as the party left them, and no run of the newcomer's.
void JoinLate(UiEnv& env, const std::string& code, const std::vector<store::RunRecord>& saved, size_t party) {
  ScreenDriver late(env.lobby.get(), env.db.get());
  late.Type(kEnter);
  late.Type("j" + code + "\r");
  ASSERT_EQ(late.model().screen, ui::screen::screenClassSelect) << late.Text();
  late.Type(kEnter);
  // First the game screen of the last floor, its header and map above the party (a finished
  // game's panel has no prompt); the result at the next key.
  ASSERT_EQ(late.model().screen, ui::screen::screenGame) << late.Text();
  EXPECT_EQ(late.screen().Row(0), "── Umbervault B1 ──") << late.Text();
  EXPECT_GE(late.screen().FindRow("@"), 2) << late.Text();
  EXPECT_GT(late.screen().FindRow("│ Adventurer (Mage)"), late.screen().FindRow("@")) << late.Text();
  late.Type("1");
  ASSERT_TRUE(late.WaitFor("GAME OVER")) << late.Text();
  ASSERT_TRUE(late.WaitForRankings()) << late.Text();
  EXPECT_EQ(late.model().screen, ui::screen::screenResult);
  EXPECT_TRUE(late.Shows("Floor Reached: B1"));
  EXPECT_TRUE(late.Shows("── Rankings ──"));
  EXPECT_TRUE(late.Shows("  1. " + saved[0].Player + " — B1 (Score: " + std::to_string(saved[0].Score) + ")"))
      << late.Text();
  EXPECT_FALSE(late.Shows("2. "));
  const game::GameState s = late.model().session->GetState();
  EXPECT_EQ(s.Players.size(), party + 1);
  EXPECT_FALSE(game::PlayedTheRun(s, late.model().heroID));

  late.Type(kEnter);
  late.Send(tui::MakeMsg(ui::tickMsg{}));
  EXPECT_EQ(env.db->TopRuns(10).value(), saved);
}

TEST(LateJoiner, SeesTheResultAndSavesNoRun) {
  UiEnv env;
  ASSERT_NE(env.db, nullptr);
  std::string code;
  std::vector<store::RunRecord> saved;
  {
    // The first player walks into the boss and does nothing: the party is wiped and that run saved.
    ScreenDriver first(env.lobby.get(), env.db.get());
    StartInNewRoom(first);
    code = first.model().roomCode;
    const int64_t boss = static_cast<int64_t>(first.model().session->GetState().Floor.Rooms.size()) - 1;
    ASSERT_LT(boss, 10);
    first.Type(std::to_string(boss));
    ASSERT_TRUE(first.WaitFor("GAME OVER", std::chrono::seconds(30))) << first.Text();
    ASSERT_TRUE(first.WaitForRankings()) << first.Text();
    saved = env.db->TopRuns(10).value();
    ASSERT_EQ(saved.size(), 1u);
    // While the party's player is still on the result screen.
    JoinLate(env, code, saved, 1);
  }
  // Once everyone has left and the lobby has let the finished game go (rooms made meanwhile).
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(env.lobby->CreateRoom("Room").has_value());
  ASSERT_EQ(env.lobby->GetRoom(code)->Session, nullptr);
  JoinLate(env, code, saved, 2);
}

}  // namespace
}  // namespace umbervault::ui_test
