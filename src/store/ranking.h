// Ranking order of stored runs and a bounded list of the best ones. Plain values; the owner
// supplies any locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"

namespace umbervault::store {

// A run with its run number, which breaks ties between equal floor and score.
struct RankedRun {
  uint64_t id = 0;
  RunRecord record;
};

// True when a ranks before b: higher Floor, then higher Score, then the lower run number.
bool RanksBefore(const RankedRun& a, const RankedRun& b);

// The best `capacity` runs offered so far, best first.
struct TopList {
  size_t capacity = 0;
  std::vector<RankedRun> runs;
  bool complete = true;  // every offered run is in runs (none was pushed out)
};

// Inserts run in rank order and drops the worst beyond capacity; O(capacity) worst case.
void Offer(TopList& list, RankedRun run);

// Builds a TopList from a stream of runs in one pass with a bounded heap: feed every run to
// Add, then Finish. Memory stays O(capacity) however many runs pass.
class TopSelector {
 public:
  explicit TopSelector(size_t capacity) : capacity_(capacity) {}
  // Offers one run; the name is copied only when the run is kept.
  void Add(uint64_t id, std::string_view player, int64_t floor, int64_t score);
  TopList Finish() &&;

 private:
  size_t capacity_;
  std::vector<RankedRun> heap_;  // max-heap by rank: the worst kept run on top
  bool dropped_ = false;
};

// The run number written as a rankings key: "%010d", longer numbers in full.
std::string RunKey(uint64_t id);

}  // namespace umbervault::store
