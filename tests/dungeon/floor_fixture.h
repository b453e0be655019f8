// Test helpers for the dungeon tests: a small hand-built floor and a parser that splits a
// rendered map into its cells.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dungeon/corridor.h"
#include "dungeon/generator.h"

namespace umbervault::dungeon::testing {

// Four rooms on an all-wall grid, joined 0-1, 1-2 and 1-3 by carved corridors:
//   room 0: cols 2-7,   rows 2-5,   centre (5, 4),   Combat
//   room 1: cols 20-25, rows 2-5,   centre (23, 4),  Treasure   corridor 0-1: row 4, cols 8-19
//   room 2: cols 40-45, rows 2-5,   centre (43, 4),  Shop       corridor 1-2: row 4, cols 26-39
//   room 3: cols 20-25, rows 12-15, centre (23, 14), Boss       corridor 1-3: col 23, rows 6-11
inline Floor FixtureFloor() {
  Floor f;
  f.Number = 3;
  f.Rooms = {
      Room{.Type = RoomType::RoomCombat, .X = 2, .Y = 2, .W = 6, .H = 4, .Neighbors = {1}},
      Room{.Type = RoomType::RoomTreasure, .X = 20, .Y = 2, .W = 6, .H = 4, .Neighbors = {0, 2, 3}},
      Room{.Type = RoomType::RoomShop, .X = 40, .Y = 2, .W = 6, .H = 4, .Neighbors = {1}},
      Room{.Type = RoomType::RoomBoss, .X = 20, .Y = 12, .W = 6, .H = 4, .Neighbors = {1}},
  };
  TileGrid grid;
  for (auto& row : grid) row.fill(Tile::TileWall);
  for (const Room& r : f.Rooms)
    for (int64_t y = r.Y; y < r.Y + r.H; ++y)
      for (int64_t x = r.X; x < r.X + r.W; ++x) grid[y][x] = Tile::TileFloor;
  carveCorridor(grid, f.Rooms[0], f.Rooms[1]);
  carveCorridor(grid, f.Rooms[1], f.Rooms[2]);
  carveCorridor(grid, f.Rooms[1], f.Rooms[3]);
  f.Tiles = std::make_shared<const FloorTiles>(grid);  // as GenerateFloor does
  return f;
}

// A copy of the floor with a changed tile grid.
template <typename Edit>
Floor WithTiles(Floor f, Edit edit) {
  TileGrid grid = f.Tiles->Grid();
  edit(grid);
  f.Tiles = std::make_shared<const FloorTiles>(grid);
  return f;
}

// Splits one rendered line into cells: a lone space, or escape sequences, the visible text and
// the closing reset. Returns an empty list on malformed input.
inline std::vector<std::string> SplitCells(std::string_view line) {
  std::vector<std::string> cells;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      cells.emplace_back(" ");
      ++i;
      continue;
    }
    if (line[i] != '\x1b') return {};
    size_t j = i;
    while (j < line.size() && line[j] == '\x1b') {  // leading SGR sequences
      const size_t m = line.find('m', j);
      if (m == std::string_view::npos) return {};
      j = m + 1;
    }
    const size_t reset = line.find('\x1b', j);
    if (reset == std::string_view::npos || reset == j || line.substr(reset, 4) != "\x1b[0m") return {};
    const size_t end = reset + 4;
    cells.emplace_back(line.substr(i, end - i));
    i = end;
  }
  return cells;
}

// The map as rows of cells; fails the whole split (empty result) on a line without "\n".
inline std::vector<std::vector<std::string>> SplitMap(std::string_view map) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < map.size()) {
    const size_t nl = map.find('\n', start);
    if (nl == std::string_view::npos) return {};
    rows.push_back(SplitCells(map.substr(start, nl - start)));
    start = nl + 1;
  }
  return rows;
}

inline std::string Wrap(std::string_view sgr, std::string_view text) {
  std::string cell(sgr);
  cell.append(text).append("\x1b[0m");
  return cell;
}
inline std::string Bright(char glyph) { return Wrap("\x1b[1m\x1b[97m", std::string_view(&glyph, 1)); }
inline std::string Grey(std::string_view text) { return Wrap("\x1b[90m", text); }
inline const std::string kPartyCell = "\x1b[1m\x1b[92m@\x1b[0m";

}  // namespace umbervault::dungeon::testing
