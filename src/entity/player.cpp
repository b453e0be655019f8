/*
 * Creates heroes from the class table and applies the rules for their hit points and equipment
 * bonuses. NewPlayer copies a class row into a record; TakeDamage, Heal and Revive then change HP
 * and the Dead flag, while the two Effective functions sum bonuses from the item and relic lists
 * without storing the result.
 */
#include "entity/player.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace umbervault::entity {
namespace {

constexpr std::array<std::string_view, 4> classNames{"Warrior", "Mage", "Healer", "Rogue"};

constexpr bool Known(Class c) {
  // Checked as a signed value: -1 fails here, while cast straight to size_t it would become a huge
  // index into the tables.
  const auto v = static_cast<int64_t>(c);
  return v >= 0 && v < static_cast<int64_t>(classBaseStats.size());
}

}  // namespace

const classStats& BaseStats(Class c) {
  return classBaseStats[Known(c) ? static_cast<size_t>(c) : 0];
}

std::string String(Class c) {
  if (!Known(c)) return "Unknown";
  return std::string(classNames[static_cast<size_t>(c)]);
}

Player NewPlayer(std::string name, Class c) {
  const classStats& s = BaseStats(c);
  Player p;
  p.Name = std::move(name);
  p.Class = c;
  p.HP = s.HP;
  p.MaxHP = s.HP;
  p.ATK = s.ATK;
  p.DEF = s.DEF;
  return p;
}

void TakeDamage(Player& p, int64_t dmg) {
  p.HP -= std::max<int64_t>(dmg, 0);
  if (p.HP <= 0) {
    p.HP = 0;
    p.Dead = true;
  }
}

void Heal(Player& p, int64_t amount) {
  p.HP = std::min(p.HP + std::max<int64_t>(amount, 0), p.MaxHP);
}

// With MaxHP 85 and a share of 0.3, 25.5 becomes 25; the minimum of 1 keeps a revived hero from
// standing at 0 HP.
void Revive(Player& p, double hpPercent) {
  p.Dead = false;
  // Truncation toward zero, as the revival share is defined.
  p.HP = std::max<int64_t>(static_cast<int64_t>(static_cast<double>(p.MaxHP) * hpPercent), 1);
}

bool IsDead(const Player& p) { return p.Dead; }

int64_t EffectiveATK(const Player& p) {
  int64_t atk = p.ATK;
  for (const Item& it : p.Inventory) {
    if (it.Type == ItemType::ItemWeapon) atk += it.Bonus;
  }
  for (const Relic& r : p.Relics) {
    if (r.Effect == RelicEffect::RelicATKBoost) atk += r.Value;
  }
  return atk;
}

int64_t EffectiveDEF(const Player& p) {
  int64_t def = p.DEF;
  for (const Item& it : p.Inventory) {
    if (it.Type == ItemType::ItemArmor) def += it.Bonus;
  }
  for (const Relic& r : p.Relics) {
    if (r.Effect == RelicEffect::RelicDEFBoost) def += r.Value;
  }
  return def;
}

}  // namespace umbervault::entity
