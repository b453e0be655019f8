// A floor's finished tile grid, held as one bit mask per tile kind and row (bit x = column x):
// 480 bytes instead of one 8-byte value per cell, and the form the map renderer reads. A cell
// in none of the three masks holds a value outside the enumeration; it reads back as
// kOtherTile and is drawn blank (the generator makes none).
// Immutable after construction; floors share it through shared_ptr<const FloorTiles>, so any
// thread may read it.
#pragma once

#include <cstdint>

#include "dungeon/row_masks.h"
#include "dungeon/tile.h"

namespace umbervault::dungeon {

// What a cell of a value outside the enumeration reads back as.
inline constexpr Tile kOtherTile = static_cast<Tile>(3);

class FloorTiles {
 public:
  explicit FloorTiles(const TileGrid& grid);

  // The tile at column x, row y; (x, y) must be in the grid.
  Tile At(int64_t x, int64_t y) const {
    const RowMask bit = RowMask{1} << x;
    const auto row = static_cast<size_t>(y);
    if (wall_[row] & bit) return Tile::TileWall;
    if (floor_[row] & bit) return Tile::TileFloor;
    if (corridor_[row] & bit) return Tile::TileCorridor;
    return kOtherTile;
  }

  // The whole grid, indexed [row][column].
  TileGrid Grid() const;

  const RowMasks& WallColumns() const { return wall_; }
  const RowMasks& FloorColumns() const { return floor_; }
  const RowMasks& CorridorColumns() const { return corridor_; }

 private:
  RowMasks wall_{}, floor_{}, corridor_{};
};

}  // namespace umbervault::dungeon
