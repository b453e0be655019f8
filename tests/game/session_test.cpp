#include "game/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "state_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_random.h"
#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using dungeon::RoomType;
using entity::Class;
using entity::ItemType;
using testing::HandClock;
using testing::Hero;
using testing::Resolved;
using testing::RunOutWindows;
using testing::SessionWithRoom;
using testing::WaitForState;
using testing::WindowOpen;
using namespace std::chrono_literals;

// Far longer than the 30 s TurnRunner waits by default, so a turn that finishes under this window
// was closed by its submissions (or for want of living heroes), not by time.
constexpr auto kLongWindow = std::chrono::milliseconds(std::chrono::hours(1));

// The name is part of a log line that ResolvedLinesStayThroughTheNextWindow compares word for
// word.
const entity::Item kPotion{"HP Potion", ItemType::ItemConsumable, 30, 20};

// A hero no monster of the first floors can kill within a test, carrying `potions` potions.
entity::Player Tank(std::string name, int potions = 0) {
  entity::Player p = Hero(std::move(name), Class::ClassWarrior);
  // HP starts at its maximum, so a potion drunk before the monsters act restores 0 HP, as an
  // expected log line says. The defence does not stop all damage: tests rely on a Tank losing some
  // HP each turn.
  p.MaxHP = p.HP = 100000;
  p.DEF = 1000;
  p.Inventory.assign(static_cast<size_t>(potions), kPotion);
  return p;
}

// Counts by item type, not by name, so another consumable in the inventory would be counted as
// well. The hero index must be valid for the snapshot.
size_t Potions(const GameState& s, size_t hero) {
  return static_cast<size_t>(std::count_if(
      s.Players[hero]->Inventory.begin(), s.Players[hero]->Inventory.end(),
      [](const entity::Item& i) { return i.Type == ItemType::ItemConsumable; }));
}

// Matches whole lines only. The log keeps just its last five lines, so false can also mean that
// the line was pushed out.
bool LogHas(const GameState& s, const std::string& line) {
  return std::find(s.CombatLog.begin(), s.CombatLog.end(), line) != s.CombatLog.end();
}

// A session in a fight of maxMonsters Slimes, so that the lines of one turn fit in the log, on
// the hand clock's scheduler.
std::shared_ptr<GameSession> SmallFight(const std::vector<entity::Player>& heroes, HandClock& time,
                                        size_t maxMonsters) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, heroes, kLongWindow, &combat, time.scheduler);
  // The count draw, then one kind draw per monster (floor 1 has only Slimes).
  std::vector<util::Draw> draws{static_cast<int64_t>(maxMonsters) - 1};
  draws.insert(draws.end(), maxMonsters, util::Draw{int64_t{0}});
  util::ScriptedRandom script(draws);
  session->EnterRoom(combat);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(session->GetState().Monsters.size(), maxMonsters);
  return session;
}

TEST(GameSession, NewSessionIsEmpty) {
  auto session = NewGameSession();
  const GameState s = session->GetState();
  EXPECT_EQ(s.FloorNum, 1);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Floor.Rooms.empty());
  EXPECT_EQ(s.Floor.Tiles, nullptr);
  EXPECT_TRUE(s.Players.empty());
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_FALSE(s.SoloMode);
  EXPECT_FALSE(s.GameOver);
  EXPECT_TRUE(s.CombatLog.empty());
  EXPECT_TRUE(s.ShopItems.empty());
  // A default time_point stands for no open window. Other tests wait for the deadline to differ
  // from it to know that a turn is collecting.
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
  session->EnterRoom(0);  // no floor yet: nothing to enter
  EXPECT_TRUE(session->GetState().Floor.Rooms.empty());
}

