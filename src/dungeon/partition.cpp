#include "dungeon/partition.h"

#include "util/random.h"

namespace umbervault::dungeon {

std::unique_ptr<bspNode> MakeNode(int64_t x, int64_t y, int64_t w, int64_t h) {
  auto node = std::make_unique<bspNode>();
  node->x = x;
  node->y = y;
  node->w = w;
  node->h = h;
  return node;
}

void splitBSP(bspNode& node, int64_t depth) {
  if (depth > 4) return;
  if (node.w < 2 * MinLeafW && node.h < 2 * MinLeafH) return;
  if (depth > 2 && util::Float() < 0.3) return;
  const bool horizontal = util::Float() < 0.5 || node.w < 2 * MinLeafW;
  if (node.h >= 2 * MinLeafH && horizontal) {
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

}  // namespace umbervault::dungeon
