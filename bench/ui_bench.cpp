// The game screen's View on a full state: four heroes with items and relics, five monsters,
// an open turn window, a full log and a generated floor seen everywhere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "dungeon/generator.h"
#include "game/session.h"
#include "ui/game_view.h"
#include "ui/model.h"

namespace {

using namespace umbervault;

std::unique_ptr<ui::Model> FullGameModel(game::GamePhase phase) {
  auto m = ui::NewModel(120, 60, "", nullptr, nullptr);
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

}  // namespace

namespace {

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

}  // namespace
