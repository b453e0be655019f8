/*
 * Packs whole tile grids into FloorTiles and checks them against the source grid, once cell by
 * cell and once row by row. The first test fills grids with mixed values and reads them back
 * through At and Grid, with Stored giving the expected value. The second places a few known tiles
 * on one row and compares the bit masks, where bit x stands for column x.
 */
#include "dungeon/floor_tiles.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

namespace umbervault::dungeon {
namespace {

// What a cell of kind t reads back as.
Tile Stored(Tile t) {
  // Values outside the three named kinds share one stored kind, so 3, 7 and -1 are all expected
  // back as kOtherTile and their original number is not kept.
  return t == Tile::TileWall || t == Tile::TileFloor || t == Tile::TileCorridor ? t : kOtherTile;
}

TEST(FloorTilesTest, EveryKindRoundTripsInEveryCell) {
  const std::vector<Tile> kinds = {Tile::TileWall, Tile::TileFloor, Tile::TileCorridor, static_cast<Tile>(3),
                                   static_cast<Tile>(7), static_cast<Tile>(-1)};
  std::mt19937_64 rng(7);
  // Twenty rounds over six kinds give the two corners every kind at least three times.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TileGrid grid;
    for (auto& row : grid)
      for (Tile& t : row) t = kinds[rng() % kinds.size()];
    // The corners and the last column (bit 59 of a row) hold each kind in some round.
    grid[0][0] = grid[MapHeight - 1][MapWidth - 1] = kinds[static_cast<size_t>(round) % kinds.size()];
    const FloorTiles tiles(grid);
    const TileGrid back = tiles.Grid();
    for (int64_t y = 0; y < MapHeight; ++y)
      for (int64_t x = 0; x < MapWidth; ++x) {
        const Tile want = Stored(grid[y][x]);
        ASSERT_EQ(tiles.At(x, y), want) << "at " << x << "," << y;
        ASSERT_EQ(back[y][x], want) << "at " << x << "," << y;
      }
  }
}

TEST(FloorTilesTest, MasksHoldEachKindsColumnsAndNothingOffTheRow) {
  TileGrid grid;
  for (auto& row : grid) row.fill(Tile::TileWall);
  grid[3][0] = Tile::TileFloor;
  grid[3][31] = Tile::TileFloor;
  grid[3][32] = Tile::TileCorridor;
  grid[3][59] = Tile::TileCorridor;
  grid[3][40] = static_cast<Tile>(7);
  const FloorTiles tiles(grid);
  EXPECT_EQ(tiles.Floors(3), (RowMask{1} << 0) | (RowMask{1} << 31));
  EXPECT_EQ(tiles.Corridors(3), (RowMask{1} << 32) | (RowMask{1} << 59));
  EXPECT_EQ(tiles.Walls(3), kFullRow & ~(tiles.Floors(3) | tiles.Corridors(3) | (RowMask{1} << 40)));
  EXPECT_EQ(tiles.KindLow(3) & tiles.KindHigh(3), RowMask{1} << 40);  // the other value's kind is 3
  for (int64_t y = 0; y < MapHeight; ++y) {
    SCOPED_TRACE(y);
    const RowMask all = tiles.Walls(y) | tiles.Floors(y) | tiles.Corridors(y);
    EXPECT_EQ((tiles.KindLow(y) | tiles.KindHigh(y)) & ~kFullRow, 0u);  // no bit past column 59
    // Row 3 counts 59 because the 7 at column 40 belongs to none of the three masks.
    EXPECT_EQ(std::popcount(all), y == 3 ? MapWidth - 1 : MapWidth);
  }
}

}  // namespace
}  // namespace umbervault::dungeon
