// Stress tests of game sessions: interface threads reading, submitting, moving and buying while
// the turn thread resolves turns with a short window, and sessions created and destroyed in the
// middle of their games. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(SessionStress, InterfacesRaceTheTurnThread) {
  constexpr int kHeroes = 4;
  auto session = NewGameSession(2ms);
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
      while (!stop.load()) {
        const GameState s = session->GetState();
        testing::ExpectInvariants(s);
        ++snapshots;
        // Read the snapshot while the turn thread changes the live records.
        int64_t hp = 0;
        for (const auto& p : s.Players) hp += p->HP + static_cast<int64_t>(p->Inventory.size());
        for (const auto& m : s.Monsters) hp += m->HP;
        EXPECT_GE(hp, 0);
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
}

TEST(SessionStress, EveryConfirmingPlayerFindsFloorOne) {
  // Players confirming at the same moment: whoever's StartGame is not the first must still
  // find floor 1 made when it returns.
  for (int round = 0; round < 300; ++round) {
    auto session = NewGameSession(2ms);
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
  auto session = NewGameSession(1h);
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
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        auto session = NewGameSession(i % 2 == 0 ? 1ms : 1h);
        session->AddPlayer(Hero("Ann", Class::ClassMage));
        if (i % 5 == 0) continue;  // never started
        session->StartGame();
        for (int64_t room = 0; room < 8; ++room) {
          session->EnterRoom((room + t + i) % 8);
          session->SubmitAction(0, {ActionType::ActionAttack, 0});
          if (session->GetState().Phase == GamePhase::PhaseShop) session->LeaveShop();
        }
      }  // each session is destroyed here, whatever its turn thread is doing
    });
  }
  for (auto& t : threads) t.join();
  SUCCEED();
}

TEST(SessionStress, ManyPlayersJoinARunningGame) {
  auto session = NewGameSession(1ms);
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
