/*
 * Clamps each terminal dimension independently of the other, and queues sizes in a fixed array
 * without allocating.
 */
#include "server/window_size.h"

#include <algorithm>

namespace umbervault::server {

TerminalSize ClampModelSize(int64_t width, int64_t height) {
  return {width <= 0 ? 0 : std::min(width, maxColumns), height <= 0 ? 0 : std::min(height, maxRows)};
}

TerminalSize ClampWindowSize(int64_t width, int64_t height) {
  // For example, -1 × 1000 becomes 80 × 256.
  return {width <= 0 ? defaultColumns : std::min(width, maxColumns),
          height <= 0 ? defaultRows : std::min(height, maxRows)};
}

void WindowSizeQueue::Push(TerminalSize size) {
  // Only the newest entry is compared, so A, B, A stays three entries.
  if (count_ > 0 && sizes_[count_ - 1] == size) return;
  if (count_ == Capacity) {
    // The seven older sizes keep their places.
    sizes_[Capacity - 1] = size;
    return;
  }
  sizes_[count_++] = size;
}

}  // namespace umbervault::server
