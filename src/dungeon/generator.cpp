#include "dungeon/generator.h"

#include <algorithm>

#include "dungeon/corridor.h"
#include "dungeon/lit_cells.h"
#include "dungeon/partition.h"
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

// Records the link on both rooms and does not look for duplicates, so callers must not link a pair
// twice.
void Link(std::vector<Room>& rooms, int64_t a, int64_t b) {
  rooms[static_cast<size_t>(a)].Neighbors.push_back(b);
  rooms[static_cast<size_t>(b)].Neighbors.push_back(a);
}

}  // namespace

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
