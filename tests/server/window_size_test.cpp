/*
 * Pushes edge values through the two size clamps and a burst of sizes through the queue. The
 * clamps are pure calls checked from one table, while the queue is read back oldest first through
 * its index operator.
 */
#include "server/window_size.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace umbervault::server {
namespace {

struct SizeCase {
  int64_t width, height;
  TerminalSize model, window;
};

TEST(WindowSize, ClampsOutsideValues) {
  // Width and height are judged separately: 1x0 keeps width 1 in both results, but height 0 stays
  // 0 for the model and becomes 24 for the window.
  const std::vector<SizeCase> cases = {
      {100, 40, {100, 40}, {100, 40}},
      {0, 0, {0, 0}, {80, 24}},
      {-5, -1, {0, 0}, {80, 24}},
      {INT_MIN, INT_MAX, {0, maxRows}, {80, maxRows}},
      {INT_MAX, 1, {maxColumns, 1}, {maxColumns, 1}},
      {1, 0, {1, 0}, {1, 24}},
      {maxColumns, maxRows, {maxColumns, maxRows}, {maxColumns, maxRows}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClampModelSize(c.width, c.height), c.model) << c.width << "x" << c.height;
    EXPECT_EQ(ClampWindowSize(c.width, c.height), c.window) << c.width << "x" << c.height;
  }
}

std::vector<TerminalSize> contents(const WindowSizeQueue& q) {
  std::vector<TerminalSize> out;
  for (size_t i = 0; i < q.Size(); ++i) out.push_back(q[i]);
  return out;
}

TEST(WindowSizeQueue, KeepsOrderDropsRepeatsAndCoalescesAFlood) {
  WindowSizeQueue q;
  q.Push({80, 24});
  q.Push({80, 24});
  q.Push({100, 30});
  q.Push({80, 24});
  EXPECT_EQ(contents(q), (std::vector<TerminalSize>{{80, 24}, {100, 30}, {80, 24}}));

  q.Clear();
  for (int64_t i = 1; i <= 1000; ++i) q.Push({i, i});
  const auto flood = contents(q);
  ASSERT_EQ(flood.size(), WindowSizeQueue::Capacity);
  // The flood leaves 1, 2, 3 and so on in all but the last slot, which later pushes overwrite.
  for (size_t i = 0; i + 1 < flood.size(); ++i) EXPECT_EQ(flood[i].Width, static_cast<int64_t>(i + 1));
  EXPECT_EQ(flood.back(), (TerminalSize{1000, 1000}));  // the latest size always arrives
}

}  // namespace
}  // namespace umbervault::server