// An id is also the hero's index in Players: id 1 is the Rogue at Players[1]. Sharing a name does
// not merge two heroes.
TEST(GameSession, AddPlayerHandsOutIdsInJoiningOrder) {
  auto session = NewGameSession();
  EXPECT_EQ(session->AddPlayer(Hero("Adventurer", Class::ClassMage)), 0);
  EXPECT_EQ(session->AddPlayer(Hero("Adventurer", Class::ClassRogue)), 1);
  EXPECT_EQ(session->AddPlayer(Hero("Zed", Class::ClassHealer)), 2);
  const GameState s = session->GetState();
  ASSERT_EQ(s.Players.size(), 3u);
  EXPECT_EQ(s.Players[1]->Class, Class::ClassRogue);
  EXPECT_EQ(s.Players[2]->Name, "Zed");
}

// The late joiner makes the solo case a party of two, yet SoloMode must stay true, because only
// the number of heroes at the first StartGame decides it.
TEST(GameSession, SoloModeIsFixedByTheFirstStart) {
  for (int heroes : {1, 2}) {
    auto session = NewGameSession();
    for (int i = 0; i < heroes; ++i) session->AddPlayer(Hero("H" + std::to_string(i), Class::ClassMage));
    session->StartGame();
    const GameState first = session->GetState();
    EXPECT_EQ(first.SoloMode, heroes == 1);
    ASSERT_FALSE(first.Floor.Rooms.empty());

    session->AddPlayer(Hero("Late", Class::ClassRogue));
    session->StartGame();  // no second floor, no second turn thread
    const GameState again = session->GetState();
    EXPECT_EQ(again.SoloMode, heroes == 1);
    // Compares the grid pointers, not their contents: the same pointer shows that the second
    // StartGame kept the floor instead of making another.
    EXPECT_EQ(again.Floor.Tiles, first.Floor.Tiles);
    EXPECT_EQ(again.Players.size(), static_cast<size_t>(heroes + 1));
  }
}

TEST(GameSession, StartGameLeavesRoomZeroUntouched) {
  auto session = NewGameSession();
  entity::Player dead = Hero("Eve", Class::ClassRogue);
  dead.HP = 0;
  dead.Dead = true;
  session->AddPlayer(dead);
  session->StartGame();
  const GameState s = session->GetState();
  EXPECT_EQ(s.Floor.Number, 1);
  EXPECT_EQ(s.Floor.CurrentRoom, 0);
  EXPECT_FALSE(s.Floor.Rooms[0].Visited);
  EXPECT_FALSE(s.Floor.Rooms[0].Cleared);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_EQ(s.TurnNum, 0);
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_FALSE(s.Players[0]->Dead);
  EXPECT_EQ(s.Players[0]->HP, 25);
}

TEST(GameSession, SnapshotsShareNothingMutable) {
  HandClock time;
  auto session = NewGameSession(testing::FixtureOptions(kLongWindow, time.scheduler));
  session->AddPlayer(Tank("Ann", 1));
  session->StartGame();

  // A changed snapshot leaves the game as it was.
  GameState a = session->GetState();
  a.Players[0]->HP = 1;
  a.Players[0]->Inventory.clear();
  a.Floor.Rooms[0].Cleared = true;
  a.CombatLog.push_back("forged");
  const GameState b = session->GetState();
  EXPECT_EQ(b.Players[0]->HP, 100000);
  EXPECT_EQ(b.Players[0]->Inventory.size(), 1u);
  EXPECT_FALSE(b.Floor.Rooms[0].Cleared);
  EXPECT_TRUE(b.CombatLog.empty());
  EXPECT_NE(a.Players[0].get(), b.Players[0].get());
  EXPECT_EQ(a.Floor.Tiles, b.Floor.Tiles);  // the immutable grid is shared

  // A changing game leaves a snapshot taken before as it was: the treasure's item and room
  // flags, then a turn's potion, blows and lines.
  session->EnterRoom(testing::kTreasureRoom);
  const GameState looted = session->GetState();
  ASSERT_EQ(looted.Players[0]->Inventory.size(), 2u);
  ASSERT_TRUE(looted.Floor.Rooms[testing::kTreasureRoom].Cleared);
  EXPECT_EQ(b.Players[0]->Inventory.size(), 1u);
  EXPECT_FALSE(b.Floor.Rooms[testing::kTreasureRoom].Visited);
  EXPECT_FALSE(b.Floor.Rooms[testing::kTreasureRoom].Cleared);
  EXPECT_EQ(b.Floor.CurrentRoom, 0);

  session->EnterRoom(testing::kCombatRoom);
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return WindowOpen(s); }));
  const GameState fight = session->GetState();
  const std::vector<std::string> fightLog(fight.CombatLog.begin(), fight.CombatLog.end());
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return Resolved(s, 1); }));
  const GameState after = session->GetState();
  ASSERT_EQ(Potions(after, 0), 0u);
  ASSERT_LT(after.Players[0]->HP, 100000);
  EXPECT_EQ(Potions(fight, 0), 1u);
  EXPECT_EQ(fight.Players[0]->HP, 100000);
  EXPECT_EQ(std::vector<std::string>(fight.CombatLog.begin(), fight.CombatLog.end()), fightLog);
  EXPECT_EQ(fight.TurnNum, 1);
}

