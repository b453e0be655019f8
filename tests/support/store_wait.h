// Waits for the store's thread to have answered everything posted to it so far: a read posted
// now is answered only after the writes queued before it are committed.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include "store/db.h"
#include "store/store_thread.h"

namespace umbervault::testing {

inline bool WaitForStore(store::DB& db, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  db.Async().PostTopRuns(0, [done](auto) { done->set_value(); });
  return answered.wait_for(limit) == std::future_status::ready;
}

}  // namespace umbervault::testing
