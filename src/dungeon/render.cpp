#include "dungeon/render.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "dungeon/fov.h"

namespace umbervault::dungeon {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kBrightWhite = "\x1b[97m";
constexpr std::string_view kBrightGreen = "\x1b[92m";
constexpr std::string_view kDarkGrey = "\x1b[90m";
constexpr std::string_view kBrightRed = "\x1b[91m";
constexpr std::string_view kBrightYellow = "\x1b[93m";
constexpr std::string_view kBrightCyan = "\x1b[96m";
constexpr std::string_view kBrightMagenta = "\x1b[95m";
constexpr std::string_view kBoldBrightRed = "\x1b[1;91m";

// The party marker: bold bright green "@".
constexpr std::string_view kParty = "\x1b[1m\x1b[92m@\x1b[0m";

constexpr int64_t kRows = MapHeight;
constexpr int64_t kCols = MapWidth;

std::string_view MarkerColor(const Room& room) {
  if (room.Cleared) return kDarkGrey;
  switch (room.Type) {
    case RoomType::RoomCombat: return kBrightRed;
    case RoomType::RoomTreasure: return kBrightYellow;
    case RoomType::RoomShop: return kBrightCyan;
    case RoomType::RoomEvent: return kBrightMagenta;
    case RoomType::RoomEmpty: return kDarkGrey;
    case RoomType::RoomBoss: return kBoldBrightRed;
  }
  return kReset;
}

// Tile cells, indexed [Visible?][glyph]: at the level Visited "\x1b[90m" glyph "\x1b[0m" (10
// bytes), Visible "\x1b[1m\x1b[97m" glyph "\x1b[0m" (14 bytes). Padded to 16 bytes so a cell is
// written with one fixed-size copy.
using CellText = std::array<char, 16>;
constexpr std::array<size_t, 2> kCellLen{10, 14};
constexpr std::array<char, 5> kGlyphs{'#', '.', '+', '/', ' '};

constexpr CellText MakeCell(std::string_view prefix, char glyph) {
  CellText c{};
  size_t n = 0;
  for (char ch : prefix) c[n++] = ch;
  c[n++] = glyph;
  for (char ch : kReset) c[n++] = ch;
  return c;
}

constexpr auto kCells = [] {
  std::array<std::array<CellText, kGlyphs.size()>, 2> cells{};
  for (size_t g = 0; g < kGlyphs.size(); ++g) {
    cells[0][g] = MakeCell("\x1b[90m", kGlyphs[g]);
    cells[1][g] = MakeCell("\x1b[1m\x1b[97m", kGlyphs[g]);
  }
  return cells;
}();

size_t GlyphIndex(Tile t) {
  const auto v = static_cast<int64_t>(t);
  return v >= 0 && v < 4 ? static_cast<size_t>(v) : 4;
}

// One bit per column of a row (bit x = column x): the visibility levels are kept as two masks,
// "at least Visited" and "Visible", so the 3x3 maximum of the fog rules is a dilation.
using Mask = uint64_t;
using Masks = std::array<Mask, kRows>;
constexpr Mask kRowBits = (Mask{1} << kCols) - 1;

Masks Dilate(const Masks& in) {
  Masks row;
  for (int64_t y = 0; y < kRows; ++y) row[y] = (in[y] | (in[y] << 1) | (in[y] >> 1)) & kRowBits;
  Masks out;
  for (int64_t y = 0; y < kRows; ++y)
    out[y] = row[y] | (y > 0 ? row[y - 1] : 0) | (y + 1 < kRows ? row[y + 1] : 0);
  return out;
}

size_t Digits(int64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// What stands on a cell besides its tile.
constexpr int16_t kPartyHere = -2;

}  // namespace

marker roomMarker(const Room& room, int64_t roomIdx) {
  return marker{std::to_string(roomIdx), MarkerColor(room)};
}

std::string RenderFloor(const Floor* floor, int64_t currentRoom, bool showFog) {
  if (floor == nullptr || !floor->Tiles) return {};
  const TileGrid& grid = *floor->Tiles;
  const int64_t rows = std::clamp<int64_t>(floor->Height, 0, kRows);
  const int64_t cols = std::clamp<int64_t>(floor->Width, 0, kCols);
  const int64_t roomCount = static_cast<int64_t>(floor->Rooms.size());
  const bool currentValid = currentRoom >= 0 && currentRoom < roomCount;

  // Visibility of every cell, as masks per level. owned: the visibility of the room owning the
  // tile (later rooms win). Corridors see the 3x3 block of owners around them; walls the 3x3
  // block of owned floor tiles and seen corridor tiles around them.
  Masks known, visible;  // at least Visited; Visible
  if (!showFog) {
    known.fill(kRowBits);
    visible.fill(kRowBits);
  } else {
    Masks ownedKnown{}, ownedVisible{};
    for (int64_t i = 0; i < roomCount; ++i) {
      const Room& r = floor->Rooms[static_cast<size_t>(i)];
      const int64_t x0 = std::max<int64_t>(r.X, 0), x1 = std::min(r.X + r.W, kCols);
      const int64_t y0 = std::max<int64_t>(r.Y, 0), y1 = std::min(r.Y + r.H, kRows);
      if (x0 >= x1 || y0 >= y1) continue;
      const Mask span = ((Mask{1} << (x1 - x0)) - 1) << x0;
      const Visibility v = GetRoomVisibility(*floor, i);
      const Mask k = v >= Visibility::Visited ? span : 0;
      const Mask s = v == Visibility::Visible ? span : 0;
      for (int64_t y = y0; y < y1; ++y) {
        ownedKnown[y] = (ownedKnown[y] & ~span) | k;
        ownedVisible[y] = (ownedVisible[y] & ~span) | s;
      }
    }
    // Nothing outside two steps of a known room interior can be drawn, so only the tiles there
    // are looked at.
    const Masks reach = Dilate(Dilate(ownedKnown));
    Masks wallM{}, floorM{}, corridorM{};
    for (int64_t y = 0; y < kRows; ++y) {
      Mask w = 0, f = 0, c = 0;
      for (Mask m = reach[y]; m != 0; m &= m - 1) {
        const int x = std::countr_zero(m);
        const Tile t = grid[y][x];
        w |= Mask{t == Tile::TileWall} << x;
        f |= Mask{t == Tile::TileFloor} << x;
        c |= Mask{t == Tile::TileCorridor} << x;
      }
      wallM[y] = w;
      floorM[y] = f;
      corridorM[y] = c;
    }
    const Masks corrKnown = Dilate(ownedKnown), corrVisible = Dilate(ownedVisible);
    Masks contribKnown, contribVisible;
    for (int64_t y = 0; y < kRows; ++y) {
      contribKnown[y] = (floorM[y] & ownedKnown[y]) | (corridorM[y] & corrKnown[y]);
      contribVisible[y] = (floorM[y] & ownedVisible[y]) | (corridorM[y] & corrVisible[y]);
    }
    const Masks wallKnown = Dilate(contribKnown), wallVisible = Dilate(contribVisible);
    for (int64_t y = 0; y < kRows; ++y) {
      known[y] = (wallM[y] & wallKnown[y]) | contribKnown[y];
      visible[y] = (wallM[y] & wallVisible[y]) | contribVisible[y];
    }
  }

  // Room markers and the party marker: a mask of the cells they stand on, and which one.
  Masks specialM{};
  std::array<std::array<int16_t, kCols>, kRows> special;  // read only where specialM is set
  auto place = [&](Point c, int16_t what) {
    if (c.x < 0 || c.x >= kCols || c.y < 0 || c.y >= kRows) return;
    specialM[c.y] |= Mask{1} << c.x;
    special[c.y][c.x] = what;
  };
  for (int64_t i = 0; i < roomCount && i <= INT16_MAX; ++i) {
    bool shown = !showFog || GetRoomVisibility(*floor, i) != Visibility::Hidden;
    if (!shown && currentValid)
      shown = hasNeighbor(floor->Rooms[static_cast<size_t>(currentRoom)], i);
    if (shown) place(Center(floor->Rooms[static_cast<size_t>(i)]), static_cast<int16_t>(i));
  }
  place(currentValid ? Center(floor->Rooms[static_cast<size_t>(currentRoom)]) : Point{}, kPartyHere);

  auto specialText = [&](int16_t what, bool isVisible, std::string_view& color) {
    if (what == kPartyHere) return kParty.size();
    color = isVisible ? MarkerColor(floor->Rooms[static_cast<size_t>(what)]) : kDarkGrey;
    return color.size() + Digits(what) + kReset.size();
  };

  // Exact output size.
  const Mask colBits = cols == kCols ? kRowBits : (Mask{1} << cols) - 1;
  size_t total = 0;
  for (int64_t y = 0; y < rows; ++y) {
    const auto nKnown = static_cast<size_t>(std::popcount(known[y] & colBits));
    const auto nVisible = static_cast<size_t>(std::popcount(visible[y] & colBits));
    total += static_cast<size_t>(cols) - nKnown + kCellLen[0] * (nKnown - nVisible) +
             kCellLen[1] * nVisible + 1;
    for (Mask m = specialM[y] & known[y] & colBits; m != 0; m &= m - 1) {
      const int x = std::countr_zero(m);
      const bool isVisible = (visible[y] >> x) & 1;
      std::string_view color;
      total += specialText(special[y][x], isVisible, color) - kCellLen[isVisible];
    }
  }

  // One allocation; 16 bytes of slack for the fixed-size cell copies.
  std::string out;
  out.resize_and_overwrite(total + sizeof(CellText), [&](char* buf, size_t) {
    char* p = buf;
    auto put = [&p](std::string_view s) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    };
    for (int64_t y = 0; y < rows; ++y) {
      const Mask rowKnown = known[y] & colBits;
      int64_t x = 0;
      while (x < cols) {
        const Mask ahead = rowKnown >> x;
        if ((ahead & 1) == 0) {  // a run of hidden cells, written 8 spaces at a time
          const int64_t blanks = ahead == 0 ? cols - x : std::countr_zero(ahead);
          for (int64_t i = 0; i < blanks; i += 8) std::memcpy(p + i, "        ", 8);
          p += blanks;
          x += blanks;
          continue;
        }
        const int64_t end = x + std::min<int64_t>(std::countr_one(ahead), cols - x);
        for (; x < end; ++x) {  // a run of drawn cells
          const size_t isVisible = (visible[y] >> x) & 1;
          if ((specialM[y] >> x) & 1) {
            const int16_t what = special[y][x];
            std::string_view color;
            specialText(what, isVisible != 0, color);
            if (what == kPartyHere) {
              put(kParty);
            } else {
              put(color);
              p = std::to_chars(p, p + 8, what).ptr;
              put(kReset);
            }
            continue;
          }
          std::memcpy(p, kCells[isVisible][GlyphIndex(grid[y][x])].data(), sizeof(CellText));
          p += kCellLen[0] + (kCellLen[1] - kCellLen[0]) * isVisible;
        }
      }
      *p++ = '\n';
    }
    return static_cast<size_t>(p - buf);
  });
  return out;
}

std::string RenderFloor(const Floor& floor, int64_t currentRoom, bool showFog) {
  return RenderFloor(&floor, currentRoom, showFog);
}

std::string RenderFloor(const std::optional<Floor>& floor, int64_t currentRoom, bool showFog) {
  return RenderFloor(floor ? &*floor : nullptr, currentRoom, showFog);
}

}  // namespace umbervault::dungeon
