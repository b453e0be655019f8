/*
 * Keeps the best runs under a single order, RanksBefore. Offer updates a list that is already
 * sorted, while TopSelector gathers a stream in a heap and sorts it once in Finish. Both record
 * whether a run was left out.
 */
#include "store/ranking.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace umbervault::store {

bool RanksBefore(const RankedRun& a, const RankedRun& b) {
  if (a.record.Floor != b.record.Floor) return a.record.Floor > b.record.Floor;
  if (a.record.Score != b.record.Score) return a.record.Score > b.record.Score;
  return a.id < b.id;
}

void Offer(TopList& list, RankedRun run) {
  // Capacity 0 is tested first because back() on an empty vector is undefined.
  if (list.runs.size() == list.capacity &&
      (list.capacity == 0 || !RanksBefore(run, list.runs.back()))) {
    list.complete = false;
    return;
  }
  const auto at = std::upper_bound(list.runs.begin(), list.runs.end(), run, RanksBefore);
  list.runs.insert(at, std::move(run));
  if (list.runs.size() > list.capacity) {
    list.runs.pop_back();
    list.complete = false;
  }
}

void TopSelector::Add(uint64_t id, std::string_view player, int64_t floor, int64_t score) {
  // The player stays empty here since RanksBefore ignores it, so a rejected run costs no copy.
  RankedRun run{id, RunRecord{std::string(), floor, score}};
  if (heap_.size() < capacity_) {
    run.record.Player.assign(player);
    heap_.push_back(std::move(run));
    std::push_heap(heap_.begin(), heap_.end(), RanksBefore);
    return;
  }
  dropped_ = true;
  if (capacity_ == 0 || !RanksBefore(run, heap_.front())) return;
  // pop_heap moves the worst kept run to the back, where the new one overwrites it.
  std::pop_heap(heap_.begin(), heap_.end(), RanksBefore);
  run.record.Player.assign(player);
  heap_.back() = std::move(run);
  std::push_heap(heap_.begin(), heap_.end(), RanksBefore);
}

TopList TopSelector::Finish() && {
  std::sort_heap(heap_.begin(), heap_.end(), RanksBefore);
  return TopList{capacity_, std::move(heap_), !dropped_};
}

std::string RunKey(uint64_t id) { return fmt::format("{:010d}", id); }

}  // namespace umbervault::store
