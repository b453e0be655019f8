// TimerHeap<Value>: pending deadlines, each carrying a value, the earliest first. Add returns a
// handle that Cancel takes back at any time before the timer is popped; equal deadlines come
// out in the order they were added. A binary heap with each entry's place kept by handle, so
// Cancel removes at once (no stale entries to skip), and no allocation once it has grown. Not thread-safe: its owner's thread or lock
// guards it.
//
// The loops that wait on it ask Next() for how long they may sleep and PopDue(now) for what is
// due; re-arming a deadline is Cancel plus Add.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    uint64_t seq = 0;  // the order of Add, for equal deadlines
  };

  Handle Add(TimePoint at, Value value) {
    uint32_t slot = 0;
    if (free_.empty()) {
      slot = static_cast<uint32_t>(pos_.size());
      pos_.push_back(npos);
      gen_.push_back(0);
    } else {
      slot = free_.back();
      free_.pop_back();
    }
    const Handle h = (static_cast<Handle>(gen_[slot]) << 32) | (static_cast<Handle>(slot) + 1);
    heap_.push_back(Timer{at, h, std::move(value), nextSeq_++});
    pos_[slot] = static_cast<uint32_t>(heap_.size() - 1);
    siftUp(heap_.size() - 1);
    return h;
  }

  // Removes the timer; false when the handle names none pending (popped, cancelled, or 0).
  bool Cancel(Handle h) {
    const auto slot = slotOf(h);
    if (!slot) return false;
    const size_t i = pos_[*slot];
    release(*slot);
    const size_t last = heap_.size() - 1;
    if (i != last) {
      heap_[i] = std::move(heap_[last]);
      pos_[*slotOf(heap_[i].handle)] = static_cast<uint32_t>(i);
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

  bool Pending(Handle h) const { return slotOf(h).has_value(); }
  size_t Size() const { return heap_.size(); }
  bool Empty() const { return heap_.empty(); }
  void Clear() {
    for (const Timer& t : heap_) release(*slotOf(t.handle));
    heap_.clear();
  }

 private:
  static constexpr uint32_t npos = UINT32_MAX;

  // A handle is its slot (plus one, so that 0 names none) under the slot's generation, which
  // moves on each time the slot is freed: slots are reused, handles are not, and steady use
  // allocates nothing.
  std::optional<uint32_t> slotOf(Handle h) const {
    const uint64_t low = h & 0xffffffffu;
    if (low == 0 || low > pos_.size()) return std::nullopt;
    const auto slot = static_cast<uint32_t>(low - 1);
    if (pos_[slot] == npos || gen_[slot] != static_cast<uint32_t>(h >> 32)) return std::nullopt;
    return slot;
  }
  void release(uint32_t slot) {
    pos_[slot] = npos;
    ++gen_[slot];
    free_.push_back(slot);
  }

  static bool before(const Timer& a, const Timer& b) { return a.at != b.at ? a.at < b.at : a.seq < b.seq; }
  void swapAt(size_t i, size_t j) {
    std::swap(heap_[i], heap_[j]);
    pos_[*slotOf(heap_[i].handle)] = static_cast<uint32_t>(i);
    pos_[*slotOf(heap_[j].handle)] = static_cast<uint32_t>(j);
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
  std::vector<uint32_t> pos_;   // slot -> index in heap_, npos when free
  std::vector<uint32_t> gen_;   // slot -> its generation
  std::vector<uint32_t> free_;  // slots to reuse
  uint64_t nextSeq_ = 0;
};

}  // namespace umbervault::util