TEST(GameSession, LogKeepsTheLastFiveLines) {
  GameState s;
  // Works on a bare GameState without a session. Seven lines go in, and the two oldest drop out
  // from the front.
  for (int i = 1; i <= 7; ++i) addLog(s, "line " + std::to_string(i));
  EXPECT_EQ(s.CombatLog, (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6", "line 7"}));
  clearLog(s);
  EXPECT_TRUE(s.CombatLog.empty());
}

TEST(GameSession, BuyItemChargesTheBuyerOnly) {
  // Two heroes of the same name: each purchase is the buyer's own.
  entity::Player rich = Hero("Adventurer", Class::ClassWarrior);
  rich.Gold = 500;
  entity::Player poor = Hero("Adventurer", Class::ClassMage);
  poor.Gold = 25;
  int64_t shop = -1;
  auto session = SessionWithRoom(RoomType::RoomShop, {rich, poor}, TurnTimeout, &shop);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->BuyItem(0, 0));  // not in the shop yet
  session->EnterRoom(shop);
  const GameState in = session->GetState();
  ASSERT_EQ(in.Phase, GamePhase::PhaseShop);
  ASSERT_EQ(in.ShopItems.size(), 3u);
  // Taken from the offer itself, so the gold check below holds whatever the sword costs: two
  // purchases leave 500 minus twice this price.
  const int64_t swordPrice = in.ShopItems[1].Price;

  EXPECT_TRUE(session->BuyItem(1, 0));   // the potion (20) from the poor hero's own 25
  EXPECT_FALSE(session->BuyItem(1, 0));  // 5 left; the rich namesake does not pay for it
  EXPECT_TRUE(session->BuyItem(0, 1));
  EXPECT_TRUE(session->BuyItem(0, 1));  // the offer stays
  // Both indexes lie just outside the three offers, 0 to 2. The ids on the next line lie just
  // outside the two heroes, 0 and 1.
  for (int64_t bad : {int64_t{-1}, int64_t{3}}) EXPECT_FALSE(session->BuyItem(0, bad));
  for (int64_t stranger : {int64_t{-1}, int64_t{2}}) EXPECT_FALSE(session->BuyItem(stranger, 0));

  const GameState s = session->GetState();
  EXPECT_EQ(s.Players[0]->Gold, 500 - 2 * swordPrice);
  ASSERT_EQ(s.Players[0]->Inventory.size(), 2u);
  EXPECT_EQ(s.Players[0]->Inventory[0].Name, "Iron Sword");
  EXPECT_EQ(s.Players[0]->Inventory[1].Bonus, in.ShopItems[1].Bonus);
  EXPECT_EQ(s.Players[1]->Gold, 5);
  ASSERT_EQ(s.Players[1]->Inventory.size(), 1u);
  EXPECT_EQ(s.Players[1]->Inventory[0].Name, "HP Potion");
  EXPECT_EQ(s.ShopItems.size(), 3u);
  // Neither the purchases nor the refusals write to the shared log.
  EXPECT_TRUE(s.CombatLog.empty());
}

TEST(GameSession, LeaveShopClearsTheShopRoom) {
  int64_t shop = -1;
  auto session = SessionWithRoom(RoomType::RoomShop, {Tank("Ann")}, TurnTimeout, &shop);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(shop);
  const auto offer = session->GetState().ShopItems;
  session->LeaveShop();
  GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Floor.Rooms[shop].Cleared);
  // The offer is still listed in ShopItems after leaving, so it is the phase, not an empty list,
  // that refuses the purchase.
  EXPECT_FALSE(session->BuyItem(0, 0));
  session->EnterRoom(shop);  // cleared: no new offer, no shop phase
  s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  ASSERT_EQ(s.ShopItems.size(), 3u);
  // Equal prices show that entering the cleared room left the old offer in place.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.ShopItems[i].Price, offer[i].Price);
}

