// Resolution of one combat turn on a GameState: the heroes' actions in party order with all
// attacks resolved together (co-op bonus), kill rewards and relics, room clearing and floor
// advance, then the monsters' actions. Every effect is a line in the combat log. These
// functions take no lock: the session's turn thread calls them with the session lock held.
#pragma once

#include <cstdint>

#include "game/session.h"

namespace umbervault::game {

// Gold every living hero gets per kill before relic bonuses: floor + 5, at most 15.
int64_t BaseGoldReward(int64_t floorNum);

// Start of a turn: TurnNum and CombatTurn go up by one. Returns the number of living heroes,
// the number of submissions the collection window waits for.
int64_t beginTurn(GameState& state);

// Resolution of a turn whose window has closed: the deadline goes back to zero, the log is
// cleared, every living hero without an entry in actions gets ActionWait, then
// resolvePlayerActions and resolveMonsterActions.
void resolveTurn(GameState& state, ActionTable& actions);

// The heroes' actions, attacks, kill rewards, boss relics, room clearing and floor advance.
// Entries of actions whose id is not a living hero are ignored.
void resolvePlayerActions(GameState& state, const ActionTable& actions);

// While still in combat: every living monster attacks (a boss sweeps every third combat turn),
// taunts tick down; "Party wiped!" ends the run when no hero is left alive.
void resolveMonsterActions(GameState& state);

}  // namespace umbervault::game
