// Micro benchmarks of the game session's hot paths: the state snapshot every player's screen
// takes up to five times a second, the resolution of one combat turn, and the lobby's page of
// rooms at growing numbers of rooms, and the memory an abandoned game and a fight in progress keep. Allocations are
// counted by a replaced global operator new and reported per call; live heap bytes are summed
// as glibc's chunk sizes (usable size plus its 8-byte header).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dungeon/generator.h"
#include "entity/player.h"
#include "game/lobby.h"
#include "game/relic_table.h"
#include "game/session.h"
#include "game/turn.h"
#include "game/turn_scheduler.h"
#include "support/log_capture.h"
#include "util/log.h"
#include "util/mutex.h"

#include "heap_count.h"

namespace {

using namespace umbervault;
using game::GameState;

// The largest state a game holds: four heroes with fingerprints, items and relics, five
// monsters, eight rooms, five log lines and a shop offer of three.
GameState FullState() {
  GameState s;
  s.Floor = dungeon::GenerateFloor(7);
  while (s.Floor.Rooms.size() < 8) s.Floor.Rooms.push_back(s.Floor.Rooms.back());
  s.Floor.Rooms.resize(8);
  s.FloorNum = 7;
  s.Phase = game::GamePhase::PhaseCombat;
  const entity::Class classes[] = {entity::Class::ClassWarrior, entity::Class::ClassMage,
                                   entity::Class::ClassHealer, entity::Class::ClassRogue};
  for (entity::Class c : classes) {
    auto p = std::make_shared<entity::Player>(entity::NewPlayer("Adventurer", c));
    p->Fingerprint = "SHA256:" + std::string(43, 'x');
    p->Inventory = {{"HP Potion", entity::ItemType::ItemConsumable, 30, 20},
                    {"Iron Sword", entity::ItemType::ItemWeapon, 5, 0},
                    {"Iron Shield", entity::ItemType::ItemArmor, 3, 0}};
    p->Relics = {game::MakeBossRelic(0), game::MakeBossRelic(3)};
    p->HP = p->MaxHP = INT64_C(1) << 40;  // nobody falls while benchmarking turns
    s.Players.push_back(std::move(p));
  }
  for (int i = 0; i < 5; ++i) {
    auto m = std::make_shared<entity::Monster>(entity::NewMonster(entity::MonsterType::MonsterOrc, 7));
    m->HP = m->MaxHP = INT64_C(1) << 40;
    s.Monsters.push_back(std::move(m));
  }
  s.ShopItems = {{"HP Potion", entity::ItemType::ItemConsumable, 30, 20},
                 {"Iron Sword", entity::ItemType::ItemWeapon, 6, 55},
                 {"Iron Shield", entity::ItemType::ItemArmor, 4, 41}};
  for (int i = 0; i < 5; ++i) game::addLog(s, "Adventurer hit Orc for 17 dmg (co-op!)");
  return s;
}

// Reports the heap blocks allocated since before, per iteration of state's loop.
void CountAllocsPerCall(benchmark::State& state, int64_t before) {
  state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                     benchmark::Counter::kAvgIterations);
}

// The index of the floor's first plain fight room; -1 when it has none.
int64_t FirstFightRoom(const dungeon::Floor& floor) {
  for (size_t r = 0; r < floor.Rooms.size(); ++r) {
    if (floor.Rooms[r].Type == dungeon::RoomType::RoomCombat) return static_cast<int64_t>(r);
  }
  return -1;
}

// GetState is the session lock around Snapshot; this is that path on the full state.
void BM_GetStateFull(benchmark::State& state) {
  util::Mutex mu;
  const GameState live = FullState();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    util::MutexLock lock(mu);
    GameState snap = game::Snapshot(live);
    benchmark::DoNotOptimize(snap);
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_GetStateFull);

// The real GetState of a started session (four heroes, floor 1, exploring, no turn window).
void BM_GetStateSession(benchmark::State& state) {
  auto session = game::NewGameSession();
  for (int i = 0; i < 4; ++i) session->AddPlayer(entity::NewPlayer("Adventurer", entity::Class::ClassMage));
  session->StartGame();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    GameState snap = session->GetState();
    benchmark::DoNotOptimize(snap);
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_GetStateSession);

