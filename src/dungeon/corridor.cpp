#include "dungeon/corridor.h"

namespace umbervault::dungeon {

void carveCorridor(TileGrid& grid, const Room& a, const Room& b) {
  const Point from = Center(a);
  const Point to = Center(b);
  auto visit = [&grid](int64_t x, int64_t y) {
    if (!InGrid(x, y)) return;
    Tile& t = grid[static_cast<size_t>(y)][static_cast<size_t>(x)];
    if (t == Tile::TileWall) t = Tile::TileCorridor;
  };
  int64_t x = from.x;
  int64_t y = from.y;
  visit(x, y);
  while (x != to.x) {
    x += x < to.x ? 1 : -1;
    visit(x, y);
  }
  while (y != to.y) {
    y += y < to.y ? 1 : -1;
    visit(x, y);
  }
}

}  // namespace umbervault::dungeon
