#include "dungeon/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dungeon/floor_fixture.h"
#include "dungeon/fog_oracle.h"
#include "dungeon/fov.h"

namespace umbervault::dungeon {
namespace {

using testing::Bright;
using testing::corridorVisible;
using testing::OwnershipGrid;
using testing::roomOwnership;
using testing::wallVisible;
using testing::FixtureFloor;
using testing::Grey;
using testing::kPartyCell;
using testing::SplitMap;

using Cells = std::vector<std::vector<std::string>>;

// Splits and checks the frame: Height lines of Width cells, each line ending in "\n".
Cells Frame(const std::string& map) {
  EXPECT_FALSE(map.empty());
  EXPECT_EQ(map.back(), '\n');
  Cells cells = SplitMap(map);
  EXPECT_EQ(cells.size(), static_cast<size_t>(MapHeight));
  for (size_t y = 0; y < cells.size(); ++y)
    EXPECT_EQ(cells[y].size(), static_cast<size_t>(MapWidth)) << "line " << y;
  // Keep indexing safe after a failure above.
  cells.resize(static_cast<size_t>(MapHeight));
  for (auto& row : cells) row.resize(static_cast<size_t>(MapWidth), "<missing>");
  return cells;
}

TEST(RenderFloorTest, NoGridGivesEmptyText) {
  EXPECT_EQ(RenderFloor(Floor{}, 0, true), "");
  Floor f = FixtureFloor();
  f.Tiles.reset();
  EXPECT_EQ(RenderFloor(f, 0, true), "");
  EXPECT_EQ(RenderFloor(f, 0, false), "");
}

TEST(RenderFloorTest, WithoutFogEveryCellIsBrightAndMarkersShowTypeColours) {
  const Floor f = FixtureFloor();
  const Cells c = Frame(RenderFloor(f, 0, false));
  EXPECT_EQ(c[0][0], Bright('#'));
  EXPECT_EQ(c[2][2], Bright('.'));
  EXPECT_EQ(c[4][14], Bright('+'));
  EXPECT_EQ(c[4][5], kPartyCell);                // room 0's centre: the party, not "0"
  EXPECT_EQ(c[4][23], "\x1b[93m1\x1b[0m");       // Treasure
  EXPECT_EQ(c[4][43], "\x1b[96m2\x1b[0m");       // Shop
  EXPECT_EQ(c[14][23], "\x1b[1;91m3\x1b[0m");    // Boss
  for (const auto& row : c)
    for (const std::string& cell : row) EXPECT_NE(cell, " ");
}

TEST(RenderFloorTest, UnknownTileValues) {
  // Values outside the enumeration, both touching room 0 (Visible with fog).
  const Floor f = testing::WithTiles(FixtureFloor(), [](TileGrid& g) {
    g[3][8] = static_cast<Tile>(3);
    g[5][8] = static_cast<Tile>(7);
  });
  const Cells bare = Frame(RenderFloor(f, 0, false));
  EXPECT_EQ(bare[3][8], Bright(' '));
  EXPECT_EQ(bare[5][8], Bright(' '));
  const Cells fog = Frame(RenderFloor(f, 0, true));
  EXPECT_EQ(fog[3][8], " ");  // no unknown kind is ever lit by the fog rules
  EXPECT_EQ(fog[5][8], " ");
  EXPECT_EQ(fog[3][9], Bright('#'));  // the wall beyond sees the corridor end (8, 4) only
  EXPECT_EQ(fog[2][9], " ");
}

TEST(RenderFloorTest, MarkerColourByTypeAndCleared) {
  struct Case {
    RoomType type;
    bool cleared;
    std::string want;
  };
  const std::vector<Case> cases = {
      {RoomType::RoomCombat, false, "\x1b[91m2\x1b[0m"},   {RoomType::RoomTreasure, false, "\x1b[93m2\x1b[0m"},
      {RoomType::RoomShop, false, "\x1b[96m2\x1b[0m"},     {RoomType::RoomEvent, false, "\x1b[95m2\x1b[0m"},
      {RoomType::RoomEmpty, false, "\x1b[90m2\x1b[0m"},    {RoomType::RoomBoss, false, "\x1b[1;91m2\x1b[0m"},
      {RoomType::RoomBoss, true, "\x1b[90m2\x1b[0m"},      {RoomType::RoomShop, true, "\x1b[90m2\x1b[0m"},
      {static_cast<RoomType>(17), false, "\x1b[0m2\x1b[0m"},
  };
  for (const Case& k : cases) {
    Floor f = FixtureFloor();
    f.Rooms[2].Type = k.type;
    f.Rooms[2].Cleared = k.cleared;
    const marker m = roomMarker(f.Rooms[2], 2);
    EXPECT_EQ(m.symbol, "2");
    EXPECT_EQ(testing::Wrap(m.color, m.symbol), k.want);
    EXPECT_EQ(Frame(RenderFloor(f, 0, false))[4][43], k.want);
  }
  EXPECT_EQ(roomMarker(Room{}, 12).symbol, "12");
}

// One cell to look at and what it must hold.
struct Probe {
  int64_t x, y;
  std::string want;
};

struct FogCase {
  const char* name;
  int64_t current;  // the floor's current room, also passed to RenderFloor
  std::vector<int64_t> visited;
  std::vector<Probe> probes;
};

TEST(RenderFloorTest, FogOfWarExamples) {
  const std::string blank = " ";
  const std::vector<FogCase> cases = {
      {"fresh floor: start room bright, its neighbour grey, the rest blank",
       0,
       {},
       {
           {5, 4, kPartyCell},       // party at room 0's centre
           {2, 2, Bright('.')},      // room 0 interior
           {1, 1, Bright('#')},      // its walls
           {8, 4, Bright('+')},      // corridor end touching room 0
           {9, 3, Bright('#')},      // wall beside that shown corridor tile
           {9, 4, blank},            // the corridor beyond
           {14, 4, blank},           // middle of the corridor
           {19, 4, Grey("+")},       // corridor end touching room 1
           {23, 4, Grey("1")},       // room 1's number, dark grey
           {20, 2, Grey(".")},       // room 1 interior
           {19, 1, Grey("#")},       // room 1 wall
           {23, 6, Grey("+")},       // top of the corridor 1-3
           {43, 4, blank},           // room 2, hidden
           {40, 2, blank},
           {23, 14, blank},          // room 3, hidden
           {0, 0, blank},
       }},
      {"entered room 3: start room was never visited and is not 3's neighbour",
       3,
       {3},
       {
           {23, 14, kPartyCell},
           {20, 12, Bright('.')},
           {23, 11, Bright('+')},    // corridor end touching room 3
           {23, 9, blank},           // middle of corridor 1-3
           {23, 4, Grey("1")},
           {5, 4, blank},            // room 0 forgotten
           {2, 2, blank},
           {8, 4, blank},
           {43, 4, blank},
       }},
      {"moved on to room 2: visited room 3 stays grey",
       2,
       {3, 2},
       {
           {43, 4, kPartyCell},
           {40, 2, Bright('.')},
           {39, 4, Bright('+')},
           {23, 14, Grey("3")},      // room 3, visited
           {20, 12, Grey(".")},
           {23, 11, Grey("+")},
           {23, 4, Grey("1")},       // neighbour of room 2
           {5, 4, blank},
       }},
      {"both ends visited: the long middle of the corridor stays blank",
       1,
       {0, 1},
       {
           {23, 4, kPartyCell},
           {5, 4, Grey("0")},
           {8, 4, Grey("+")},
           {19, 4, Bright('+')},
           {14, 4, blank},
       }},
  };
  for (const FogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Floor f = FixtureFloor();
    f.CurrentRoom = c.current;
    for (int64_t i : c.visited) f.Rooms[i].Visited = true;
    const std::string map = RenderFloor(f, f.CurrentRoom, true);
    const Cells cells = Frame(map);
    if (cells.size() != static_cast<size_t>(MapHeight)) continue;
    for (const Probe& p : c.probes) EXPECT_EQ(cells[p.y][p.x], p.want) << "at " << p.x << "," << p.y;
  }
}

TEST(RenderFloorTest, CurrentRoomArgumentOutsideTheRoomList) {
  const Floor f = FixtureFloor();  // the floor's own current room is 0
  // Without fog the party marker goes to the top-left corner.
  Cells c = Frame(RenderFloor(f, -1, false));
  EXPECT_EQ(c[0][0], kPartyCell);
  EXPECT_EQ(c[4][5], "\x1b[91m0\x1b[0m");
  // With fog the corner is hidden, so no marker; room 0 (current on the floor) shows its colour.
  c = Frame(RenderFloor(f, 4, true));
  EXPECT_EQ(c[0][0], " ");
  EXPECT_EQ(c[4][5], "\x1b[91m0\x1b[0m");
  EXPECT_EQ(c[4][23], Grey("1"));
}

TEST(RenderFloorTest, MarkerOfARoomNextToTheGivenCurrentRoomIsShown) {
  // A room without interior at (8, 6): its centre is a wall tile that room 0 lights. It is hidden
  // on the floor (current room 0) but is a neighbour of room 3, so rendering with current room 3
  // shows its number; with current room 2 the plain wall shows.
  Floor f = FixtureFloor();
  f.Rooms.push_back(Room{.Type = RoomType::RoomEvent, .X = 8, .Y = 6, .W = 0, .H = 0, .Neighbors = {3}});
  f.Rooms[3].Neighbors.push_back(4);
  ASSERT_EQ(GetRoomVisibility(f, 4), Visibility::Hidden);
  EXPECT_EQ(Frame(RenderFloor(f, 3, true))[6][8], "\x1b[95m4\x1b[0m");
  EXPECT_EQ(Frame(RenderFloor(f, 2, true))[6][8], Bright('#'));
}

TEST(RenderFloorTest, RoomsMovedAfterTheTilesWereMadeAreHonoured) {
  // Room 2 shifted one column right after its tiles were made: column 40 is a floor tile no
  // room owns any more, so it stays blank although the party stands in room 2.
  Floor f = FixtureFloor();
  f.CurrentRoom = 2;
  f.Rooms[2].X = 41;
  const std::string map = RenderFloor(f, 2, true);
  const Cells c = Frame(map);
  EXPECT_EQ(c[2][40], " ");
  EXPECT_EQ(c[2][41], Bright('.'));
  EXPECT_EQ(c[4][44], kPartyCell);
}

TEST(RenderFloorTest, CellSizesPerVisibilityLevel) {
  Floor f = FixtureFloor();
  f.Rooms[2].Visited = true;
  const std::string map = RenderFloor(f, 0, true);
  size_t hidden = 0, visited = 0, visible = 0;
  const Cells cells = Frame(map);
  for (int64_t y = 0; y < MapHeight; ++y)
    for (int64_t x = 0; x < MapWidth; ++x) {
      const std::string& cell = cells[y][x];
      bool centre = false;
      for (const Room& r : f.Rooms) centre = centre || Center(r) == Point{x, y};
      if (centre) continue;
      if (cell == " ") ++hidden;
      else if (cell.starts_with("\x1b[90m")) { EXPECT_EQ(cell.size(), 10u); ++visited; }
      else { EXPECT_EQ(cell.size(), 14u); ++visible; }
    }
  EXPECT_GT(hidden, 0u);
  EXPECT_GT(visited, 0u);
  EXPECT_GT(visible, 0u);
}

// Reference visibility of one tile, built from the per-tile helpers.
Visibility ReferenceVisibility(const Floor& f, const OwnershipGrid& owner, int64_t x, int64_t y) {
  switch (f.Tiles->At(x, y)) {
    case Tile::TileWall: return wallVisible(f, owner, x, y);
    case Tile::TileFloor: return owner[y][x] < 0 ? Visibility::Hidden : GetRoomVisibility(f, owner[y][x]);
    case Tile::TileCorridor: return corridorVisible(f, owner, x, y);
    default: return Visibility::Hidden;
  }
}

TEST(RenderFloorTest, MatchesThePerTileRulesOnGeneratedFloors) {
  std::mt19937_64 rng(12345);
  for (int k = 0; k < 300; ++k) {
    SCOPED_TRACE(k);
    Floor f = GenerateFloor(1);
    const int64_t n = static_cast<int64_t>(f.Rooms.size());
    f.CurrentRoom = static_cast<int64_t>(rng() % n);
    for (Room& r : f.Rooms) r.Visited = rng() % 3 == 0;
    const OwnershipGrid owner = roomOwnership(f);
    const std::string map = RenderFloor(f, f.CurrentRoom, true);
    const Cells cells = Frame(map);
    if (cells.size() != static_cast<size_t>(MapHeight)) break;
    std::vector<Point> centres;
    for (const Room& r : f.Rooms) centres.push_back(Center(r));
    bool failed = false;
    for (int64_t y = 0; y < MapHeight && !failed; ++y)
      for (int64_t x = 0; x < MapWidth && !failed; ++x) {
        const Visibility v = ReferenceVisibility(f, owner, x, y);
        const std::string& cell = cells[y][x];
        if (std::find(centres.begin(), centres.end(), Point{x, y}) != centres.end()) {
          failed = (cell == " ") != (v == Visibility::Hidden);
          EXPECT_FALSE(failed) << "centre at " << x << "," << y;
          continue;
        }
        const char g = "#.+"[static_cast<int>(f.Tiles->At(x, y))];
        const std::string want = v == Visibility::Hidden ? " " : v == Visibility::Visited ? Grey(std::string(1, g)) : Bright(g);
        failed = cell != want;
        EXPECT_EQ(cell, want) << "at " << x << "," << y;
      }
    if (failed) break;
  }
}

TEST(RenderFloorTest, FullFrameSizeWithoutFog) {
  const Floor f = GenerateFloor(4);
  const std::string map = RenderFloor(f, 0, false);
  // Every cell 14 bytes, markers aside: markers are colour + digit + reset, the party 14.
  size_t want = static_cast<size_t>(MapHeight);  // line feeds
  want += static_cast<size_t>(MapWidth * MapHeight) * 14;
  for (size_t i = 1; i < f.Rooms.size(); ++i) {
    const marker m = roomMarker(f.Rooms[i], static_cast<int64_t>(i));
    want = want - 14 + m.color.size() + m.symbol.size() + 4;
  }
  EXPECT_EQ(map.size(), want);
  Frame(map);
}

}  // namespace
}  // namespace umbervault::dungeon