TEST(GameSession, StaleLeaveShopAndEntriesDuringAFightAreIgnored) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {Tank("Ann")}, TurnTimeout, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  const GameState fight = session->GetState();
  ASSERT_EQ(fight.Phase, GamePhase::PhaseCombat);
  // A late LeaveShop, as from a second interface, must neither end the fight nor mark the combat
  // room cleared.
  session->LeaveShop();
  session->EnterRoom(static_cast<int64_t>(fight.Floor.Rooms.size()) - 1);  // the boss room
  const GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
  EXPECT_EQ(s.Floor.CurrentRoom, combat);
  EXPECT_FALSE(s.Floor.Rooms[combat].Cleared);
  EXPECT_EQ(s.Monsters.size(), fight.Monsters.size());
}

// One fight's first turns on the hand clock: what closes a window, and what each hero then did.
TEST(TurnWindow, ClosesOnAsManySubmissionsAsLivingHeroesOrWhenTheTimeIsUp) {
  using Submission = std::pair<int64_t, ActionType>;
  struct WindowCase {
    const char* name;
    std::vector<entity::Player> heroes;
    std::vector<Submission> submitted;  // in this order, as the fight begins
    bool timePasses;                    // the window's hour runs out on the hand clock
    int64_t turns;                      // turns resolved before the checks
    std::vector<size_t> potions;        // each hero's potions after them
    std::vector<std::string> firstLines;  // the log begins with these
  };
  const std::string drank = "Adventurer used HP Potion, restored 0 HP";
  const WindowCase cases[] = {
      {"every living hero submitted (namesakes act each on their own)",
       {Tank("Adventurer", 1), Tank("Adventurer", 1)},
       {{0, ActionType::ActionItem}, {1, ActionType::ActionItem}},
       false, 1, {0, 0}, {drank, drank}},
      {"one hero twice and the other not at all: the later one counts, the silent hero defends",
       {Tank("Ann", 1), Tank("Bob", 1)},
       {{0, ActionType::ActionItem}, {0, ActionType::ActionWait}},
       false, 1, {1, 1}, {"Ann is defending", "Bob is defending"}},
      {"a submission for no hero counts and does nothing",
       {Tank("Ann", 1)}, {{7, ActionType::ActionItem}}, false, 1, {1}, {"Ann is defending"}},
      {"nobody submits: when the time is up every hero defends",
       {Tank("Ann", 1), Tank("Bob", 1)}, {}, true, 1, {1, 1}, {"Ann is defending", "Bob is defending"}},
      {"a submission left over counts for the next window",
       {Tank("Adventurer", 2)},
       {{0, ActionType::ActionItem}, {0, ActionType::ActionItem}},
       false, 2, {0}, {}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandClock time;
    auto session = SmallFight(c.heroes, time, 3);
    ASSERT_NE(session, nullptr);
    for (const auto& [hero, type] : c.submitted) ASSERT_TRUE(session->SubmitAction(hero, {type, 0}));
    if (c.timePasses) {
      ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return WindowOpen(s); }));
      time.Advance(kLongWindow);
    }
    ASSERT_TRUE(WaitForState(*session, [&](const GameState& s) { return Resolved(s, c.turns); }));
    const GameState s = session->GetState();
    EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
    EXPECT_EQ(s.TurnNum, c.turns + 1);  // the next window is open
    for (size_t h = 0; h < c.potions.size(); ++h) EXPECT_EQ(Potions(s, h), c.potions[h]) << h;
    ASSERT_GE(s.CombatLog.size(), c.firstLines.size());
    for (size_t k = 0; k < c.firstLines.size(); ++k) EXPECT_EQ(s.CombatLog[k], c.firstLines[k]) << k;
    if (c.timePasses) {
      // The monsters acted on the silent heroes.
      EXPECT_LT(s.Players[0]->HP + s.Players[1]->HP, 200000);
    }
    testing::ExpectInvariants(s);
  }
}

