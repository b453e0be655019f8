/*
 * Packs a tile grid into per-row bit masks and unpacks it again through At.
 */
#include "dungeon/floor_tiles.h"

namespace umbervault::dungeon {

FloorTiles::FloorTiles(const TileGrid& grid) {
  for (size_t y = 0; y < grid.size(); ++y) {
    for (size_t x = 0; x < grid[y].size(); ++x) {
      const Tile t = grid[y][x];
      // The kind is split over two masks that start at zero: a corridor, 2, sets only the high bit
      // at x.
      const uint64_t kind = t == Tile::TileWall ? 0 : t == Tile::TileFloor ? 1 : t == Tile::TileCorridor ? 2 : 3;
      low_[y] |= (kind & 1) << x;
      high_[y] |= (kind >> 1) << x;
    }
  }
}

TileGrid FloorTiles::Grid() const {
  TileGrid grid;
  for (size_t y = 0; y < grid.size(); ++y)
    for (size_t x = 0; x < grid[y].size(); ++x) grid[y][x] = At(static_cast<int64_t>(x), static_cast<int64_t>(y));
  return grid;
}

}  // namespace umbervault::dungeon
