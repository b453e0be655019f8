// The game, shop and result screens through the terminal program, with real game sessions
// (short turn windows), a real lobby and a real store: moving, fighting, polling, shopping,
// the end of a run and two players in one game.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "dungeon/room.h"
#include "game/session.h"
#include "support/scripted_random.h"
#include "ui/model.h"
#include "util/random.h"
#include "ui_env.h"
#include "screen_driver.h"

namespace umbervault::ui_test {
namespace {

using dungeon::RoomType;
using game::GamePhase;

constexpr int64_t kWarrior = 0, kMage = 1;

// The tests below play real games on generated floors. Each tries the seeds 1, 2, ... in turn
// until a floor has what it needs: draws from a generator started from the seed make the same
// floor, monsters and rolls on every run, so the seed a failure names repeats it. play sets
// *done once the floor served; it returns without setting it to try the next seed.
void TrySeeds(uint64_t last, const std::string& wanted, const std::function<void(bool* done)>& play) {
  for (uint64_t seed = 1; seed <= last; ++seed) {
    util::SeededRandom seeded(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    bool done = false;
    play(&done);
    if (done || ::testing::Test::HasFatalFailure()) return;
  }
  FAIL() << "no " << wanted << " for seeds 1 to " << last;
}

// On the class screen: the class at classIdx, confirmed; the game screen.
void PickClass(ScreenDriver& d, int64_t classIdx) {
  for (int64_t i = 0; i < 3; ++i) d.Type(kUp);
  for (int64_t i = 0; i < classIdx; ++i) d.Type(kDown);
  d.Type(kEnter);
  ASSERT_EQ(d.model().screen, ui::screen::screenGame) << d.Text();
}

// Title, lobby, a new room, the class at classIdx, the game screen.
void StartInNewRoom(ScreenDriver& d, int64_t classIdx) {
  d.Type(kEnter);
  d.Type("c");
  PickClass(d, classIdx);
}

void JoinAndStart(ScreenDriver& d, const std::string& code, int64_t classIdx) {
  d.Type(kEnter);
  d.Type("j" + code + "\r");
  ASSERT_EQ(d.model().screen, ui::screen::screenClassSelect);
  PickClass(d, classIdx);
}

game::GameState Live(ScreenDriver& d) { return d.model().session->GetState(); }

// Uncleared rooms of the type on the current floor, reachable by one digit.
std::vector<int64_t> RoomsOf(const game::GameState& st, RoomType type) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < st.Floor.Rooms.size() && i < 10; ++i) {
    if (st.Floor.Rooms[i].Type == type && !st.Floor.Rooms[i].Cleared) out.push_back(static_cast<int64_t>(i));
  }
  return out;
}

int64_t PartyGold(const game::GameState& st) {
  int64_t gold = 0;
  for (const auto& p : st.Players) gold += p->Gold;
  return gold;
}

std::string Digit(int64_t room) { return std::string(1, static_cast<char>('0' + room)); }

// Every living hero of the drivers presses key once per turn until the fight is over.
bool FightToEnd(const std::vector<ScreenDriver*>& ds, std::string_view key = "1") {
  ScreenDriver& lead = *ds.front();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    const game::GameState st = Live(lead);
    if (st.Phase != GamePhase::PhaseCombat) return true;
    for (ScreenDriver* d : ds) {
      if (!st.Players[static_cast<size_t>(d->model().heroID)]->Dead) d->Type(key);
    }
    const int64_t turn = st.TurnNum;
    lead.WaitUntil([&] {
      const auto now = Live(lead);
      return now.TurnNum != turn || now.Phase != GamePhase::PhaseCombat;
    });
  }
  return false;
}

// Fights every combat room of the floor in turn until the party has at least gold.
bool EarnGold(ScreenDriver& d, int64_t gold) {
  for (int64_t room : RoomsOf(Live(d), RoomType::RoomCombat)) {
    if (PartyGold(Live(d)) >= gold) break;
    d.Type(Digit(room));
    if (!FightToEnd({&d})) return false;
  }
  return PartyGold(Live(d)) >= gold;
}

