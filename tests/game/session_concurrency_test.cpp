// Stress tests of game sessions: interface threads reading, submitting, moving and buying while
// the turn thread resolves turns with a short window, and sessions created and destroyed in the
// middle of their games. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "game/session.h"
#include "session_fixture.h"
#include "state_fixture.h"

namespace umbervault::game {
namespace {

using entity::Class;
using testing::Hero;
using namespace std::chrono_literals;

// A sum over everything a snapshot shows of its heroes, monsters, rooms and log.
uint64_t Digest(const GameState& s) {
  uint64_t d = static_cast<uint64_t>(s.TurnNum) * 31 + static_cast<uint64_t>(s.Phase);
  auto mix = [&d](int64_t v) { d = d * 1000003u + static_cast<uint64_t>(v); };
  for (const auto& p : s.Players) {
    mix(p->HP);
    mix(p->Gold);
    mix(static_cast<int64_t>(p->Inventory.size()));
    mix(static_cast<int64_t>(p->Relics.size()));
  }
  for (const auto& m : s.Monsters) mix(m->HP);
  for (const auto& r : s.Floor.Rooms) mix(r.Cleared * 2 + r.Visited);
  for (const auto& line : s.CombatLog) mix(static_cast<int64_t>(std::hash<std::string>{}(line)));
  return d;
}

TEST(SessionStress, InterfacesRaceTheTurnThread) {
  constexpr int kHeroes = 4;
  auto session = NewGameSession(SessionOptions{.turnTimeout = 2ms});
  for (int i = 0; i < kHeroes; ++i) {
    entity::Player p = Hero("Adventurer", static_cast<Class>(i));
    p.Gold = 1000;
    p.MaxHP = p.HP = 1000000;  // long fights: the game outlasts the stress
    p.DEF = 1000;
    session->AddPlayer(p);
  }
  session->StartGame();

  std::atomic<bool> stop{false};
  std::atomic<int64_t> snapshots{0};
  std::vector<std::thread> threads;
  for (int64_t id = 0; id < kHeroes; ++id) {
    threads.emplace_back([&, id] {
      int64_t n = 0;
      int64_t lastTurn = 0;
      int64_t lastFloor = 1;
      while (!stop.load()) {
        const GameState s = session->GetState();
        testing::ExpectInvariants(s);
        ++snapshots;
        // Read the snapshot while the turn task changes the live records: it must hold still
        // and stay consistent.
        const uint64_t before = Digest(s);
        for (const auto& p : s.Players) {
          EXPECT_GE(p->HP, 0);
          EXPECT_LE(p->HP, p->MaxHP);
          EXPECT_GE(p->Gold, 0);
        }
        for (const auto& m : s.Monsters) EXPECT_GT(m->HP, 0);  // only the living stay listed
        EXPECT_EQ(s.Players.size(), static_cast<size_t>(kHeroes));
        EXPECT_GE(s.TurnNum, lastTurn);
        EXPECT_GE(s.FloorNum, lastFloor);
        lastTurn = s.TurnNum;
        lastFloor = s.FloorNum;
        std::this_thread::yield();
        EXPECT_EQ(Digest(s), before);
        switch (n++ % 4) {
          case 0:
            session->SubmitAction(id, {static_cast<ActionType>(n % 5), n % 3});
            break;
          case 1:
            session->EnterRoom(n % 9);
            break;
          case 2:
            session->BuyItem(id, n % 3);
            break;
          case 3:
            if (s.Phase == GamePhase::PhaseShop) session->LeaveShop();
            break;
        }
      }
    });
  }
  const bool ended = testing::WaitForState(
      *session, [&](const GameState& s) { return s.GameOver || (s.TurnNum >= 200 && snapshots >= 2000); }, 60s);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_TRUE(ended);
  const GameState s = session->GetState();
  testing::ExpectInvariants(s);
  EXPECT_GT(s.TurnNum, 0);
  EXPECT_GE(snapshots.load(), 2000);
}

TEST(SessionStress, EveryConfirmingPlayerFindsFloorOne) {
  // Players confirming at the same moment: whoever's StartGame is not the first must still
  // find floor 1 made when it returns.
  for (int round = 0; round < 300; ++round) {
    auto session = NewGameSession(SessionOptions{.turnTimeout = 2ms});
    constexpr int kPlayers = 4;
    std::vector<int64_t> ids;
    for (int i = 0; i < kPlayers; ++i) ids.push_back(session->AddPlayer(Hero("Adventurer", Class::ClassMage)));
    std::atomic<int> withoutFloor{0};
    std::latch go(kPlayers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPlayers; ++i) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        session->StartGame();
        if (session->GetState().Floor.Rooms.empty()) ++withoutFloor;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(withoutFloor.load(), 0) << "round " << round;
  }
}

TEST(SessionStress, SubmissionsNeverBlock) {
  auto session = NewGameSession(SessionOptions{.turnTimeout = 1h});
  session->AddPlayer(Hero("Ann", Class::ClassWarrior));
  // No turn is collecting: the queue fills and further submissions are dropped at once.
  std::vector<std::thread> threads;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (session->SubmitAction(0, {ActionType::ActionWait, 0})) ++accepted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), static_cast<int>(ActionQueueCapacity));
}

