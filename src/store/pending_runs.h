// The runs whose save failed, kept in save order for the next attempt. Bounded: putting runs
// back beyond the capacity drops the oldest. Plain value; the store's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "store/db.h"

namespace umbervault::store {

struct PendingRuns {
  size_t capacity = 0;
  std::deque<RunRecord> runs;  // oldest first
};

// Removes and returns every waiting run, oldest first.
std::vector<RunRecord> TakeAll(PendingRuns& pending);

// Puts back runs that failed again, oldest first, ahead of any that arrived meanwhile (they
// are older). Returns the oldest runs dropped to keep within capacity, oldest first.
std::vector<RunRecord> PutBack(PendingRuns& pending, std::vector<RunRecord> failed);

}  // namespace umbervault::store
