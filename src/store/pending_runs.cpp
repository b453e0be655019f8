/*
 * Moves failed runs out of and back into a bounded queue whose front is its oldest end.
 */
#include "store/pending_runs.h"

#include <iterator>
#include <utility>

namespace umbervault::store {

std::vector<RunRecord> TakeAll(PendingRuns& pending) {
  std::vector<RunRecord> all(std::make_move_iterator(pending.runs.begin()),
                             std::make_move_iterator(pending.runs.end()));
  // Moving the records out leaves their emptied shells in the deque.
  pending.runs.clear();
  return all;
}

std::vector<RunRecord> PutBack(PendingRuns& pending, std::vector<RunRecord> failed) {
  pending.runs.insert(pending.runs.begin(), std::make_move_iterator(failed.begin()),
                      std::make_move_iterator(failed.end()));
  std::vector<RunRecord> dropped;
  // With capacity 3, two failed runs put ahead of two waiting ones make four, so the older failed
  // one goes.
  while (pending.runs.size() > pending.capacity) {
    dropped.push_back(std::move(pending.runs.front()));
    pending.runs.pop_front();
  }
  return dropped;
}

}  // namespace umbervault::store
