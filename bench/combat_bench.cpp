// Micro benchmarks of the combat rules run inside every turn resolution.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "combat/combat.h"
#include "entity/monster.h"

namespace {

using namespace umbervault;

void BM_CalcDamage(benchmark::State& state) {
  int64_t atk = 12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(atk);
    benchmark::DoNotOptimize(combat::CalcDamage(atk, 4, 1.0));
  }
}
BENCHMARK(BM_CalcDamage);

// A full party turn: three single attacks (two on the same monster, so the co-op bonus applies)
// and a Mage's area attack, against five monsters held as the game state holds them. The
// monsters have HP to spare, so they stay alive across iterations and no reset is timed.
void BM_ResolveAttacks(benchmark::State& state) {
  std::vector<std::shared_ptr<entity::Monster>> monsters;
  for (int i = 0; i < 5; ++i) {
    auto m = std::make_shared<entity::Monster>(entity::NewMonster(entity::MonsterType::MonsterOrc, 8));
    m->HP = m->MaxHP = INT64_C(1) << 60;
    monsters.push_back(std::move(m));
  }
  const std::vector<combat::AttackIntent> intents{
      {12, 0, 1.0, false}, {15, 0, 1.0, false}, {8, 2, 1.0, false}, {20, -1, 0.8, true}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(combat::ResolveAttacks(intents, monsters));
  }
}
BENCHMARK(BM_ResolveAttacks);

}  // namespace
