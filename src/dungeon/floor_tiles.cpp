#include "dungeon/floor_tiles.h"

#include <algorithm>
#include <string_view>

namespace umbervault::dungeon {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kVisitedPrefix = "\x1b[90m";        // dark grey
constexpr std::string_view kVisiblePrefix = "\x1b[1m\x1b[97m";  // bold bright white
static_assert(kVisitedPrefix.size() + 1 + kReset.size() == FloorTiles::kVisitedCellLen);
static_assert(kVisiblePrefix.size() + 1 + kReset.size() == FloorTiles::kVisibleCellLen);

constexpr char Glyph(Tile t) {
  switch (t) {
    case Tile::TileWall: return '#';
    case Tile::TileFloor: return '.';
    case Tile::TileCorridor: return '+';
    case Tile::TileDoor: return '/';
  }
  return ' ';
}

char* PutCell(char* p, std::string_view prefix, char glyph) {
  p = std::copy(prefix.begin(), prefix.end(), p);
  *p++ = glyph;
  return std::copy(kReset.begin(), kReset.end(), p);
}

}  // namespace

FloorTiles::FloorTiles(const TileGrid& grid) : grid_(grid) {
  for (size_t y = 0; y < grid_.size(); ++y) {
    char* visited = visitedText_[y].data();
    char* visible = visibleText_[y].data();
    for (size_t x = 0; x < grid_[y].size(); ++x) {
      const Tile t = grid_[y][x];
      const RowMask bit = RowMask{1} << x;
      if (t == Tile::TileWall) wall_[y] |= bit;
      if (t == Tile::TileFloor) floor_[y] |= bit;
      if (t == Tile::TileCorridor) corridor_[y] |= bit;
      visited = PutCell(visited, kVisitedPrefix, Glyph(t));
      visible = PutCell(visible, kVisiblePrefix, Glyph(t));
    }
  }
}

FloorTiles::FloorTiles(const TileGrid& grid, std::span<const Room> rooms) : FloorTiles(grid) {
  if (rooms.size() > kMaxLitRooms) return;
  hasRooms_ = true;
  // Ownership: every interior tile inside the grid belongs to the last room covering it.
  std::vector<RowMasks> owned(rooms.size(), RowMasks{});
  for (size_t i = 0; i < rooms.size(); ++i) {
    const Room& r = rooms[i];
    rects_.push_back({r.X, r.Y, r.W, r.H});
    const int64_t x0 = std::max<int64_t>(r.X, 0), x1 = std::min(r.X + r.W, MapWidth);
    const int64_t y0 = std::max<int64_t>(r.Y, 0), y1 = std::min(r.Y + r.H, MapHeight);
    if (x0 >= x1 || y0 >= y1) continue;
    const RowMask span = ((RowMask{1} << (x1 - x0)) - 1) << x0;
    for (int64_t y = y0; y < y1; ++y) {
      for (size_t j = 0; j < i; ++j) owned[j][y] &= ~span;
      owned[i][y] |= span;
    }
  }
  // Room i lights its owned floor tiles, corridor tiles next to what it owns, and walls next to
  // either of those.
  light_.assign(MapHeight * rooms.size(), 0);
  for (size_t i = 0; i < rooms.size(); ++i) {
    const RowMasks near = Dilate(owned[i]);
    RowMasks contrib{};
    for (size_t y = 0; y < contrib.size(); ++y)
      contrib[y] = (floor_[y] & owned[i][y]) | (corridor_[y] & near[y]);
    const RowMasks walls = Dilate(contrib);
    for (size_t y = 0; y < contrib.size(); ++y)
      light_[y * rooms.size() + i] = contrib[y] | (wall_[y] & walls[y]);
  }
}

}  // namespace umbervault::dungeon
