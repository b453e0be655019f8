/*
 * Builds a floor by cutting the map into a tree of rectangles, placing one room in each chosen
 * leaf and joining the rooms with corridors. GenerateFloor works on a plain tile grid and packs it
 * into the shared FloorTiles only once all carving is done. Each step draws from the same random
 * source, so adding, dropping or reordering a draw changes the draws that later steps see.
 */
#include "dungeon/generator.h"

#include <algorithm>

#include "dungeon/lit_cells.h"
#include "util/random.h"

namespace umbervault::dungeon {
namespace {

// Draws the room for one leaf: width, height, column, row, type, each only when needed.
Room PlaceRoom(const bspNode& leaf) {
  const int64_t maxW = std::max(leaf.w - 2 * RoomPad, MinRoomW);
  const int64_t maxH = std::max(leaf.h - 2 * RoomPad, MinRoomH);
  const int64_t rw = maxW == MinRoomW ? MinRoomW : MinRoomW + util::Intn(maxW - MinRoomW + 1);
  const int64_t rh = maxH == MinRoomH ? MinRoomH : MinRoomH + util::Intn(maxH - MinRoomH + 1);
  // A room smaller than the padded leaf is shifted at random within it. With 10 padded columns and
  // a width of 7, the offset is 0 to 3, so the room still ends inside the padding.
  const int64_t rx = rw < leaf.w - 2 * RoomPad
                         ? leaf.x + RoomPad + util::Intn(leaf.w - rw - 2 * RoomPad + 1)
                         : leaf.x + RoomPad;
  const int64_t ry = rh < leaf.h - 2 * RoomPad
                         ? leaf.y + RoomPad + util::Intn(leaf.h - rh - 2 * RoomPad + 1)
                         : leaf.y + RoomPad;
  Room room;
  room.Type = RandomRoomType();
  room.X = rx <= 0 ? 1 : rx;
  room.Y = ry <= 0 ? 1 : ry;
  // A room that would reach the map's edge is shortened to stop before the last column, which
  // stays wall; the height is treated likewise.
  room.W = rx + rw >= MapWidth ? MapWidth - 1 - rx : rw;
  room.H = ry + rh >= MapHeight ? MapHeight - 1 - ry : rh;
  return room;
}

std::unique_ptr<bspNode> MakeNode(int64_t x, int64_t y, int64_t w, int64_t h) {
  auto node = std::make_unique<bspNode>();
  node->x = x;
  node->y = y;
  node->w = w;
  node->h = h;
  return node;
}

// Records the link on both rooms and does not look for duplicates, so callers must not link a pair
// twice.
void Link(std::vector<Room>& rooms, int64_t a, int64_t b) {
  rooms[static_cast<size_t>(a)].Neighbors.push_back(b);
  rooms[static_cast<size_t>(b)].Neighbors.push_back(a);
}

}  // namespace

void splitBSP(bspNode& node, int64_t depth) {
  if (depth > 4) return;
  if (node.w < 2 * MinLeafW && node.h < 2 * MinLeafH) return;
  // Levels 0 to 2 split whenever the size allows; levels 3 and 4 stop early with chance 0.3, which
  // varies the leaf sizes.
  if (depth > 2 && util::Float() < 0.3) return;
  const bool horizontal = util::Float() < 0.5 || node.w < 2 * MinLeafW;
  if (node.h >= 2 * MinLeafH && horizontal) {
    // The offset is bounded so that both halves keep at least MinLeafH rows; the width split below
    // does the same with MinLeafW.
    const int64_t split = util::Intn(node.h - 2 * MinLeafH + 1);
    node.left = MakeNode(node.x, node.y, node.w, MinLeafH + split);
    node.right = MakeNode(node.x, node.y + MinLeafH + split, node.w, node.h - MinLeafH - split);
  } else if (node.w >= 2 * MinLeafW) {
    const int64_t split = util::Intn(node.w - 2 * MinLeafW + 1);
    node.left = MakeNode(node.x, node.y, MinLeafW + split, node.h);
    node.right = MakeNode(node.x + MinLeafW + split, node.y, node.w - MinLeafW - split, node.h);
  } else {
    return;
  }
  splitBSP(*node.left, depth + 1);
  splitBSP(*node.right, depth + 1);
}

void collectLeaves(bspNode& node, std::vector<bspNode*>& leaves) {
  if (!node.left && !node.right) {
    leaves.push_back(&node);
    return;
  }
  if (node.left) collectLeaves(*node.left, leaves);
  if (node.right) collectLeaves(*node.right, leaves);
}

// Runs along a's centre row to b's column, then along that column to b's row. From (3,4) to (6,2)
// it visits columns 3 to 6 of row 4, then rows 3 and 2 of column 6. Only walls are changed, so
// room floors and earlier corridors stay as they are.
void carveCorridor(TileGrid& grid, const Room& a, const Room& b) {
  const Point from = Center(a);
  const Point to = Center(b);
  auto visit = [&grid](int64_t x, int64_t y) {
    if (!InGrid(x, y)) return;
    Tile& t = grid[static_cast<size_t>(y)][static_cast<size_t>(x)];
    if (t == Tile::TileWall) t = Tile::TileCorridor;
  };
  int64_t x = from.x;
  int64_t y = from.y;
  visit(x, y);
  while (x != to.x) {
    x += x < to.x ? 1 : -1;
    visit(x, y);
  }
  while (y != to.y) {
    y += y < to.y ? 1 : -1;
    visit(x, y);
  }
}

Floor GenerateFloor(int64_t floorNum) {
  auto grid = std::make_unique<TileGrid>();
  for (auto& row : *grid) row.fill(Tile::TileWall);

  const std::unique_ptr<bspNode> root = MakeNode(0, 0, MapWidth, MapHeight);
  splitBSP(*root, 0);
  // These pointers are owned by the tree, so root must outlive their use.
  std::vector<bspNode*> leaves;
  collectLeaves(*root, leaves);
  util::Shuffle(leaves);

  // Keeps at most 5 to 8 leaves. The shuffle before it makes the dropped ones random and the room
  // order independent of map position.
  const size_t target = static_cast<size_t>(5 + util::Intn(4));
  if (leaves.size() > target) leaves.resize(target);

  std::vector<Room> rooms;
  rooms.reserve(leaves.size());
  for (bspNode* leaf : leaves) {
    Room room = PlaceRoom(*leaf);
    leaf->room = room;
    leaf->roomIdx = static_cast<int64_t>(rooms.size());
    rooms.push_back(room);
  }
  const int64_t n = static_cast<int64_t>(rooms.size());
  if (n > 0) rooms.back().Type = RoomType::RoomBoss;

  for (const Room& room : rooms) {
    const GridRect r = ClipToGrid(room);
    for (int64_t y = r.y0; y < r.y1; ++y)
      for (int64_t x = r.x0; x < r.x1; ++x) (*grid)[static_cast<size_t>(y)][static_cast<size_t>(x)] = Tile::TileFloor;
  }

  // Chaining each room to the next makes every room reachable from room 0, with the boss room at
  // the end of the chain.
  for (int64_t i = 0; i + 1 < n; ++i) {
    Link(rooms, i, i + 1);
    carveCorridor(*grid, rooms[static_cast<size_t>(i)], rooms[static_cast<size_t>(i + 1)]);
  }

  // One or two tries at an extra link, which can open a loop or a shortcut past the chain. A try
  // that draws the same room twice or an already linked pair is not repeated.
  const int64_t attempts = 1 + util::Intn(2);
  for (int64_t k = 0; k < attempts; ++k) {
    const int64_t a = util::Intn(n);
    const int64_t b = util::Intn(n);
    if (a == b || hasNeighbor(rooms[static_cast<size_t>(a)], b)) continue;
    Link(rooms, a, b);
    carveCorridor(*grid, rooms[static_cast<size_t>(a)], rooms[static_cast<size_t>(b)]);
  }

  Floor floor;
  floor.Number = floorNum;
  floor.Tiles = std::make_shared<const FloorTiles>(*grid);
  floor.Rooms = std::move(rooms);
  floor.CurrentRoom = 0;
  return floor;
}

}  // namespace umbervault::dungeon
