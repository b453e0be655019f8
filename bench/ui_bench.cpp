// The screens' server-side cost per frame, through the Model as a connection drives it:
//  - the game screen on a full state (four heroes with items and relics, five monsters, an
//    open turn window, a full log, a floor seen everywhere): a frame whose only change is the
//    timer, a frame after a hit (panel redrawn), a frame drawn from nothing (full), and the
//    parts on their own;
//  - the lobby at 0, 1,000 and 100,000 rooms: entering it (the list's reload) and a key that
//    moves the cursor within the window and one that scrolls it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "dungeon/generator.h"
#include "game/lobby.h"
#include "game/session.h"
#include "tui/keys.h"
#include "ui/game_view.h"
#include "ui/lobby_view.h"
#include "ui/model.h"

namespace {

using namespace umbervault;

std::unique_ptr<ui::Model> FullGameModel(game::GamePhase phase, int64_t width = 120, int64_t height = 60) {
  auto m = ui::NewModel(width, height, "", nullptr, nullptr);
  m->screen = ui::screen::screenGame;
  auto& st = m->gameState;
  st.Phase = phase;
  st.Floor = dungeon::GenerateFloor(7);
  for (auto& room : st.Floor.Rooms) room.Visited = true;
  st.FloorNum = 7;
  for (entity::Class c : entity::AllClasses) {
    auto p = std::make_shared<entity::Player>(entity::NewPlayer("Adventurer", c));
    p->HP = p->MaxHP / 2;
    p->Gold = 123;
    p->Inventory.push_back(entity::Item{"HP Potion", entity::ItemType::ItemConsumable, 30, 20});
    p->Relics.push_back(entity::Relic{"Amulet", entity::RelicEffect::RelicGoldBoost, 5, 0});
    st.Players.push_back(std::move(p));
  }
  for (int i = 0; i < 5; ++i) {
    auto mon = std::make_shared<entity::Monster>(entity::NewMonster(entity::MonsterType::MonsterSkeleton, 7));
    mon->HP = mon->MaxHP - i * 5;
    mon->TauntTarget = i % 2 == 0;
    st.Monsters.push_back(std::move(mon));
  }
  for (int i = 0; i < 5; ++i) st.CombatLog.push_back("Skeleton attacks Adventurer for 12 dmg");
  st.TurnDeadline = game::Clock::now() + std::chrono::hours(1);
  m->targetCursor = 2;
  return m;
}

// A poll that finds only the timer moved: the deadline is a tenth of a second nearer each
// frame, so every frame shows another timer text.
void BM_GameFrameTimerOnly(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat, state.range(0), state.range(1));
  benchmark::DoNotOptimize(m->View());
  for (auto _ : state) {
    m->gameState.TurnDeadline -= std::chrono::milliseconds(100);
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_GameFrameTimerOnly)->Args({120, 60})->Args({80, 24});

// A poll after a hit: one monster's HP changed (the panel is drawn again, the map is kept).
void BM_GameFrameHit(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat, state.range(0), state.range(1));
  auto& mon = *m->gameState.Monsters[0];
  for (auto _ : state) {
    mon.HP = mon.HP == mon.MaxHP ? mon.MaxHP - 1 : mon.MaxHP;
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_GameFrameHit)->Args({120, 60})->Args({80, 24});

// A frame drawn from nothing (the first frame of a screen, or after a move to another room).
void BM_GameFrameFull(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat, state.range(0), state.range(1));
  for (auto _ : state) {
    m->gameView = ui::GameViewCache{};
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_GameFrameFull)->Args({120, 60})->Args({80, 24});

void BM_GameViewCombat(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat);
  for (auto _ : state) benchmark::DoNotOptimize(m->View());
}
BENCHMARK(BM_GameViewCombat);

void BM_GameViewExploring(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseExploring);
  for (auto _ : state) benchmark::DoNotOptimize(m->View());
}
BENCHMARK(BM_GameViewExploring);

// The parts of the game screen, to see where a View's time goes.
void BM_RenderMap(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat);
  for (auto _ : state) benchmark::DoNotOptimize(ui::renderMap(m->gameState.Floor));
}
BENCHMARK(BM_RenderMap);

void BM_RenderHUDCombat(benchmark::State& state) {
  auto m = FullGameModel(game::GamePhase::PhaseCombat);
  for (auto _ : state) benchmark::DoNotOptimize(ui::renderHUD(m->gameState, m->targetCursor));
}
BENCHMARK(BM_RenderHUDCombat);

// ---- the lobby ----

// A lobby of rooms rooms, a third of them full; one per benchmark process and size.
game::Lobby& LobbyOf(int64_t rooms) {
  static std::unique_ptr<game::Lobby> lobbies[3];
  const int slot = rooms == 0 ? 0 : rooms <= 1000 ? 1 : 2;
  if (!lobbies[slot]) {
    lobbies[slot] = game::NewLobby();
    for (int64_t i = 0; i < rooms; ++i) {
      const std::string code = lobbies[slot]->CreateRoom("Adventurer's Room").value();
      for (int64_t p = 0; p < (i % 3 == 0 ? 4 : 1); ++p) (void)lobbies[slot]->JoinRoom(code, "Adventurer");
    }
  }
  return *lobbies[slot];
}

std::unique_ptr<ui::Model> LobbyModel(game::Lobby& lobby) {
  auto m = ui::NewModel(80, 24, "", &lobby, nullptr);
  m->playerName = "Adventurer";
  m->screen = ui::screen::screenLobby;
  ui::withRefreshedLobby(*m);
  return m;
}

// Entering the lobby: the list's reload and the first frame.
void BM_LobbyEntry(benchmark::State& state) {
  game::Lobby& lobby = LobbyOf(state.range(0));
  auto m = LobbyModel(lobby);
  for (auto _ : state) {
    ui::withRefreshedLobby(*m);
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_LobbyEntry)->Arg(0)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Down and Up in turn at the top of the list: the cursor moves within the window.
void BM_LobbyKey(benchmark::State& state) {
  game::Lobby& lobby = LobbyOf(state.range(0));
  auto m = LobbyModel(lobby);
  const tui::Msg keys[] = {tui::Msg(tui::SpecialKey(tui::KeyCode::KeyDown)), tui::Msg(tui::SpecialKey(tui::KeyCode::KeyUp))};
  size_t i = 0;
  for (auto _ : state) {
    m->Update(keys[i++ & 1]);
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_LobbyKey)->Arg(0)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The cursor runs down the list and back up: nearly every key scrolls the window and fetches
// its rows again (all but the window's height of keys at each turn).
void BM_LobbyScrollKey(benchmark::State& state) {
  game::Lobby& lobby = LobbyOf(state.range(0));
  auto m = LobbyModel(lobby);
  const tui::Msg down(tui::SpecialKey(tui::KeyCode::KeyDown)), up(tui::SpecialKey(tui::KeyCode::KeyUp));
  for (int i = 0; i < 30; ++i) m->Update(down);
  bool goingDown = true;
  for (auto _ : state) {
    const int64_t before = m->lobbyState.cursor;
    m->Update(goingDown ? down : up);
    if (m->lobbyState.cursor == before) {
      goingDown = !goingDown;
      m->Update(goingDown ? down : up);
    }
    benchmark::DoNotOptimize(m->View());
  }
}
BENCHMARK(BM_LobbyScrollKey)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
