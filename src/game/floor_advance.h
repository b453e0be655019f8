// The end of a floor: relics for the living when a boss falls, and the descent to the next
// floor (or victory after the last one). Both change a GameState in place and take no lock;
// turn resolution calls them with the session lock held.
#pragma once

#include <cstdint>

#include "game/session.h"

namespace umbervault::game {

// Clearing the boss room of this floor wins the run.
inline constexpr int64_t LastFloor = 20;
// Share of MaxHP the dead come back with on a new floor.
inline constexpr double ReviveShare = 0.3;

// Every living hero, in party order, gets a copy of bossRelics[Intn(4)] and a log line.
void grantBossRelic(GameState& state);

// On the last floor: victory and the end of the run. Otherwise the next floor is generated, the
// party stands in its room 0 exploring, CombatTurn is 0 and the dead revive with 30 % of MaxHP.
void advanceFloor(GameState& state);

// Revives every dead hero with ReviveShare of MaxHP (truncated, at least 1).
void reviveDead(GameState& state);

}  // namespace umbervault::game
