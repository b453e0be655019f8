/*
 * Resolves one turn's attacks in two halves. ResolveAttacks walks the party's intents in order and
 * changes the monsters as it goes, so a later intent meets the HP left by earlier ones. MonsterAI
 * only picks a move and leaves applying it to the caller. CalcDamage supplies the roll for each
 * hit on a monster.
 */
#include "combat/combat.h"

#include <algorithm>

#include "util/random.h"
#include "util/round.h"

namespace umbervault::combat {
namespace {

using Monsters = std::span<const std::shared_ptr<entity::Monster>>;
using Players = std::span<const std::shared_ptr<entity::Player>>;

entity::Monster* At(Monsters monsters, size_t i) { return monsters[i].get(); }
const entity::Player* At(Players players, size_t i) { return players[i].get(); }

// True when an earlier single attack in the list aims at the same target as intents[i].
bool HasEarlierAttackOnSameTarget(std::span<const AttackIntent> intents, size_t i) {
  for (size_t j = 0; j < i; ++j) {
    if (!intents[j].IsAoE && intents[j].TargetIdx == intents[i].TargetIdx) return true;
  }
  return false;
}

}  // namespace

std::vector<AttackResult> ResolveAttacks(std::span<const AttackIntent> intents, Monsters monsters) {
  std::vector<AttackResult> results(intents.size());
  const auto count = static_cast<int64_t>(monsters.size());
  for (size_t i = 0; i < intents.size(); ++i) {
    const AttackIntent& in = intents[i];
    AttackResult& out = results[i];
    if (in.IsAoE) {
      int64_t total = 0;
      for (size_t k = 0; k < monsters.size(); ++k) {
        entity::Monster* m = At(monsters, k);
        // Monsters brought to 0 HP by an earlier intent are skipped before the roll, so they use
        // no random draw.
        if (m == nullptr || m->HP <= 0) continue;
        const int64_t dmg = CalcDamage(in.PlayerATK, m->DEF, in.Multiplier);
        entity::TakeDamage(*m, dmg);
        // Adds the rolled damage, even where it exceeds the HP the monster had left.
        total += dmg;
      }
      out = {-1, total, false, true};
      continue;
    }
    out.TargetIdx = in.TargetIdx;
    if (in.TargetIdx < 0 || in.TargetIdx >= count) continue;
    entity::Monster* m = At(monsters, static_cast<size_t>(in.TargetIdx));
    if (m == nullptr) continue;
    int64_t dmg = CalcDamage(in.PlayerATK, m->DEF, in.Multiplier);
    const bool coop = HasEarlierAttackOnSameTarget(intents, i);
    if (coop) dmg = util::Round(static_cast<double>(dmg) * CoopBonus);
    // The hit lands even when an earlier attack this turn already brought the target to 0 HP.
    entity::TakeDamage(*m, dmg);
    out = {in.TargetIdx, dmg, coop, false};
  }
  return results;
}

MonsterDecision MonsterAI(const entity::Monster& m, Players players, int64_t turnNumber) {
  if (m.IsBoss && turnNumber % 3 == 0) return {-1, true};
  auto living = [&](size_t i) {
    const entity::Player* p = At(players, i);
    return p != nullptr && !entity::IsDead(*p);
  };
  // A taunt with no living Warrior falls through to the ordinary choice below.
  if (m.TauntTarget) {
    for (size_t i = 0; i < players.size(); ++i) {
      if (living(i) && At(players, i)->Class == entity::Class::ClassWarrior) {
        return {static_cast<int64_t>(i), false};
      }
    }
  }
  if (util::Float() < WeakestTargetChance) {
    int64_t best = -1;
    for (size_t i = 0; i < players.size(); ++i) {
      if (!living(i)) continue;
      // The strict comparison keeps the earliest hero on ties: living heroes with HP 30, 12, 12
      // give index 1.
      if (best < 0 || At(players, i)->HP < At(players, static_cast<size_t>(best))->HP) {
        best = static_cast<int64_t>(i);
      }
    }
    return {std::max<int64_t>(best, 0), false};
  }
  for (size_t i = 0; i < players.size(); ++i) {
    if (living(i)) return {static_cast<int64_t>(i), false};
  }
  return {0, false};
}

int64_t CalcDamage(int64_t atk, int64_t def, double multiplier) {
  double base = multiplier * static_cast<double>(atk) - static_cast<double>(def);
  // Raising the base to 1 before the random factor keeps weak hits from rounding to 0. For atk 20,
  // def 5 and multiplier 0.8 the base is 11, so the result lies between 9 and 13.
  if (base < 1) base = 1;
  const double randomFactor = 0.85 + 0.3 * util::Float();
  return util::Round(base * randomFactor);
}

bool AttemptFlee() { return util::Float() < FleeChance; }

}  // namespace umbervault::combat
