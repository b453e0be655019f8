// Room entry and what a room holds: fights with the floor's monster bands, bosses, treasure,
// the shop offer and random events. These functions change a GameState in place and take no
// lock: GameSession::EnterRoom calls them with the session lock held. Random draws come from
// util/random.h in the order each function states.
#pragma once

#include <array>
#include <cstdint>

#include "entity/monster.h"
#include "game/session.h"

namespace umbervault::game {

// Regular kinds that appear on floors minFloor..maxFloor (inclusive).
struct floorRange {
  entity::MonsterType mt = entity::MonsterType::MonsterSlime;
  int64_t minFloor = 0;
  int64_t maxFloor = 0;
};

inline constexpr std::array<floorRange, 4> monsterBands{{
    {entity::MonsterType::MonsterSlime, 1, 5},
    {entity::MonsterType::MonsterSkeleton, 3, 10},
    {entity::MonsterType::MonsterOrc, 6, 14},
    {entity::MonsterType::MonsterDarkKnight, 12, 20},
}};

// The boss of a floor: Warden on 10, Overlord on 15, Archlich on 20, Guardian on any other.
entity::MonsterType BossKind(int64_t floorNum);

// Moves the party into room roomIdx and applies an uncleared room's effect. Returns true when a
// fight began (the caller wakes the turn thread). An index that names no room changes nothing.
// Does not look at the phase (the session refuses entry during a fight and after the end).
bool enterRoom(GameState& state, int64_t roomIdx);

// 1 + Intn(5) monsters of the floor's bands (Intn over the valid kinds per slot; Slime when no
// band is valid); in solo mode each with half its HP (at least 1) as HP and MaxHP.
void spawnMonsters(GameState& state);

// The floor's boss as the only monster; in solo mode with half its HP (no lower bound).
void spawnBoss(GameState& state);

// Every hero, dead or alive: Float() < 0.5 gives an "Iron Sword" (bonus 3 + Intn(6)), otherwise
// an "Iron Shield" (bonus 2 + Intn(4)); price 0.
void grantTreasure(GameState& state);

// Replaces ShopItems by "HP Potion" (30, 20 gold), "Iron Sword" (3 + a, 40 + b gold) and
// "Iron Shield" (2 + c, 30 + d gold), drawing a = Intn(6), b = Intn(41), c = Intn(4),
// d = Intn(31) in that order.
void generateShopItems(GameState& state);

// Every living hero: Float() < 0.5 takes 10 + Intn(11) damage (armour ignored), otherwise heals
// 15 + Intn(11).
void triggerEvent(GameState& state);

}  // namespace umbervault::game
