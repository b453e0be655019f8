#include "dungeon/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "dungeon/corridor.h"
#include "dungeon/partition.h"
#include "support/scripted_random.h"
#include "util/random.h"

namespace umbervault::dungeon {
namespace {

using util::Draw;
using util::ScriptedRandom;

Tile At(const Floor& f, int64_t x, int64_t y) { return f.Tiles->At(x, y); }

bool Inside(const Room& r, int64_t x, int64_t y) {
  return x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H;
}

// The tiles of the L from a's centre to b's centre: row of a first, then column of b.
std::set<std::pair<int64_t, int64_t>> LPath(const Room& a, const Room& b) {
  std::set<std::pair<int64_t, int64_t>> path;
  const Point p = Center(a), q = Center(b);
  for (int64_t x = std::min(p.x, q.x); x <= std::max(p.x, q.x); ++x) path.insert({x, p.y});
  for (int64_t y = std::min(p.y, q.y); y <= std::max(p.y, q.y); ++y) path.insert({q.x, y});
  return path;
}

// ---- RoomType ----

TEST(RoomTypeTest, StringNamesEveryType) {
  const std::vector<std::pair<RoomType, std::string_view>> cases = {
      {RoomType::RoomCombat, "Combat"}, {RoomType::RoomTreasure, "Treasure"},
      {RoomType::RoomShop, "Shop"},     {RoomType::RoomEvent, "Event"},
      {RoomType::RoomEmpty, "Empty"},   {RoomType::RoomBoss, "Boss"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(String(type), name);
  EXPECT_EQ(String(static_cast<RoomType>(6)), "");
}

TEST(RoomTypeTest, RandomRoomTypeBoundaries) {
  const std::vector<std::pair<double, RoomType>> cases = {
      {0.0, RoomType::RoomCombat},    {0.4499, RoomType::RoomCombat},
      {0.45, RoomType::RoomTreasure}, {0.5999, RoomType::RoomTreasure},
      {0.60, RoomType::RoomShop},     {0.6999, RoomType::RoomShop},
      {0.70, RoomType::RoomEvent},    {0.8499, RoomType::RoomEvent},
      {0.85, RoomType::RoomEmpty},    {0.9999999, RoomType::RoomEmpty},
  };
  for (const auto& [r, want] : cases) {
    ScriptedRandom script({r});
    EXPECT_EQ(RandomRoomType(), want) << "r = " << r;
    EXPECT_EQ(script.Mismatches(), 0u);
    EXPECT_EQ(script.Remaining(), 0u);
  }
}

// ---- NeighborList and hasNeighbor ----

TEST(NeighborListTest, AppendsInOrderAndRefusesBeyondCapacity) {
  Room room;
  EXPECT_TRUE(room.Neighbors.empty());
  EXPECT_FALSE(hasNeighbor(room, 0));
  for (int64_t i = 0; i < static_cast<int64_t>(NeighborList::kCapacity); ++i)
    EXPECT_TRUE(room.Neighbors.push_back(10 + i));
  EXPECT_FALSE(room.Neighbors.push_back(99));
  EXPECT_EQ(room.Neighbors.size(), NeighborList::kCapacity);
  EXPECT_EQ(room.Neighbors[0], 10);
  EXPECT_EQ(room.Neighbors[NeighborList::kCapacity - 1], 17);
  EXPECT_TRUE(hasNeighbor(room, 13));
  EXPECT_FALSE(hasNeighbor(room, 99));
  EXPECT_FALSE(hasNeighbor(room, 0));  // the unused inline slots hold 0 but are not members

  const Room copy = room;
  EXPECT_EQ(copy.Neighbors, room.Neighbors);
  EXPECT_EQ(std::vector<int64_t>(copy.Neighbors.begin(), copy.Neighbors.end()),
            (std::vector<int64_t>{10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(NeighborListTest, KeepsEveryIndexOfItsRangeAndRefusesTheRest) {
  // Entries are stored in 8 bits: an index that would not survive the round trip (a wrap to
  // another room's number) is refused, not kept truncated.
  const struct {
    int64_t index;
    bool kept;
  } cases[] = {{0, true}, {7, true}, {127, true}, {-128, true}, {128, false}, {-129, false}, {256, false},
               {INT64_MAX, false}, {INT64_MIN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    NeighborList list;
    EXPECT_EQ(list.push_back(c.index), c.kept);
    ASSERT_EQ(list.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(list.contains(c.index), c.kept);
    if (c.kept) {
      EXPECT_EQ(list[0], c.index);
      EXPECT_EQ(static_cast<int64_t>(*list.begin()), c.index);
    }
    EXPECT_FALSE(list.contains(static_cast<int64_t>(static_cast<int8_t>(c.index))) && !c.kept);
  }
}

// ---- splitBSP ----

struct Rect {
  int64_t x, y, w, h;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct SplitCase {
  const char* name;
  Rect node;
  int64_t depth;
  std::vector<Draw> script;
  std::vector<Rect> leaves;  // after the whole recursive split, left first
};

TEST(SplitBSPTest, CutsAndStopsAsScripted) {
  const std::vector<SplitCase> cases = {
      {"too deep: no draw", {0, 0, 60, 20}, 5, {}, {{0, 0, 60, 20}}},
      {"too small both ways: no draw", {0, 0, 23, 15}, 0, {}, {{0, 0, 23, 15}}},
      {"depth 3 stops below 0.3", {0, 0, 24, 20}, 3, {0.29}, {{0, 0, 24, 20}}},
      {"depth 3 goes on at 0.3, horizontal",
       {0, 0, 24, 20},
       3,
       {0.3, 0.1, int64_t{4}, 0.1, 0.2},  // both children at depth 4 stop on their draw
       {{0, 0, 24, 12}, {0, 12, 24, 8}}},
      {"vertical cut at the largest split",
       {0, 0, 30, 10},
       2,
       {0.5, int64_t{6}},
       {{0, 0, 18, 10}, {18, 0, 12, 10}}},
      {"horizontal wish on a low node falls back to vertical",
       {30, 12, 30, 8},
       2,
       {0.1, int64_t{1}},
       {{30, 12, 13, 8}, {43, 12, 17, 8}}},
      {"narrow node is cut horizontally whatever the draw",
       {0, 0, 12, 20},
       1,
       {0.99, int64_t{0}},
       {{0, 0, 12, 8}, {0, 8, 12, 12}}},
      {"narrow and low-enough-to-cut-never: stop after the direction draw",
       {0, 0, 23, 16},
       0,
       {0.9, int64_t{0}},
       {{0, 0, 23, 8}, {0, 8, 23, 8}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRandom script(c.script);
    bspNode node;
    node.x = c.node.x, node.y = c.node.y, node.w = c.node.w, node.h = c.node.h;
    splitBSP(node, c.depth);
    std::vector<bspNode*> leaves;
    collectLeaves(node, leaves);
    std::vector<Rect> got;
    for (const bspNode* l : leaves) got.push_back({l->x, l->y, l->w, l->h});
    EXPECT_EQ(got, c.leaves);
    EXPECT_EQ(script.Mismatches(), 0u);
    EXPECT_EQ(script.Remaining(), 0u);
  }
}

// ---- carveCorridor ----

struct CorridorCase {
  const char* name;
  Room a, b;
  std::vector<std::pair<int64_t, int64_t>> corridor;  // every tile that must become corridor
};

TEST(CarveCorridorTest, CarvesTheLAndLeavesFloorAlone) {
  // Rooms of 1x1 make the centre the room itself, so the whole path is visible.
  auto cell = [](int64_t x, int64_t y) { return Room{.X = x, .Y = y, .W = 1, .H = 1, .Neighbors = {}}; };
  const std::vector<CorridorCase> cases = {
      {"same row, left to right", cell(3, 5), cell(7, 5), {{3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}}},
      {"same column, bottom to top", cell(9, 8), cell(9, 5), {{9, 8}, {9, 7}, {9, 6}, {9, 5}}},
      {"horizontal leg on a's row, then b's column",
       cell(10, 2),
       cell(8, 4),
       {{10, 2}, {9, 2}, {8, 2}, {8, 3}, {8, 4}}},
      {"same tile", cell(1, 1), cell(1, 1), {{1, 1}}},
  };
  for (const CorridorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TileGrid grid;
    for (auto& row : grid) row.fill(Tile::TileWall);
    carveCorridor(grid, c.a, c.b);
    std::set<std::pair<int64_t, int64_t>> want(c.corridor.begin(), c.corridor.end());
    for (int64_t y = 0; y < MapHeight; ++y)
      for (int64_t x = 0; x < MapWidth; ++x)
        EXPECT_EQ(grid[y][x], want.contains({x, y}) ? Tile::TileCorridor : Tile::TileWall)
            << "at " << x << "," << y;
  }
}

TEST(CarveCorridorTest, LeavesFloorAndOldCorridorAndStaysInTheGrid) {
  TileGrid grid;
  for (auto& row : grid) row.fill(Tile::TileWall);
  grid[5][4] = Tile::TileFloor;
  grid[5][5] = Tile::TileCorridor;
  grid[5][6] = static_cast<Tile>(7);  // a value outside the enumeration is no wall either
  // b's centre lies off the grid to the right: the walk clips at the border without writing.
  const Room a{.X = 2, .Y = 5, .W = 1, .H = 1, .Neighbors = {}};
  const Room b{.X = 70, .Y = 5, .W = 1, .H = 1, .Neighbors = {}};
  carveCorridor(grid, a, b);
  EXPECT_EQ(grid[5][4], Tile::TileFloor);
  EXPECT_EQ(grid[5][5], Tile::TileCorridor);
  EXPECT_EQ(grid[5][6], static_cast<Tile>(7));
  EXPECT_EQ(grid[5][3], Tile::TileCorridor);
  EXPECT_EQ(grid[5][59], Tile::TileCorridor);
}

// ---- GenerateFloor: fully scripted ----

// Root cut vertically at 30; the left half cut horizontally at 10 and both quarters cut
// vertically; the right half cut at row 12, its top vertically at 48 and its bottom (too low
// for a horizontal cut) vertically at 43. Leaves, left first:
//   (0,0,15,10) (15,0,15,10) (0,10,12,10) (12,10,18,10) (30,0,18,12) (48,0,12,12)
//   (30,12,13,8) (43,12,17,8)
std::vector<Draw> EightLeafPartition() {
  return {0.9, int64_t{18},                      // root: vertical, 12 + 18 = 30
          0.1, int64_t{2},                       // left half: horizontal at 8 + 2 = 10
          0.9, int64_t{3},                       // top-left quarter: vertical at 15
          0.9, int64_t{0},                       // bottom-left quarter: vertical at 12
          0.1, int64_t{4},                       // right half: horizontal at 12
          0.6, int64_t{6},                       // top-right: vertical at 30 + 18 = 48
          0.1, int64_t{1}};                      // bottom-right: falls back to vertical at 43
}

// Identity shuffle of n leaves: Intn(i + 1) = i for i = n-1 .. 1.
std::vector<Draw> IdentityShuffle(int64_t n) {
  std::vector<Draw> d;
  for (int64_t i = n - 1; i > 0; --i) d.emplace_back(i);
  return d;
}

std::vector<Draw> Concat(std::vector<std::vector<Draw>> parts) {
  std::vector<Draw> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<Draw> FiveRooms() {
  return {
      // leaf (0,0,15,10): width 6+7, height 4+0, no column draw (13 fills 15-2), row 1+2
      int64_t{7}, int64_t{0}, int64_t{2}, 0.0,
      // leaf (15,0,15,10): width 6, height 4+4 (fills 10-2, no row draw), column 16+7
      int64_t{0}, int64_t{4}, int64_t{7}, 0.5,
      // leaf (0,10,12,10): width 6+4 (fills), height 4+1, row 11+3
      int64_t{4}, int64_t{1}, int64_t{3}, 0.65,
      // leaf (12,10,18,10): width 6+10 (fills), height 4, row 11+0
      int64_t{10}, int64_t{0}, int64_t{0}, 0.99,
      // leaf (30,0,18,12): width 6, height 4+6 (fills), column 31+10; drawn Event, made Boss
      int64_t{0}, int64_t{6}, int64_t{10}, 0.8,
  };
}

struct ExtraCase {
  const char* name;
  std::vector<Draw> extra;
  std::vector<std::vector<int64_t>> neighbors;
};

TEST(GenerateFloorTest, FollowsTheScriptedDrawsExactly) {
  const std::vector<ExtraCase> cases = {
      {"one attempt, same room: no link",
       {int64_t{0}, int64_t{3}, int64_t{3}},
       {{1}, {0, 2}, {1, 3}, {2, 4}, {3}}},
      {"second attempt links boss to start",
       {int64_t{1}, int64_t{0}, int64_t{0}, int64_t{4}, int64_t{0}},
       {{1, 4}, {0, 2}, {1, 3}, {2, 4}, {3, 0}}},
      {"already neighbours: attempt used up",
       {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{0}, int64_t{2}},
       {{1, 2}, {0, 2}, {1, 3, 0}, {2, 4}, {3}}},
  };
  for (const ExtraCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRandom script(Concat({EightLeafPartition(), IdentityShuffle(8), {int64_t{0}},
                                  FiveRooms(), c.extra}));
    const Floor f = GenerateFloor(7);
    EXPECT_EQ(script.Mismatches(), 0u);
    EXPECT_EQ(script.Remaining(), 0u);

    EXPECT_EQ(f.Number, 7);
    EXPECT_EQ(f.CurrentRoom, 0);
    ASSERT_EQ(f.Rooms.size(), 5u);
    const std::vector<Room> want = {
        {.Type = RoomType::RoomCombat, .X = 1, .Y = 3, .W = 13, .H = 4, .Neighbors = {}},
        {.Type = RoomType::RoomTreasure, .X = 23, .Y = 1, .W = 6, .H = 8, .Neighbors = {}},
        {.Type = RoomType::RoomShop, .X = 1, .Y = 14, .W = 10, .H = 5, .Neighbors = {}},
        {.Type = RoomType::RoomEmpty, .X = 13, .Y = 11, .W = 16, .H = 4, .Neighbors = {}},
        {.Type = RoomType::RoomBoss, .X = 41, .Y = 1, .W = 6, .H = 10, .Neighbors = {}},
    };
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      const Room& r = f.Rooms[i];
      EXPECT_EQ(r.Type, want[i].Type);
      EXPECT_EQ((Rect{r.X, r.Y, r.W, r.H}), (Rect{want[i].X, want[i].Y, want[i].W, want[i].H}));
      EXPECT_FALSE(r.Visited);
      EXPECT_FALSE(r.Cleared);
      EXPECT_EQ(std::vector<int64_t>(r.Neighbors.begin(), r.Neighbors.end()), c.neighbors[i]);
    }
    // Rooms 0 and 1 share centre row 5: a straight run between their walls.
    for (int64_t x = 14; x <= 22; ++x) EXPECT_EQ(At(f, x, 5), Tile::TileCorridor) << x;
    EXPECT_EQ(At(f, 14, 4), Tile::TileWall);
  }
}

TEST(GenerateFloorTest, FewerLeavesThanTheTargetKeepsThemAll) {
  // Six leaves: (0,0,12,8) (0,8,12,12) (12,0,12,8) (12,8,12,12) (24,0,24,20) (48,0,12,20).
  const std::vector<Draw> partition = {
      0.9, int64_t{0},   // root: vertical at 12
      0.5, int64_t{0},   // left 12x20: narrow, horizontal at 8
      0.9, int64_t{0},   // right 48x20: vertical at 24
      0.1, int64_t{0},   // 12x20 at x 12: horizontal at 8
      0.9, int64_t{12},  // 36x20 at x 24: vertical at 48
      0.1,               // 24x20 at depth 3: stop
      0.2,               // 12x20 at depth 3: stop
  };
  ScriptedRandom script(Concat({partition, IdentityShuffle(6), {int64_t{3}}}));
  const Floor f = GenerateFloor(1);
  EXPECT_EQ(script.Remaining(), 0u);
  ASSERT_EQ(f.Rooms.size(), 6u);
  const std::vector<Rect> leaves = {{0, 0, 12, 8},  {0, 8, 12, 12}, {12, 0, 12, 8},
                                    {12, 8, 12, 12}, {24, 0, 24, 20}, {48, 0, 12, 20}};
  for (size_t i = 0; i < leaves.size(); ++i) {
    const Room& r = f.Rooms[i];
    const Rect& l = leaves[i];
    EXPECT_GE(r.X, l.x + RoomPad) << i;
    EXPECT_GE(r.Y, l.y + RoomPad) << i;
    EXPECT_LE(r.X + r.W, l.x + l.w - RoomPad) << i;
    EXPECT_LE(r.Y + r.H, l.y + l.h - RoomPad) << i;
  }
  EXPECT_EQ(f.Rooms.back().Type, RoomType::RoomBoss);
}

// ---- GenerateFloor: properties over many random floors ----

void CheckFloor(const Floor& f, int64_t number) {
  ASSERT_TRUE(f.Tiles);
  EXPECT_EQ(f.Number, number);
  EXPECT_EQ(f.CurrentRoom, 0);
  const int64_t n = static_cast<int64_t>(f.Rooms.size());
  ASSERT_GE(n, 5);
  ASSERT_LE(n, 8);

  for (int64_t i = 0; i < n; ++i) {
    const Room& r = f.Rooms[i];
    EXPECT_FALSE(r.Visited);
    EXPECT_FALSE(r.Cleared);
    EXPECT_EQ(r.Type == RoomType::RoomBoss, i == n - 1) << "room " << i;
    EXPECT_GE(r.W, MinRoomW);
    EXPECT_GE(r.H, MinRoomH);
    EXPECT_GE(r.X, 1);
    EXPECT_GE(r.Y, 1);
    EXPECT_LE(r.X + r.W, MapWidth - 1);
    EXPECT_LE(r.Y + r.H, MapHeight - 1);
    for (int64_t j = 0; j < i; ++j) {
      const Room& o = f.Rooms[j];
      const bool apart = r.X + r.W <= o.X || o.X + o.W <= r.X || r.Y + r.H <= o.Y || o.Y + o.H <= r.Y;
      EXPECT_TRUE(apart) << "rooms " << j << " and " << i << " overlap";
    }
  }

  // Floor tiles are exactly the room interiors; only the three kinds; the border is never floor.
  for (int64_t y = 0; y < MapHeight; ++y)
    for (int64_t x = 0; x < MapWidth; ++x) {
      const Tile t = At(f, x, y);
      const bool inRoom = std::any_of(f.Rooms.begin(), f.Rooms.end(),
                                      [&](const Room& r) { return Inside(r, x, y); });
      EXPECT_EQ(t == Tile::TileFloor, inRoom) << "at " << x << "," << y;
      EXPECT_TRUE(t == Tile::TileWall || t == Tile::TileFloor || t == Tile::TileCorridor);
      if (x == 0 || y == 0 || x == MapWidth - 1 || y == MapHeight - 1) {
        EXPECT_NE(t, Tile::TileFloor);
      }
    }

  // Neighbour lists: the chain first, symmetric, no self, no duplicates.
  int64_t links = 0;
  std::vector<std::pair<int64_t, int64_t>> extra;
  for (int64_t i = 0; i < n; ++i) {
    const NeighborList& nb = f.Rooms[i].Neighbors;
    std::vector<int64_t> chain;
    if (i > 0) chain.push_back(i - 1);
    if (i < n - 1) chain.push_back(i + 1);
    ASSERT_GE(nb.size(), chain.size());
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), nb.begin())) << "room " << i;
    std::set<int64_t> seen;
    for (int64_t j : nb) {
      EXPECT_NE(j, i);
      ASSERT_GE(j, 0);
      ASSERT_LT(j, n);
      EXPECT_TRUE(seen.insert(j).second) << "duplicate " << j << " in room " << i;
      EXPECT_TRUE(hasNeighbor(f.Rooms[j], i)) << j << " lacks " << i;
      ++links;
    }
    for (size_t k = chain.size(); k < nb.size(); ++k)
      if (nb[k] > i) extra.push_back({i, nb[k]});
  }
  EXPECT_LE(links / 2 - (n - 1), 2);

  // Corridor tiles are exactly the L paths of the links (off the rooms); an extra link may
  // have been carved from either end.
  std::set<std::pair<int64_t, int64_t>> actual;
  for (int64_t y = 0; y < MapHeight; ++y)
    for (int64_t x = 0; x < MapWidth; ++x)
      if (At(f, x, y) == Tile::TileCorridor) actual.insert({x, y});
  bool matched = false;
  for (unsigned mask = 0; mask < (1u << extra.size()) && !matched; ++mask) {
    std::set<std::pair<int64_t, int64_t>> want;
    auto add = [&](const Room& a, const Room& b) {
      for (const auto& [x, y] : LPath(a, b))
        if (At(f, x, y) != Tile::TileFloor) want.insert({x, y});
    };
    for (int64_t i = 0; i + 1 < n; ++i) add(f.Rooms[i], f.Rooms[i + 1]);
    for (size_t k = 0; k < extra.size(); ++k) {
      const auto [a, b] = extra[k];
      if (mask & (1u << k)) add(f.Rooms[b], f.Rooms[a]);
      else add(f.Rooms[a], f.Rooms[b]);
    }
    matched = want == actual;
  }
  EXPECT_TRUE(matched) << "corridor tiles are not the union of the links' L paths";

  // Every room is reachable from room 0 over floor and corridor tiles.
  std::array<std::array<bool, MapWidth>, MapHeight> seen{};
  std::deque<Point> queue{Center(f.Rooms[0])};
  seen[queue.front().y][queue.front().x] = true;
  while (!queue.empty()) {
    const Point p = queue.front();
    queue.pop_front();
    for (const Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
      const Point q{p.x + d.x, p.y + d.y};
      if (q.x < 0 || q.y < 0 || q.x >= MapWidth || q.y >= MapHeight || seen[q.y][q.x]) continue;
      if (At(f, q.x, q.y) == Tile::TileWall) continue;
      seen[q.y][q.x] = true;
      queue.push_back(q);
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    const Point c = Center(f.Rooms[i]);
    EXPECT_TRUE(seen[c.y][c.x]) << "room " << i << " unreachable";
  }
}

TEST(GenerateFloorTest, PropertiesHoldOverManyFloors) {
  for (int64_t k = 0; k < 2000; ++k) {
    const int64_t number = 1 + k % 20;
    const Floor f = GenerateFloor(number);
    SCOPED_TRACE(k);
    CheckFloor(f, number);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) break;
  }
}

TEST(GenerateFloorTest, CopiesShareTheGridAndOwnTheirRooms) {
  Floor f = GenerateFloor(2);
  const Floor copy = f;
  EXPECT_EQ(copy.Tiles.get(), f.Tiles.get());
  f.Rooms[1].Visited = true;
  f.Rooms[1].Cleared = true;
  f.CurrentRoom = 1;
  EXPECT_FALSE(copy.Rooms[1].Visited);
  EXPECT_FALSE(copy.Rooms[1].Cleared);
  EXPECT_EQ(copy.CurrentRoom, 0);
  EXPECT_EQ(copy.Rooms[1].Neighbors, f.Rooms[1].Neighbors);
}

}  // namespace
}  // namespace umbervault::dungeon
