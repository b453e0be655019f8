// Scanning of drawn text: splits a line into escape sequences (no columns), characters (their
// display width from utf8proc), control bytes and invalid UTF-8. Shared by style and renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace umbervault::tui {

struct Segment {
  enum class Kind : int64_t { SegEscape = 0, SegChar = 1, SegControl = 2, SegInvalid = 3 };
  Kind kind;
  size_t size;    // bytes, at least 1
  int64_t width;  // display columns (0 for everything but characters)
};

// The segment that starts at text[pos] (pos < text.size()).
Segment NextSegment(std::string_view text, size_t pos);

// Number of printable ASCII bytes (0x20..0x7e) from text[pos] on: each is a one-column
// character segment, so scanners can take the run whole and call NextSegment for the rest.
inline size_t PrintableRun(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && static_cast<unsigned char>(text[i] - 0x20) < 0x5f) ++i;
  return i - pos;
}

// Lines of a block: "a\nb" is two lines, "" one empty line. Calls fn(line) for each.
template <typename Fn>
void ForEachLine(std::string_view block, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) {
      fn(block.substr(start));
      return;
    }
    fn(block.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace umbervault::tui