TEST(TurnWindow, NobodyAliveClosesItAtOnceAndWipes) {
  // The party was wiped outside a fight (say by an event); the next fight's first turn must
  // not wait out its window.
  HandClock time;
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {}, kLongWindow, &combat, time.scheduler);
  ASSERT_NE(session, nullptr);
  entity::Player dead = Hero("Ann", Class::ClassMage);
  dead.HP = 0;
  dead.Dead = true;
  session->AddPlayer(dead);
  session->EnterRoom(combat);
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.GameOver; }));  // no time passes
  const GameState s = session->GetState();
  EXPECT_EQ(s.CombatLog, std::vector<std::string>{"Party wiped!"});
  EXPECT_TRUE(s.GameOver);
  EXPECT_FALSE(s.Victory);
  EXPECT_EQ(s.TurnNum, 1);
  testing::ExpectInvariants(s);
}

TEST(TurnWindow, ResolvedLinesStayThroughTheNextWindow) {
  HandClock time;
  auto session = SmallFight({Tank("Ann", 1)}, time, 2);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return Resolved(s, 1); }));
  // Resolved, and the next window open with the resolved turn's lines.
  const GameState collecting = session->GetState();
  ASSERT_EQ(collecting.Phase, GamePhase::PhaseCombat);
  EXPECT_EQ(collecting.TurnNum, 2);
  EXPECT_GT(collecting.TurnDeadline, Clock::now() + std::chrono::minutes(30));
  ASSERT_EQ(collecting.CombatLog.front(), "Ann used HP Potion, restored 0 HP");
  const std::vector<std::string> resolvedLog(collecting.CombatLog.begin(), collecting.CombatLog.end());

  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionWait, 0}));
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return Resolved(s, 2); }));
  const GameState after = session->GetState();
  EXPECT_EQ(after.CombatLog.front(), "Ann is defending");
  EXPECT_FALSE(LogHas(after, "Ann used HP Potion, restored 0 HP"));
  // The snapshot taken in the window keeps showing that window's numbers.
  EXPECT_EQ(std::vector<std::string>(collecting.CombatLog.begin(), collecting.CombatLog.end()), resolvedLog);
  EXPECT_LT(after.Players[0]->HP, collecting.Players[0]->HP);
}

TEST(TurnWindow, EnteringRoomsAfterTheEndChangesNothing) {
  HandClock time;
  int64_t combat = -1;
  entity::Player frail = Hero("Ann", Class::ClassMage);
  frail.HP = 1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {frail}, kLongWindow, &combat, time.scheduler);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  // Ann defends when the time is up and the first monster's hit kills her.
  ASSERT_TRUE(RunOutWindows(time, *session, kLongWindow, [](const GameState& s) { return s.GameOver; }, 1));
  const GameState over = session->GetState();
  ASSERT_TRUE(over.GameOver);
  EXPECT_EQ(over.CombatLog.back(), "Party wiped!");
  for (int64_t room = 0; room < 6; ++room) session->EnterRoom(room);  // every room of the floor
  session->StartGame();
  const GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
  EXPECT_EQ(s.Floor.CurrentRoom, over.Floor.CurrentRoom);
  EXPECT_EQ(s.Floor.Tiles, over.Floor.Tiles);
  testing::ExpectInvariants(s);
}

