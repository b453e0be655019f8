// Items a hero carries and relics a hero earns from bosses: plain value records held by value
// in a Player's Inventory and Relics lists. No locking here; the owning game session's lock
// guards every change to a hero's lists.
#pragma once

#include <cstdint>
#include <string>

namespace umbervault::entity {

// What an item's Bonus does.
enum class ItemType : int64_t {
  ItemWeapon = 0,      // Bonus adds to EffectiveATK.
  ItemArmor = 1,       // Bonus adds to EffectiveDEF.
  ItemConsumable = 2,  // Bonus is the HP restored when used in combat; no stat effect.
};

struct Item {
  std::string Name;
  ItemType Type = ItemType::ItemWeapon;
  int64_t Bonus = 0;
  int64_t Price = 0;  // Gold the shop charges; 0 for treasure finds.
};

// What a relic's Value does.
enum class RelicEffect : int64_t {
  RelicHealOnKill = 0,  // Value healed on every living holder each time a monster falls.
  RelicATKBoost = 1,    // Value adds to EffectiveATK.
  RelicDEFBoost = 2,    // Value adds to EffectiveDEF.
  RelicGoldBoost = 3,   // Value added to each living holder's gold reward per kill.
};

struct Relic {
  std::string Name;
  RelicEffect Effect = RelicEffect::RelicHealOnKill;
  int64_t Value = 0;
  int64_t Price = 0;  // Carried with the relic; no rule reads it.
};

}  // namespace umbervault::entity
