// The turn task's life on a shared scheduler: fights cost no thread of their own (the process
// keeps the scheduler's few), every window of many fights at once closes by its count or its
// deadline, a fight the scheduler refuses is called off, not left hanging, and a game may be
// stopped while its deadline is due. Run under ThreadSanitizer too.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "game/lobby.h"
#include "game/turn_scheduler.h"
#include "game/session.h"
#include "session_fixture.h"
#include "state_fixture.h"
#include "support/log_capture.h"
#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using entity::Class;
using testing::FixtureOptions;
using testing::Hero;
using testing::TurnTaskThreads;
using testing::WaitForState;
using namespace std::chrono_literals;

// A hero who wins every fight of floor 1 in one blow and never falls.
entity::Player Champion(std::string name) {
  entity::Player p = Hero(std::move(name), Class::ClassWarrior);
  p.ATK = 100000;
  p.DEF = 100000;
  p.MaxHP = p.HP = 100000;
  return p;
}

bool InCombat(const GameState& s) { return s.Phase == GamePhase::PhaseCombat; }

// Attacks the first monster until the fight is over; false when the deadline passes first.
bool WinFight(GameSession& session, int64_t id, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!InCombat(session.GetState())) return true;
    session.SubmitAction(id, {ActionType::ActionAttack, 0});  // dropped while the queue is full
    std::this_thread::sleep_for(200us);
  }
  return false;
}

TEST(TurnTask, FightsRunOnTheSchedulersThreads) {
  auto scheduler = std::make_shared<TurnScheduler>(1);
  auto session = NewGameSession(FixtureOptions(1h, scheduler));
  session->AddPlayer(Champion("Ann"));
  session->StartGame();
  EXPECT_EQ(TurnTaskThreads(), 1u);  // the scheduler's, whatever the games do
  session->EnterRoom(testing::kCombatRoom);
  ASSERT_TRUE(InCombat(session->GetState()));
  ASSERT_TRUE(WinFight(*session, 0));
  EXPECT_EQ(TurnTaskThreads(), 1u);
  const GameState after = session->GetState();
  EXPECT_TRUE(after.Floor.Rooms[testing::kCombatRoom].Cleared);
  EXPECT_EQ(after.Phase, GamePhase::PhaseExploring);
  EXPECT_EQ(after.TurnDeadline, Clock::time_point{});

  // The next fight (the boss) wakes the task again.
  session->EnterRoom(testing::kBossRoom);
  ASSERT_TRUE(InCombat(session->GetState()));
  ASSERT_TRUE(WinFight(*session, 0));
  EXPECT_EQ(session->GetState().FloorNum, 2);
  EXPECT_EQ(TurnTaskThreads(), 1u);
}

TEST(TurnTask, AWindowClosesWhenAsManySubmissionsAsLivingHeroesArrived) {
  struct WindowCase {
    const char* name;
    int heroes;
    std::vector<int64_t> carriedOver;  // submitted while exploring, before the fight
    std::vector<int64_t> inWindow;     // submitted once the first window is open
  };
  const WindowCase cases[] = {
      {"one hero, one submission", 1, {}, {0}},
      {"two heroes, one each", 2, {}, {0, 1}},
      {"two heroes, one of them twice", 2, {}, {0, 0}},
      {"one hero, carried over from before the fight", 1, {0}, {}},
      {"two heroes, one carried over and one in the window", 2, {1}, {0}},
  };
  auto scheduler = std::make_shared<TurnScheduler>(1);
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = NewGameSession(FixtureOptions(1h, scheduler));  // only the count closes a window
    for (int h = 0; h < c.heroes; ++h) session->AddPlayer(Champion(h == 0 ? "Ann" : "Bob"));
    session->StartGame();
    for (const int64_t id : c.carriedOver) ASSERT_TRUE(session->SubmitAction(id, {ActionType::ActionWait, 0}));
    session->EnterRoom(testing::kCombatRoom);
    ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.TurnDeadline != Clock::time_point{}; }));
    for (const int64_t id : c.inWindow) ASSERT_TRUE(session->SubmitAction(id, {ActionType::ActionWait, 0}));
    // Resolved (the heroes defended, the fight goes on) and the next window is open.
    ASSERT_TRUE(WaitForState(*session, [](const GameState& s) {
      return s.TurnNum == 2 && InCombat(s) && s.TurnDeadline != Clock::time_point{};
    }));
  }
}

