#include "game/turn_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "util/log.h"

namespace umbervault::game {

namespace {

// The task whose step runs on this thread, so that Cancel from inside it does not wait for it.
thread_local TurnScheduler::TaskId runningHere = 0;

}  // namespace

TurnScheduler::TurnScheduler(size_t threads, NowFn now)
    : threadCount_(std::max<size_t>(threads, 1)), now_(std::move(now)) {
  threads_.reserve(threadCount_);
  try {
    for (size_t i = 0; i < threadCount_; ++i) {
      threads_.emplace_back([this] { work(); });
      // Named from here, so that the thread carries its name as soon as the scheduler exists.
      pthread_setname_np(threads_.back().native_handle(), TurnTaskThreadName);
    }
  } catch (...) {  // std::system_error: the threads made so far end before the throw goes on
    Shutdown();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

TurnScheduler::~TurnScheduler() {
  Shutdown();
  // A thread cannot join itself, and one left running would go on using this object's memory.
  for (const std::thread& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      util::Log("turn scheduler destroyed by a step on its own thread");
      std::abort();
    }
  }
  for (std::thread& t : threads_) t.join();
}

TurnScheduler::TimePoint TurnScheduler::Now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

void TurnScheduler::TimeMoved() {
  {
    // A thread between its look at the timers and its wait holds mu_: it sees the new time.
    util::MutexLock lock(mu_);
  }
  changed_.SignalAll();
}

TurnScheduler::TaskId TurnScheduler::Add(Step step) {
  util::MutexLock lock(mu_);
  const TaskId id = nextId_++;
  Task t;
  t.step = std::move(step);
  tasks_.emplace(id, std::move(t));
  return id;
}

void TurnScheduler::makeReady(TaskId id, Task& t) {
  if (t.running) {
    t.again = true;
    return;
  }
  if (t.queued) return;
  t.queued = true;
  ready_.push_back(id);
  changed_.SignalAll();  // the waiters on changed_ include Cancels: one woken could be one of them
}

void TurnScheduler::disarm(Task& t) {
  if (t.timer != 0) timers_.Cancel(t.timer);
  t.timer = 0;
  t.due.reset();
}

bool TurnScheduler::Wake(TaskId id) {
  util::MutexLock lock(mu_);
  if (shutdown_) return false;
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second.cancelled) return false;
  makeReady(id, it->second);
  return true;
}

void TurnScheduler::Cancel(TaskId id) {
  util::MutexLock lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return;
  it->second.cancelled = true;
  if (runningHere == id) return;  // erased by the worker when the caller's step returns
  while (it->second.running) {
    changed_.Wait(mu_);
    it = tasks_.find(id);
    if (it == tasks_.end()) return;  // erased by another Cancel
  }
  disarm(it->second);
  tasks_.erase(it);  // a stale ready entry is skipped
}

void TurnScheduler::Shutdown() {
  {
    util::MutexLock lock(mu_);
    shutdown_ = true;
  }
  changed_.SignalAll();
}

void TurnScheduler::work() {
  mu_.Lock();
  while (!shutdown_) {
    // Due timers join the ready queue behind what was woken before them: first come, first run.
    const TimePoint now = Now();
    while (const auto due = timers_.PopDue(now)) {
      auto it = tasks_.find(due->value);
      if (it == tasks_.end()) continue;
      it->second.timer = 0;
      it->second.due.reset();
      makeReady(due->value, it->second);
    }
    if (ready_.empty()) {
      const std::optional<TimePoint> next = timers_.Next();
      if (next && !now_) {
        changed_.WaitUntil(mu_, *next);
      } else {
        changed_.Wait(mu_);  // a clock handed in moves by TimeMoved, not by real time
      }
      continue;
    }
    const TaskId id = ready_.front();
    ready_.pop_front();
    auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.cancelled) continue;
    Task& t = it->second;  // stays in place: only Cancel erases, and it waits for the run
    t.queued = false;
    t.running = true;
    t.again = false;
    std::optional<TimePoint> next;
    mu_.Unlock();
    runningHere = id;
    try {
      next = t.step();
    } catch (...) {
      next = std::nullopt;  // a step that throws sleeps until woken
    }
    runningHere = 0;
    mu_.Lock();
    t.running = false;
    changed_.SignalAll();  // a Cancel may wait for this run
    if (t.cancelled) {
      disarm(t);
      tasks_.erase(id);
      continue;
    }
    if (t.again) {
      makeReady(id, t);
    } else if (!next) {
      disarm(t);
    } else if (t.due != next) {
      disarm(t);
      t.timer = timers_.Add(*next, id);
      t.due = next;
    }
  }
  mu_.Unlock();
}

}  // namespace umbervault::game
