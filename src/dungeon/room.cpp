/*
 * Maps room types to display names and picks a random type by weight.
 */
#include "dungeon/room.h"

#include "util/random.h"

namespace umbervault::dungeon {

std::string_view String(RoomType type) {
  switch (type) {
    case RoomType::RoomCombat: return "Combat";
    case RoomType::RoomTreasure: return "Treasure";
    case RoomType::RoomShop: return "Shop";
    case RoomType::RoomEvent: return "Event";
    case RoomType::RoomEmpty: return "Empty";
    case RoomType::RoomBoss: return "Boss";
  }
  return "";
}

RoomType RandomRoomType() {
  const double r = util::Float() * 100;
  // Bounds are cumulative: r = 65 passes 45 and 60 and stops at 70, so Shop's share is 70 - 60 =
  // 10.
  if (r < 45) return RoomType::RoomCombat;
  if (r < 60) return RoomType::RoomTreasure;
  if (r < 70) return RoomType::RoomShop;
  if (r < 85) return RoomType::RoomEvent;
  return RoomType::RoomEmpty;
}

}  // namespace umbervault::dungeon