TEST(TurnTask, AWindowNobodyActsInClosesAtItsDeadlineNotBefore) {
  constexpr auto kWindow = 20ms;
  testing::HandClock time;
  auto session = NewGameSession(FixtureOptions(kWindow, time.scheduler));
  session->AddPlayer(Champion("Ann"));
  session->StartGame();
  session->EnterRoom(testing::kCombatRoom);
  for (int64_t turn = 1; turn <= 5; ++turn) {
    SCOPED_TRACE(turn);
    ASSERT_TRUE(WaitForState(*session, [&](const GameState& s) { return s.TurnNum == turn && testing::WindowOpen(s); }));
    // A nanosecond short of the deadline the scheduler looks at the time and leaves it open.
    ASSERT_TRUE(time.AdvanceAndLook(kWindow - 1ns));
    const GameState open = session->GetState();
    EXPECT_EQ(open.TurnNum, turn);
    EXPECT_TRUE(testing::WindowOpen(open));
    // At the deadline the turn is resolved and the next window opens.
    time.Advance(1ns);
    ASSERT_TRUE(WaitForState(*session, [&](const GameState& s) { return testing::Resolved(s, turn); }));
    const GameState next = session->GetState();
    EXPECT_EQ(next.TurnNum, turn + 1);
    EXPECT_LT(next.Players[0]->HP, open.Players[0]->HP);  // Ann defended, the monsters acted
  }
}

// What a party of the many-fights test does once its fight has begun.
enum class Party { Wins, OrphanedAndWiped, OrphanedFightsOn };

TEST(TurnTask, ManyFightsOnAConstantNumberOfThreads) {
  constexpr int kFights = 500;
  auto scheduler = std::make_shared<TurnScheduler>(2);
  util::LogCapture log;
  struct Game {
    std::string code;
    std::shared_ptr<GameSession> session;
    int64_t hero = 0;
    Party party = Party::Wins;
  };
  std::vector<Game> games;
  for (int i = 0; i < kFights; ++i) {
    SessionOptions options = FixtureOptions(20ms, scheduler);
    options.roomCode = fmt::format("G{:03}", i);
    Game g{.code = options.roomCode, .session = NewGameSession(options), .party = static_cast<Party>(i % 3)};
    entity::Player hero = Champion("Ann");
    if (g.party == Party::OrphanedAndWiped) {
      hero = Hero("Ann", Class::ClassMage);
      hero.HP = 1;
    }
    g.hero = g.session->AddPlayer(hero);
    g.session->StartGame();
    // The boss for the wiped, so that one window's blows end the run; a plain fight for the rest.
    g.session->EnterRoom(g.party == Party::OrphanedAndWiped ? testing::kBossRoom : testing::kCombatRoom);
    ASSERT_TRUE(InCombat(g.session->GetState()));
    games.push_back(std::move(g));
  }
  EXPECT_EQ(TurnTaskThreads(), 2u);
  for (const Game& g : games) {
    if (g.party == Party::Wins) {
      ASSERT_TRUE(WinFight(*g.session, g.hero));
    }
  }
  // The orphaned windows close by their deadlines alone: the frail fall, the others fight on.
  for (const Game& g : games) {
    switch (g.party) {
      case Party::Wins: {
        const GameState s = g.session->GetState();
        EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
        EXPECT_TRUE(s.Floor.Rooms[static_cast<size_t>(s.Floor.CurrentRoom)].Cleared);
        break;
      }
      case Party::OrphanedAndWiped:
        ASSERT_TRUE(WaitForState(*g.session, [](const GameState& s) { return s.GameOver; }));
        EXPECT_EQ(g.session->GetState().CombatLog.back(), "Party wiped!");
        break;
      case Party::OrphanedFightsOn:
        ASSERT_TRUE(WaitForState(*g.session, [](const GameState& s) { return s.TurnNum >= 3 && InCombat(s); }))
            << g.code;
        break;
    }
  }
  EXPECT_EQ(TurnTaskThreads(), 2u);
  // Every wiped party's end was logged once, under its own code, and no other run ended. A line
  // is written once its turn has let go of the game.
  const auto wiped = static_cast<size_t>(
      std::count_if(games.begin(), games.end(), [](const Game& g) { return g.party == Party::OrphanedAndWiped; }));
  EXPECT_TRUE(testing::Eventually([&] { return log.Lines().size() >= wiped; }));
  const std::vector<std::string> lines = log.Lines();
  for (const Game& g : games) {
    const std::string over = fmt::format(" game {} over: floor 1, 1 heroes, defeat\n", g.code);
    const auto n = std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.find(over) != std::string::npos; });
    EXPECT_EQ(n, g.party == Party::OrphanedAndWiped ? 1 : 0) << g.code;
  }
  EXPECT_EQ(wiped, lines.size());
}

