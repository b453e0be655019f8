// The lobby under a flood of rooms: heap bytes per kept room of each kind, the lobby's heap at
// its default high-water mark, and CreateRoom and the watch list's refresh after 0, 10,000 and
// 300,000 rooms made. A room made here is what one flooding client leaves: a room, its creator
// admitted, a started game with one hero, and the player gone. Heap bytes are counted by a
// replaced operator new. Run with standard error sent away (a log line per room).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "entity/player.h"
#include "game/lobby.h"
#include "game/session.h"
#include "ui/watch_list.h"

#include "heap_count.h"

namespace {

using namespace umbervault;
using namespace std::chrono_literals;

enum class Kind { Joined = 0, Started = 1, Finished = 2 };

// One room as a client leaves it: joined only, with a started game, or with a game it lost.
std::string MakeRoom(game::Lobby& lobby, Kind kind) {
  const std::string code = lobby.CreateRoom("Adventurer's Room").value();
  (void)lobby.JoinRoom(code, "Adventurer");
  if (kind == Kind::Joined) return code;
  auto session = lobby.EnsureSession(code);
  entity::Player hero = entity::NewPlayer("Adventurer", entity::Class::ClassMage);
  if (kind == Kind::Finished) hero.HP = 1;
  session->AddPlayer(std::move(hero));
  session->StartGame();
  if (kind == Kind::Finished) {
    session->EnterRoom(static_cast<int64_t>(session->GetState().Floor.Rooms.size()) - 1);  // the boss
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!session->Over() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  return code;
}

std::unique_ptr<game::Lobby> NewBenchLobby(size_t maxRooms = game::DefaultMaxRooms) {
  return std::make_unique<game::Lobby>(1ms, nullptr, game::LobbyLimits{.maxRooms = maxRooms, .roomsPerMinute = 0});
}

// Heap bytes per room kept, by kind; finished games are let go while later rooms are made.
void BM_KeptRoomBytes(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const int64_t rooms = kind == Kind::Finished ? 300 : 2000;
  double bytes = 0;
  for (auto _ : state) {
    auto lobby = NewBenchLobby();
    const int64_t at0 = liveBytes.load();
    for (int64_t i = 0; i < rooms; ++i) MakeRoom(*lobby, kind);
    for (int i = 0; i < 200; ++i) (void)lobby->EnsureSession(lobby->ListRoomsPage(0, 1).Rows[0].Code);  // sweeps
    bytes = static_cast<double>(liveBytes.load() - at0) / static_cast<double>(rooms);
    state.PauseTiming();
    lobby.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_room"] = bytes;
}
BENCHMARK(BM_KeptRoomBytes)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// The lobby's heap at the default mark, full of started games nobody plays any more (the most a
// room keeps), after a tenth more were made past it.
void BM_LobbyAtTheMark(benchmark::State& state) {
  double bytes = 0, rooms = 0;
  for (auto _ : state) {
    const int64_t at0 = liveBytes.load();
    auto lobby = NewBenchLobby();
    for (size_t i = 0; i < game::DefaultMaxRooms * 11 / 10; ++i) MakeRoom(*lobby, Kind::Started);
    bytes = static_cast<double>(liveBytes.load() - at0);
    rooms = static_cast<double>(lobby->RoomCount());
    state.PauseTiming();
    lobby.reset();
    state.ResumeTiming();
  }
  state.counters["rooms"] = rooms;
  state.counters["heap_MB"] = bytes / 1e6;
}
BENCHMARK(BM_LobbyAtTheMark)->Iterations(1)->Unit(benchmark::kMillisecond);

// A lobby after n rooms were made (kept between benchmarks), with 8 games players are in.
struct Flooded {
  std::unique_ptr<game::Lobby> lobby;
  std::vector<game::RoomHold> players;
};
Flooded& FloodedLobby(int64_t n) {
  static std::map<int64_t, Flooded> made;
  Flooded& f = made[n];
  if (!f.lobby) {
    f.lobby = NewBenchLobby();
    for (int64_t i = 0; i < n; ++i) MakeRoom(*f.lobby, Kind::Started);
    for (int i = 0; i < 8; ++i) {
      const std::string code = MakeRoom(*f.lobby, Kind::Started);
      f.players.push_back(f.lobby->Hold(code, game::HoldKind::Member));
    }
  }
  return f;
}

// One room made by a client (create and join) after n rooms were made.
void BM_CreateRoom(benchmark::State& state) {
  game::Lobby& lobby = *FloodedLobby(state.range(0)).lobby;
  for (auto _ : state) {
    auto code = lobby.CreateRoom("Adventurer's Room");
    (void)lobby.JoinRoom(*code, "Adventurer");
  }
  state.counters["rooms_kept"] = static_cast<double>(lobby.RoomCount());
}
BENCHMARK(BM_CreateRoom)->Arg(0)->Arg(10000)->Arg(300000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One reload of a spectator's list after n rooms were made, 8 games being played.
void BM_WatchListRefresh(benchmark::State& state) {
  const game::Lobby& lobby = *FloodedLobby(state.range(0)).lobby;
  ui::SpectatorLobbyState list;
  for (auto _ : state) {
    ui::refreshSpectatorLobby(list, &lobby);
    benchmark::DoNotOptimize(list.rooms.data());
  }
  state.counters["games_shown"] = static_cast<double>(list.rooms.size());
}
BENCHMARK(BM_WatchListRefresh)->Arg(0)->Arg(10000)->Arg(300000)->Unit(benchmark::kMicrosecond);

}  // namespace
