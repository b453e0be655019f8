// Heap counting for one benchmark executable: replaces the global operator new and delete so a
// benchmark reads, before and after what it measures, how many blocks were allocated and how
// many heap bytes are live (glibc's chunk sizes: usable size plus its 8-byte header). Include
// it in exactly one file of a program: it defines the replacement operators.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};
int64_t chunkBytes(void* p) { return static_cast<int64_t>(malloc_usable_size(p)) + 8; }
}  // namespace

// g++ takes the malloc/free pairing below for a mismatch once operator new is inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    liveBytes.fetch_add(chunkBytes(p), std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p != nullptr) liveBytes.fetch_sub(chunkBytes(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
