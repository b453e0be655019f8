#include "util/timer_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace umbervault::util {
namespace {

using namespace std::chrono_literals;
using Heap = TimerHeap<int>;
using TimePoint = Heap::TimePoint;

const TimePoint t0{};

std::vector<int> PopAll(Heap& heap, TimePoint now) {
  std::vector<int> out;
  while (const auto due = heap.PopDue(now)) out.push_back(due->value);
  return out;
}

TEST(TimerHeap, DueTimersComeOutEarliestFirstAndTiesInOrderAdded) {
  Heap heap;
  heap.Add(t0 + 30ms, 1);
  heap.Add(t0 + 10ms, 2);
  heap.Add(t0 + 30ms, 3);
  heap.Add(t0 + 10ms, 4);
  heap.Add(t0 + 50ms, 5);
  EXPECT_EQ(heap.Next(), t0 + 10ms);
  EXPECT_FALSE(heap.PopDue(t0 + 9ms));
  EXPECT_EQ(PopAll(heap, t0 + 30ms), (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(heap.Next(), t0 + 50ms);
  EXPECT_EQ(PopAll(heap, t0 + 1h), std::vector<int>{5});
  EXPECT_TRUE(heap.Empty());
  EXPECT_EQ(heap.Next(), std::nullopt);
}

TEST(TimerHeap, CancelTakesATimerOutWhereverItStands) {
  Heap heap;
  std::vector<Heap::Handle> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(heap.Add(t0 + std::chrono::milliseconds(10 * i), i));
  EXPECT_TRUE(heap.Cancel(handles[0]));  // the earliest
  EXPECT_TRUE(heap.Cancel(handles[5]));  // one inside
  EXPECT_TRUE(heap.Cancel(handles[7]));  // the last one stored
  EXPECT_FALSE(heap.Cancel(handles[5]));  // twice
  EXPECT_FALSE(heap.Cancel(0));
  EXPECT_FALSE(heap.Pending(handles[0]));
  EXPECT_TRUE(heap.Pending(handles[1]));
  EXPECT_EQ(heap.Size(), 5u);
  EXPECT_EQ(heap.Next(), t0 + 10ms);
  EXPECT_EQ(PopAll(heap, t0 + 1h), (std::vector<int>{1, 2, 3, 4, 6}));
  EXPECT_FALSE(heap.Cancel(handles[1]));  // already popped

  const Heap::Handle cleared = heap.Add(t0, 8);
  heap.Clear();
  EXPECT_FALSE(heap.Pending(cleared));
  EXPECT_FALSE(heap.Cancel(cleared));
  const Heap::Handle after = heap.Add(t0, 9);  // may reuse the cleared timer's place, not its handle
  EXPECT_NE(after, cleared);
  EXPECT_TRUE(heap.Pending(after));
  EXPECT_FALSE(heap.Pending(cleared));
}

// Random adds, cancels and pops against a sorted table of what must be pending.
TEST(TimerHeap, RandomOperationsMatchASortedTable) {
  std::mt19937 rng(7);
  Heap heap;
  // Keyed by deadline, then the order added (the step): what the heap must give out next.
  std::map<std::tuple<TimePoint, int>, Heap::Handle> expected;
  std::map<Heap::Handle, std::tuple<TimePoint, int>> live;
  std::set<Heap::Handle> given;
  TimePoint now = t0;
  for (int step = 0; step < 5000; ++step) {
    const unsigned op = rng() % 4;
    if (op <= 1) {
      const TimePoint at = now + std::chrono::milliseconds(rng() % 50);
      const Heap::Handle h = heap.Add(at, step);
      ASSERT_TRUE(given.insert(h).second) << "a handle is never given twice, though slots are reused";
      expected[{at, step}] = h;
      live[h] = {at, step};
    } else if (op == 2 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_TRUE(heap.Cancel(it->first));
      ASSERT_FALSE(heap.Pending(it->first));
      expected.erase(it->second);
      live.erase(it);
    } else {
      now += std::chrono::milliseconds(rng() % 10);
      while (const auto due = heap.PopDue(now)) {
        ASSERT_FALSE(expected.empty());
        const auto first = expected.begin();
        ASSERT_EQ(first->second, due->handle);
        ASSERT_EQ(std::get<1>(first->first), due->value);
        ASSERT_LE(due->at, now);
        live.erase(due->handle);
        expected.erase(first);
      }
    }
    ASSERT_EQ(heap.Size(), expected.size());
    if (!expected.empty()) {
      ASSERT_EQ(heap.Next(), std::get<0>(expected.begin()->first));
    }
  }
}

}  // namespace
}  // namespace umbervault::util
