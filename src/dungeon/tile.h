// Grid cells of a floor: the map size, the tile kinds and the raw grid. Plain values.
#pragma once

#include <array>
#include <cstdint>

namespace umbervault::dungeon {

inline constexpr int64_t MapWidth = 60;   // columns of every floor
inline constexpr int64_t MapHeight = 20;  // rows of every floor

// Kind of one grid cell.
enum class Tile : int64_t {
  TileWall = 0,      // the initial fill
  TileFloor = 1,     // room interiors
  TileCorridor = 2,  // carved corridors
};

// The grid, indexed [row][column] (grid[y][x]).
using TileRow = std::array<Tile, MapWidth>;
using TileGrid = std::array<TileRow, MapHeight>;

// Whether (x, y) is a cell of the grid.
constexpr bool InGrid(int64_t x, int64_t y) { return x >= 0 && x < MapWidth && y >= 0 && y < MapHeight; }

}  // namespace umbervault::dungeon
