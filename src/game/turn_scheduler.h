// TurnScheduler: runs the combat turns of many games on a few threads of its own. A game's fight
// is a task (a step function and a timer), not a thread: the step runs when the task is woken or
// its timer is due, does what is due without waiting, and says when it wants to run next.
//
// Ownership: whoever owns the games (the lobby, a test, a benchmark) owns the scheduler, held by
// shared reference by every session that uses it, so it outlives them. The scheduler's lock is
// taken only inside its own methods and is never held while a step runs, so a step may take its
// game's lock; Cancel waits for a running step, so it must not be called with a lock the step
// takes. The last holder must not let go of it inside a step (on one of its own threads): the
// destructor would have to wait for the thread it runs on, and aborts the process instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/mutex.h"
#include "util/timer_heap.h"

namespace umbervault::game {

// The name of the scheduler's threads, as ps -L and top -H show them.
inline constexpr const char* TurnTaskThreadName = "uv-turn";

class TurnScheduler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // One run of a task. Returns when it wants to run again (its timer), or nothing to sleep
  // until the next Wake. Never runs twice at once for the same task.
  using Step = std::function<std::optional<TimePoint>()>;
  using TaskId = uint64_t;  // never 0
  // The time the timers are read against.
  using NowFn = std::function<TimePoint()>;

  // Starts threads (at least one) named TurnTaskThreadName; throws std::system_error when one
  // cannot be made. Timers run on the steady clock, or on the clock handed in: a clock a test
  // moves by hand, which then calls TimeMoved (the threads do not wait for it in real time).
  explicit TurnScheduler(size_t threads = 1, NowFn now = {});
  // Shutdown, then the threads are joined. Aborts when called on one of them (see above).
  ~TurnScheduler();
  TurnScheduler(const TurnScheduler&) = delete;
  TurnScheduler& operator=(const TurnScheduler&) = delete;

  // A new, sleeping task. Throws std::bad_alloc only.
  TaskId Add(Step step) EXCLUDES(mu_);

  // Makes the task run soon (again after its current run, if it is running). False when the
  // task is unknown or cancelled or the scheduler is shut down. Never waits for a step.
  bool Wake(TaskId id) EXCLUDES(mu_);

  // Removes the task: on return its step is not running and never runs again. Called from the
  // task's own step, it does not wait (the run in progress is the caller). Idempotent.
  void Cancel(TaskId id) EXCLUDES(mu_);

  // Refuses every further Wake; the threads end once their current steps return and tasks left
  // never run again. Idempotent.
  void Shutdown() EXCLUDES(mu_);

  size_t Threads() const { return threadCount_; }

  // The time now on the scheduler's clock: what a step's deadlines are measured against.
  TimePoint Now() const;
  // The clock handed in has moved: the threads look at the timers again. Never waits.
  void TimeMoved() EXCLUDES(mu_);

 private:
  struct Task {
    Step step;
    util::TimerHeap<TaskId>::Handle timer = 0;  // its deadline in timers_, 0 when none
    std::optional<TimePoint> due;               // that deadline
    bool queued = false;                        // in ready_
    bool running = false;
    bool again = false;  // woken while running: runs again as soon as it returns
    bool cancelled = false;
  };

  void work() EXCLUDES(mu_);
  // Puts the task on the ready queue unless it is there or running.
  void makeReady(TaskId id, Task& t) REQUIRES(mu_);
  // Takes the task's deadline off the heap.
  void disarm(Task& t) REQUIRES(mu_);

  const size_t threadCount_;
  const NowFn now_;  // empty: the steady clock
  util::Mutex mu_;
  util::CondVar changed_;  // waited on with mu_: new work, a run's end, shutdown, the clock moved
  std::unordered_map<TaskId, Task> tasks_ GUARDED_BY(mu_);
  std::deque<TaskId> ready_ GUARDED_BY(mu_);
  util::TimerHeap<TaskId> timers_ GUARDED_BY(mu_);  // the deadlines of sleeping tasks
  TaskId nextId_ GUARDED_BY(mu_) = 1;
  bool shutdown_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;  // made by the constructor, joined by the destructor
};

}  // namespace umbervault::game
