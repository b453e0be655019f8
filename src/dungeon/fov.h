// The fog of war: what the party knows of each room and tile. Everything here only reads the
// floor, except UpdateVisibility, which sets one room's Visited flag (caller holds the game
// session's lock).
#pragma once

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

}  // namespace umbervault::dungeon
