#include "game/turn_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace umbervault::game {

namespace {

// The task whose step runs on this thread, so that Cancel from inside it does not wait for it.
thread_local TurnScheduler::TaskId runningHere = 0;

}  // namespace

TurnScheduler::TurnScheduler(size_t threads) : threadCount_(std::max<size_t>(threads, 1)) {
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
  for (std::thread& t : threads_) {
    // The last holder may let go of the scheduler on one of its own threads.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

TurnScheduler::TaskId TurnScheduler::Add(Step step) {
  util::MutexLock lock(mu_);
  const TaskId id = nextId_++;
  task t;
  t.step = std::move(step);
  tasks_.emplace(id, std::move(t));
  return id;
}

void TurnScheduler::makeReady(TaskId id, task& t) {
  if (t.running) {
    t.again = true;
    return;
  }
  if (t.queued) return;
  t.queued = true;
  ready_.push_back(id);
  changed_.notify_all();  // the waiters on changed_ include Cancels: one notified could be one of them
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
    waitLocked(std::nullopt);
    it = tasks_.find(id);
    if (it == tasks_.end()) return;  // erased by another Cancel
  }
  tasks_.erase(it);  // stale ready and timer entries are skipped
}

void TurnScheduler::Shutdown() {
  {
    util::MutexLock lock(mu_);
    shutdown_ = true;
  }
  changed_.notify_all();
}

void TurnScheduler::waitLocked(const std::optional<TimePoint>& until) {
  // mu_ is held by the caller's MutexLock; the wait releases and retakes it.
  std::unique_lock<std::mutex> native(mu_.native(), std::adopt_lock);
  if (until) {
    changed_.wait_until(native, *until);
  } else {
    changed_.wait(native);
  }
  native.release();
}

void TurnScheduler::work() {
  mu_.Lock();
  while (!shutdown_) {
    // Due timers join the ready queue behind what was woken before them: first come, first run.
    const TimePoint now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.top().at <= now) {
      const timerEntry due = timers_.top();
      timers_.pop();
      auto it = tasks_.find(due.id);
      if (it == tasks_.end() || it->second.gen != due.gen || !it->second.timer) continue;  // stale
      it->second.timer.reset();
      makeReady(due.id, it->second);
    }
    if (ready_.empty()) {
      if (timers_.empty()) {
        waitLocked(std::nullopt);
      } else {
        waitLocked(timers_.top().at);
      }
      continue;
    }
    const TaskId id = ready_.front();
    ready_.pop_front();
    auto it = tasks_.find(id);
    if (it == tasks_.end() || it->second.cancelled) continue;
    task& t = it->second;  // stays in place: only Cancel erases, and it waits for the run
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
    changed_.notify_all();  // a Cancel may wait for this run
    if (t.cancelled) {
      tasks_.erase(id);
      continue;
    }
    if (t.again) {
      makeReady(id, t);
    } else if (!next) {
      t.timer.reset();
    } else if (t.timer != next) {
      t.timer = next;
      timers_.push(timerEntry{*next, id, ++t.gen});
    }
  }
  mu_.Unlock();
}

}  // namespace umbervault::game
