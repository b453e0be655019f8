/*
 * Turns room rectangles into row bit masks and grows merged masks into the cells to draw.
 * RoomCells builds on ClipToGrid; LitCells takes any ownership mask.
 */
#include "dungeon/lit_cells.h"

#include <algorithm>

#include "dungeon/floor_tiles.h"

namespace umbervault::dungeon {

GridRect ClipToGrid(const Room& room) {
  const int64_t x0 = std::max<int64_t>(room.X, 0), x1 = std::min(room.X + room.W, MapWidth);
  const int64_t y0 = std::max<int64_t>(room.Y, 0), y1 = std::min(room.Y + room.H, MapHeight);
  if (x0 >= x1 || y0 >= y1) return {};
  // x0 = 3, x1 = 6 gives 0b111 << 3, bits 3 to 5.
  return {x0, x1, y0, y1, ((RowMask{1} << (x1 - x0)) - 1) << x0};
}

std::vector<RowMasks> RoomCells(std::span<const Room> rooms) {
  std::vector<RowMasks> owned(rooms.size(), RowMasks{});
  for (size_t i = 0; i < rooms.size(); ++i) {
    const GridRect r = ClipToGrid(rooms[i]);
    for (int64_t y = r.y0; y < r.y1; ++y) {
      // Taking the columns from earlier rooms keeps the masks disjoint.
      for (size_t j = 0; j < i; ++j) owned[j][y] &= ~r.cols;
      owned[i][y] |= r.cols;
    }
  }
  return owned;
}

RowMasks LitCells(const FloorTiles& tiles, const RowMasks& owned) {
  const RowMasks near = Dilate(owned);
  RowMasks lit{};
  for (size_t y = 0; y < lit.size(); ++y) {
    const auto row = static_cast<int64_t>(y);
    lit[y] = (tiles.Floors(row) & owned[y]) | (tiles.Corridors(row) & near[y]);
  }
  // Grown before walls are added, so walls border lit floors and corridors but never spread from
  // other walls.
  const RowMasks nearLit = Dilate(lit);
  for (size_t y = 0; y < lit.size(); ++y) lit[y] |= tiles.Walls(static_cast<int64_t>(y)) & nearLit[y];
  return lit;
}

}  // namespace umbervault::dungeon