TEST(TurnTask, ALobbysGamesShareItsScheduler) {
  auto scheduler = std::make_shared<TurnScheduler>(1);
  Lobby lobby(1ms, scheduler);
  std::vector<std::shared_ptr<GameSession>> sessions;
  for (int i = 0; i < 40; ++i) {
    const std::string code = lobby.CreateRoom("Room").value();
    ASSERT_TRUE(lobby.JoinRoom(code, "Ann"));
    auto session = lobby.EnsureSession(code);
    ASSERT_NE(session, nullptr);
    const int64_t id = session->AddPlayer(Champion("Ann"));
    session->StartGame();
    const int64_t room = testing::FindRoom(session->GetState(), dungeon::RoomType::RoomCombat);
    if (room < 0) continue;  // a generated floor with no plain fight
    session->EnterRoom(room);
    ASSERT_TRUE(InCombat(session->GetState()));
    // Every other party is left in its fight, whose windows go on closing by their deadline.
    if (i % 2 == 0) {
      ASSERT_TRUE(WinFight(*session, id));
    } else {
      sessions.push_back(session);
    }
  }
  ASSERT_GE(sessions.size(), 5u);
  for (const auto& session : sessions) {
    ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.TurnNum >= 2; }));
  }
  EXPECT_EQ(TurnTaskThreads(), 1u);
  EXPECT_EQ(lobby.ListRooms().size(), 40u);  // the rooms stay
}

TEST(TurnTask, AFightTheSchedulerRefusesIsCalledOff) {
  auto scheduler = std::make_shared<TurnScheduler>(1);
  scheduler->Shutdown();  // refuses every task from now on
  SessionOptions options = FixtureOptions(1h, scheduler);
  options.roomCode = "ZXCV";
  auto session = NewGameSession(options);
  session->AddPlayer(Hero("Ann", Class::ClassMage));
  session->StartGame();
  util::LogCapture log;
  session->EnterRoom(testing::kCombatRoom);
  const GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_EQ(s.Floor.CurrentRoom, testing::kCombatRoom);
  EXPECT_FALSE(s.Floor.Rooms[testing::kCombatRoom].Cleared);
  testing::ExpectInvariants(s);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERRO could not start the turn task of game ZXCV error="), std::string::npos)
      << lines[0];

  // Entering again tries again.
  session->EnterRoom(testing::kCombatRoom);
  EXPECT_EQ(session->GetState().Phase, GamePhase::PhaseExploring);
  lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("ERRO could not start the turn task of game ZXCV error="), std::string::npos)
      << lines[1];
}

// The process's draws fail while armed: a fault inside a turn's resolution (the monsters' rolls).
class FailingDraws {
 public:
  FailingDraws()
      : before_(util::UseRandomSource(util::RandomSource{
            .Float = [this] { return armed_.load() ? fail<double>() : 0.5; },
            .Intn = [this](int64_t) { return armed_.load() ? fail<int64_t>() : int64_t{0}; }})) {}
  ~FailingDraws() { util::UseRandomSource(std::move(before_)); }
  void Arm(bool on) { armed_.store(on); }

 private:
  template <typename T>
  static T fail() {
    throw std::runtime_error("injected");
  }
  std::atomic<bool> armed_{false};
  util::RandomSource before_;
};

