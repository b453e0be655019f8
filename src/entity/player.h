// The hero record, the four hero classes with their starting numbers, and the small rules that
// read or change a hero. Player is a plain copyable struct; once in a game session it is changed
// only under that session's lock (these functions take no lock themselves).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "entity/item.h"

namespace umbervault::entity {

enum class Class : int64_t {
  ClassWarrior = 0,  // Skill: Taunt.
  ClassMage = 1,     // Skill: Fireball (area attack at 0.8x).
  ClassHealer = 2,   // Skill: Heal 30 HP on a chosen hero.
  ClassRogue = 3,    // Skill: Scout.
};

// Starting numbers of a class.
struct classStats {
  int64_t HP = 0;
  int64_t ATK = 0;
  int64_t DEF = 0;
};

// Indexed by Class; constant, readable from any thread.
inline constexpr std::array<classStats, 4> classBaseStats{{
    {120, 12, 8},  // ClassWarrior
    {70, 20, 3},   // ClassMage
    {90, 8, 5},    // ClassHealer
    {85, 15, 4},   // ClassRogue
}};

// The four classes in table order (the class-selection list).
inline constexpr std::array<Class, 4> AllClasses{Class::ClassWarrior, Class::ClassMage,
                                                 Class::ClassHealer, Class::ClassRogue};

// The class's starting numbers; an unknown value falls back to the Warrior row.
const classStats& BaseStats(Class c);

// Display name: "Warrior", "Mage", "Healer", "Rogue" ("Unknown" for any other value).
std::string String(Class c);

struct Player {
  std::string Name;
  std::string Fingerprint;  // "SHA256:..." of the client's key, or empty.
  ::umbervault::entity::Class Class = ::umbervault::entity::Class::ClassWarrior;
  int64_t HP = 0;
  int64_t MaxHP = 0;
  int64_t ATK = 0;  // Base attack, fixed at creation.
  int64_t DEF = 0;  // Base defence, fixed at creation.
  int64_t Gold = 0;
  std::vector<Item> Inventory;  // In order of acquisition; every item counts.
  std::vector<Relic> Relics;    // In order of acquisition; duplicates each count.
  bool Dead = false;            // Set when HP reaches 0; cleared only by Revive.
};

// A fresh hero of the class at full HP with no gold, items or relics and an empty fingerprint.
Player NewPlayer(std::string name, Class c);

// Subtracts dmg (already reduced by defence); at 0 or below, HP becomes 0 and the hero dead.
// A negative dmg counts as 0.
void TakeDamage(Player& p, int64_t dmg);

// Adds amount, capped at MaxHP. Does not touch Dead. A negative amount counts as 0.
void Heal(Player& p, int64_t amount);

// Clears Dead and sets HP to MaxHP * hpPercent truncated toward zero, at least 1.
void Revive(Player& p, double hpPercent);

// The Dead flag (not a test of HP).
bool IsDead(const Player& p);

// ATK + every ItemWeapon bonus + every RelicATKBoost value; recomputed on each call.
int64_t EffectiveATK(const Player& p);

// DEF + every ItemArmor bonus + every RelicDEFBoost value; recomputed on each call.
int64_t EffectiveDEF(const Player& p);

}  // namespace umbervault::entity
