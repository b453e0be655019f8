// A floor's finished tile grid together with what the map renderer needs from it, worked out
// once when the floor is made:
//  - per row, the columns of each tile kind (bit masks);
//  - given the floor's room rectangles, per room the cells the fog rules light when that room
//    is seen (its interior floor, the corridor tiles touching it, the walls touching either).
//    A cell's visibility is the best visibility of the rooms lighting it, so a fog mask is the
//    union of the seen rooms' masks.
// Immutable after construction; floors share it through shared_ptr<const FloorTiles>, so any
// thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dungeon/room.h"
#include "dungeon/row_masks.h"
#include "dungeon/tile.h"

namespace umbervault::dungeon {

class FloorTiles {
 public:
  // With more than kMaxLitRooms rooms no room masks are kept; the renderer then works the fog
  // out itself, as for any rooms other than these.
  FloorTiles(const TileGrid& grid, std::span<const Room> rooms);

  // The grid, indexed [row][column].
  const TileGrid& Grid() const { return grid_; }

  const RowMasks& WallColumns() const { return wall_; }
  const RowMasks& FloorColumns() const { return floor_; }
  const RowMasks& CorridorColumns() const { return corridor_; }

  // Room masks are kept for floors of at most this many rooms.
  static constexpr size_t kMaxLitRooms = 64;

  // The room masks row by row: entry y * rooms.size() + i holds row y of the cells room i
  // lights. Null when none were kept or they were made for other rooms than these (another
  // count or other rectangles).
  const RowMask* RoomLightFor(std::span<const Room> rooms) const {
    if (!hasRooms_ || rooms.size() != rects_.size()) return nullptr;
    for (size_t i = 0; i < rooms.size(); ++i)
      if (rects_[i] != Rect{rooms[i].X, rooms[i].Y, rooms[i].W, rooms[i].H}) return nullptr;
    return light_.data();
  }

 private:
  struct Rect {
    int64_t x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  explicit FloorTiles(const TileGrid& grid);  // the grid's masks, no room masks

  TileGrid grid_;
  RowMasks wall_{}, floor_{}, corridor_{};
  bool hasRooms_ = false;
  std::vector<Rect> rects_;
  std::vector<RowMask> light_;
};

}  // namespace umbervault::dungeon
