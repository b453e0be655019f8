// Pure combat rules used by the turn resolution: the damage roll, the party's attacks of one
// turn with the co-op bonus and area attacks, a monster's choice of target, and the flee roll.
// Nothing here locks or keeps state; ResolveAttacks changes the monsters it is given, so call it
// under the game session's lock. Random draws come from util/random.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "entity/monster.h"
#include "entity/player.h"

namespace umbervault::combat {

// Multiplier of a plain single attack and of a Mage's area skill.
inline constexpr double PlainAttackMultiplier = 1.0;
inline constexpr double AoEAttackMultiplier = 0.8;
// Multiplier of a boss's sweep over the whole party.
inline constexpr double BossSweepMultiplier = 0.5;
// Factor on the damage of a single attack that is not the first on its target this turn.
inline constexpr double CoopBonus = 1.1;
// Chance that a regular choice of target goes for the weakest living hero.
inline constexpr double WeakestTargetChance = 0.3;
// Chance that a flight succeeds.
inline constexpr double FleeChance = 0.5;

// One attack the party makes this turn, in party order.
struct AttackIntent {
  int64_t PlayerATK = 0;     // The attacker's EffectiveATK.
  int64_t TargetIdx = -1;    // Index into the monster list; -1 for an area attack.
  double Multiplier = 1.0;   // 1.0 plain, 0.8 Mage area skill.
  bool IsAoE = false;        // Hits every living monster.
};

// Outcome of one intent, at the same position as its intent.
struct AttackResult {
  int64_t TargetIdx = 0;     // The monster hit; -1 for an area attack.
  int64_t Damage = 0;        // For an area attack the sum over all monsters hit.
  bool CoopApplied = false;  // The co-op bonus was applied to this hit.
  bool IsAoE = false;
};

// A monster's move this turn: the hero to attack, or an area attack on every living hero.
struct MonsterDecision {
  int64_t targetIdx = 0;  // -1 when isAoE.
  bool isAoE = false;
};

// One hit: max(1, multiplier*atk - def) * (0.85 + 0.3*r), rounded half away from zero; always
// at least 1. Draws one Float().
int64_t CalcDamage(int64_t atk, int64_t def, double multiplier);

// Applies every intent to the monsters in order (through entity::TakeDamage) and returns one
// result per intent. A single attack that is not the first on its target gets the co-op bonus;
// an area attack hits only monsters with HP above 0 at that moment, with one roll per monster;
// a single attack with an index outside the list (or on a null entry) touches nothing and
// reports damage 0 with its index kept.
std::vector<AttackResult> ResolveAttacks(std::span<const AttackIntent> intents,
                                         std::span<const std::shared_ptr<entity::Monster>> monsters);

// What monster m does on turn turnNumber, first matching rule wins:
// a boss on a turn divisible by 3 sweeps (-1, true); a taunted monster takes the first living
// Warrior; with a Float() below 0.3 the living hero with the lowest HP (earliest on ties);
// otherwise the first living hero. Index 0 when no hero is alive. Null entries count as dead.
MonsterDecision MonsterAI(const entity::Monster& m,
                          std::span<const std::shared_ptr<entity::Player>> players,
                          int64_t turnNumber);

// The flee roll: true when a Float() draw is below 0.5.
bool AttemptFlee();

}  // namespace umbervault::combat
