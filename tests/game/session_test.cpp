#include "game/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "state_fixture.h"
#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using dungeon::RoomType;
using entity::Class;
using entity::ItemType;
using testing::Hero;
using testing::SessionWithRoom;
using testing::TurnRunner;
using testing::WaitForState;
using namespace std::chrono_literals;

constexpr auto kLongWindow = std::chrono::milliseconds(std::chrono::hours(1));

const entity::Item kPotion{"HP Potion", ItemType::ItemConsumable, 30, 20};

// A hero no monster of the first floors can kill within a test, carrying `potions` potions.
entity::Player Tank(std::string name, int potions = 0) {
  entity::Player p = Hero(std::move(name), Class::ClassWarrior);
  p.MaxHP = p.HP = 100000;
  p.DEF = 1000;
  p.Inventory.assign(static_cast<size_t>(potions), kPotion);
  return p;
}

size_t Potions(const GameState& s, size_t hero) {
  return static_cast<size_t>(std::count_if(
      s.Players[hero]->Inventory.begin(), s.Players[hero]->Inventory.end(),
      [](const entity::Item& i) { return i.Type == ItemType::ItemConsumable; }));
}

bool LogHas(const GameState& s, const std::string& line) {
  return std::find(s.CombatLog.begin(), s.CombatLog.end(), line) != s.CombatLog.end();
}

// A session (no turn task) in a fight of maxMonsters Slimes, so that the lines of one turn fit in
// the log.
std::shared_ptr<GameSession> SmallFight(const std::vector<entity::Player>& heroes,
                                        std::chrono::milliseconds window, size_t maxMonsters) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, heroes, window, &combat);
  // The count draw, then one kind draw per monster (floor 1 has only Slimes).
  std::vector<util::Draw> draws{static_cast<int64_t>(maxMonsters) - 1};
  draws.insert(draws.end(), maxMonsters, util::Draw{int64_t{0}});
  util::ScriptedRandom script(draws);
  session->EnterRoom(combat);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(session->GetState().Monsters.size(), maxMonsters);
  return session;
}

// A session on a generated floor 1 that runs no turn task.
std::shared_ptr<GameSession> ManualSession() {
  SessionOptions options;
  options.scheduler = nullptr;
  return NewGameSession(options);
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
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
  session->EnterRoom(0);  // no floor yet: nothing to enter
  EXPECT_TRUE(session->GetState().Floor.Rooms.empty());
}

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
    EXPECT_EQ(again.Floor.Tiles, first.Floor.Tiles);
    EXPECT_EQ(again.Players.size(), static_cast<size_t>(heroes + 1));
  }
}

TEST(GameSession, StartGameLeavesRoomZeroUntouched) {
  auto session = ManualSession();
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
  auto session = ManualSession();
  session->AddPlayer(Tank("Ann", 1));
  session->StartGame();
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
}

TEST(GameSession, LogKeepsTheLastFiveLines) {
  GameState s;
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
  const int64_t swordPrice = in.ShopItems[1].Price;

  EXPECT_TRUE(session->BuyItem(1, 0));   // the potion (20) from the poor hero's own 25
  EXPECT_FALSE(session->BuyItem(1, 0));  // 5 left; the rich namesake does not pay for it
  EXPECT_TRUE(session->BuyItem(0, 1));
  EXPECT_TRUE(session->BuyItem(0, 1));  // the offer stays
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
  EXPECT_FALSE(session->BuyItem(0, 0));
  session->EnterRoom(shop);  // cleared: no new offer, no shop phase
  s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  ASSERT_EQ(s.ShopItems.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(s.ShopItems[i].Price, offer[i].Price);
}

TEST(GameSession, StaleLeaveShopAndEntriesDuringAFightAreIgnored) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {Tank("Ann")}, TurnTimeout, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  const GameState fight = session->GetState();
  ASSERT_EQ(fight.Phase, GamePhase::PhaseCombat);
  session->LeaveShop();
  session->EnterRoom(static_cast<int64_t>(fight.Floor.Rooms.size()) - 1);  // the boss room
  const GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
  EXPECT_EQ(s.Floor.CurrentRoom, combat);
  EXPECT_FALSE(s.Floor.Rooms[combat].Cleared);
  EXPECT_EQ(s.Monsters.size(), fight.Monsters.size());
}

