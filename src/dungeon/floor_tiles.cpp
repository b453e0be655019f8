#include "dungeon/floor_tiles.h"

namespace umbervault::dungeon {

FloorTiles::FloorTiles(const TileGrid& grid) {
  for (size_t y = 0; y < grid.size(); ++y) {
    for (size_t x = 0; x < grid[y].size(); ++x) {
      const Tile t = grid[y][x];
      const RowMask bit = RowMask{1} << x;
      if (t == Tile::TileWall) wall_[y] |= bit;
      if (t == Tile::TileFloor) floor_[y] |= bit;
      if (t == Tile::TileCorridor) corridor_[y] |= bit;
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
