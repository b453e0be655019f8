// The result screen and the store's thread: the end of a game posts the run and the screen
// draws the rankings once the answer comes back as a message; meanwhile it says the run is
// being saved and its keys still work. Two hundred screens saving at once, with every commit
// slowed, leave another player's screen served.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "screen_driver.h"
#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "support/commit_gate.h"
#include "support/store_wait.h"
#include "support/temp_dir.h"
#include "ui/model.h"
#include "ui_env.h"

namespace umbervault::ui_test {
namespace {

using Dump = std::vector<std::pair<std::string, std::string>>;

using umbervault::testing::CommitGate;

struct GatedStore {
  explicit GatedStore(std::chrono::milliseconds delay = {}) {
    gate.delay = delay;
    auto opened = store::Open(dir.file("umbervault.db"),
                              store::OpenOptions{.transactionHook = [this](std::string_view op) { return gate.Hook(op); }});
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) db = std::move(*opened);
  }
  ~GatedStore() { gate.Open(); }

  CommitGate gate;
  testing::TempDir dir;
  std::unique_ptr<store::DB> db;
};

// A model whose game has just ended on floor 3 with its hero in the party: the next message
// reaches the game screen's update, which saves the run and shows the result screen.
std::unique_ptr<ui::Model> EndedGame(store::DB* db, const std::string& name) {
  auto m = ui::NewModel(100, 60, "", nullptr, db);
  m->playerName = name;
  m->screen = ui::screen::screenGame;
  m->gameState = FixtureGame(game::GamePhase::PhaseExploring, 2, 0);
  m->gameState.GameOver = true;
  m->gameState.PartyAtEnd = 2;
  m->heroID = 1;
  return m;
}

int64_t FixtureScore(const game::GameState& st) {
  int64_t score = 0;
  for (const auto& p : st.Players) score += p->Gold;
  return score;
}

TEST(ResultStore, TheRankingsAreDrawnOnceTheSaveIsAnswered) {
  GatedStore s;
  ASSERT_NE(s.db, nullptr);
  ScreenDriver d(EndedGame(s.db.get(), "Zed"), 100, 60);
  const int64_t score = FixtureScore(d.model().gameState);
  d.Type("x");
  ASSERT_TRUE(s.gate.WaitReached(1));  // the run's commit is held
  EXPECT_EQ(d.model().screen, ui::screen::screenResult);
  EXPECT_TRUE(d.Shows("GAME OVER"));
  EXPECT_TRUE(d.Shows("Floor Reached: B3"));
  EXPECT_TRUE(d.Shows("── Rankings ──"));
  EXPECT_TRUE(d.Shows("Saving your run…")) << d.Text();
  EXPECT_FALSE(d.Shows("1. ")) << "nothing listed before the run is stored";
  d.Type("x");  // keys meanwhile change nothing and post nothing more
  EXPECT_TRUE(d.Shows("Saving your run…"));

  s.gate.Open();
  ASSERT_TRUE(d.WaitFor("  1. Zed — B3 (Score: " + std::to_string(score) + ")")) << d.Text();
  EXPECT_FALSE(d.Shows("Saving your run…"));
  EXPECT_FALSE(d.Shows("2. "));
  ASSERT_TRUE(d.WaitForRankings());
  EXPECT_EQ(s.db->TopRuns(10).value(), (std::vector<store::RunRecord>{{"Zed", 3, score}}));
}

// Enter while the run is being saved leads to the lobby at once; the run is still stored and
// its late answer changes nothing on the lobby screen.
TEST(ResultStore, LeavingBeforeTheAnswerStillStoresTheRun) {
  GatedStore s;
  ASSERT_NE(s.db, nullptr);
  UiEnv env;
  auto model = EndedGame(s.db.get(), "Early");
  model->lobby = env.lobby.get();
  ScreenDriver d(std::move(model), 100, 60);
  d.Type("x");
  ASSERT_TRUE(s.gate.WaitReached(1));
  d.Type(kEnter);
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  const std::string lobby = d.Text();
  s.gate.Open();
  ASSERT_TRUE(umbervault::testing::WaitForStore(*s.db));
  ASSERT_TRUE(d.WaitUntil([&] { return d.model().rankingsPending == nullptr; })) << "the answer was taken";
  EXPECT_EQ(d.model().screen, ui::screen::screenLobby);
  EXPECT_EQ(d.Text(), lobby);
  EXPECT_EQ(s.db->TopRuns(10).value().size(), 1u);
}

// A player who did not play the run reads the rankings without saving; a store that fails
// its reads gives the heading with an empty list, as without a store.
TEST(ResultStore, ReadingOnlyAndFailingReads) {
  testing::TempDir dir;
  auto opened = store::Open(dir.file("umbervault.db"), store::OpenOptions{.transactionHook = [](std::string_view op) {
                              return op == "read rankings" ? EIO : 0;
                            }});
  ASSERT_TRUE(opened);
  for (store::DB* db : {opened->get(), static_cast<store::DB*>(nullptr)}) {
    SCOPED_TRACE(db ? "failing store" : "no store");
    auto m = EndedGame(db, "Late");
    m->heroID = 5;  // joined after the end
    ScreenDriver d(std::move(m), 100, 60);
    d.Type("x");
    ASSERT_TRUE(d.WaitForRankings()) << d.Text();
    EXPECT_TRUE(d.Shows("── Rankings ──"));
    EXPECT_TRUE(d.Shows("[Enter] Return to Lobby  [Q] Quit"));
    EXPECT_FALSE(d.Shows("1. "));
    EXPECT_FALSE(d.Shows("Reading the rankings…"));
  }
  ASSERT_TRUE((*opened)->Close());
  EXPECT_EQ(store::testing::DumpBucket(dir.file("umbervault.db"), "rankings"), Dump{}) << "no run saved";
}

// 200 result screens save at once while every commit takes 50 ms longer; the first commit is
// held until another player's screen has been served several keys, so that screen is shown
// to be served while the store is busy. Every run is then stored once and every saver's screen
// lists the rankings.
TEST(ResultStore, MassSavesOnASlowDiskLeaveAnotherPlayerServed) {
  GatedStore s(std::chrono::milliseconds(50));
  ASSERT_NE(s.db, nullptr);
  UiEnv env;
  constexpr int kSavers = 200;
  std::vector<std::unique_ptr<ScreenDriver>> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.push_back(std::make_unique<ScreenDriver>(EndedGame(s.db.get(), "s" + std::to_string(i)), 100, 60));
  }
  ScreenDriver bystander(env.lobby.get(), s.db.get());
  bystander.Type(kEnter);
  ASSERT_TRUE(bystander.Shows("[C] Create Room"));

  for (auto& d : savers) d->Type("x");
  ASSERT_TRUE(s.gate.WaitReached(1));
  // The store is inside a commit: the bystander's keys are handled and drawn all the same.
  for (int round = 0; round < 5; ++round) {
    bystander.Type("j");
    EXPECT_TRUE(bystander.Shows("Enter room code:")) << bystander.Text();
    bystander.Type(kEsc);
    EXPECT_FALSE(bystander.Shows("Enter room code:")) << bystander.Text();
  }
  s.gate.Open();
  for (int i = 0; i < kSavers; ++i) {
    ASSERT_TRUE(savers[static_cast<size_t>(i)]->WaitForRankings(std::chrono::seconds(60))) << i;
    EXPECT_TRUE(savers[static_cast<size_t>(i)]->Shows("  1. s")) << savers[static_cast<size_t>(i)]->Text();
  }
  ASSERT_TRUE(s.db->Close());  // the store's thread has ended: its counts can be read
  EXPECT_LT(s.gate.reached, kSavers) << "runs arriving together share commits";
  const auto dump = store::testing::DumpBucket(s.dir.file("umbervault.db"), "rankings");
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->size(), size_t{kSavers});
}

}  // namespace
}  // namespace umbervault::ui_test
