// Stress tests of the lobby: many threads creating, joining and listing rooms, and members of
// one room confirming their classes at the same moment. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/lobby.h"
#include "game/lobby_fixture.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault::game {
namespace {

TEST(LobbyStress, CreateJoinAndListFromManyThreads) {
  Lobby lobby;
  constexpr int kThreads = 8, kRooms = 100;
  std::vector<std::vector<std::string>> created(kThreads);
  std::atomic<int> joins{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRooms; ++i) {
        auto code = lobby.CreateRoom("Room");
        ASSERT_TRUE(code.has_value());
        created[t].push_back(*code);
        // Everyone piles into a few rooms of everyone else's.
        for (const LobbyRoom& r : lobby.ListRooms()) {
          if ((r.Code[0] + i) % 50 == 0 && lobby.JoinRoom(r.Code, "P" + std::to_string(t))) ++joins;
          EXPECT_LE(r.Players.size(), RoomCapacity);
        }
        if (lobby.JoinRoom(*code, "Owner")) ++joins;
      }
    });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> codes;
  for (const auto& v : created) codes.insert(v.begin(), v.end());
  EXPECT_EQ(codes.size(), static_cast<size_t>(kThreads * kRooms));  // no code handed out twice
  size_t admitted = 0;
  for (const LobbyRoom& r : lobby.ListRooms()) {
    EXPECT_LE(r.Players.size(), RoomCapacity);
    admitted += r.Players.size();
  }
  EXPECT_EQ(admitted, static_cast<size_t>(joins.load()));
  EXPECT_EQ(lobby.ListRooms().size(), codes.size());
}

TEST(LobbyStress, OneSessionPerRoomUnderConcurrentEnsure) {
  Lobby lobby;
  std::vector<std::string> codes;
  for (int i = 0; i < 20; ++i) codes.push_back(lobby.CreateRoom("R").value());
  constexpr int kThreads = 8;
  std::vector<std::vector<GameSession*>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (const std::string& code : codes) got[t].push_back(lobby.EnsureSession(code).get());
      EXPECT_EQ(lobby.EnsureSession("NONE"), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (size_t room = 0; room < codes.size(); ++room) {
    GameSession* first = got[0][room];
    ASSERT_NE(first, nullptr);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][room], first) << codes[room];
    EXPECT_EQ(lobby.GetRoom(codes[room])->Session.get(), first);
  }
  EXPECT_EQ(lobby.ListRooms().size(), codes.size());
}

// Finished games let go while rooms are made, and made again by joiners at the same time: every
// joiner gets the finished game, the same one for as long as it is held.
TEST(LobbyStress, FinishedGamesLetGoAndMadeAgainWhileJoinersRace) {
  util::LogCapture quiet;
  Lobby lobby(std::chrono::milliseconds(1));
  std::vector<std::string> codes;
  for (int i = 0; i < 12; ++i) {
    codes.push_back(lobby.CreateRoom("R").value());
    EndGame(lobby, codes.back());
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        ASSERT_TRUE(lobby.CreateRoom("New").has_value());
        EXPECT_TRUE(lobby.ListGames().empty());
      }
    });
  }
  std::vector<std::thread> joiners;
  for (int t = 0; t < 4; ++t) {
    joiners.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        for (const std::string& code : codes) {
          const auto held = lobby.EnsureSession(code);
          ASSERT_NE(held, nullptr);
          EXPECT_TRUE(held->Over());
          if ((round + t) % 3 == 0) held->AddPlayer(entity::NewPlayer("Late", entity::Class::ClassRogue));
          EXPECT_EQ(lobby.EnsureSession(code), held);
          EXPECT_EQ(held->GetState().FloorNum, 1);
        }
      }
    });
  }
  for (auto& t : joiners) t.join();
  stop.store(true);
  for (auto& t : threads) t.join();
  for (const std::string& code : codes) EXPECT_TRUE(lobby.EnsureSession(code)->Over());
}

// Past a small mark, threads make rooms, hold them for a while and let go, join and list, while
// the lobby retires rooms nobody holds: a held room is never retired, and the lobby stays near
// its mark.
TEST(LobbyStress, RetiringWhileRoomsAreHeldAndListed) {
  util::LogCapture quiet;
  Lobby lobby(std::chrono::milliseconds(1), nullptr, LobbyLimits{.maxRooms = 50, .roomsPerMinute = 0});
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<RoomHold> mine;
      for (int i = 0; i < kRounds; ++i) {
        auto code = lobby.CreateRoom("Room", RoomSource{.address = "127.0.0.1"});
        ASSERT_TRUE(code.has_value());
        RoomHold hold = lobby.Hold(*code, i % 2 == 0 ? HoldKind::Member : HoldKind::Spectator);
        (void)lobby.JoinRoom(*code, "P" + std::to_string(t));
        if (hold) mine.push_back(std::move(hold));
        if (mine.size() > 3) mine.erase(mine.begin());  // let the oldest go
        for (const RoomHold& h : mine) {
          if (!lobby.GetRoom(h.code())) ++lost;
        }
        (void)lobby.ListRoomsPage(0, 20);
        (void)lobby.ListLiveGames();
        if (i % 16 == 0 && !mine.empty()) (void)lobby.EnsureSession(mine.back().code());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_LE(lobby.RoomCount(), 50u + kThreads * 4);
}

}  // namespace
}  // namespace umbervault::game
