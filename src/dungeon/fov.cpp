#include "dungeon/fov.h"

#include <algorithm>

namespace umbervault::dungeon {
namespace {

bool ValidRoom(const Floor& floor, int64_t idx) {
  return idx >= 0 && idx < static_cast<int64_t>(floor.Rooms.size());
}

int64_t OwnerAt(const OwnershipGrid& owner, int64_t x, int64_t y) {
  return owner[static_cast<size_t>(y)][static_cast<size_t>(x)];
}

}  // namespace

void UpdateVisibility(Floor& floor) {
  if (ValidRoom(floor, floor.CurrentRoom)) floor.Rooms[static_cast<size_t>(floor.CurrentRoom)].Visited = true;
}

Visibility GetRoomVisibility(const Floor& floor, int64_t roomIdx) {
  if (!ValidRoom(floor, roomIdx)) return Visibility::Hidden;
  if (roomIdx == floor.CurrentRoom) return Visibility::Visible;
  if (floor.Rooms[static_cast<size_t>(roomIdx)].Visited) return Visibility::Visited;
  if (ValidRoom(floor, floor.CurrentRoom) &&
      hasNeighbor(floor.Rooms[static_cast<size_t>(floor.CurrentRoom)], roomIdx))
    return Visibility::Visited;
  return Visibility::Hidden;
}

OwnershipGrid roomOwnership(const Floor& floor) {
  OwnershipGrid owner;
  for (auto& row : owner) row.fill(-1);
  for (size_t i = 0; i < floor.Rooms.size(); ++i) {
    const Room& r = floor.Rooms[i];
    const int64_t x0 = std::max<int64_t>(r.X, 0), x1 = std::min(r.X + r.W, MapWidth);
    const int64_t y0 = std::max<int64_t>(r.Y, 0), y1 = std::min(r.Y + r.H, MapHeight);
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        owner[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<int64_t>(i);
  }
  return owner;
}

Visibility corridorVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y) {
  Visibility best = Visibility::Hidden;
  for (int64_t ny = y - 1; ny <= y + 1; ++ny)
    for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
      if (!InGrid(nx, ny)) continue;
      const int64_t idx = OwnerAt(owner, nx, ny);
      if (idx >= 0) best = std::max(best, GetRoomVisibility(floor, idx));
    }
  return best;
}

Visibility wallVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y) {
  Visibility best = Visibility::Hidden;
  if (!floor.Tiles) return best;
  const TileGrid& grid = floor.Tiles->Grid();
  for (int64_t ny = y - 1; ny <= y + 1; ++ny)
    for (int64_t nx = x - 1; nx <= x + 1; ++nx) {
      if (!InGrid(nx, ny)) continue;
      const Tile t = grid[static_cast<size_t>(ny)][static_cast<size_t>(nx)];
      const int64_t idx = OwnerAt(owner, nx, ny);
      if (t == Tile::TileFloor && idx >= 0)
        best = std::max(best, GetRoomVisibility(floor, idx));
      else if (t == Tile::TileCorridor)
        best = std::max(best, corridorVisible(floor, owner, nx, ny));
    }
  return best;
}

}  // namespace umbervault::dungeon
