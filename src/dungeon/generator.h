// Floors: the tile grid, the floor record and the generator that builds a new floor (a binary
// space partition of the grid, one room in each of a random subset of leaves, the last one the
// boss room, a corridor chain through all rooms in order and one or two extra links).
//
// Floor is a copyable value. Its tile grid never changes after generation and is shared between
// copies (shared_ptr<const FloorTiles>, two bits a cell); rooms carry inline neighbour lists,
// so a copy of a floor is one allocation (the room vector).
// The game session owns the live floor under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dungeon/floor_tiles.h"
#include "dungeon/room.h"
#include "dungeon/tile.h"

namespace umbervault::dungeon {

inline constexpr int64_t MinRoomW = 6;    // narrowest room
inline constexpr int64_t MinRoomH = 4;    // lowest room
inline constexpr int64_t RoomPad = 1;     // wall tiles kept free between a room and its leaf's sides

using Tiles = TileGrid;

struct Floor {
  int64_t Number = 0;       // floor number given to the generator (1 = first floor)
  std::vector<Room> Rooms;  // a room's index here is its number everywhere in the game
  int64_t CurrentRoom = 0;  // index of the room the party is in
  std::shared_ptr<const FloorTiles> Tiles;  // never changed after generation; null = no grid
};

// Builds a complete floor numbered floorNum. Draws from util's process-wide generator in the
// documented order: the partition, the leaf shuffle, the room count, per room width, height,
// column, row and type, then the extra links. Never fails.
Floor GenerateFloor(int64_t floorNum);

}  // namespace umbervault::dungeon