TEST(GameScreen, ExploringMovingAndPollingOnlyInCombat) {
  UiEnv env;
  TrySeeds(40, "floor with a combat room and a distant quiet room", [&](bool* done) {
    ScreenDriver d(env.lobby.get(), env.db.get());
    StartInNewRoom(d, kWarrior);
    game::GameState st = Live(d);
    const auto combat = RoomsOf(st, RoomType::RoomCombat);
    // Wanted: a room that is no neighbour of room 0 and holds nothing that stops exploring.
    int64_t far = -1;
    for (int64_t i = 1; i < static_cast<int64_t>(st.Floor.Rooms.size()) && i < 10; ++i) {
      const auto& room = st.Floor.Rooms[static_cast<size_t>(i)];
      if (!dungeon::hasNeighbor(st.Floor.Rooms[0], i) &&
          (room.Type == RoomType::RoomEmpty || room.Type == RoomType::RoomTreasure)) {
        far = i;
      }
    }
    if (combat.empty() || far < 0) return;

    std::string nearby = "Nearby rooms: ";
    for (int64_t n : st.Floor.Rooms[0].Neighbors) {
      nearby += "[" + std::to_string(n) + "]" + std::string(dungeon::String(st.Floor.Rooms[static_cast<size_t>(n)].Type)) + "  ";
    }
    EXPECT_TRUE(d.Shows("│ " + nearby)) << d.Text();
    EXPECT_TRUE(d.Shows("│ Enter room number to move, [Q] quit"));
    EXPECT_TRUE(d.Shows("── Umbervault B1 ──"));
    EXPECT_TRUE(d.Shows("│ Adventurer (Warrior) ████████████████████ 120/120  Gold: 0"));

    const std::string before = d.Text();
    d.Type("x");
    EXPECT_EQ(d.Text(), before);
    EXPECT_FALSE(d.program().NextDeadline().has_value());

    // Any room of the floor, neighbour or not.
    d.Type(Digit(far));
    EXPECT_EQ(Live(d).Floor.CurrentRoom, far);
    EXPECT_EQ(d.model().gameState.Floor.CurrentRoom, far);
    EXPECT_FALSE(d.program().NextDeadline().has_value());

    d.Type(Digit(combat.front()));
    EXPECT_EQ(d.model().gameState.Phase, GamePhase::PhaseCombat);
    EXPECT_TRUE(d.program().NextDeadline().has_value()) << "a fight starts the poll";
    EXPECT_TRUE(d.Shows("│ [1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target")) << d.Text();
    EXPECT_TRUE(d.Shows("│ > [0] Slime "));
    EXPECT_TRUE(d.Shows("│ Skill: Taunt - enemies attack you for 2 turns"));
    // The timer shows while a window is open.
    EXPECT_TRUE(d.WaitFor("│   Timer: ")) << d.Text();

    ASSERT_TRUE(FightToEnd({&d}));
    EXPECT_TRUE(d.WaitFor("Room cleared!")) << d.Text();
    // The poll lapses at the first tick that finds the fight over.
    EXPECT_TRUE(d.WaitUntil([&] { return !d.program().NextDeadline().has_value(); }));
    EXPECT_TRUE(d.Shows("│ Enter room number to move, [Q] quit"));
    const int64_t gold = d.model().gameState.Players[0]->Gold;
    EXPECT_GT(gold, 0);
    EXPECT_TRUE(d.Shows("Gold: " + std::to_string(gold)));

    d.Type("q");
    EXPECT_TRUE(d.program().Done());
    *done = true;
  });
}

TEST(GameScreen, TabCyclesAndKeysKeepThePoll) {
  UiEnv env(std::chrono::minutes(1));  // a window closes only on a submission
  TrySeeds(40, "fight with three or four monsters", [&](bool* done) {
    ScreenDriver d(env.lobby.get(), env.db.get());
    StartInNewRoom(d, kWarrior);
    const auto combat = RoomsOf(Live(d), RoomType::RoomCombat);
    if (combat.empty()) return;
    d.Type(Digit(combat.front()));
    const auto n = static_cast<int64_t>(d.model().gameState.Monsters.size());
    // Three or four monsters: the whole first turn then fits in the five log lines.
    if (n < 3 || n > 4) return;

    // A cursor left over from an earlier fight wraps into this one.
    d.model().targetCursor = n + 1;
    d.Type(kTab);
    EXPECT_EQ(d.model().targetCursor, (n + 2) % n);
    d.model().targetCursor = 0;
    for (int64_t step = 1; step <= n; ++step) {
      d.Type(kTab);
      const int64_t want = step % n;
      EXPECT_EQ(d.model().targetCursor, want);
      EXPECT_TRUE(d.Shows("│ > [" + std::to_string(want) + "] Slime")) << d.Text();
      EXPECT_TRUE(d.program().NextDeadline().has_value());
    }

    // "x" submits nothing: the first action the turn gets is the attack.
    d.Type("x");
    EXPECT_TRUE(d.program().NextDeadline().has_value());
    d.Type("1");
    ASSERT_TRUE(d.WaitFor("  > Adventurer hit Slime for ")) << d.Text();
    EXPECT_FALSE(d.Shows("is defending"));
    *done = true;
  });
}

