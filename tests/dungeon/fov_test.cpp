/*
 * Checks what is visible from the current room on the four-room fixture floor, first for whole
 * rooms and then for single tiles. UpdateVisibility sets the Visited flag, and GetRoomVisibility
 * combines that flag with CurrentRoom and the neighbour lists. The tile tests exercise the
 * reference helpers: roomOwnership has to run first, because corridorVisible and wallVisible look
 * up rooms in the grid it returns. Cases that change a floor build their own, so flags do not
 * carry over.
 */
#include "dungeon/fov.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dungeon/floor_fixture.h"
#include "dungeon/fog_oracle.h"

namespace umbervault::dungeon {
namespace {

using testing::corridorVisible;
using testing::FixtureFloor;
using testing::OwnershipGrid;
using testing::roomOwnership;
using testing::wallVisible;
using V = Visibility;

TEST(UpdateVisibilityTest, MarksOnlyTheCurrentRoom) {
  Floor f = FixtureFloor();
  f.CurrentRoom = 1;
  UpdateVisibility(f);
  EXPECT_TRUE(f.Rooms[1].Visited);
  for (size_t i : {0u, 2u, 3u}) EXPECT_FALSE(f.Rooms[i].Visited) << "neighbour " << i << " marked";

  // Index 4 is the first one past the fixture's rooms 0 to 3; an index that names no room must
  // leave all flags unset.
  for (int64_t bad : {-1, 4, 100}) {
    Floor g = FixtureFloor();
    g.CurrentRoom = bad;
    UpdateVisibility(g);
    for (const Room& r : g.Rooms) EXPECT_FALSE(r.Visited) << "current room " << bad;
  }
}

struct RoomVisCase {
  const char* name;
  int64_t current;
  std::set<int64_t> visited;
  std::vector<V> want;  // rooms 0..3
};

TEST(GetRoomVisibilityTest, CurrentThenVisitedThenNeighbours) {
  // With current room 3 and only 3 visited, room 1 reads Visited as a neighbour although its flag
  // is unset, while room 0 is neither visited nor adjacent and reads Hidden.
  const std::vector<RoomVisCase> cases = {
      {"fresh floor: start room not visited, its neighbour seen", 0, {}, {V::Visible, V::Visited, V::Hidden, V::Hidden}},
      {"hub room: all its neighbours seen", 1, {1}, {V::Visited, V::Visible, V::Visited, V::Visited}},
      {"moved to 3: unvisited start room forgotten", 3, {3}, {V::Hidden, V::Visited, V::Hidden, V::Visible}},
      {"visited room stays known from anywhere", 2, {3, 2}, {V::Hidden, V::Visited, V::Visible, V::Visited}},
      {"current room wins over visited flag", 3, {0, 3}, {V::Visited, V::Visited, V::Hidden, V::Visible}},
      {"current index names no room: only visited rooms", 9, {2}, {V::Hidden, V::Hidden, V::Visited, V::Hidden}},
      {"negative current index", -1, {}, {V::Hidden, V::Hidden, V::Hidden, V::Hidden}},
  };
  for (const RoomVisCase& c : cases) {
    SCOPED_TRACE(c.name);
    Floor f = FixtureFloor();
    f.CurrentRoom = c.current;
    // Flags are set directly instead of through UpdateVisibility, which allows states such as a
    // current room that was not visited.
    for (int64_t i : c.visited) f.Rooms[i].Visited = true;
    for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(GetRoomVisibility(f, i), c.want[i]) << "room " << i;
    // In the last case -1 is also CurrentRoom, so a matching index alone must not make a room
    // Visible.
    EXPECT_EQ(GetRoomVisibility(f, -1), V::Hidden);
    EXPECT_EQ(GetRoomVisibility(f, 4), V::Hidden);
  }
}

TEST(RoomOwnershipTest, InteriorsOwnedLaterRoomsWinClippedToGrid) {
  Floor f = FixtureFloor();
  // An overlapping room and one hanging off the bottom-right corner of the grid.
  f.Rooms.push_back(Room{.X = 4, .Y = 4, .W = 3, .H = 3, .Neighbors = {}});
  // Columns 57 to 66 and rows 18 to 27 are asked for, but only columns 57 to 59 and rows 18 to 19
  // exist.
  f.Rooms.push_back(Room{.X = 57, .Y = 18, .W = 10, .H = 10, .Neighbors = {}});
  const OwnershipGrid owner = roomOwnership(f);
  for (int64_t y = 0; y < MapHeight; ++y)
    for (int64_t x = 0; x < MapWidth; ++x) {
      int64_t want = -1;
      // There is no early exit, so the last room containing the tile sets the expected owner.
      for (size_t i = 0; i < f.Rooms.size(); ++i) {
        const Room& r = f.Rooms[i];
        if (x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H) want = static_cast<int64_t>(i);
      }
      EXPECT_EQ(owner[y][x], want) << "at " << x << "," << y;
    }
  EXPECT_EQ(owner[5][5], 4);   // room 0's tile taken by the later room
  EXPECT_EQ(owner[2][2], 0);
  EXPECT_EQ(owner[4][8], -1);  // corridor
  EXPECT_EQ(owner[19][59], 5);
}

// Both helpers are asked about the same point whatever tile lies there, so a corridor point has a
// wall answer too.
struct TileVisCase {
  const char* name;
  int64_t x, y;
  V corridor;  // corridorVisible
  V wall;      // wallVisible
};

// Fresh fixture floor: current room 0, nothing visited, so room 0 is Visible, room 1 Visited.
TEST(TileVisibilityTest, CorridorsSeeOwnersWallsSeeFloorsAndSeenCorridors) {
  // At (9, 4) the block spans columns 8 to 10 and misses room 0, which ends at column 7, so the
  // corridor answer is Hidden. The wall answer is Visible because corridor tile (8, 4) in that
  // block does touch room 0. At (10, 3) the nearest corridor tile is (9, 4), itself Hidden, so
  // nothing shows.
  const std::vector<TileVisCase> cases = {
      {"corridor end touching room 0", 8, 4, V::Visible, V::Visible},
      {"corridor one step out", 9, 4, V::Hidden, V::Visible},
      {"middle of the corridor", 14, 4, V::Hidden, V::Hidden},
      {"corridor end touching room 1", 19, 4, V::Visited, V::Visited},
      {"wall above the shown corridor end", 9, 3, V::Hidden, V::Visible},
      {"wall above the blank corridor", 10, 3, V::Hidden, V::Hidden},
      {"wall diagonal to room 0", 1, 1, V::Visible, V::Visible},
      {"corner of the grid", 0, 0, V::Hidden, V::Hidden},
      {"inside room 0 (owner itself counts)", 5, 4, V::Visible, V::Visible},
      {"next to room 1 and the corridor", 19, 3, V::Visited, V::Visited},
      {"wall by hidden room 2", 39, 1, V::Hidden, V::Hidden},
      {"corridor from room 1 down to room 3, top end", 23, 6, V::Visited, V::Visited},
      {"that corridor near hidden room 3", 23, 11, V::Hidden, V::Hidden},
  };
  const Floor f = FixtureFloor();
  const OwnershipGrid owner = roomOwnership(f);
  for (const TileVisCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corridorVisible(f, owner, c.x, c.y), c.corridor);
    EXPECT_EQ(wallVisible(f, owner, c.x, c.y), c.wall);
  }
}

TEST(TileVisibilityTest, WallNextToAnUnownedFloorTileSeesNothing) {
  Floor f = testing::WithTiles(FixtureFloor(), [](TileGrid& g) { g[10][50] = Tile::TileFloor; });  // floor no room owns
  // The empty room sits diagonally next to the floor tile at (50, 10), yet that tile keeps owner
  // -1 and so adds nothing to the wall's result.
  f.Rooms[0].X = 49, f.Rooms[0].Y = 11, f.Rooms[0].W = 0, f.Rooms[0].H = 0;  // owns nothing
  const OwnershipGrid owner = roomOwnership(f);
  EXPECT_EQ(wallVisible(f, owner, 51, 10), V::Hidden);
}

}  // namespace
}  // namespace umbervault::dungeon
