#include "game/turn_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace umbervault::game {
namespace {

// A step that lets go of the last reference to its own scheduler: the destructor cannot join
// the thread it runs on, and a detached thread would go on in freed memory, so it aborts.
TEST(TurnSchedulerDeathTest, DestroyedByItsOwnStepAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto scheduler = std::make_shared<TurnScheduler>(1);
        auto holder = std::make_shared<std::shared_ptr<TurnScheduler>>(scheduler);
        const TurnScheduler::TaskId id = scheduler->Add([holder] {
          holder->reset();
          return std::optional<TurnScheduler::TimePoint>{};
        });
        // The task's holder keeps the scheduler alive once this reference is gone: the step
        // then drops the last one, on the scheduler's own thread.
        TurnScheduler* const alive = scheduler.get();
        scheduler.reset();
        alive->Wake(id);
        // Ended by the abort; a scheduler that let the thread go on comes back and fails.
        std::promise<void>().get_future().wait_for(std::chrono::seconds(30));
      },
      "turn scheduler destroyed by a step on its own thread");
}

}  // namespace
}  // namespace umbervault::game
