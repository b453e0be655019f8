#include "dungeon/floor_tiles.h"

#include "dungeon/lit_cells.h"

namespace umbervault::dungeon {

FloorTiles::FloorTiles(const TileGrid& grid) : grid_(grid) {
  for (size_t y = 0; y < grid_.size(); ++y) {
    for (size_t x = 0; x < grid_[y].size(); ++x) {
      const Tile t = grid_[y][x];
      const RowMask bit = RowMask{1} << x;
      if (t == Tile::TileWall) wall_[y] |= bit;
      if (t == Tile::TileFloor) floor_[y] |= bit;
      if (t == Tile::TileCorridor) corridor_[y] |= bit;
    }
  }
}

FloorTiles::FloorTiles(const TileGrid& grid, std::span<const Room> rooms) : FloorTiles(grid) {
  if (rooms.size() > kMaxLitRooms) return;
  hasRooms_ = true;
  const std::vector<RowMasks> owned = RoomCells(rooms);
  light_.assign(MapHeight * rooms.size(), 0);
  for (size_t i = 0; i < rooms.size(); ++i) {
    const Room& r = rooms[i];
    rects_.push_back({r.X, r.Y, r.W, r.H});
    const RowMasks lit = LitCells(*this, owned[i]);
    for (size_t y = 0; y < lit.size(); ++y) light_[y * rooms.size() + i] = lit[y];
  }
}

}  // namespace umbervault::dungeon
