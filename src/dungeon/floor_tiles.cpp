#include "dungeon/floor_tiles.h"

#include <algorithm>
#include <string_view>

#include "dungeon/lit_cells.h"
#include "util/ansi.h"

namespace umbervault::dungeon {
namespace {

namespace ansi = util::ansi;
constexpr std::string_view kVisitedPrefix = ansi::DarkGrey;
constexpr std::string_view kVisiblePrefix = ansi::Join<ansi::Bold, ansi::BrightWhite>;
static_assert(kVisitedPrefix.size() + 1 + ansi::Reset.size() == FloorTiles::kVisitedCellLen);
static_assert(kVisiblePrefix.size() + 1 + ansi::Reset.size() == FloorTiles::kVisibleCellLen);

constexpr char Glyph(Tile t) {
  switch (t) {
    case Tile::TileWall: return '#';
    case Tile::TileFloor: return '.';
    case Tile::TileCorridor: return '+';
  }
  return ' ';
}

char* PutCell(char* p, std::string_view prefix, char glyph) {
  p = std::copy(prefix.begin(), prefix.end(), p);
  *p++ = glyph;
  return std::copy(ansi::Reset.begin(), ansi::Reset.end(), p);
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
