// Monsters: the eight kinds with their base numbers, creation scaled to the floor, and the rules
// that change or test a monster in a fight. Monster is a plain copyable struct; in a game it is
// changed only under the game session's lock (nothing here locks).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace umbervault::entity {

enum class MonsterType : int64_t {
  MonsterSlime = 0,
  MonsterSkeleton = 1,
  MonsterOrc = 2,
  MonsterDarkKnight = 3,
  MonsterBoss5 = 4,
  MonsterBoss10 = 5,
  MonsterBoss15 = 6,
  MonsterBoss20 = 7,
};

// Base numbers of a kind. MinFloor is the last floor on which a regular kind is unscaled.
struct monsterBase {
  std::string_view Name;
  int64_t HP = 0;
  int64_t ATK = 0;
  int64_t DEF = 0;
  int64_t MinFloor = 0;
  bool IsBoss = false;
};

// Indexed by MonsterType; constant, readable from any thread.
inline constexpr std::array<monsterBase, 8> monsterDefs{{
    {"Slime", 20, 5, 1, 1, false},
    {"Skeleton", 35, 10, 4, 3, false},
    {"Orc", 55, 14, 6, 6, false},
    {"Dark Knight", 80, 18, 10, 12, false},
    {"Guardian", 150, 15, 8, 5, true},
    {"Warden", 250, 22, 12, 10, true},
    {"Overlord", 400, 30, 16, 15, true},
    {"Archlich", 600, 40, 20, 20, true},
}};

// Growth of a regular monster's HP and ATK per floor beyond its MinFloor.
inline constexpr double MonsterFloorScaling = 1.15;

// The kind's row; an unknown value falls back to the Slime row.
const monsterBase& MonsterDef(MonsterType mt);

struct Monster {
  std::string Name;
  MonsterType Type = MonsterType::MonsterSlime;
  int64_t HP = 0;  // Never below 0 after TakeDamage; dead at 0.
  int64_t MaxHP = 0;
  int64_t ATK = 0;
  int64_t DEF = 0;  // Never scaled.
  bool IsBoss = false;
  bool TauntTarget = false;  // Taunted: attacks the first living Warrior.
  int64_t TauntTurns = 0;    // Monster phases the taunt still lasts.
};

// A monster of kind mt met on `floor` (1 = first floor). Regular kinds deeper than MinFloor get
// HP and ATK times 1.15^(floor - MinFloor), rounded half away from zero; bosses are never scaled.
Monster NewMonster(MonsterType mt, int64_t floor);

// Subtracts dmg, never below 0. A negative dmg counts as 0.
void TakeDamage(Monster& m, int64_t dmg);

// True when HP is 0 or less.
bool IsDead(const Monster& m);

// One monster phase of taunt countdown: clears TauntTarget when TauntTurns reaches 0.
// Does nothing when TauntTurns is already 0.
void TickTaunt(Monster& m);

}  // namespace umbervault::entity
