/*
 * Resolves what happens when the party walks into a room. enterRoom moves the party, refreshes
 * visibility and then dispatches on the room type to one of the helpers, which fill the monster
 * list or the shop offer, or change the heroes directly. Fights and shops also switch the phase,
 * whereas treasure, event and empty rooms are finished at once and marked cleared.
 */
#include "game/event.h"

#include <memory>
#include <vector>

#include "dungeon/fov.h"
#include "util/random.h"

namespace umbervault::game {

using dungeon::RoomType;
using entity::Item;
using entity::ItemType;
using entity::MonsterType;

entity::MonsterType BossKind(int64_t floorNum) {
  switch (floorNum) {
    case 10:
      return MonsterType::MonsterBoss10;
    case 15:
      return MonsterType::MonsterBoss15;
    case 20:
      return MonsterType::MonsterBoss20;
    default:
      return MonsterType::MonsterBoss5;
  }
}

bool enterRoom(GameState& state, int64_t roomIdx) {
  auto& rooms = state.Floor.Rooms;
  if (roomIdx < 0 || roomIdx >= static_cast<int64_t>(rooms.size())) return false;
  // The position is stored first because UpdateVisibility receives nothing but the floor. Both
  // steps also happen for a cleared room, which can be walked through without any further effect.
  state.Floor.CurrentRoom = roomIdx;
  dungeon::UpdateVisibility(state.Floor);
  dungeon::Room& room = rooms[static_cast<size_t>(roomIdx)];
  if (room.Cleared) return false;
  switch (room.Type) {
    case RoomType::RoomCombat:
      spawnMonsters(state);
      state.Phase = GamePhase::PhaseCombat;
      state.CombatTurn = 0;
      return true;
    case RoomType::RoomBoss:
      spawnBoss(state);
      state.Phase = GamePhase::PhaseCombat;
      state.CombatTurn = 0;
      return true;
    case RoomType::RoomTreasure:
      grantTreasure(state);
      room.Cleared = true;
      return false;
    // Cleared is not set here, so entering a shop that is still uncleared draws a new offer.
    case RoomType::RoomShop:
      generateShopItems(state);
      state.Phase = GamePhase::PhaseShop;
      return false;
    case RoomType::RoomEvent:
      triggerEvent(state);
      room.Cleared = true;
      return false;
    case RoomType::RoomEmpty:
      room.Cleared = true;
      return false;
  }
  return false;
}

void spawnMonsters(GameState& state) {
  const int64_t count = 1 + util::Intn(5);
  std::vector<MonsterType> kinds;
  // Bands overlap, so a floor can have several kinds: floor 4 gives Slime and Skeleton, floor 12
  // gives Orc and Dark Knight. Each slot below then draws its kind separately, so repeats are
  // possible.
  for (const floorRange& band : monsterBands) {
    if (band.minFloor <= state.FloorNum && state.FloorNum <= band.maxFloor) {
      kinds.push_back(band.mt);
    }
  }
  if (kinds.empty()) kinds.push_back(MonsterType::MonsterSlime);

  std::vector<std::shared_ptr<entity::Monster>> monsters;
  monsters.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const MonsterType kind =
        kinds[static_cast<size_t>(util::Intn(static_cast<int64_t>(kinds.size())))];
    auto m = std::make_shared<entity::Monster>(entity::NewMonster(kind, state.FloorNum));
    if (state.SoloMode) {
      // Integer halving turns 25 into 12, and 1 into 0, which the minimum raises back to 1. MaxHP
      // follows, so the monster still starts at full health.
      m->HP = std::max<int64_t>(m->HP / 2, 1);
      m->MaxHP = m->HP;
    }
    monsters.push_back(std::move(m));
  }
  state.Monsters = std::move(monsters);
}

void spawnBoss(GameState& state) {
  auto boss = std::make_shared<entity::Monster>(
      entity::NewMonster(BossKind(state.FloorNum), state.FloorNum));
  if (state.SoloMode) {
    boss->HP /= 2;
    boss->MaxHP = boss->HP;
  }
  state.Monsters.clear();
  state.Monsters.push_back(std::move(boss));
}

void grantTreasure(GameState& state) {
  for (const auto& p : state.Players) {
    if (util::Float() < 0.5) {
      p->Inventory.push_back(Item{"Iron Sword", ItemType::ItemWeapon, 3 + util::Intn(6), 0});
    } else {
      p->Inventory.push_back(Item{"Iron Shield", ItemType::ItemArmor, 2 + util::Intn(4), 0});
    }
  }
}

void generateShopItems(GameState& state) {
  const int64_t a = util::Intn(6);
  const int64_t b = util::Intn(41);
  const int64_t c = util::Intn(4);
  const int64_t d = util::Intn(31);
  state.ShopItems = {
      Item{"HP Potion", ItemType::ItemConsumable, 30, 20},
      Item{"Iron Sword", ItemType::ItemWeapon, 3 + a, 40 + b},
      Item{"Iron Shield", ItemType::ItemArmor, 2 + c, 30 + d},
  };
}

void triggerEvent(GameState& state) {
  for (const auto& p : state.Players) {
    // Skipped heroes use up no random draws. Healing them would raise HP but leave Dead set.
    if (entity::IsDead(*p)) continue;
    if (util::Float() < 0.5) {
      // The damage is 10 to 20 and can kill: a hero with 12 HP who takes 15 ends at 0 and dead.
      entity::TakeDamage(*p, 10 + util::Intn(11));
    } else {
      entity::Heal(*p, 15 + util::Intn(11));
    }
  }
}

}  // namespace umbervault::game
