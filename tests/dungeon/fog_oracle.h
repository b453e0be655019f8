// The fog rules tile by tile, as the reference the renderer's masks are checked against:
// ownership of interior tiles, what a corridor tile and a wall tile see around them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "dungeon/fov.h"
#include "dungeon/generator.h"

namespace umbervault::dungeon::testing {

// For every tile inside a room's interior rectangle, that room's index (later rooms win); -1
// elsewhere. Indexed [row][column].
using OwnershipGrid = std::array<std::array<int64_t, MapWidth>, MapHeight>;

inline OwnershipGrid roomOwnership(const Floor& floor) {
  OwnershipGrid owner;
  for (auto& row : owner) row.fill(-1);
  for (size_t i = 0; i < floor.Rooms.size(); ++i) {
    const Room& r = floor.Rooms[i];
    for (int64_t y = r.Y; y < r.Y + r.H; ++y)
      for (int64_t x = r.X; x < r.X + r.W; ++x)
        if (InGrid(x, y)) owner[y][x] = static_cast<int64_t>(i);
  }
  return owner;
}

// Best visibility of the rooms owning the tiles of the 3x3 block around (x, y); Hidden if none.
inline Visibility corridorVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y) {
  Visibility best = Visibility::Hidden;
  for (int64_t ny = y - 1; ny <= y + 1; ++ny)
    for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
      if (!InGrid(nx, ny)) continue;
      const int64_t idx = owner[ny][nx];
      if (idx >= 0) best = std::max(best, GetRoomVisibility(floor, idx));
    }
  return best;
}

// Best over the 3x3 block around (x, y) of: owned floor tiles' room visibility and corridor
// tiles' corridorVisible. Hidden if nothing contributes.
inline Visibility wallVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y) {
  Visibility best = Visibility::Hidden;
  if (!floor.Tiles) return best;
  for (int64_t ny = y - 1; ny <= y + 1; ++ny)
    for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
      if (!InGrid(nx, ny)) continue;
      const Tile t = floor.Tiles->At(nx, ny);
      const int64_t idx = owner[ny][nx];
      if (t == Tile::TileFloor && idx >= 0)
        best = std::max(best, GetRoomVisibility(floor, idx));
      else if (t == Tile::TileCorridor)
        best = std::max(best, corridorVisible(floor, owner, nx, ny));
    }
  return best;
}

}  // namespace umbervault::dungeon::testing
