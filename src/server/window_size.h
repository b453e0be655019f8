// Terminal sizes from the client are outside input (signed, possibly 0, negative or huge):
// they are clamped here before they reach a model or a renderer. WindowSizeQueue holds the
// sizes received during one turn of a connection's loop, in order, bounded: a flood of
// window changes coalesces into its latest sizes. Loop-thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace umbervault::server {

inline constexpr int64_t maxColumns = 512;
inline constexpr int64_t maxRows = 256;
inline constexpr int64_t defaultColumns = 80;
inline constexpr int64_t defaultRows = 24;

struct TerminalSize {
  int64_t Width = 0;
  int64_t Height = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The size a model is built with: 0 (no size; the model picks 80 × 24) for anything not
// positive, at most maxColumns × maxRows.
TerminalSize ClampModelSize(int64_t width, int64_t height);

// The size a program draws on: anything not positive becomes 80 or 24, at most the maximum.
TerminalSize ClampWindowSize(int64_t width, int64_t height);

class WindowSizeQueue {
 public:
  static constexpr size_t Capacity = 8;

  // Appends a size; a repeat of the newest one is dropped, and when full the newest entry is
  // replaced, so the latest size always arrives last.
  void Push(TerminalSize size);
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }
  TerminalSize operator[](size_t i) const { return sizes_[i]; }
  void Clear() { count_ = 0; }

 private:
  std::array<TerminalSize, Capacity> sizes_{};
  size_t count_ = 0;
};

}  // namespace umbervault::server
