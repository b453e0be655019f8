/*
 * Checks how rooms become row bitmasks in which bit x stands for column x. One test gives single
 * rooms to ClipToGrid and compares the resulting bounds, whose upper ends are exclusive, and the
 * column mask. The other runs RoomCells over a whole floor and compares every bit with the owner
 * grid built by roomOwnership.
 */
#include "dungeon/lit_cells.h"

#include <gtest/gtest.h>

#include <vector>

#include "dungeon/floor_fixture.h"
#include "dungeon/fog_oracle.h"

namespace umbervault::dungeon {
namespace {

// A room with no cell on the grid must equal a value-initialised GridRect. The room above the grid
// has Y = -6 and H = 6, so it ends at exclusive row 0 and covers nothing.
TEST(ClipToGridTest, InteriorsClippedToTheGrid) {
  struct Case {
    const char* name;
    Room room;
    GridRect want;
  };
  // Six one bits moved up by 2 fill columns 2 to 7, matching x0 = 2 and x1 = 8.
  const RowMask cols2to7 = RowMask{0x3f} << 2;
  const std::vector<Case> cases = {
      {"inside", Room{.X = 2, .Y = 3, .W = 6, .H = 4, .Neighbors = {}}, {2, 8, 3, 7, cols2to7}},
      {"over the left and top edges", Room{.X = -3, .Y = -2, .W = 5, .H = 4, .Neighbors = {}}, {0, 2, 0, 2, 0x3}},
      {"over the right and bottom edges", Room{.X = 57, .Y = 18, .W = 10, .H = 10, .Neighbors = {}},
       {57, 60, 18, 20, RowMask{0x7} << 57}},
      {"the whole grid and more", Room{.X = -1, .Y = -1, .W = 70, .H = 30, .Neighbors = {}}, {0, 60, 0, 20, kFullRow}},
      {"no width", Room{.X = 8, .Y = 6, .W = 0, .H = 3, .Neighbors = {}}, {}},
      {"no height", Room{.X = 8, .Y = 6, .W = 3, .H = 0, .Neighbors = {}}, {}},
      {"right of the grid", Room{.X = 60, .Y = 2, .W = 4, .H = 4, .Neighbors = {}}, {}},
      {"above the grid", Room{.X = 2, .Y = -6, .W = 4, .H = 6, .Neighbors = {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GridRect r = ClipToGrid(c.room);
    EXPECT_EQ(r.x0, c.want.x0);
    EXPECT_EQ(r.x1, c.want.x1);
    EXPECT_EQ(r.y0, c.want.y0);
    EXPECT_EQ(r.y1, c.want.y1);
    EXPECT_EQ(r.cols, c.want.cols);
  }
}

TEST(RoomCellsTest, EveryInteriorCellBelongsToTheLastRoomCoveringIt) {
  Floor f = testing::FixtureFloor();
  f.Rooms.push_back(Room{.X = 4, .Y = 4, .W = 3, .H = 3, .Neighbors = {}});      // overlaps room 0
  f.Rooms.push_back(Room{.X = 57, .Y = 18, .W = 10, .H = 10, .Neighbors = {}});  // hangs off the grid
  const std::vector<RowMasks> cells = RoomCells(f.Rooms);
  // The loop below runs over cells, so a short result would leave the last rooms unchecked.
  ASSERT_EQ(cells.size(), f.Rooms.size());
  const testing::OwnershipGrid owner = testing::roomOwnership(f);
  for (size_t i = 0; i < cells.size(); ++i)
    for (int64_t y = 0; y < MapHeight; ++y)
      for (int64_t x = 0; x < MapWidth; ++x)
        EXPECT_EQ(((cells[i][y] >> x) & 1) != 0, owner[y][x] == static_cast<int64_t>(i))
            << "room " << i << " at " << x << "," << y;
}

}  // namespace
}  // namespace umbervault::dungeon
