#include "dungeon/render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "dungeon/floor_tiles.h"
#include "dungeon/fov.h"
#include "dungeon/lit_cells.h"
#include "dungeon/row_masks.h"
#include "util/ansi.h"

namespace umbervault::dungeon {
namespace {

namespace ansi = util::ansi;

// The party marker: bold bright green "@".
constexpr std::string_view kAt = "@";
constexpr std::string_view kParty = ansi::Join<ansi::Bold, ansi::BrightGreen, kAt, ansi::Reset>;

constexpr int64_t kRows = MapHeight;
constexpr int64_t kCols = MapWidth;

std::string_view MarkerColor(const Room& room) {
  if (room.Cleared) return ansi::DarkGrey;
  switch (room.Type) {
    case RoomType::RoomCombat: return ansi::BrightRed;
    case RoomType::RoomTreasure: return ansi::BrightYellow;
    case RoomType::RoomShop: return ansi::BrightCyan;
    case RoomType::RoomEvent: return ansi::BrightMagenta;
    case RoomType::RoomEmpty: return ansi::DarkGrey;
    case RoomType::RoomBoss: return ansi::BoldBrightRed;
  }
  return ansi::Reset;
}

// A tile cell at the level Visited (dark grey) or Visible (bold bright white): prefix, glyph,
// reset; a tile kind the generator never makes shows blank.
template <std::string_view const& Prefix, std::string_view const& Glyph>
constexpr std::string_view kCell = ansi::Join<Prefix, Glyph, ansi::Reset>;
constexpr std::string_view kWallGlyph = "#", kFloorGlyph = ".", kCorridorGlyph = "+", kBlankGlyph = " ";
constexpr std::string_view kVisitedPrefix = ansi::DarkGrey;
constexpr std::string_view kVisiblePrefix = ansi::Join<ansi::Bold, ansi::BrightWhite>;
// Indexed [level - 1][tile]: TileWall, TileFloor, TileCorridor, anything else.
constexpr std::array<std::array<std::string_view, 4>, 2> kCellText{{
    {kCell<kVisitedPrefix, kWallGlyph>, kCell<kVisitedPrefix, kFloorGlyph>, kCell<kVisitedPrefix, kCorridorGlyph>,
     kCell<kVisitedPrefix, kBlankGlyph>},
    {kCell<kVisiblePrefix, kWallGlyph>, kCell<kVisiblePrefix, kFloorGlyph>, kCell<kVisiblePrefix, kCorridorGlyph>,
     kCell<kVisiblePrefix, kBlankGlyph>},
}};

// Bytes of one cell per level: Hidden (a space), Visited, Visible.
constexpr std::array<size_t, 3> kCellLen{1, kCellText[0][0].size(), kCellText[1][0].size()};
static_assert(kCellLen[1] == 10 && kCellLen[2] == 14);

// Writes count cells of one level from p, their kinds in the low bits of low and high; returns
// the end. All cells of a level are equally long, so each is one copy of a known length.
template <size_t Level>
char* WriteCells(char* p, RowMask low, RowMask high, int64_t count) {
  constexpr size_t len = kCellLen[Level];
  const auto& cells = kCellText[Level - 1];
  static_assert(std::all_of(kCellText[Level - 1].begin(), kCellText[Level - 1].end(),
                            [](std::string_view cell) { return cell.size() == len; }));
  for (int64_t c = 0; c < count; ++c, low >>= 1, high >>= 1) {
    std::memcpy(p, cells[(low & 1) | ((high & 1) << 1)].data(), len);
    p += len;
  }
  return p;
}

// The masks of one render: cells at least at the level Visited, cells Visible, and cells with a
// marker (zeroed here, set once the markers are placed).
struct Fog {
  RowMasks known, visible, marks;
};

Fog ClearFog() {
  Fog fog;
  for (size_t y = 0; y < fog.known.size(); ++y) {
    fog.known[y] = kFullRow;
    fog.visible[y] = kFullRow;
    fog.marks[y] = 0;
  }
  return fog;
}

// The fog rule applied to the cells of the seen rooms. A cell belongs to the last room covering
// it, so each room's rectangle overwrites what earlier rooms said of its cells.
Fog FogFromRooms(const Floor& floor, const FloorTiles& tiles) {
  RowMasks ownedKnown{}, ownedVisible{};
  for (size_t i = 0; i < floor.Rooms.size(); ++i) {
    const GridRect r = ClipToGrid(floor.Rooms[i]);
    if (r.cols == 0) continue;
    const Visibility v = GetRoomVisibility(floor, static_cast<int64_t>(i));
    const RowMask known = v >= Visibility::Visited ? r.cols : 0;
    const RowMask visible = v == Visibility::Visible ? r.cols : 0;
    for (int64_t y = r.y0; y < r.y1; ++y) {
      ownedKnown[y] = (ownedKnown[y] & ~r.cols) | known;
      ownedVisible[y] = (ownedVisible[y] & ~r.cols) | visible;
    }
  }
  Fog fog;
  fog.known = LitCells(tiles, ownedKnown);
  fog.visible = LitCells(tiles, ownedVisible);
  fog.marks = {};
  return fog;
}

// Drawn cells and Visible cells.
struct CellCount {
  size_t known = 0, visible = 0;
};
CellCount CountCells(const Fog& fog) {
  CellCount c;
  for (int64_t y = 0; y < kRows; ++y) {
    c.known += static_cast<size_t>(std::popcount(fog.known[y]));
    c.visible += static_cast<size_t>(std::popcount(fog.visible[y]));
  }
  return c;
}

size_t Digits(int64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// What stands on a cell besides its tile.
constexpr int16_t kPartyHere = -2;

// What stands on the cells besides tiles: the room markers and the party marker.
struct Markers {
  const RowMasks& mask;                                           // the cells they stand on
  const std::array<std::array<int16_t, kCols>, kRows>& special;  // which, where mask is set
  const Floor& floor;

  // Bytes of the marker what, and its colour for a room marker.
  size_t Text(int16_t what, bool isVisible, std::string_view& color) const {
    if (what == kPartyHere) return kParty.size();
    color = isVisible ? MarkerColor(floor.Rooms[static_cast<size_t>(what)]) : ansi::DarkGrey;
    return color.size() + Digits(what) + ansi::Reset.size();
  }
};

// Writes the rows from p and returns the end. A row is cut into runs of cells of one level
// (markers stand alone); a hidden run is that many spaces, a seen run its cells' texts.
char* WriteRows(char* p, const Fog& fog, const FloorTiles& tiles, const Markers& markers) {
  for (int64_t y = 0; y < kRows; ++y) {
    const RowMask rowKnown = fog.known[y];
    const RowMask rowVisible = fog.visible[y];
    const RowMask marks = markers.mask[y] & rowKnown;
    // A cell's kind bits are its index in kCellText.
    const RowMask kindLow = tiles.KindLow(y), kindHigh = tiles.KindHigh(y);
    // Bit x set where a new run starts at column x > 0; bit kCols ends the last run.
    RowMask starts = (((rowKnown ^ (rowKnown << 1)) | (rowVisible ^ (rowVisible << 1)) | marks |
                       (marks << 1)) & kFullRow & ~RowMask{1}) | (RowMask{1} << kCols);
    int64_t x = 0;
    while (x < kCols) {
      const int64_t next = std::countr_zero(starts);
      starts &= starts - 1;
      const size_t isVisible = (rowVisible >> x) & 1;
      if ((marks >> x) & 1) {
        const int16_t what = markers.special[y][x];
        std::string_view color;
        const size_t n = markers.Text(what, isVisible != 0, color);
        if (what == kPartyHere) {
          p = std::copy_n(kParty.data(), n, p);
        } else {
          p = std::copy(color.begin(), color.end(), p);
          p = std::to_chars(p, p + Digits(what), what).ptr;
          p = std::copy(ansi::Reset.begin(), ansi::Reset.end(), p);
        }
      } else {
        const size_t level = ((rowKnown >> x) & 1) + isVisible;
        if (level == 0) {
          p = std::fill_n(p, next - x, ' ');
        } else {
          const RowMask low = kindLow >> x, high = kindHigh >> x;
          p = level == 1 ? WriteCells<1>(p, low, high, next - x) : WriteCells<2>(p, low, high, next - x);
        }
      }
      x = next;
    }
    *p++ = '\n';
  }
  return p;
}

}  // namespace

marker roomMarker(const Room& room, int64_t roomIdx) {
  return marker{std::to_string(roomIdx), MarkerColor(room)};
}

std::string RenderFloor(const Floor& floor, int64_t currentRoom, bool showFog) {
  if (!floor.Tiles) return {};
  const FloorTiles& tiles = *floor.Tiles;
  const int64_t roomCount = static_cast<int64_t>(floor.Rooms.size());
  const bool currentValid = currentRoom >= 0 && currentRoom < roomCount;

  Fog fog = showFog ? FogFromRooms(floor, tiles) : ClearFog();

  // Room markers and the party marker: the cells they stand on, and which one.
  std::array<std::array<int16_t, kCols>, kRows> special;  // read only where fog.marks is set
  auto place = [&](Point c, int16_t what) {
    if (c.x < 0 || c.x >= kCols || c.y < 0 || c.y >= kRows) return;
    fog.marks[c.y] |= RowMask{1} << c.x;
    special[c.y][c.x] = what;
  };
  for (int64_t i = 0; i < roomCount && i <= INT16_MAX; ++i) {
    bool shown = !showFog || GetRoomVisibility(floor, i) != Visibility::Hidden;
    if (!shown && currentValid)
      shown = hasNeighbor(floor.Rooms[static_cast<size_t>(currentRoom)], i);
    if (shown) place(Center(floor.Rooms[static_cast<size_t>(i)]), static_cast<int16_t>(i));
  }
  place(currentValid ? Center(floor.Rooms[static_cast<size_t>(currentRoom)]) : Point{}, kPartyHere);
  const Markers markers{fog.marks, special, floor};

  // Exact output size.
  const CellCount count = CountCells(fog);
  size_t total = kCellLen[0] * (static_cast<size_t>(kRows * kCols) - count.known) +
                 kCellLen[1] * (count.known - count.visible) + kCellLen[2] * count.visible +
                 static_cast<size_t>(kRows);
  for (int64_t y = 0; y < kRows; ++y) {
    for (RowMask m = fog.marks[y] & fog.known[y]; m != 0; m &= m - 1) {
      const int x = std::countr_zero(m);
      const bool isVisible = (fog.visible[y] >> x) & 1;
      std::string_view color;
      total += markers.Text(special[y][x], isVisible, color) - kCellLen[1 + isVisible];
    }
  }

  // One allocation of the exact size.
  std::string out;
  out.resize_and_overwrite(total, [&](char* buf, size_t) {
    return static_cast<size_t>(WriteRows(buf, fog, tiles, markers) - buf);
  });
  return out;
}

}  // namespace umbervault::dungeon