TEST(TurnTask, AThrowEndsOnlyThatGamesTask) {
  testing::HandClock time;  // one thread for both games
  SessionOptions options = FixtureOptions(1h, time.scheduler);
  options.roomCode = "QWER";
  auto broken = NewGameSession(options);
  entity::Player sturdy = Hero("Ann", Class::ClassMage);
  sturdy.MaxHP = sturdy.HP = sturdy.DEF = 100000;  // the boss neither falls nor fells her
  broken->AddPlayer(sturdy);
  broken->StartGame();
  FailingDraws draws;
  util::LogCapture log;
  broken->EnterRoom(testing::kBossRoom);
  // The first turn runs out and is resolved; the second one's monster rolls fail.
  ASSERT_TRUE(testing::RunOutWindows(time, *broken, 1h, [](const GameState& s) { return s.TurnNum == 2; }));
  draws.Arm(true);
  time.Advance(1h);
  ASSERT_TRUE(WaitForState(*broken, [](const GameState& g) { return g.Phase == GamePhase::PhaseExploring; }));
  draws.Arm(false);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERRO turn task of game QWER ended error=injected"), std::string::npos) << lines[0];

  // The game stays readable and its fight is called off (nobody is left on a fight that no
  // task resolves): the party explores in the room, which is not cleared.
  const GameState s = broken->GetState();
  testing::ExpectInvariants(s);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_EQ(s.TurnNum, 2);
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
  EXPECT_EQ(s.Floor.CurrentRoom, testing::kBossRoom);
  EXPECT_FALSE(s.Floor.Rooms[testing::kBossRoom].Cleared);
  // The next fight wakes the task again.
  broken->EnterRoom(testing::kCombatRoom);
  EXPECT_EQ(broken->GetState().Phase, GamePhase::PhaseCombat);
  ASSERT_TRUE(testing::RunOutWindows(time, *broken, 1h, [](const GameState& g) { return g.TurnNum > 3; }));

  // Another game on the same scheduler fights on.
  auto other = NewGameSession(FixtureOptions(1h, time.scheduler));
  other->AddPlayer(Champion("Bob"));
  other->StartGame();
  other->EnterRoom(testing::kCombatRoom);
  EXPECT_TRUE(WinFight(*other, 0));
}

TEST(TurnTask, StopDuringAFightWaitsForTheTask) {
  auto scheduler = std::make_shared<TurnScheduler>(1);
  for (int i = 0; i < 50; ++i) {
    auto session = NewGameSession(FixtureOptions(i % 2 == 0 ? 1ms : 1h, scheduler));
    session->AddPlayer(Champion("Ann"));
    session->StartGame();
    session->EnterRoom(testing::kBossRoom);
    session->Stop();
    EXPECT_FALSE(session->SubmitAction(0, {ActionType::ActionAttack, 0}));
    const GameState s = session->GetState();  // still readable
    testing::ExpectInvariants(s);
    EXPECT_EQ(s.TurnDeadline, Clock::time_point{});  // the open window closed unresolved
    const int64_t turns = s.TurnNum;
    session->EnterRoom(testing::kCombatRoom);  // no task after Stop
    EXPECT_EQ(session->GetState().TurnNum, turns);
  }
}

// Fights whose windows are due all the time (no length, or a millisecond) are destroyed from
// several threads at once while the scheduler runs their steps; the scheduler goes on.
TEST(TurnTask, GamesDestroyedWhileTheirDeadlinesAreDue) {
  auto scheduler = std::make_shared<TurnScheduler>(2);
  constexpr int kGames = 64;
  std::vector<std::shared_ptr<GameSession>> sessions;
  for (int i = 0; i < kGames; ++i) {
    auto session = NewGameSession(FixtureOptions(i % 2 == 0 ? 0ms : 1ms, scheduler));
    session->AddPlayer(Champion("Ann"));
    session->StartGame();
    session->EnterRoom(testing::kBossRoom);
    sessions.push_back(std::move(session));
  }
  // Every game has resolved windows before it goes.
  for (const auto& session : sessions) {
    ASSERT_TRUE(WaitForState(*session, [](const GameState& s) { return s.TurnNum >= 2; }));
  }
  std::vector<std::thread> destroyers;
  for (int t = 0; t < 4; ++t) {
    destroyers.emplace_back([&sessions, t] {
      for (size_t k = static_cast<size_t>(t); k < sessions.size(); k += 4) sessions[k].reset();
    });
  }
  for (auto& t : destroyers) t.join();
  auto after = NewGameSession(FixtureOptions(1h, scheduler));
  after->AddPlayer(Champion("Bob"));
  after->StartGame();
  after->EnterRoom(testing::kCombatRoom);
  EXPECT_TRUE(WinFight(*after, 0));
  EXPECT_EQ(TurnTaskThreads(), 2u);
}

}  // namespace
}  // namespace umbervault::game