TEST(RunTurn, WindowClosesWhenEveryLivingHeroHasSubmitted) {
  // Namesakes: each hero's submission is its own action.
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {Tank("Adventurer", 1), Tank("Adventurer", 1)},
                                 kLongWindow, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  ASSERT_TRUE(session->SubmitAction(1, {ActionType::ActionItem, 0}));
  TurnRunner turn(*session);
  ASSERT_TRUE(turn.Finished());
  const GameState s = session->GetState();
  EXPECT_EQ(Potions(s, 0), 0u);
  EXPECT_EQ(Potions(s, 1), 0u);
  EXPECT_EQ(s.TurnNum, 1);
  EXPECT_EQ(s.CombatTurn, 1);
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
  testing::ExpectInvariants(s);
}

TEST(RunTurn, WindowCountsSubmissionsAndTheLatestOneCounts) {
  auto session = SmallFight({Tank("Ann", 1), Tank("Bob", 1)}, kLongWindow, 3);
  ASSERT_NE(session, nullptr);
  // Ann submits twice, Bob not at all: the window closes, Ann's later action replaces the
  // earlier one and Bob defends.
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionWait, 0}));
  TurnRunner turn(*session);
  ASSERT_TRUE(turn.Finished());
  const GameState s = session->GetState();
  EXPECT_EQ(Potions(s, 0), 1u);
  EXPECT_EQ(Potions(s, 1), 1u);
  ASSERT_GE(s.CombatLog.size(), 2u);
  EXPECT_EQ(s.CombatLog[0], "Ann is defending");
  EXPECT_EQ(s.CombatLog[1], "Bob is defending");
  EXPECT_EQ(s.TurnNum, 1);
}

TEST(RunTurn, SubmissionForNoHeroCountsButDoesNothing) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {Tank("Ann", 1)}, kLongWindow, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  ASSERT_TRUE(session->SubmitAction(7, {ActionType::ActionItem, 0}));
  TurnRunner turn(*session);
  ASSERT_TRUE(turn.Finished());
  const GameState s = session->GetState();
  EXPECT_EQ(Potions(s, 0), 1u);  // the entry was ignored; Ann defended
  EXPECT_EQ(s.TurnNum, 1);
}

TEST(RunTurn, NobodyAliveClosesTheWindowAtOnceAndWipes) {
  // The party was wiped outside a fight (say by an event); the next fight's first turn must
  // not wait out its window.
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {}, kLongWindow, &combat);
  ASSERT_NE(session, nullptr);
  entity::Player dead = Hero("Ann", Class::ClassMage);
  dead.HP = 0;
  dead.Dead = true;
  session->AddPlayer(dead);
  session->EnterRoom(combat);
  TurnRunner turn(*session);
  ASSERT_TRUE(turn.Finished());
  const GameState s = session->GetState();
  EXPECT_EQ(s.CombatLog, std::vector<std::string>{"Party wiped!"});
  EXPECT_TRUE(s.GameOver);
  EXPECT_FALSE(s.Victory);
  EXPECT_EQ(s.TurnNum, 1);
  testing::ExpectInvariants(s);
}

TEST(RunTurn, SilentHeroesDefendWhenTheTimeIsUp) {
  auto session = SmallFight({Tank("Ann", 1), Tank("Bob", 1)}, 20ms, 3);
  ASSERT_NE(session, nullptr);
  session->RunTurn();
  const GameState s = session->GetState();
  EXPECT_EQ(Potions(s, 0), 1u);
  EXPECT_EQ(Potions(s, 1), 1u);
  EXPECT_LT(s.Players[0]->HP + s.Players[1]->HP, 200000);  // the monsters acted
  ASSERT_GE(s.CombatLog.size(), 2u);
  EXPECT_EQ(s.CombatLog[0], "Ann is defending");
  EXPECT_EQ(s.CombatLog[1], "Bob is defending");
  EXPECT_EQ(s.TurnNum, 1);
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
}

TEST(RunTurn, LateSubmissionsCountForTheNextWindow) {
  int64_t combat = -1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {Tank("Ann", 2)}, kLongWindow, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  {
    TurnRunner turn(*session);
    ASSERT_TRUE(turn.Finished());
  }
  EXPECT_EQ(Potions(session->GetState(), 0), 1u);
  {
    TurnRunner turn(*session);  // closes at once on the left-over submission
    ASSERT_TRUE(turn.Finished());
  }
  EXPECT_EQ(Potions(session->GetState(), 0), 0u);
}