// One turn's resolution (window closed): four heroes attack, two of them the same monster,
// then five monsters act. Monsters and heroes have HP to spare, so no reset is needed.
void BM_ResolveTurnFourAttackers(benchmark::State& state) {
  GameState s = FullState();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    game::ActionTable actions{{0, {game::ActionType::ActionAttack, 0}},
                              {1, {game::ActionType::ActionAttack, 0}},
                              {2, {game::ActionType::ActionAttack, 2}},
                              {3, {game::ActionType::ActionAttack, 4}}};
    game::resolveTurn(s, actions);
    benchmark::DoNotOptimize(s.CombatLog.data());
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_ResolveTurnFourAttackers);

// What a fight costs per turn with players watching: five snapshots (as five screens take
// them), then one turn resolved on the live state while the snapshots are still held.
void BM_FiveSnapshotsThenATurn(benchmark::State& state) {
  GameState live = FullState();
  const int64_t before = allocations.load();
  for (auto _ : state) {
    GameState snaps[5];
    for (GameState& snap : snaps) snap = game::Snapshot(live);
    game::ActionTable actions{{0, {game::ActionType::ActionAttack, 0}},
                              {1, {game::ActionType::ActionAttack, 0}},
                              {2, {game::ActionType::ActionAttack, 2}},
                              {3, {game::ActionType::ActionAttack, 4}}};
    game::resolveTurn(live, actions);
    benchmark::DoNotOptimize(snaps);
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_FiveSnapshotsThenATurn);

// The party copied as GameState holds it: shared_ptr records, all records in one block (what a
// snapshot did before the lists were shared, and what a change after a snapshot does now).
void BM_CopyPartyAsRecords(benchmark::State& state) {
  const GameState live = FullState();
  const std::vector<std::shared_ptr<entity::Player>>& party = live.Players;
  const int64_t before = allocations.load();
  for (auto _ : state) {
    std::vector<std::shared_ptr<entity::Player>> out;
    out.reserve(party.size());
    std::shared_ptr<entity::Player[]> block = std::make_shared<entity::Player[]>(party.size());
    for (size_t i = 0; i < party.size(); ++i) {
      block[i] = *party[i];
      out.emplace_back(block, &block[i]);
    }
    benchmark::DoNotOptimize(out);
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_CopyPartyAsRecords);

// The same party as a plain value vector, the alternative to shared_ptr records.
void BM_CopyPartyAsValues(benchmark::State& state) {
  const GameState live = FullState();
  std::vector<entity::Player> party;
  for (const auto& p : live.Players) party.push_back(*p);
  const int64_t before = allocations.load();
  for (auto _ : state) {
    std::vector<entity::Player> out = party;
    benchmark::DoNotOptimize(out);
  }
  CountAllocsPerCall(state, before);
}
BENCHMARK(BM_CopyPartyAsValues);

// A lobby of n rooms, each with `members` members.
std::unique_ptr<game::Lobby> LobbyOf(int64_t n, int members) {
  util::LogCapture quiet;  // a line per room
  // Every room kept (no high-water mark), so n rooms are listed.
  auto lobby = std::make_unique<game::Lobby>(game::TurnTimeout, nullptr, game::LobbyLimits{.maxRooms = 0});
  for (int64_t i = 0; i < n; ++i) {
    const std::string code = lobby->CreateRoom("Adventurer's Room").value();
    for (int j = 0; j < members; ++j) (void)lobby->JoinRoom(code, "Adventurer");
  }
  return lobby;
}

void pageBench(benchmark::State& state, int members, bool last) {
  const auto lobby = LobbyOf(state.range(0), members);
  const size_t first = last && state.range(0) > 20 ? static_cast<size_t>(state.range(0)) - 20 : 0;
  for (auto _ : state) {
    game::RoomPage page = lobby->ListRoomsPage(first, 20);
    benchmark::DoNotOptimize(page);
  }
}

// The first page when the newest rooms are joinable (one member each): the lobby's usual view.
void BM_LobbyFirstPage(benchmark::State& state) { pageBench(state, 1, false); }
BENCHMARK(BM_LobbyFirstPage)->Arg(0)->Arg(1000)->Arg(100000);

// The first page when every room is full: every room is looked at before the page is known.
void BM_LobbyFirstPageAllFull(benchmark::State& state) { pageBench(state, 4, false); }
BENCHMARK(BM_LobbyFirstPageAllFull)->Arg(0)->Arg(1000)->Arg(100000);

// The last page of joinable rooms.
void BM_LobbyLastPage(benchmark::State& state) { pageBench(state, 1, true); }
BENCHMARK(BM_LobbyLastPage)->Arg(0)->Arg(1000)->Arg(100000);

// What an abandoned game keeps on the heap, stage by stage, per game: the lobby's room with its
// creator admitted, the game session, the hero, the started game (floor 1, exploring). The
// player then quits; nothing of the game goes, since rooms and their games stay.
void BM_AbandonedGameBytes(benchmark::State& state) {
  const int64_t games = state.range(0);
  double room = 0, session = 0, hero = 0, started = 0, total = 0;
  for (auto _ : state) {
    auto lobby = game::NewLobby();
    std::vector<std::string> codes;
    codes.reserve(static_cast<size_t>(games));
    std::vector<std::shared_ptr<game::GameSession>> sessions;
    sessions.reserve(static_cast<size_t>(games));
    const int64_t at0 = liveBytes.load();
    for (int64_t i = 0; i < games; ++i) {
      codes.push_back(lobby->CreateRoom("Adventurer's Room").value());
      (void)lobby->JoinRoom(codes.back(), "Adventurer");
    }
    const int64_t at1 = liveBytes.load();
    for (const std::string& code : codes) sessions.push_back(lobby->EnsureSession(code));
    const int64_t at2 = liveBytes.load();
    for (auto& s : sessions) s->AddPlayer(entity::NewPlayer("Adventurer", entity::Class::ClassWarrior));
    const int64_t at3 = liveBytes.load();
    for (auto& s : sessions) {
      s->StartGame();
      benchmark::DoNotOptimize(s->GetState());
    }
    const int64_t at4 = liveBytes.load();
    const auto per = [&](int64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(games); };
    room = per(at1 - at0);
    session = per(at2 - at1);
    hero = per(at3 - at2);
    started = per(at4 - at3);
    total = per(at4 - at0);
    sessions.clear();
    state.PauseTiming();
    lobby.reset();
    state.ResumeTiming();
  }
  state.counters["room_B"] = room;
  state.counters["session_B"] = session;
  state.counters["hero_B"] = hero;
  state.counters["started_B"] = started;
  state.counters["total_B"] = total;
}
BENCHMARK(BM_AbandonedGameBytes)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A room whose game is over and whose players have all left: what the lobby then keeps, per
// room. Each hero falls to floor 1's boss (1 HP, nobody acts, 1 ms windows).
void BM_FinishedRoomBytes(benchmark::State& state) {
  const int64_t games = state.range(0);
  double bytes = 0;
  for (auto _ : state) {
    util::LogCapture quiet;  // a line per room and per game over
    auto lobby = std::make_unique<game::Lobby>(std::chrono::milliseconds(1));
    const int64_t at0 = liveBytes.load();
    int64_t over = 0;
    for (int64_t i = 0; i < games; ++i) {
      const std::string code = lobby->CreateRoom("Adventurer's Room").value();
      (void)lobby->JoinRoom(code, "Adventurer");
      auto s = lobby->EnsureSession(code);
      entity::Player hero = entity::NewPlayer("Adventurer", entity::Class::ClassMage);
      hero.HP = 1;
      s->AddPlayer(std::move(hero));
      s->StartGame();
      s->EnterRoom(static_cast<int64_t>(s->GetState().Floor.Rooms.size()) - 1);  // the boss
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!s->Over() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      over += s->Over() ? 1 : 0;
    }
    bytes = static_cast<double>(liveBytes.load() - at0) / static_cast<double>(games);
    state.counters["over"] = static_cast<double>(over);
    state.PauseTiming();
    lobby.reset();
    state.ResumeTiming();
  }
  state.counters["room_B"] = bytes;
}
BENCHMARK(BM_FinishedRoomBytes)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A game left after one won fight: a session (no lobby room) with one hero who has earned gold,
// floor 1 with the fight's room cleared and the fight's lines in the log. Per game.
void BM_FoughtGameBytes(benchmark::State& state) {
  const int64_t games = state.range(0);
  double bytes = 0, logLines = 0;
  game::SessionOptions options;
  options.turnTimeout = std::chrono::hours(1);  // every window closes on the hero's blow
  options.scheduler = std::make_shared<game::TurnScheduler>(1);
  options.firstFloor = [&](int64_t n) {
    dungeon::Floor f = dungeon::GenerateFloor(n);
    while (FirstFightRoom(f) < 0) f = dungeon::GenerateFloor(n);
    return f;
  };
  for (auto _ : state) {
    util::LogCapture quiet;  // no line per game: no game ends
    std::vector<std::shared_ptr<game::GameSession>> sessions;
    sessions.reserve(static_cast<size_t>(games));
    const int64_t at0 = liveBytes.load();
    size_t lines = 0;
    for (int64_t i = 0; i < games; ++i) {
      auto s = game::NewGameSession(options);
      entity::Player hero = entity::NewPlayer("Adventurer", entity::Class::ClassWarrior);
      hero.HP = hero.MaxHP = hero.ATK = INT64_C(1) << 20;  // wins every fight in one blow
      s->AddPlayer(std::move(hero));
      s->StartGame();
      if (const int64_t room = FirstFightRoom(s->GetState().Floor); room >= 0) s->EnterRoom(room);
      int64_t submitted = -1;
      for (GameState g = s->GetState(); g.Phase == game::GamePhase::PhaseCombat; g = s->GetState()) {
        if (g.TurnDeadline != game::Clock::time_point{} && g.TurnNum != submitted) {
          s->SubmitAction(0, {game::ActionType::ActionAttack, 0});
          submitted = g.TurnNum;
        } else {
          std::this_thread::yield();
        }
      }
      lines += s->GetState().CombatLog.size();
      sessions.push_back(std::move(s));
    }
    bytes = static_cast<double>(liveBytes.load() - at0) / static_cast<double>(games);
    logLines = static_cast<double>(lines) / static_cast<double>(games);
  }
  state.counters["game_B"] = bytes;
  state.counters["log_lines"] = logLines;
}
BENCHMARK(BM_FoughtGameBytes)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Threads of this process, and its resident set in bytes, from /proc/self.
int64_t ProcessThreads() {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}
int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// Games each in a fight whose window is open (nobody has acted, the hour-long deadline is far):
// what a running fight costs, per game, on top of the started game: heap bytes, resident bytes
// (thread stacks included) and threads. The fights run on one scheduler of LobbyTurnThreads
// threads, as a lobby's do.
void BM_FightInProgressBytes(benchmark::State& state) {
  const int64_t games = state.range(0);
  double heap = 0, rss = 0, threads = 0;
  for (auto _ : state) {
    auto scheduler = std::make_shared<game::TurnScheduler>(game::LobbyTurnThreads);
    game::SessionOptions options;
    options.turnTimeout = std::chrono::hours(1);
    options.scheduler = scheduler;
    std::vector<std::shared_ptr<game::GameSession>> sessions;
    sessions.reserve(static_cast<size_t>(games));
    std::vector<int64_t> fightRoom;
    for (int64_t i = 0; i < games; ++i) {
      auto s = game::NewGameSession(options);
      entity::Player hero = entity::NewPlayer("Adventurer", entity::Class::ClassWarrior);
      hero.HP = hero.MaxHP = INT64_C(1) << 40;
      s->AddPlayer(std::move(hero));
      s->StartGame();
      const int64_t room = FirstFightRoom(s->GetState().Floor);
      if (room < 0) continue;  // a floor with no plain fight
      sessions.push_back(std::move(s));
      fightRoom.push_back(room);
    }
    const int64_t heap0 = liveBytes.load(), rss0 = ResidentBytes(), threads0 = ProcessThreads();
    for (size_t k = 0; k < sessions.size(); ++k) sessions[k]->EnterRoom(fightRoom[k]);
    // Every window is open before anything is read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& s : sessions) {
      while (s->GetState().TurnDeadline == game::Clock::time_point{} && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    const auto n = static_cast<double>(sessions.size());
    heap = static_cast<double>(liveBytes.load() - heap0) / n;
    rss = static_cast<double>(ResidentBytes() - rss0) / n;
    threads = static_cast<double>(ProcessThreads() - threads0 + static_cast<int64_t>(scheduler->Threads()));
    state.PauseTiming();
    sessions.clear();
    state.ResumeTiming();
  }
  state.counters["fight_heap_B"] = heap;
  state.counters["fight_rss_B"] = rss;
  state.counters["turn_threads"] = threads;
}
BENCHMARK(BM_FightInProgressBytes)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Many orphaned fights at once (nobody acts, every window closes by its deadline) on one
// scheduler of LobbyTurnThreads threads: how late a window closes, from the opening of one window
// to the opening of the next (each opens as the one before is resolved), past the window's length,
// as the games' TurnDeadline shows it. Mean and worst, microseconds.
void BM_OrphanedWindowLateness(benchmark::State& state) {
  const int64_t games = state.range(0);
  constexpr auto kWindow = std::chrono::milliseconds(50);
  double meanUs = 0, maxUs = 0, windows = 0;
  for (auto _ : state) {
    util::LogCapture quiet;
    auto scheduler = std::make_shared<game::TurnScheduler>(game::LobbyTurnThreads);
    std::vector<std::shared_ptr<game::GameSession>> sessions;
    for (int64_t i = 0; i < games; ++i) {
      game::SessionOptions options;
      options.turnTimeout = kWindow;
      options.scheduler = scheduler;
      auto s = game::NewGameSession(options);
      entity::Player hero = entity::NewPlayer("Adventurer", entity::Class::ClassWarrior);
      hero.HP = hero.MaxHP = hero.DEF = INT64_C(1) << 40;
      s->AddPlayer(std::move(hero));
      s->StartGame();
      if (const int64_t room = FirstFightRoom(s->GetState().Floor); room >= 0) s->EnterRoom(room);
      sessions.push_back(std::move(s));
    }
    // A sweep over every game takes a few milliseconds, well inside a window: each window's
    // opening is seen, and a pair of windows one turn apart gives one sample.
    struct Seen {
      int64_t turn = -1;
      game::Clock::time_point deadline{};
    };
    std::vector<Seen> last(sessions.size());
    double sum = 0, worst = 0, n = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      for (size_t k = 0; k < sessions.size(); ++k) {
        const GameState g = sessions[k]->GetState();
        if (g.TurnDeadline == game::Clock::time_point{} || g.TurnNum == last[k].turn) continue;
        if (g.TurnNum == last[k].turn + 1) {
          const double late =
              std::chrono::duration<double, std::micro>(g.TurnDeadline - last[k].deadline - kWindow).count();
          sum += late;
          worst = std::max(worst, late);
          ++n;
        }
        last[k] = Seen{g.TurnNum, g.TurnDeadline};
      }
    }
    for (auto& s : sessions) s->Stop();
    meanUs = n > 0 ? sum / n : 0;
    maxUs = worst;
    windows = n;
    state.PauseTiming();
    sessions.clear();
    state.ResumeTiming();
  }
  state.counters["late_mean_us"] = meanUs;
  state.counters["late_max_us"] = maxUs;
  state.counters["windows"] = windows;
}
BENCHMARK(BM_OrphanedWindowLateness)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
