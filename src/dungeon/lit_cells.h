// The fog rule on cell masks: which cells a room owns, and which cells are drawn when the rooms
// owning a set of cells are seen (their floor tiles, the corridor tiles within one step of them,
// and the walls within one step of either). The renderer applies it to the cells of the seen
// rooms on each drawing. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dungeon/room.h"
#include "dungeon/row_masks.h"

namespace umbervault::dungeon {

class FloorTiles;

// A room's interior clipped to the grid: columns x0..x1-1 of rows y0..y1-1 (cols holds those
// columns as bits). Empty (x0 == x1, y0 == y1, cols 0) when nothing of it is on the grid.
struct GridRect {
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  RowMask cols = 0;
};
GridRect ClipToGrid(const Room& room);

// The interior cells each room owns, one mask set per room: a cell belongs to the last room
// covering it.
std::vector<RowMasks> RoomCells(std::span<const Room> rooms);

// The cells drawn when the rooms owning `owned` are seen.
RowMasks LitCells(const FloorTiles& tiles, const RowMasks& owned);

}  // namespace umbervault::dungeon
