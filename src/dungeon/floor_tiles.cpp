#include "dungeon/floor_tiles.h"

#include <algorithm>
#include <string_view>

#include "dungeon/lit_cells.h"
#include "util/ansi.h"

namespace umbervault::dungeon {
namespace {

namespace ansi = util::ansi;
static_assert(ansi::DarkGrey.size() + 1 + ansi::Reset.size() == FloorTiles::kVisitedCellLen);
static_assert(ansi::Bold.size() + ansi::BrightWhite.size() + 1 + ansi::Reset.size() ==
              FloorTiles::kVisibleCellLen);

constexpr char Glyph(Tile t) {
  switch (t) {
    case Tile::TileWall: return '#';
    case Tile::TileFloor: return '.';
    case Tile::TileCorridor: return '+';
    case Tile::TileDoor: return '/';
  }
  return ' ';
}

char* Put(char* p, std::string_view text) { return std::copy(text.begin(), text.end(), p); }

// A tile cell at the level Visited (dark grey) and at Visible (bold bright white).
char* PutVisitedCell(char* p, char glyph) {
  p = Put(p, ansi::DarkGrey);
  *p++ = glyph;
  return Put(p, ansi::Reset);
}
char* PutVisibleCell(char* p, char glyph) {
  p = Put(Put(p, ansi::Bold), ansi::BrightWhite);
  *p++ = glyph;
  return Put(p, ansi::Reset);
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
      visited = PutVisitedCell(visited, Glyph(t));
      visible = PutVisibleCell(visible, Glyph(t));
    }
  }
}

FloorTiles::FloorTiles(const TileGrid& grid, std::span<const Room> rooms) : FloorTiles(grid) {
  if (rooms.size() > kMaxLitRooms) return;
  hasRooms_ = true;
  light_.assign(MapHeight * rooms.size(), 0);
  for (size_t i = 0; i < rooms.size(); ++i) {
    const Room& r = rooms[i];
    rects_.push_back({r.X, r.Y, r.W, r.H});
    const RowMasks lit = LitCells(*this, OwnedCells(rooms, [i](size_t j) { return j == i; }));
    for (size_t y = 0; y < lit.size(); ++y) light_[y * rooms.size() + i] = lit[y];
  }
}

}  // namespace umbervault::dungeon
