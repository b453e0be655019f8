// The turn scheduler on its own: timers run in deadline order and never early, a wake during a
// run runs the task again, Cancel waits for a running step and no run follows it (also from the
// step itself), a throwing step leaves the thread working, and a shut-down scheduler refuses
// wakes. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "game/turn_scheduler.h"
#include "support/manual_clock.h"

namespace umbervault::game {
namespace {

using namespace std::chrono_literals;
using TimePoint = TurnScheduler::TimePoint;

// Waits for the future with a generous deadline; false when it passes.
template <typename T>
bool Ready(std::future<T>& f, std::chrono::milliseconds timeout = 30s) {
  return f.wait_for(timeout) == std::future_status::ready;
}

// A step that runs the body once per call and sleeps until woken.
TurnScheduler::Step Once(std::function<void()> body) {
  return [body = std::move(body)]() -> std::optional<TimePoint> {
    body();
    return std::nullopt;
  };
}

TEST(TurnScheduler, TimersRunInDeadlineOrderAndNeverEarly) {
  TurnScheduler scheduler(1);
  const std::vector<std::chrono::milliseconds> delays = {40ms, 5ms, 25ms, 0ms, 15ms};
  std::mutex mu;
  std::vector<size_t> order;
  std::vector<bool> early(delays.size(), false);
  std::promise<void> all;
  const TimePoint start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < delays.size(); ++k) {
    const TimePoint due = start + delays[k];
    auto woken = std::make_shared<bool>(false);
    const TurnScheduler::TaskId id = scheduler.Add([&, k, due, woken]() -> std::optional<TimePoint> {
      if (!*woken) {  // the first run only asks for the timer
        *woken = true;
        return due;
      }
      std::scoped_lock lock(mu);
      early[k] = std::chrono::steady_clock::now() < due;
      order.push_back(k);
      if (order.size() == delays.size()) all.set_value();
      return std::nullopt;
    });
    ASSERT_TRUE(scheduler.Wake(id));
  }
  std::future<void> done = all.get_future();
  ASSERT_TRUE(Ready(done));
  std::scoped_lock lock(mu);
  EXPECT_EQ(order, (std::vector<size_t>{3, 1, 4, 2, 0}));
  for (size_t k = 0; k < delays.size(); ++k) EXPECT_FALSE(early[k]) << k;
}

// On a hand-moved clock: a timer moved to a later deadline, or of a cancelled task, does not fire
// at its old deadline; the moved one fires at its new one.
TEST(TurnScheduler, AMovedOrCancelledTimerDoesNotFireAtItsOldDeadline) {
  util::ManualClock clock;
  TurnScheduler scheduler(1, clock.Fn());
  const TimePoint t0 = clock.Now();
  std::mutex mu;
  std::vector<std::pair<char, TimePoint>> runs;  // guarded by mu
  const auto ran = [&](char who) {
    std::scoped_lock lock(mu);
    runs.emplace_back(who, clock.Now());
  };
  const auto count = [&] {
    std::scoped_lock lock(mu);
    return runs.size();
  };
  const auto waitFor = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200us);
    return count() == n;
  };
  // Moves the clock and waits until the scheduler has read it (and run what fell due).
  const auto advance = [&](std::chrono::milliseconds by) {
    clock.Advance(by);
    const uint64_t reads = clock.Reads();
    scheduler.TimeMoved();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (clock.Reads() == reads && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200us);
  };
  std::atomic<int> aRuns{0};
  const TurnScheduler::TaskId a = scheduler.Add([&]() -> std::optional<TimePoint> {
    const int n = ++aRuns;
    ran('A');
    if (n == 1) return t0 + 10ms;
    if (n == 2) return t0 + 30ms;  // woken early: the timer moves on
    return std::nullopt;
  });
  std::atomic<int> bRuns{0};
  const TurnScheduler::TaskId b = scheduler.Add([&]() -> std::optional<TimePoint> {
    ran('B');
    return ++bRuns == 1 ? std::optional<TimePoint>(t0 + 20ms) : std::nullopt;
  });
  ASSERT_TRUE(scheduler.Wake(a));
  ASSERT_TRUE(scheduler.Wake(b));
  ASSERT_TRUE(waitFor(2));
  ASSERT_TRUE(scheduler.Wake(a));
  ASSERT_TRUE(waitFor(3));
  scheduler.Cancel(b);

  advance(25ms);  // past A's first deadline and B's
  EXPECT_EQ(count(), 3u);
  advance(5ms);  // A's moved deadline
  ASSERT_TRUE(waitFor(4));
  std::scoped_lock lock(mu);
  EXPECT_EQ(runs.back(), std::make_pair('A', t0 + 30ms));
  EXPECT_EQ(aRuns.load(), 3);
  EXPECT_EQ(bRuns.load(), 1);
}