TEST(RunTurn, ResolvedLinesStayThroughTheNextWindow) {
  auto session = SmallFight({Tank("Ann", 1)}, kLongWindow, 2);
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionItem, 0}));
  {
    TurnRunner turn(*session);
    ASSERT_TRUE(turn.Finished());
  }
  const GameState resolved = session->GetState();
  ASSERT_EQ(resolved.Phase, GamePhase::PhaseCombat);
  ASSERT_EQ(resolved.CombatLog.front(), "Ann used HP Potion, restored 0 HP");

  TurnRunner next(*session);
  ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.TurnDeadline != Clock::time_point{}; }));
  const GameState collecting = session->GetState();
  EXPECT_EQ(collecting.TurnNum, 2);
  EXPECT_GT(collecting.TurnDeadline, Clock::now() + std::chrono::minutes(30));
  EXPECT_EQ(collecting.CombatLog, resolved.CombatLog);
  // A snapshot taken before the resolution keeps showing the old numbers.
  ASSERT_TRUE(session->SubmitAction(0, {ActionType::ActionWait, 0}));
  ASSERT_TRUE(next.Finished());
  const GameState after = session->GetState();
  EXPECT_EQ(after.CombatLog.front(), "Ann is defending");
  EXPECT_FALSE(LogHas(after, "Ann used HP Potion, restored 0 HP"));
  EXPECT_EQ(collecting.CombatLog, resolved.CombatLog);
  EXPECT_EQ(collecting.Players[0]->HP, resolved.Players[0]->HP);
  EXPECT_LT(after.Players[0]->HP, collecting.Players[0]->HP);
}

TEST(RunTurn, EnteringRoomsAfterTheEndChangesNothing) {
  int64_t combat = -1;
  entity::Player frail = Hero("Ann", Class::ClassMage);
  frail.HP = 1;
  auto session = SessionWithRoom(RoomType::RoomCombat, {frail}, 1ms, &combat);
  ASSERT_NE(session, nullptr);
  session->EnterRoom(combat);
  session->RunTurn();  // Ann defends and the first monster's hit kills her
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

TEST(RunTurn, AFinishedRunKeepsItsLastFloorAndNothingToFightOrBuy) {
  SessionOptions options = testing::ManualOptions(1ms);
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
  for (int turn = 0; turn < 1000 && !session->GetState().GameOver; ++turn) {
    // Bob falls too: nobody acts and the monsters keep hitting.
    session->RunTurn();
  }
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
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" game ABCD over: floor 1, 2 heroes, defeat\n"), std::string::npos) << lines[0];
}

TEST(GameSession, OnlyThePartyAtTheEndPlayedTheRun) {
  auto session = NewGameSession(testing::ManualOptions(1ms));
  entity::Player frail = Hero("Ann", Class::ClassMage);
  frail.HP = 1;
  session->AddPlayer(frail);
  session->StartGame();
  session->EnterRoom(testing::kBossRoom);
  EXPECT_FALSE(PlayedTheRun(session->GetState(), 0));  // not over yet
  session->RunTurn();
  ASSERT_TRUE(session->GetState().GameOver);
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
  ASSERT_EQ(testing::TurnTaskThreads(), 1u);
  // The destructor stops the task waiting in its one-hour window; it must return long before.
  std::promise<void> stopped;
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
// last), shops, fights with attacks on the first monster, descends. Returns the final state.
GameState PlaySolo(entity::Player hero, int maxSteps) {
  auto session = NewGameSession(3ms);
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
  EXPECT_EQ(s.Players[0]->Relics.size(), 20u);
  EXPECT_TRUE(s.Monsters.empty());
}

TEST(SoloRun, AnOrdinaryHeroEndsInVictoryOrDefeat) {
  const GameState s = PlaySolo(Hero("Bob", Class::ClassRogue), 2000000);
  ASSERT_TRUE(s.GameOver);
  EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
  if (!s.Victory) {
    EXPECT_EQ(s.CombatLog.back(), "Party wiped!");
    EXPECT_TRUE(s.Players[0]->Dead);
  }
}

}  // namespace
}  // namespace umbervault::game
