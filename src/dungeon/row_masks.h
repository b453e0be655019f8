// Bit masks over the grid, one 64-bit word per row (bit x = column x), and the few operations
// the fog rules need on them. Constants and pure functions only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dungeon/tile.h"

namespace umbervault::dungeon {

using RowMask = uint64_t;
using RowMasks = std::array<RowMask, MapHeight>;
inline constexpr RowMask kFullRow = (RowMask{1} << MapWidth) - 1;

// Every cell of in grown by its 3x3 block, clipped to the grid.
constexpr RowMasks Dilate(const RowMasks& in) {
  RowMasks row{};
  for (size_t y = 0; y < in.size(); ++y) row[y] = (in[y] | (in[y] << 1) | (in[y] >> 1)) & kFullRow;
  RowMasks out{};
  for (size_t y = 0; y < in.size(); ++y)
    out[y] = row[y] | (y > 0 ? row[y - 1] : 0) | (y + 1 < in.size() ? row[y + 1] : 0);
  return out;
}

}  // namespace umbervault::dungeon
