// A set of event loops of one kind and where the search for the least loaded one starts next.
// Owned by the front door that made the loops; LeastLoaded may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "server/event_loop.h"

namespace umbervault::server {

struct LoopSet {
  std::vector<std::unique_ptr<EventLoop>> loops;
  std::atomic<size_t> next{0};

  // The loop with the fewest connections (ties go round).
  EventLoop& LeastLoaded() {
    const size_t from = next.load(std::memory_order_relaxed);
    size_t best = from % loops.size();
    for (size_t k = 1; k < loops.size(); ++k) {
      const size_t i = (from + k) % loops.size();
      if (loops[i]->Load() < loops[best]->Load()) best = i;
    }
    next.store(best + 1, std::memory_order_relaxed);
    return *loops[best];
  }
};

}  // namespace umbervault::server
