// Rooms of a floor: their kinds, the per-room record and its neighbour list. Plain values, no
// locks of their own; the game session's lock guards the live floor that holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace umbervault::dungeon {

// What a room holds when the party enters it.
enum class RoomType : int64_t {
  RoomCombat = 0,
  RoomTreasure = 1,
  RoomShop = 2,
  RoomEvent = 3,
  RoomEmpty = 4,
  RoomBoss = 5,
};

// Display name ("Combat", "Treasure", "Shop", "Event", "Empty", "Boss"); "" for other values.
std::string_view String(RoomType type);

// One uniform draw: Combat 45 %, Treasure 15 %, Shop 10 %, Event 15 %, Empty 15 %. Never Boss.
RoomType RandomRoomType();

// Indices of the rooms joined to a room, in link order. Fixed capacity stored inline as 8-bit
// values, so copying a room (and a floor snapshot) allocates nothing and a room stays small. The
// generator makes at most four links per room (two on the chain, two extra) on floors of at most
// eight rooms; push_back beyond kCapacity, or of an index outside the 8-bit range, is refused.
class NeighborList {
 public:
  static constexpr size_t kCapacity = 8;

  constexpr NeighborList() = default;
  constexpr NeighborList(std::initializer_list<int64_t> indices) {
    for (int64_t i : indices) push_back(i);
  }

  // Appends index; false (and no change) when the list is full or the index is out of range.
  constexpr bool push_back(int64_t index) {
    if (size_ == kCapacity || index < INT8_MIN || index > INT8_MAX) return false;
    items_[size_++] = static_cast<int8_t>(index);
    return true;
  }
  constexpr bool contains(int64_t index) const {
    for (size_t i = 0; i < size_; ++i)
      if (items_[i] == index) return true;
    return false;
  }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr int64_t operator[](size_t i) const { return items_[i]; }
  // The indices in link order (each converts to int64_t).
  constexpr const int8_t* begin() const { return items_.data(); }
  constexpr const int8_t* end() const { return items_.data() + size_; }

  friend constexpr bool operator==(const NeighborList& a, const NeighborList& b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i)
      if (a.items_[i] != b.items_[i]) return false;
    return true;
  }

 private:
  std::array<int8_t, kCapacity> items_{};
  uint8_t size_ = 0;
};

// One rectangular room. The interior is columns X..X+W-1 and rows Y..Y+H-1, all floor tiles.
struct Room {
  RoomType Type = RoomType::RoomCombat;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;
  bool Visited = false;  // the party has entered it or a Rogue scouted it; never cleared
  bool Cleared = false;  // its content is used up
  NeighborList Neighbors;  // symmetric: j in room i's list iff i in room j's

  friend bool operator==(const Room&, const Room&) = default;
};

// The room's centre tile (X + W/2, Y + H/2): corridor ends, room marker and party marker.
struct Point {
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr Point Center(const Room& room) { return {room.X + room.W / 2, room.Y + room.H / 2}; }

// Whether index is in room's Neighbors.
constexpr bool hasNeighbor(const Room& room, int64_t index) { return room.Neighbors.contains(index); }

}  // namespace umbervault::dungeon