TEST(TurnScheduler, AWakeDuringARunRunsTheTaskAgain) {
  TurnScheduler scheduler(1);
  std::atomic<int> runs{0};
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> second;
  const TurnScheduler::TaskId id = scheduler.Add(Once([&] {
    const int n = ++runs;
    if (n == 1) {
      inside.set_value();
      released.wait();
    } else if (n == 2) {
      second.set_value();
    }
  }));
  ASSERT_TRUE(scheduler.Wake(id));
  std::future<void> in = inside.get_future();
  ASSERT_TRUE(Ready(in));
  ASSERT_TRUE(scheduler.Wake(id));  // while the first run is inside the step
  release.set_value();
  std::future<void> again = second.get_future();
  ASSERT_TRUE(Ready(again));
  EXPECT_EQ(runs.load(), 2);
}

TEST(TurnScheduler, CancelWaitsForTheRunningStepAndNoRunFollows) {
  TurnScheduler scheduler(1);
  std::atomic<int> runs{0};
  std::atomic<bool> stepDone{false};
  std::atomic<bool> sawCancel{false};
  std::promise<void> inside;
  TurnScheduler::TaskId id = 0;
  id = scheduler.Add([&]() -> std::optional<TimePoint> {
    if (++runs > 1) return std::nullopt;
    inside.set_value();
    // Wakes succeed (and ask for another run) until Cancel has marked the task.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!scheduler.Wake(id)) {
        sawCancel = true;
        break;
      }
      std::this_thread::yield();
    }
    stepDone = true;
    return std::chrono::steady_clock::now();  // would run again at once
  });
  ASSERT_TRUE(scheduler.Wake(id));
  std::future<void> in = inside.get_future();
  ASSERT_TRUE(Ready(in));
  std::atomic<bool> stepDoneAtReturn{false};
  std::thread canceller([&] {
    scheduler.Cancel(id);
    stepDoneAtReturn = stepDone.load();
  });
  canceller.join();
  EXPECT_TRUE(sawCancel.load());
  EXPECT_TRUE(stepDoneAtReturn.load());  // Cancel returned only after the step
  EXPECT_FALSE(scheduler.Wake(id));
  // A task woken after the cancel runs after anything the cancelled one could have queued.
  std::promise<void> later;
  ASSERT_TRUE(scheduler.Wake(scheduler.Add(Once([&] { later.set_value(); }))));
  std::future<void> l = later.get_future();
  ASSERT_TRUE(Ready(l));
  EXPECT_EQ(runs.load(), 1);
  scheduler.Cancel(id);  // idempotent
}

TEST(TurnScheduler, ATaskMayCancelItselfAndAThrowingStepLeavesTheThreadWorking) {
  TurnScheduler scheduler(1);
  std::atomic<int> selfRuns{0};
  TurnScheduler::TaskId self = 0;
  std::promise<void> selfDone;
  self = scheduler.Add(Once([&] {
    ++selfRuns;
    scheduler.Cancel(self);  // must not wait for itself
    selfDone.set_value();
  }));
  std::atomic<int> throws{0};
  const TurnScheduler::TaskId thrower = scheduler.Add([&]() -> std::optional<TimePoint> {
    ++throws;
    throw std::runtime_error("injected");
  });
  ASSERT_TRUE(scheduler.Wake(self));
  ASSERT_TRUE(scheduler.Wake(thrower));
  std::future<void> s = selfDone.get_future();
  ASSERT_TRUE(Ready(s));
  EXPECT_FALSE(scheduler.Wake(self));
  // The thrower sleeps after its throw and may be woken again; other tasks go on.
  std::promise<void> after;
  ASSERT_TRUE(scheduler.Wake(scheduler.Add(Once([&] { after.set_value(); }))));
  std::future<void> a = after.get_future();
  ASSERT_TRUE(Ready(a));
  EXPECT_EQ(throws.load(), 1);
  ASSERT_TRUE(scheduler.Wake(thrower));
  std::promise<void> after2;
  ASSERT_TRUE(scheduler.Wake(scheduler.Add(Once([&] { after2.set_value(); }))));
  std::future<void> a2 = after2.get_future();
  ASSERT_TRUE(Ready(a2));
  EXPECT_EQ(throws.load(), 2);
  EXPECT_EQ(selfRuns.load(), 1);
}

TEST(TurnScheduler, AShutDownSchedulerRefusesWakes) {
  TurnScheduler scheduler(2);
  EXPECT_EQ(scheduler.Threads(), 2u);
  std::atomic<int> runs{0};
  const TurnScheduler::TaskId id = scheduler.Add(Once([&] { ++runs; }));
  scheduler.Shutdown();
  EXPECT_FALSE(scheduler.Wake(id));
  EXPECT_FALSE(scheduler.Wake(scheduler.Add(Once([&] { ++runs; }))));
  scheduler.Cancel(id);
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace umbervault::game