// A combat snapshot of two heroes named alike, the first one dead, and two monsters.
std::unique_ptr<ui::Model> DeadHeroModel(int64_t heroID) {
  auto m = ui::NewModel(100, 60, "", nullptr, nullptr);
  m->playerName = "Adventurer";
  m->screen = ui::screen::screenGame;
  m->heroID = heroID;
  auto& st = m->gameState;
  st.Phase = GamePhase::PhaseCombat;
  for (int i = 0; i < 2; ++i) {
    st.Players.push_back(std::make_shared<entity::Player>(entity::NewPlayer("Adventurer", entity::Class::ClassRogue)));
    st.Monsters.push_back(std::make_shared<entity::Monster>(entity::NewMonster(entity::MonsterType::MonsterSlime, 1)));
  }
  st.Players[0]->HP = 0;
  st.Players[0]->Dead = true;
  return m;
}

TEST(GameScreen, OnlyTheOwnDeadHeroIsSilenced) {
  const struct {
    const char* what;
    int64_t heroID;
    int64_t cursorAfterTab;
  } cases[] = {
      {"a dead hero's keys are ignored, but the poll goes on", 0, 0},
      {"another dead Adventurer does not silence this one", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenDriver d(DeadHeroModel(c.heroID), 100, 60);
    d.Type(kTab);
    EXPECT_EQ(d.model().targetCursor, c.cursorAfterTab);
    EXPECT_TRUE(d.program().NextDeadline().has_value());
    EXPECT_TRUE(d.Shows("│ > [" + std::to_string(c.cursorAfterTab) + "] Slime")) << d.Text();
  }
}

// Without a session (no store either) the game screen still switches, targets and polls as
// the phase says, and never acts on the game.
TEST(GameScreen, KeysWithoutASession) {
  struct Case {
    const char* what;
    GamePhase phase;
    bool gameOver;
    std::string_view key;  // empty: a tick
    int64_t cursor;
    bool poll, quit;
    ui::screen next;
  };
  const auto game = ui::screen::screenGame;
  const Case cases[] = {
      {"combat Tab", GamePhase::PhaseCombat, false, kTab, 1, true, false, game},
      {"combat attack", GamePhase::PhaseCombat, false, "1", 0, false, false, game},
      {"combat other key", GamePhase::PhaseCombat, false, "x", 0, false, false, game},
      {"combat Ctrl+C", GamePhase::PhaseCombat, false, kCtrlC, 0, false, false, game},
      {"combat tick", GamePhase::PhaseCombat, false, "", 0, true, false, game},
      {"exploring digit", GamePhase::PhaseExploring, false, "3", 0, false, false, game},
      {"exploring Tab", GamePhase::PhaseExploring, false, kTab, 0, false, false, game},
      {"exploring q", GamePhase::PhaseExploring, false, "q", 0, false, true, game},
      {"exploring Ctrl+C", GamePhase::PhaseExploring, false, kCtrlC, 0, false, true, game},
      {"exploring Q", GamePhase::PhaseExploring, false, "Q", 0, false, false, game},
      {"exploring tick", GamePhase::PhaseExploring, false, "", 0, false, false, game},
      {"shop phase", GamePhase::PhaseShop, false, "x", 0, false, false, ui::screen::screenShop},
      {"game over", GamePhase::PhaseResult, true, "1", 0, false, false, ui::screen::screenResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = DeadHeroModel(1);
    m->gameState.Phase = c.phase;
    m->gameState.GameOver = c.gameOver;
    ScreenDriver d(std::move(m), 100, 60);
    if (c.key.empty()) {
      d.Send(tui::MakeMsg(ui::tickMsg{}));
    } else {
      d.Type(c.key);
    }
    EXPECT_EQ(d.model().targetCursor, c.cursor);
    EXPECT_EQ(d.program().NextDeadline().has_value(), c.poll);
    EXPECT_EQ(d.program().Done(), c.quit);
    EXPECT_EQ(d.model().screen, c.next);
  }
}

TEST(GameScreen, ShopThenWipeThenLobby) {
  UiEnv env;
  TrySeeds(60, "floor with a shop and enough fights for 20 gold", [&](bool* done) {
    ScreenDriver d(env.lobby.get(), env.db.get());
    StartInNewRoom(d, kMage);
    const auto shops = RoomsOf(Live(d), RoomType::RoomShop);
    if (shops.empty() || !EarnGold(d, 20)) return;
    const std::string code = d.model().roomCode;
    const int64_t shop = shops.front();
    const int64_t gold = Live(d).Players[0]->Gold;

    // The move keeps the game screen, its panel showing only the heroes.
    d.Type(Digit(shop));
    EXPECT_EQ(d.model().screen, ui::screen::screenGame);
    EXPECT_FALSE(d.Shows("Enter room number"));
    EXPECT_FALSE(d.Shows("[1]Attack"));
    d.Send(tui::MakeMsg(ui::tickMsg{}));  // any message switches
    ASSERT_TRUE(d.Shows("── Shop ──")) << d.Text();
    // A poll tick still on its way from the last fight is ignored here and starts no other.
    EXPECT_TRUE(d.WaitUntil([&] { return !d.program().NextDeadline().has_value(); }));
    EXPECT_TRUE(d.Shows("── Shop ──"));
    EXPECT_TRUE(d.Shows("  [1] HP Potion (+30) — 20 gold"));
    EXPECT_TRUE(d.Shows("  [2] Iron Sword (+"));
    EXPECT_TRUE(d.Shows("  [3] Iron Shield (+"));
    EXPECT_TRUE(d.Shows("[1-3] Buy  [Q] Leave Shop"));

    const std::string before = d.Text();
    d.Type("4");
    d.Send(tui::MakeMsg(ui::tickMsg{}));
    EXPECT_EQ(d.Text(), before);
    EXPECT_EQ(Live(d).Players[0]->Gold, gold);

    d.Type("1");
    EXPECT_EQ(Live(d).Players[0]->Gold, gold - 20);
    EXPECT_EQ(d.model().gameState.Players[0]->Inventory.size(), 1u);
    const int64_t swordPrice = d.model().gameState.ShopItems[1].Price;
    if (gold - 20 < swordPrice) {
      d.Type("2");  // too little gold: nothing
      EXPECT_EQ(Live(d).Players[0]->Gold, gold - 20);
    }
    EXPECT_EQ(d.model().screen, ui::screen::screenShop);

    d.Type("q");
    EXPECT_EQ(d.model().screen, ui::screen::screenGame);
    EXPECT_TRUE(Live(d).Floor.Rooms[static_cast<size_t>(shop)].Cleared);
    EXPECT_TRUE(d.Shows("Gold: " + std::to_string(gold - 20) + "  Items:1 Relics:0")) << d.Text();
    EXPECT_TRUE(d.Shows("│ Enter room number to move, [Q] quit"));

    // The boss: nobody acts, and the wipe reaches this screen through the poll alone.
    const int64_t boss = static_cast<int64_t>(Live(d).Floor.Rooms.size()) - 1;
    d.Type(Digit(boss));
    ASSERT_EQ(d.model().gameState.Phase, GamePhase::PhaseCombat);
    EXPECT_TRUE(d.Shows("Guardian"));
    ASSERT_TRUE(d.WaitFor("GAME OVER", std::chrono::seconds(30))) << d.Text();
    ASSERT_TRUE(d.WaitForRankings()) << d.Text();
    EXPECT_EQ(d.model().screen, ui::screen::screenResult);
    EXPECT_TRUE(d.Shows("Floor Reached: B1"));
    EXPECT_TRUE(d.Shows("── Rankings ──"));
    const int64_t score = PartyGold(Live(d));
    EXPECT_EQ(score, gold - 20);
    EXPECT_TRUE(d.Shows("  1. Adventurer — B1 (Score: " + std::to_string(score) + ")")) << d.Text();
    EXPECT_FALSE(d.Shows("2. "));

    // Saved once, whatever else arrives.
    d.Type("x");
    d.Send(tui::MakeMsg(ui::tickMsg{}));
    EXPECT_FALSE(d.program().NextDeadline().has_value()) << "the poll ended with the game";
    const auto runs = env.db->TopRuns(10).value();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (store::RunRecord{"Adventurer", 1, score}));

    // Back to the lobby: the finished room is listed, the cursor on the first room.
    d.Type(kEnter);
    EXPECT_TRUE(d.Shows("── Lobby ──"));
    EXPECT_TRUE(d.Shows("[" + code + "]"));
    EXPECT_TRUE(d.screen().Row(3).starts_with("│ > ")) << d.Text();
    EXPECT_EQ(d.model().session, env.lobby->GetRoom(code)->Session) << "the finished game is kept";

    // The class screen remembers the class picked last time.
    d.Type("c");
    EXPECT_TRUE(d.Shows("> Mage")) << d.Text();
    *done = true;
  });
}

TEST(GameScreen, TwoPlayersPlayOneGameToTheEnd) {
  UiEnv env(std::chrono::minutes(1));  // every turn is closed by the players' submissions
  TrySeeds(40, "floor with a combat room", [&](bool* done) {
    ScreenDriver a(env.lobby.get(), env.db.get(), "SHA256:a");
    StartInNewRoom(a, kWarrior);
    const auto combat = RoomsOf(Live(a), RoomType::RoomCombat);
    if (combat.empty()) return;
    ScreenDriver b(env.lobby.get(), env.db.get(), "SHA256:b");
    JoinAndStart(b, a.model().roomCode, kMage);
    a.Type("x");

    // Both see the same floor and both heroes.
    for (ScreenDriver* d : {&a, &b}) {
      EXPECT_TRUE(d->Shows("│ Adventurer (Warrior) ")) << d->Text();
      EXPECT_TRUE(d->Shows("│ Adventurer (Mage) "));
    }
    for (int64_t row = 0; row <= dungeon::MapHeight; ++row) EXPECT_EQ(a.screen().Row(row), b.screen().Row(row));

    // The mover polls; the other player sees the fight at the next key.
    a.Type(Digit(combat.front()));
    EXPECT_TRUE(a.Shows("[1]Attack"));
    EXPECT_FALSE(b.Shows("[1]Attack"));
    b.Type("x");
    EXPECT_TRUE(b.Shows("[1]Attack"));

    // Each key acts for its own hero: the Warrior taunts, the Mage waits, nobody is hurt.
    a.Type("2");
    b.Type("5");
    ASSERT_TRUE(a.WaitFor("[TAUNTED]")) << a.Text();
    for (const auto& m : Live(a).Monsters) EXPECT_EQ(m->HP, m->MaxHP);

    ASSERT_TRUE(FightToEnd({&a, &b}));
    const int64_t boss = static_cast<int64_t>(Live(a).Floor.Rooms.size()) - 1;
    a.Type(Digit(boss));
    b.Type("x");
    ASSERT_TRUE(FightToEnd({&a, &b}, "5"));  // both defend until the party falls
    ASSERT_TRUE(a.WaitFor("GAME OVER")) << a.Text();
    ASSERT_TRUE(b.WaitFor("GAME OVER")) << b.Text();
    ASSERT_TRUE(a.WaitForRankings()) << a.Text();
    ASSERT_TRUE(b.WaitForRankings()) << b.Text();

    const int64_t score = PartyGold(Live(a));
    EXPECT_GT(score, 0);
    const auto runs = env.db->TopRuns(10).value();
    ASSERT_EQ(runs.size(), 2u) << "one run per connection";
    for (const auto& run : runs) EXPECT_EQ(run, (store::RunRecord{"Adventurer", 1, score}));
    // A key on the result screen reads the rankings again: the next frames list them as they are.
    for (ScreenDriver* d : {&a, &b}) {
      d->Type("x");
      EXPECT_TRUE(d->WaitFor("  2. Adventurer — B1 (Score: " + std::to_string(score) + ")")) << d->Text();
    }
    b.Type("q");
    EXPECT_TRUE(b.program().Done());
    a.Type(kCtrlC);
    EXPECT_TRUE(a.program().Done());
    *done = true;
  });
}

}  // namespace
}  // namespace umbervault::ui_test
