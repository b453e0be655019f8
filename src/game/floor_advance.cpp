/*
 * Hands out boss relics and takes the party down a floor. advanceFloor either ends the run in
 * victory or builds the next floor and calls reviveDead, so the fallen rejoin only when a descent
 * happens.
 */
#include "game/floor_advance.h"

#include <fmt/format.h>

#include "game/relic_table.h"
#include "util/random.h"

namespace umbervault::game {

void grantBossRelic(GameState& state) {
  for (const auto& p : state.Players) {
    if (entity::IsDead(*p)) continue;
    // One index serves both the relic and the log line, so the name shown matches the relic given.
    const auto idx = static_cast<size_t>(util::Intn(static_cast<int64_t>(bossRelics.size())));
    p->Relics.push_back(MakeBossRelic(idx));
    addLog(state, fmt::format("{} obtained relic: {}", p->Name, bossRelics[idx].Name));
  }
}

void reviveDead(GameState& state) {
  for (const auto& p : state.Players) {
    if (entity::IsDead(*p)) entity::Revive(*p, ReviveShare);
  }
}

void advanceFloor(GameState& state) {
  if (state.FloorNum >= LastFloor) {
    state.Phase = GamePhase::PhaseResult;
    state.GameOver = true;
    state.Victory = true;
    addLog(state, "You conquered the Umbervault!");
    return;
  }
  // Raised first, since generation and the log line both use the new number.
  ++state.FloorNum;
  state.Floor = dungeon::GenerateFloor(state.FloorNum);
  state.Phase = GamePhase::PhaseExploring;
  state.CombatTurn = 0;
  addLog(state, fmt::format("Descending to B{}...", state.FloorNum));
  reviveDead(state);
}

}  // namespace umbervault::game
