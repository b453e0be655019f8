/*
 * Builds monsters from their kind's base row, scaled to the floor, and applies damage and taunt
 * countdown to them.
 */
#include "entity/monster.h"

#include <algorithm>
#include <cmath>

#include "util/round.h"

namespace umbervault::entity {

const monsterBase& MonsterDef(MonsterType mt) {
  const auto v = static_cast<int64_t>(mt);
  const bool known = v >= 0 && v < static_cast<int64_t>(monsterDefs.size());
  return monsterDefs[known ? static_cast<size_t>(v) : 0];
}

Monster NewMonster(MonsterType mt, int64_t floor) {
  const monsterBase& def = MonsterDef(mt);
  double factor = 1.0;
  if (!def.IsBoss && floor > def.MinFloor) {
    // A Slime on floor 3 gets 1.15^2 = 1.3225: HP 20 becomes 26, ATK 5 becomes 7.
    factor = std::pow(MonsterFloorScaling, static_cast<double>(floor - def.MinFloor));
  }
  Monster m;
  m.Name = std::string(def.Name);
  // Keeps mt even when unknown, though the numbers then come from the Slime row.
  m.Type = mt;
  m.HP = util::Round(static_cast<double>(def.HP) * factor);
  m.MaxHP = m.HP;
  m.ATK = util::Round(static_cast<double>(def.ATK) * factor);
  m.DEF = def.DEF;
  m.IsBoss = def.IsBoss;
  return m;
}

void TakeDamage(Monster& m, int64_t dmg) {
  m.HP = std::max<int64_t>(m.HP - std::max<int64_t>(dmg, 0), 0);
}

bool IsDead(const Monster& m) { return m.HP <= 0; }

void TickTaunt(Monster& m) {
  // Keeps the count from going negative.
  if (m.TauntTurns <= 0) return;
  if (--m.TauntTurns == 0) m.TauntTarget = false;
}

}  // namespace umbervault::entity
