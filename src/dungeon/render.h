// The text map of a floor: Height lines of Width cells, each a blank, a tile glyph, a room
// number or the party marker, wrapped in ANSI SGR sequences. Reads the floor only; the caller
// hands in a floor no other thread changes during the call (a state snapshot).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dungeon/generator.h"

namespace umbervault::dungeon {

// What stands at a room's centre: its index in decimal and the escape sequence of its colour.
struct marker {
  std::string symbol;
  std::string_view color;
};

// Symbol = roomIdx; colour dark grey when cleared, otherwise by type (Boss bold bright red).
marker roomMarker(const Room& room, int64_t roomIdx);

// The map. With showFog only what the party knows is drawn; without it every cell is drawn
// bright. currentRoom places the party marker "@" (row 0, column 0 when it names no room).
// Empty text for a floor without a tile grid. One allocation per call.
std::string RenderFloor(const Floor& floor, int64_t currentRoom, bool showFog);

}  // namespace umbervault::dungeon
