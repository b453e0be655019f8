// TimerHeap<Value>: pending deadlines, each carrying a value, the earliest first. Add returns a
// handle that Cancel takes back at any time before the timer is popped; equal deadlines come
// out in the order they were added. A binary heap with each entry's place kept by handle, so
// Cancel removes at once (no stale entries to skip). Not thread-safe: its owner's thread or lock
// guards it.
//
// The loops that wait on it ask Next() for how long they may sleep and PopDue(now) for what is
// due; re-arming a deadline is Cancel plus Add.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace umbervault::util {

template <typename Value, typename Clock = std::chrono::steady_clock>
class TimerHeap {
 public:
  using TimePoint = typename Clock::time_point;
  using Handle = uint64_t;  // never 0, never reused

  struct Timer {
    TimePoint at;
    Handle handle = 0;
    Value value;
  };

  Handle Add(TimePoint at, Value value) {
    const Handle h = nextHandle_++;
    heap_.push_back(Timer{at, h, std::move(value)});
    place_[h] = heap_.size() - 1;
    siftUp(heap_.size() - 1);
    return h;
  }

  // Removes the timer; false when the handle names none pending (popped, cancelled, or 0).
  bool Cancel(Handle h) {
    const auto it = place_.find(h);
    if (it == place_.end()) return false;
    const size_t i = it->second;
    place_.erase(it);
    const size_t last = heap_.size() - 1;
    if (i != last) {
      heap_[i] = std::move(heap_[last]);
      place_[heap_[i].handle] = i;
    }
    heap_.pop_back();
    if (i < heap_.size()) {
      siftUp(i);
      siftDown(i);
    }
    return true;
  }

  // The earliest pending deadline; none when empty.
  std::optional<TimePoint> Next() const {
    if (heap_.empty()) return std::nullopt;
    return heap_.front().at;
  }

  // The earliest timer if its deadline is at or before now, taken off the heap; none otherwise.
  std::optional<Timer> PopDue(TimePoint now) {
    if (heap_.empty() || now < heap_.front().at) return std::nullopt;
    Timer due = std::move(heap_.front());
    Cancel(due.handle);  // the moved-from front entry is replaced and re-sifted
    return due;
  }

  bool Pending(Handle h) const { return place_.contains(h); }
  size_t Size() const { return heap_.size(); }
  bool Empty() const { return heap_.empty(); }
  void Clear() {
    heap_.clear();
    place_.clear();
  }

 private:
  static bool before(const Timer& a, const Timer& b) {
    return a.at != b.at ? a.at < b.at : a.handle < b.handle;
  }
  void swapAt(size_t i, size_t j) {
    std::swap(heap_[i], heap_[j]);
    place_[heap_[i].handle] = i;
    place_[heap_[j].handle] = j;
  }
  void siftUp(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!before(heap_[i], heap_[parent])) return;
      swapAt(i, parent);
      i = parent;
    }
  }
  void siftDown(size_t i) {
    for (;;) {
      size_t first = i;
      for (const size_t child : {2 * i + 1, 2 * i + 2}) {
        if (child < heap_.size() && before(heap_[child], heap_[first])) first = child;
      }
      if (first == i) return;
      swapAt(i, first);
      i = first;
    }
  }

  std::vector<Timer> heap_;
  std::unordered_map<Handle, size_t> place_;  // handle -> index in heap_
  Handle nextHandle_ = 1;
};

}  // namespace umbervault::util