TEST(SessionStress, SessionsDieCleanlyInEveryState) {
  // Each session is destroyed in the state its number picks; the state is checked first.
  enum Ending { kNotStarted, kExploring, kShop, kCollecting, kFighting, kEndings };
  std::atomic<int> reached[kEndings] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reached, t] {
      for (int i = 0; i < 40; ++i) {
        const auto ending = static_cast<Ending>((i + t) % kEndings);
        auto session = NewGameSession(testing::FixtureOptions(ending == kFighting ? 1ms : 1h));
        entity::Player hero = Hero("Ann", Class::ClassWarrior);
        hero.MaxHP = hero.HP = 1000000;  // the fight outlasts the session
        session->AddPlayer(hero);
        if (ending != kNotStarted) session->StartGame();
        if (ending == kExploring) session->EnterRoom(testing::kTreasureRoom);
        if (ending == kShop) session->EnterRoom(testing::kShopRoom);
        if (ending == kCollecting || ending == kFighting) session->EnterRoom(testing::kBossRoom);
        if (ending == kCollecting) {
          EXPECT_TRUE(testing::WaitForState(
              *session, [](const GameState& s) { return s.TurnDeadline != Clock::time_point{}; }));
        }
        if (ending == kFighting) {
          session->SubmitAction(0, {ActionType::ActionAttack, 0});
          EXPECT_TRUE(testing::WaitForState(*session, [](const GameState& s) { return s.TurnNum >= 2; }));
        }
        const GameState s = session->GetState();
        testing::ExpectInvariants(s);
        const GamePhase want[kEndings] = {GamePhase::PhaseExploring, GamePhase::PhaseExploring,
                                          GamePhase::PhaseShop, GamePhase::PhaseCombat, GamePhase::PhaseCombat};
        EXPECT_EQ(s.Phase, want[ending]) << ending;
        EXPECT_EQ(s.Floor.Rooms.empty(), ending == kNotStarted) << ending;
        if (s.Phase == want[ending]) ++reached[ending];
      }  // each session is destroyed here, whatever its turn task is doing
    });
  }
  for (auto& t : threads) t.join();
  for (int e = 0; e < kEndings; ++e) EXPECT_EQ(reached[e].load(), 32) << e;
  EXPECT_TRUE(testing::WaitForThreads([&](size_t n) { return n == 0; }));
}

TEST(SessionStress, ManyPlayersJoinARunningGame) {
  auto session = NewGameSession(SessionOptions{.turnTimeout = 1ms});
  session->AddPlayer(Hero("First", Class::ClassWarrior));
  std::vector<std::thread> threads;
  std::vector<std::vector<int64_t>> ids(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ids[t].push_back(session->AddPlayer(Hero("Adventurer", Class::ClassRogue)));
        session->StartGame();
        session->GetState();
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int64_t> all{0};
  for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());  // every id unique
  EXPECT_EQ(all.back(), 400);
  EXPECT_EQ(session->GetState().Players.size(), 401u);
}

}  // namespace
}  // namespace umbervault::game