TEST(TurnWindow, AFinishedRunKeepsItsLastFloorAndNothingToFightOrBuy) {
  HandClock time;
  SessionOptions options = testing::FixtureOptions(kLongWindow, time.scheduler);
  options.roomCode = "ABCD";
  auto session = NewGameSession(options);
  entity::Player frail = Hero("Ann", Class::ClassMage);
  frail.HP = 1;
  frail.Gold = 50;
  session->AddPlayer(frail);
  session->AddPlayer(Hero("Bob", Class::ClassRogue));
  session->StartGame();
  session->EnterRoom(testing::kShopRoom);
  session->LeaveShop();
  session->EnterRoom(testing::kCombatRoom);
  ASSERT_FALSE(session->GetState().ShopItems.empty());
  EXPECT_FALSE(session->Over());
  util::LogCapture log;
  // Bob falls too: nobody acts and the monsters keep hitting.
  ASSERT_TRUE(RunOutWindows(time, *session, kLongWindow, [](const GameState& g) { return g.GameOver; }));
  const GameState s = session->GetState();
  ASSERT_TRUE(s.GameOver);
  EXPECT_TRUE(session->Over());
  EXPECT_FALSE(s.Victory);
  EXPECT_EQ(s.FloorNum, 1);
  EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
  EXPECT_EQ(s.CombatLog.back(), "Party wiped!");
  ASSERT_EQ(s.Players.size(), 2u);
  EXPECT_EQ(s.Players[0]->Gold, 50);
  // The last floor stays for the game screen a late joiner sees first.
  EXPECT_FALSE(s.Floor.Rooms.empty());
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_TRUE(s.ShopItems.empty());
  testing::ExpectInvariants(s);
  // The end is logged once the turn has let go of the game.
  ASSERT_TRUE(testing::Eventually([&] { return !log.Lines().empty(); }));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" game ABCD over: floor 1, 2 heroes, defeat\n"), std::string::npos) << lines[0];
}

TEST(GameSession, OnlyThePartyAtTheEndPlayedTheRun) {
  HandClock time;
  auto session = NewGameSession(testing::FixtureOptions(kLongWindow, time.scheduler));
  entity::Player frail = Hero("Ann", Class::ClassMage);
  frail.HP = 1;
  session->AddPlayer(frail);
  session->StartGame();
  session->EnterRoom(testing::kBossRoom);
  EXPECT_FALSE(PlayedTheRun(session->GetState(), 0));  // not over yet
  ASSERT_TRUE(RunOutWindows(time, *session, kLongWindow, [](const GameState& g) { return g.GameOver; }));
  const int64_t late = session->AddPlayer(Hero("Zed", Class::ClassRogue));
  const GameState s = session->GetState();
  EXPECT_EQ(s.PartyAtEnd, 1);
  EXPECT_EQ(s.Players.size(), 2u);
  const std::pair<int64_t, bool> cases[] = {{-1, false}, {0, true}, {late, false}, {7, false}};
  for (const auto& [hero, played] : cases) EXPECT_EQ(PlayedTheRun(s, hero), played) << hero;
}

TEST(TurnThread, StopsPromptlyInTheMiddleOfAWindow) {
  auto session = NewGameSession(testing::FixtureOptions(kLongWindow));
  session->AddPlayer(Tank("Ann"));
  session->StartGame();
  session->EnterRoom(testing::kCombatRoom);
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.TurnDeadline != Clock::time_point{}; }));
  // The fixture's scheduler has one thread, so exactly one must be counted before the stop for the
  // zero at the end to mean anything.
  ASSERT_EQ(testing::TurnTaskThreads(), 1u);
  // The destructor stops the task waiting in its one-hour window; it must return long before.
  std::promise<void> stopped;
  // The session is destroyed on a separate thread so that the test can give up waiting after 10 s;
  // a destructor stuck on this thread would hang the whole run.
  std::thread stopper([&session, &stopped] {
    session.reset();
    stopped.set_value();
  });
  const bool inTime = stopped.get_future().wait_for(10s) == std::future_status::ready;
  if (!inTime) {
    stopper.detach();  // still stuck: fail rather than hang
    FAIL() << "the session did not stop within 10 s";
  }
  stopper.join();
  EXPECT_TRUE(testing::WaitForThreads([&](size_t n) { return n == 0; }));
}

