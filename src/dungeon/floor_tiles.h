// A floor's finished tile grid, two bits per cell held as two bit masks per row (bit x = column
// x): 320 bytes instead of one 8-byte value per cell, and the form the map renderer reads. The
// two bits are the cell's kind: wall 0, floor 1, corridor 2; 3 for a value outside the
// enumeration, which reads back as kOtherTile and is drawn blank (the generator makes none).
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
    const auto row = static_cast<size_t>(y);
    return static_cast<Tile>(((low_[row] >> x) & 1) | (((high_[row] >> x) & 1) << 1));
  }

  // The whole grid, indexed [row][column].
  TileGrid Grid() const;

  // The kind bits of row y: bit x of KindLow is bit 0 of column x's kind, of KindHigh bit 1.
  RowMask KindLow(int64_t y) const { return low_[static_cast<size_t>(y)]; }
  RowMask KindHigh(int64_t y) const { return high_[static_cast<size_t>(y)]; }

  // The columns of row y holding each kind.
  RowMask Walls(int64_t y) const { return ~(KindLow(y) | KindHigh(y)) & kFullRow; }
  RowMask Floors(int64_t y) const { return KindLow(y) & ~KindHigh(y); }
  RowMask Corridors(int64_t y) const { return KindHigh(y) & ~KindLow(y); }

 private:
  RowMasks low_{}, high_{};
};

}  // namespace umbervault::dungeon
