#include "dungeon/render.h"

#include <algorithm>
#include <array>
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

char Glyph(Tile t) {
  switch (t) {
    case Tile::TileWall: return '#';
    case Tile::TileFloor: return '.';
    case Tile::TileCorridor: return '+';
    case Tile::TileDoor: return '/';
  }
  return ' ';
}

// A tile cell at the level Visited is 10 bytes, a Visible one 14: the text of each cell with the
// glyph as a placeholder at kGlyphAt.
constexpr std::array<char, 10> kVisitedCell{'\x1b', '[', '9', '0', 'm', '?', '\x1b', '[', '0', 'm'};
constexpr size_t kVisitedGlyphAt = 5;
constexpr std::array<char, 14> kVisibleCell{'\x1b', '[', '1',    'm', '\x1b', '[', '9',
                                            '7',    'm', '?',    '\x1b', '[', '0', 'm'};
constexpr size_t kVisibleGlyphAt = 9;

using VisGrid = std::array<std::array<uint8_t, kCols + 2>, kRows + 2>;  // one blank border

// out[y][x] = max of in over the 3x3 block around (x, y); both padded by one cell of zeros.
void MaxFilter3x3(const VisGrid& in, VisGrid& out) {
  VisGrid rowMax{};
  for (int64_t y = 0; y < kRows + 2; ++y)
    for (int64_t x = 1; x <= kCols; ++x)
      rowMax[y][x] = std::max({in[y][x - 1], in[y][x], in[y][x + 1]});
  for (int64_t y = 1; y <= kRows; ++y)
    for (int64_t x = 1; x <= kCols; ++x)
      out[y][x] = std::max({rowMax[y - 1][x], rowMax[y][x], rowMax[y + 1][x]});
}

size_t Digits(int64_t v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// What stands on a cell besides its tile.
constexpr int16_t kNothing = -1;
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

  // Visibility of every cell. owned[y][x] is the visibility of the room owning the tile (later
  // rooms win, unowned tiles 0); corridors see the 3x3 block of owners around them, walls the
  // 3x3 block of owned floor and seen corridor tiles around them.
  VisGrid vis;
  if (!showFog) {
    for (auto& row : vis) row.fill(static_cast<uint8_t>(Visibility::Visible));
  } else {
    VisGrid owned{};
    for (int64_t i = 0; i < roomCount; ++i) {
      const Room& r = floor->Rooms[static_cast<size_t>(i)];
      const auto v = static_cast<uint8_t>(GetRoomVisibility(*floor, i));
      const int64_t x0 = std::max<int64_t>(r.X, 0), x1 = std::min(r.X + r.W, kCols);
      const int64_t y0 = std::max<int64_t>(r.Y, 0), y1 = std::min(r.Y + r.H, kRows);
      for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) owned[y + 1][x + 1] = v;
    }
    VisGrid corridor;
    MaxFilter3x3(owned, corridor);
    VisGrid contrib{};
    for (int64_t y = 0; y < kRows; ++y)
      for (int64_t x = 0; x < kCols; ++x) {
        const Tile t = grid[y][x];
        contrib[y + 1][x + 1] = t == Tile::TileFloor      ? owned[y + 1][x + 1]
                                : t == Tile::TileCorridor ? corridor[y + 1][x + 1]
                                                          : uint8_t{0};
      }
    VisGrid wall;
    MaxFilter3x3(contrib, wall);
    for (int64_t y = 0; y < kRows; ++y)
      for (int64_t x = 0; x < kCols; ++x) {
        const Tile t = grid[y][x];
        vis[y + 1][x + 1] = t == Tile::TileWall       ? wall[y + 1][x + 1]
                            : t == Tile::TileFloor    ? owned[y + 1][x + 1]
                            : t == Tile::TileCorridor ? corridor[y + 1][x + 1]
                                                      : uint8_t{0};
      }
  }

  // Room markers and the party marker, keyed by cell.
  std::array<std::array<int16_t, kCols>, kRows> special;
  for (auto& row : special) row.fill(kNothing);
  for (int64_t i = 0; i < roomCount; ++i) {
    const Room& r = floor->Rooms[static_cast<size_t>(i)];
    bool shown = !showFog || GetRoomVisibility(*floor, i) != Visibility::Hidden;
    if (!shown && currentValid)
      shown = hasNeighbor(floor->Rooms[static_cast<size_t>(currentRoom)], i);
    const Point c = Center(r);
    if (shown && c.x >= 0 && c.x < kCols && c.y >= 0 && c.y < kRows && i <= INT16_MAX)
      special[c.y][c.x] = static_cast<int16_t>(i);
  }
  const Point party = currentValid ? Center(floor->Rooms[static_cast<size_t>(currentRoom)]) : Point{};
  if (party.x >= 0 && party.x < kCols && party.y >= 0 && party.y < kRows)
    special[party.y][party.x] = kPartyHere;

  // Exact output size, then one allocation.
  constexpr std::array<size_t, 3> kCellLen{1, kVisitedCell.size(), kVisibleCell.size()};
  size_t total = static_cast<size_t>(rows);
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const uint8_t v = vis[y + 1][x + 1];
      total += kCellLen[v];
      const int16_t s = special[y][x];
      if (v == 0 || s == kNothing) continue;
      total -= kCellLen[v];
      if (s == kPartyHere) {
        total += kParty.size();
      } else {
        const std::string_view color =
            v == static_cast<uint8_t>(Visibility::Visible) ? MarkerColor(floor->Rooms[s]) : kDarkGrey;
        total += color.size() + Digits(s) + kReset.size();
      }
    }

  std::string out;
  out.resize_and_overwrite(total, [&](char* buf, size_t) {
    char* p = buf;
    auto put = [&p](std::string_view s) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    };
    for (int64_t y = 0; y < rows; ++y) {
      for (int64_t x = 0; x < cols; ++x) {
        const uint8_t v = vis[y + 1][x + 1];
        const int16_t s = special[y][x];
        if (v == 0) {
          *p++ = ' ';
        } else if (s == kNothing) {
          const char g = Glyph(grid[y][x]);
          if (v == static_cast<uint8_t>(Visibility::Visible)) {
            std::memcpy(p, kVisibleCell.data(), kVisibleCell.size());
            p[kVisibleGlyphAt] = g;
            p += kVisibleCell.size();
          } else {
            std::memcpy(p, kVisitedCell.data(), kVisitedCell.size());
            p[kVisitedGlyphAt] = g;
            p += kVisitedCell.size();
          }
        } else if (s == kPartyHere) {
          put(kParty);
        } else {
          put(v == static_cast<uint8_t>(Visibility::Visible) ? MarkerColor(floor->Rooms[s]) : kDarkGrey);
          p = std::to_chars(p, p + 8, s).ptr;
          put(kReset);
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
