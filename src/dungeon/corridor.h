// The corridors between rooms on a floor's tile grid.
#pragma once

#include "dungeon/room.h"
#include "dungeon/tile.h"

namespace umbervault::dungeon {

// Carves an L-shaped corridor from a's centre along a's centre row to b's centre column, then
// along that column to b's centre. Only wall tiles inside the grid become corridor.
void carveCorridor(TileGrid& grid, const Room& a, const Room& b);

}  // namespace umbervault::dungeon
