// The fog of war: what the party knows of each room and tile. Everything here only reads the
// floor, except UpdateVisibility, which sets one room's Visited flag (caller holds the game
// session's lock).
#pragma once

#include <array>
#include <cstdint>

#include "dungeon/generator.h"

namespace umbervault::dungeon {

// Ordered: a larger value is better seen.
enum class Visibility : int64_t {
  Hidden = 0,   // nothing known
  Visited = 1,  // known, not in view: a visited room or a neighbour of the current room
  Visible = 2,  // in view: the current room
};

// Marks the room at floor.CurrentRoom visited; nothing if CurrentRoom names no room.
void UpdateVisibility(Floor& floor);

// Visible for the current room; Visited for a visited room or a neighbour of the current room;
// otherwise Hidden. An index that names no room is Hidden.
Visibility GetRoomVisibility(const Floor& floor, int64_t roomIdx);

// For every tile inside a room's interior rectangle, that room's index (later rooms win); -1
// elsewhere. Indexed [row][column].
using OwnershipGrid = std::array<std::array<int64_t, MapWidth>, MapHeight>;
OwnershipGrid roomOwnership(const Floor& floor);

// Best visibility of the rooms owning the tiles of the 3x3 block around (x, y); Hidden if none.
Visibility corridorVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y);

// Best over the 3x3 block around (x, y) of: owned floor tiles' room visibility and corridor
// tiles' corridorVisible. Hidden if nothing contributes.
Visibility wallVisible(const Floor& floor, const OwnershipGrid& owner, int64_t x, int64_t y);

}  // namespace umbervault::dungeon
