// The turn task's life: a thread exists only while a fight lasts, games left while exploring or
// after a fight keep none, and a fight whose thread cannot be made is called off, not left
// hanging. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "game/lobby.h"
#include "game/session.h"
#include "session_fixture.h"
#include "state_fixture.h"
#include "util/log.h"

namespace umbervault::game {
namespace {

using entity::Class;
using testing::FixtureOptions;
using testing::Hero;
using testing::TurnTaskThreads;
using testing::WaitForState;
using testing::WaitForThreads;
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

TEST(TurnTask, AThreadOnlyWhileAFightLasts) {
  auto session = NewGameSession(FixtureOptions(1h));
  session->AddPlayer(Champion("Ann"));
  session->StartGame();
  EXPECT_EQ(TurnTaskThreads(), 0u);  // a started game that explores holds no thread
  session->EnterRoom(testing::kCombatRoom);
  ASSERT_TRUE(InCombat(session->GetState()));
  EXPECT_TRUE(WaitForThreads([&](size_t n) { return n == 1u; }));
  ASSERT_TRUE(WinFight(*session, 0));
  EXPECT_TRUE(WaitForThreads([&](size_t n) { return n == 0; }));
  const GameState after = session->GetState();
  EXPECT_TRUE(after.Floor.Rooms[testing::kCombatRoom].Cleared);
  EXPECT_EQ(after.Phase, GamePhase::PhaseExploring);

  // The next fight (the boss) starts a task again.
  session->EnterRoom(testing::kBossRoom);
  ASSERT_TRUE(InCombat(session->GetState()));
  EXPECT_TRUE(WaitForThreads([&](size_t n) { return n == 1u; }));
  ASSERT_TRUE(WinFight(*session, 0));
  EXPECT_EQ(session->GetState().FloorNum, 2);
  EXPECT_TRUE(WaitForThreads([&](size_t n) { return n == 0; }));
}

TEST(TurnTask, AbandonedGamesLeaveNoThread) {
  Lobby lobby(1ms);
  std::vector<std::shared_ptr<GameSession>> sessions;
  for (int i = 0; i < 200; ++i) {
    const std::string code = lobby.CreateRoom("Room").value();
    ASSERT_TRUE(lobby.JoinRoom(code, "Ann"));
    auto session = lobby.EnsureSession(code);
    ASSERT_NE(session, nullptr);
    const int64_t id = session->AddPlayer(Champion("Ann"));
    session->StartGame();
    // Every other party fights first and is left exploring after the fight; the rest quit at once.
    const GameState s = session->GetState();
    for (int64_t room = 0; i % 2 == 0 && room < static_cast<int64_t>(s.Floor.Rooms.size()); ++room) {
      if (s.Floor.Rooms[static_cast<size_t>(room)].Type != dungeon::RoomType::RoomCombat) continue;
      session->EnterRoom(room);
      ASSERT_TRUE(WinFight(*session, id));
      break;
    }
    sessions.push_back(session);
  }
  EXPECT_TRUE(WaitForThreads([&](size_t n) { return n == 0; }))
      << TurnTaskThreads() << " turn tasks left";
  EXPECT_EQ(lobby.ListRooms().size(), 200u);  // the rooms stay
}

TEST(TurnTask, AFightWithoutAThreadIsCalledOff) {
  SessionOptions options = FixtureOptions(1h);
  int refusals = 0;
  options.startTask = [&refusals](std::function<void()>) {
    ++refusals;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  options.roomCode = "ZXCV";
  auto session = NewGameSession(options);
  session->AddPlayer(Hero("Ann", Class::ClassMage));
  session->StartGame();
  util::LogCapture log;
  session->EnterRoom(testing::kCombatRoom);
  EXPECT_EQ(refusals, 1);
  const GameState s = session->GetState();
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_EQ(s.Floor.CurrentRoom, testing::kCombatRoom);
  EXPECT_FALSE(s.Floor.Rooms[testing::kCombatRoom].Cleared);
  testing::ExpectInvariants(s);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERRO could not start the turn task of game ZXCV error="), std::string::npos)
      << lines[0];

  // Entering again tries again.
  session->EnterRoom(testing::kCombatRoom);
  EXPECT_EQ(refusals, 2);
  EXPECT_EQ(session->GetState().Phase, GamePhase::PhaseExploring);
}

TEST(TurnTask, AThrowEndsOnlyThatGamesTask) {
  SessionOptions options = FixtureOptions(1ms);
  options.roomCode = "QWER";
  std::atomic<int> resolutions{0};
  options.beforeResolve = [&resolutions] {
    if (++resolutions == 2) throw std::runtime_error("injected");
  };
  auto broken = NewGameSession(options);
  broken->AddPlayer(Hero("Ann", Class::ClassMage));
  broken->StartGame();
  util::LogCapture log;
  broken->EnterRoom(testing::kBossRoom);
  // The task has thrown and is gone (it is named, and so counted, before its first turn).
  ASSERT_TRUE(WaitForThreads([&](size_t n) { return resolutions.load() == 2 && n == 0; }));
  EXPECT_EQ(resolutions.load(), 2);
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
  // The next fight gets a task of its own again.
  broken->EnterRoom(testing::kCombatRoom);
  EXPECT_EQ(broken->GetState().Phase, GamePhase::PhaseCombat);
  ASSERT_TRUE(testing::WaitForState(*broken, [](const GameState& g) { return g.TurnNum > 2; }));

  // Another game of the same process fights on.
  auto other = NewGameSession(FixtureOptions(1h));
  other->AddPlayer(Champion("Bob"));
  other->StartGame();
  other->EnterRoom(testing::kCombatRoom);
  EXPECT_TRUE(WinFight(*other, 0));
}

TEST(TurnTask, StopDuringAFightWaitsForTheTask) {
  for (int i = 0; i < 50; ++i) {
    auto session = NewGameSession(FixtureOptions(i % 2 == 0 ? 1ms : 1h));
    session->AddPlayer(Champion("Ann"));
    session->StartGame();
    session->EnterRoom(testing::kBossRoom);
    session->Stop();
    EXPECT_FALSE(session->SubmitAction(0, {ActionType::ActionAttack, 0}));
    const GameState s = session->GetState();  // still readable
    testing::ExpectInvariants(s);
    session->EnterRoom(testing::kCombatRoom);  // no task after Stop
  }
}

}  // namespace
}  // namespace umbervault::game