// Plays a solo game through the session's operations: explores room by room (the boss room
// last), shops, fights with attacks on the first monster, descends. Every window is closed by the
// hero's submission (the window's hour never runs out), so a seeded game plays the same on every
// run. Returns the final state.
GameState PlaySolo(entity::Player hero, int maxSteps) {
  auto session = NewGameSession(SessionOptions{.turnTimeout = kLongWindow});
  const int64_t id = session->AddPlayer(std::move(hero));
  session->StartGame();
  int64_t submittedTurn = -1;
  int64_t deepest = 1;
  GameState s = session->GetState();
  for (int step = 0; step < maxSteps && !s.GameOver; ++step) {
    testing::ExpectInvariants(s);
    EXPECT_GE(s.FloorNum, deepest);
    deepest = s.FloorNum;
    switch (s.Phase) {
      case GamePhase::PhaseExploring: {
        const int64_t rooms = static_cast<int64_t>(s.Floor.Rooms.size());
        int64_t next = rooms - 1;  // the boss room
        for (int64_t i = 0; i + 1 < rooms; ++i) {
          if (!s.Floor.Rooms[i].Cleared) {
            next = i;
            break;
          }
        }
        session->EnterRoom(next);
        break;
      }
      case GamePhase::PhaseShop:
        session->BuyItem(id, 0);
        session->LeaveShop();
        break;
      case GamePhase::PhaseCombat:
        if (s.TurnDeadline != Clock::time_point{} && s.TurnNum != submittedTurn) {
          session->SubmitAction(id, {ActionType::ActionAttack, 0});
          submittedTurn = s.TurnNum;
        } else {
          std::this_thread::sleep_for(100us);
        }
        break;
      case GamePhase::PhaseResult:
        break;
    }
    s = session->GetState();
  }
  return s;
}

TEST(SoloRun, AStrongHeroConquersAllTwentyFloors) {
  entity::Player hero = Hero("Ann", Class::ClassWarrior);
  // Attack and defence are set high enough to carry one hero through every floor, so the test is
  // about the run's progress rather than its balance.
  hero.ATK = 5000;
  hero.DEF = 5000;
  hero.MaxHP = hero.HP = 1000000;
  const GameState s = PlaySolo(hero, 2000000);
  ASSERT_TRUE(s.GameOver);
  EXPECT_TRUE(s.Victory);
  EXPECT_EQ(s.FloorNum, 20);
  EXPECT_EQ(s.CombatLog.back(), "You conquered the Umbervault!");
  EXPECT_TRUE(s.SoloMode);
  EXPECT_GT(s.Players[0]->Gold, 0);
  // Twenty relics for twenty floors: a floor that granted none, or one granted twice, would show
  // here.
  EXPECT_EQ(s.Players[0]->Relics.size(), 20u);
  EXPECT_TRUE(s.Monsters.empty());
}

TEST(SoloRun, AnOrdinaryHeroEndsInVictoryOrDefeat) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    util::SeededRandom seeded(seed);
    const GameState s = PlaySolo(Hero("Bob", Class::ClassRogue), 2000000);
    ASSERT_TRUE(s.GameOver);
    EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
    EXPECT_TRUE(s.SoloMode);
    ASSERT_EQ(s.Players.size(), 1u);
    const entity::Player& bob = *s.Players[0];
    EXPECT_GE(s.FloorNum, 1);
    EXPECT_LE(s.FloorNum, 20);
    EXPECT_TRUE(s.Monsters.empty());
    if (s.Victory) {
      EXPECT_EQ(s.FloorNum, 20);
      EXPECT_EQ(s.CombatLog.back(), "You conquered the Umbervault!");
      EXPECT_FALSE(bob.Dead);
      EXPECT_GT(bob.HP, 0);
      EXPECT_EQ(bob.Relics.size(), 20u);  // one per boss
    } else {
      EXPECT_EQ(s.CombatLog.back(), "Party wiped!");
      EXPECT_TRUE(bob.Dead);
      EXPECT_LE(bob.HP, 0);
      EXPECT_EQ(bob.Relics.size(), static_cast<size_t>(s.FloorNum - 1));  // the bosses beaten
    }
  }
}

}  // namespace
}  // namespace umbervault::game
