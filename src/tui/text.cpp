#include "tui/text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>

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

}  // namespace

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
