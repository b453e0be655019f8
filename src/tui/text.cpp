#include "tui/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace umbervault::tui {

namespace {

// utf8proc's widths of U+2500..U+25FF (box drawing, block elements, geometric shapes), which
// borders and bars repeat on every line: looked up once.
const std::array<int8_t, 256>& BoxWidths() {
  static const auto widths = [] {
    std::array<int8_t, 256> w{};
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<int8_t>(utf8proc_charwidth(static_cast<utf8proc_int32_t>(0x2500 + i)));
    return w;
  }();
  return widths;
}

// Whether the 64 bytes at x and y are equal.
bool Same64(const char* x, const char* y) {
#if defined(__SSE2__)
  auto eq = [&](int at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at)));
  };
  return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(eq(0), eq(16)), _mm_and_si128(eq(32), eq(48)))) == 0xffff;
#else
  return std::memcmp(x, y, 64) == 0;
#endif
}

// Stretches compared with memcmp before the 64-byte steps: the C library's compare is the
// fastest way over long equal stretches, and frames are mostly equal.
constexpr size_t kBlock = 512;

}  // namespace

size_t CommonPrefixLength(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i + 64 <= n && Same64(a.data() + i, b.data() + i)) i += 64;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {  // the differing 16 bytes: the first one found from the mask
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i)))));
    if (same != 0xffff) return i + static_cast<size_t>(__builtin_ctz(~same));
  }
  if (i < n && n >= 16) {  // the last bytes: the 16 that end at n, those before i masked off
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + n - 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + n - 16)))));
    const unsigned differ = ~same & (0xffffu << (16 - (n - i))) & 0xffffu;
    return differ == 0 ? n : n - 16 + static_cast<size_t>(__builtin_ctz(differ));
  }
#endif
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

size_t CommonSuffixLength(std::string_view a, std::string_view b, size_t limit) {
  const size_t n = std::min({a.size(), b.size(), limit});
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(ea - i - kBlock, eb - i - kBlock, kBlock) == 0) i += kBlock;
  while (i + 64 <= n && Same64(ea - i - 64, eb - i - 64)) i += 64;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {  // the differing 16 bytes: the last one found from the mask
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ea - i - 16)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(eb - i - 16)))));
    if (same != 0xffff) return i + static_cast<size_t>(__builtin_clz(~same & 0xffffu) - 16);
  }
  if (i < n && n >= 16) {  // the first bytes: the 16 that start n from the end, those after i masked off
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ea - n)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(eb - n)))));
    // Bit j is the byte n - 1 - j from the end; those of i and on from the end are bits 0 to n - 1 - i.
    const unsigned differ = ~same & ((1u << (n - i)) - 1u);
    return differ == 0 ? n : n - 1 - static_cast<size_t>(31 - __builtin_clz(differ));
  }
#endif
  while (i < n && *(ea - i - 1) == *(eb - i - 1)) ++i;
  return i;
}

Segment Utf8Segment(std::string_view text, size_t pos) {
  using Kind = Segment::Kind;
  // E2 94..97 xx is U+2500..U+25FF, always well formed once xx is a continuation byte.
  if (static_cast<unsigned char>(text[pos]) == 0xe2 && text.size() - pos >= 3) {
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    const auto b2 = static_cast<unsigned char>(text[pos + 2]);
    if (b1 >= 0x94 && b1 <= 0x97 && (b2 & 0xc0) == 0x80) {
      return {Kind::SegChar, 3, BoxWidths()[static_cast<size_t>((b1 - 0x94) << 6 | (b2 & 0x3f))]};
    }
  }
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {Kind::SegInvalid, 1, 0};
  if (cp < 0xa0) return {Kind::SegControl, static_cast<size_t>(n), 0};  // C1 controls
  return {Kind::SegChar, static_cast<size_t>(n), utf8proc_charwidth(cp)};
}

}  // namespace umbervault::tui
