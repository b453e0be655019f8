// The generator's binary space partition of the grid: a tree of rectangles cut at random
// until its leaves are small enough, each leaf a place for at most one room. Draws from util's
// process-wide generator in the documented order. The tree lives only during one GenerateFloor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dungeon/room.h"

namespace umbervault::dungeon {

inline constexpr int64_t MinLeafW = 12;  // narrowest part a vertical cut may leave
inline constexpr int64_t MinLeafH = 8;   // lowest part a horizontal cut may leave

// A partition node, owning its children.
struct bspNode {
  int64_t x = 0, y = 0, w = 0, h = 0;
  std::unique_ptr<bspNode> left, right;  // both null in a leaf
  std::optional<Room> room;              // the room placed in this leaf, if any
  int64_t roomIdx = -1;                  // that room's index in Rooms
};

// A node without children covering the rectangle.
std::unique_ptr<bspNode> MakeNode(int64_t x, int64_t y, int64_t w, int64_t h);

// Recursively cuts node (the root has depth 0).
void splitBSP(bspNode& node, int64_t depth);

// Appends every leaf under node, depth first, left subtree before right.
void collectLeaves(bspNode& node, std::vector<bspNode*>& leaves);

}  // namespace umbervault::dungeon
