/*
 * Derives what the party knows of a room from the current room, the Visited flags and the
 * neighbour lists.
 */
#include "dungeon/fov.h"

namespace umbervault::dungeon {
namespace {

bool ValidRoom(const Floor& floor, int64_t idx) {
  return idx >= 0 && idx < static_cast<int64_t>(floor.Rooms.size());
}

}  // namespace

void UpdateVisibility(Floor& floor) {
  if (ValidRoom(floor, floor.CurrentRoom)) floor.Rooms[static_cast<size_t>(floor.CurrentRoom)].Visited = true;
}

Visibility GetRoomVisibility(const Floor& floor, int64_t roomIdx) {
  if (!ValidRoom(floor, roomIdx)) return Visibility::Hidden;
  if (roomIdx == floor.CurrentRoom) return Visibility::Visible;
  if (floor.Rooms[static_cast<size_t>(roomIdx)].Visited) return Visibility::Visited;
  // CurrentRoom is checked before it indexes Rooms, as it may name no room; roomIdx was already
  // checked at the top.
  if (ValidRoom(floor, floor.CurrentRoom) &&
      hasNeighbor(floor.Rooms[static_cast<size_t>(floor.CurrentRoom)], roomIdx))
    return Visibility::Visited;
  return Visibility::Hidden;
}

}  // namespace umbervault::dungeon
