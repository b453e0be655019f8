// Scanning of drawn text: splits a line into escape sequences (no columns), characters (their
// display width from utf8proc), control bytes and invalid UTF-8; the common start and end of
// two texts. Shared by style and renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace umbervault::tui {

struct Segment {
  enum class Kind : int64_t { SegEscape = 0, SegChar = 1, SegControl = 2, SegInvalid = 3 };
  Kind kind;
  size_t size;    // bytes, at least 1
  int64_t width;  // display columns (0 for everything but characters)
};

// The segment of a character of 0x80 and above at text[pos]: UTF-8 decoded by utf8proc.
Segment Utf8Segment(std::string_view text, size_t pos);

// The escape sequence at text[pos] (an ESC byte): CSI up to its final byte, OSC up to BEL or
// ESC '\', any other up to the byte after ESC; an unfinished one runs to the end.
inline Segment EscapeSegment(std::string_view text, size_t pos) {
  using Kind = Segment::Kind;
  const size_t left = text.size() - pos;
  if (left == 1) return {Kind::SegEscape, 1, 0};
  const char kind = text[pos + 1];
  if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
    size_t i = pos + 2;
    while (i < text.size()) {
      const auto u = static_cast<unsigned char>(text[i]);
      if (u >= 0x40 && u <= 0x7e) return {Kind::SegEscape, i + 1 - pos, 0};
      if (u < 0x20 || u > 0x3f) break;
      ++i;
    }
    return {Kind::SegEscape, i - pos, 0};
  }
  if (kind == ']') {  // OSC: up to BEL or ESC '\'
    for (size_t i = pos + 2; i < text.size(); ++i) {
      if (text[i] == '\x07') return {Kind::SegEscape, i + 1 - pos, 0};
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') {
        return {Kind::SegEscape, i + 2 - pos, 0};
      }
    }
    return {Kind::SegEscape, left, 0};
  }
  return {Kind::SegEscape, 2, 0};
}

// Whether seq is an SGR sequence: "ESC [ params m" with digits, ';' and ':' only.
inline bool IsSgrSequence(std::string_view seq) {
  if (seq.size() < 3 || seq[0] != '\x1b' || seq[1] != '[' || seq.back() != 'm') return false;
  for (size_t i = 2; i + 1 < seq.size(); ++i) {
    const char c = seq[i];
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  return true;
}

// The segment that starts at text[pos] (pos < text.size()).
inline Segment NextSegment(std::string_view text, size_t pos) {
  using Kind = Segment::Kind;
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x20 && c < 0x7f) return {Kind::SegChar, 1, 1};
  if (c == 0x1b) return EscapeSegment(text, pos);
  if (c < 0x80) return {Kind::SegControl, 1, 0};
  return Utf8Segment(text, pos);
}

// Number of printable ASCII bytes (0x20..0x7e) from text[pos] on: each is a one-column
// character segment, so scanners can take the run whole and call NextSegment for the rest.
inline size_t PrintableRun(std::string_view text, size_t pos) {
  size_t i = pos;
#if defined(__SSE2__)
  // 16 bytes at a time: as signed bytes the printable ones are those above 0x1f but 0x7f.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)), _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1f)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (mask != 0xffff) return i - pos + static_cast<size_t>(__builtin_ctz(~mask));
  }
#endif
  while (i < text.size() && static_cast<unsigned char>(text[i] - 0x20) < 0x5f) ++i;
  return i - pos;
}

// Length of the common start of a and b.
size_t CommonPrefixLength(std::string_view a, std::string_view b);
// Length of the common end of a and b, at most limit.
size_t CommonSuffixLength(std::string_view a, std::string_view b, size_t limit);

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
