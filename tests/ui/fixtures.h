// Fixed game states for the screen tests: a hand-built floor (no random draws), parties of one
// to four heroes, fights of one to five monsters and models standing on each screen. The same
// input always gives the same frame, so frames can be compared byte for byte.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dungeon/corridor.h"
#include "dungeon/floor_tiles.h"
#include "dungeon/generator.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "game/session.h"
#include "ui/model.h"

namespace umbervault::ui_test {

// Six rooms spread over the whole grid (rows 1 to 18), chained by corridors in order, with one
// extra link 0-3; the last one is the boss room. The party stands in currentRoom; visited
// rooms are drawn, the rest is fog.
inline dungeon::Floor FixtureFloor(int64_t number, int64_t currentRoom, std::vector<int64_t> visited) {
  using dungeon::RoomType;
  dungeon::Floor floor;
  floor.Number = number;
  floor.CurrentRoom = currentRoom;
  const struct {
    RoomType type;
    int64_t x, y, w, h;
  } rects[] = {
      {RoomType::RoomEmpty, 2, 1, 8, 5},     {RoomType::RoomCombat, 22, 2, 9, 4},
      {RoomType::RoomTreasure, 44, 1, 10, 6}, {RoomType::RoomShop, 3, 12, 7, 5},
      {RoomType::RoomEvent, 24, 13, 8, 5},    {RoomType::RoomBoss, 45, 12, 10, 6},
  };
  for (const auto& r : rects) {
    dungeon::Room room;
    room.Type = r.type;
    room.X = r.x, room.Y = r.y, room.W = r.w, room.H = r.h;
    floor.Rooms.push_back(room);
  }
  dungeon::TileGrid grid{};
  for (auto& row : grid) row.fill(dungeon::Tile::TileWall);
  for (const auto& room : floor.Rooms) {
    for (int64_t y = room.Y; y < room.Y + room.H; ++y) {
      for (int64_t x = room.X; x < room.X + room.W; ++x) grid[static_cast<size_t>(y)][static_cast<size_t>(x)] = dungeon::Tile::TileFloor;
    }
  }
  const auto link = [&](size_t a, size_t b) {
    dungeon::carveCorridor(grid, floor.Rooms[a], floor.Rooms[b]);
    floor.Rooms[a].Neighbors.push_back(static_cast<int64_t>(b));
    floor.Rooms[b].Neighbors.push_back(static_cast<int64_t>(a));
  };
  for (size_t i = 0; i + 1 < floor.Rooms.size(); ++i) link(i, i + 1);
  link(0, 3);
  for (int64_t v : visited) floor.Rooms[static_cast<size_t>(v)].Visited = true;
  floor.Rooms[static_cast<size_t>(currentRoom)].Visited = true;
  floor.Tiles = std::make_shared<const dungeon::FloorTiles>(grid);
  return floor;
}

inline constexpr entity::Class kClasses[] = {entity::Class::ClassWarrior, entity::Class::ClassMage,
                                            entity::Class::ClassHealer, entity::Class::ClassRogue};

// A party of size heroes with names of the given texts (cycled), carrying items and gold.
inline std::vector<std::shared_ptr<entity::Player>> FixtureParty(size_t size, std::vector<std::string> names = {
    "Adventurer", "Bartholomew the Brave", "Mi", "Adventurer"}) {
  std::vector<std::shared_ptr<entity::Player>> party;
  for (size_t i = 0; i < size; ++i) {
    auto p = std::make_shared<entity::Player>(entity::NewPlayer(names[i % names.size()], kClasses[i % 4]));
    p->HP = p->MaxHP - static_cast<int64_t>(i) * 17;
    p->Gold = 40 + static_cast<int64_t>(i) * 1234;
    if (i % 2 == 1) p->Inventory.push_back(entity::Item{"HP Potion", entity::ItemType::ItemConsumable, 30, 20});
    if (i >= 2) p->Relics.push_back(entity::Relic{"Amulet", entity::RelicEffect::RelicGoldBoost, 5, 0});
    party.push_back(std::move(p));
  }
  if (size == 4) {
    party[2]->HP = 0;
    party[2]->Dead = true;
  }
  return party;
}

inline std::vector<std::shared_ptr<entity::Monster>> FixtureMonsters(size_t count) {
  const entity::MonsterType kinds[] = {entity::MonsterType::MonsterSlime, entity::MonsterType::MonsterSkeleton,
                                       entity::MonsterType::MonsterOrc, entity::MonsterType::MonsterDarkKnight,
                                       entity::MonsterType::MonsterSkeleton};
  std::vector<std::shared_ptr<entity::Monster>> out;
  for (size_t i = 0; i < count; ++i) {
    auto m = std::make_shared<entity::Monster>(entity::NewMonster(kinds[i % 5], 3));
    m->HP = m->MaxHP - static_cast<int64_t>(i) * 3;
    m->TauntTarget = i == 1;
    out.push_back(std::move(m));
  }
  return out;
}

// A snapshot of a running game: floor 3, the party in room 1, the log full.
inline game::GameState FixtureGame(game::GamePhase phase, size_t heroes, size_t monsters, size_t logLines = 5) {
  game::GameState st;
  st.Phase = phase;
  st.FloorNum = 3;
  st.Floor = FixtureFloor(3, 1, {0});
  st.Players = FixtureParty(heroes);
  if (phase == game::GamePhase::PhaseCombat) {
    st.Monsters = FixtureMonsters(monsters);
    st.TurnDeadline = game::Clock::now() - std::chrono::seconds(1);  // open, shown as 0.0s
  }
  const char* lines[] = {"Room cleared!", "Adventurer hit Slime for 12 dmg", "Skeleton attacks Mi for 7 dmg",
                         "Bartholomew the Brave is defending", "Orc attacks Adventurer for 9 dmg"};
  for (size_t i = 0; i < logLines; ++i) st.CombatLog.push_back(lines[i % 5]);
  return st;
}

}  // namespace umbervault::ui_test
