#include "tui/text.h"

#include <utf8proc.h>

namespace umbervault::tui {

Segment NextSegment(std::string_view text, size_t pos) {
  using Kind = Segment::Kind;
  const auto c = static_cast<unsigned char>(text[pos]);
  const size_t left = text.size() - pos;
  if (c == 0x1b) {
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
  if (c < 0x20 || c == 0x7f) return {Kind::SegControl, 1, 0};
  if (c < 0x80) return {Kind::SegChar, 1, 1};
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(left), &cp);
  if (n <= 0) return {Kind::SegInvalid, 1, 0};
  if (cp < 0xa0) return {Kind::SegControl, static_cast<size_t>(n), 0};  // C1 controls
  return {Kind::SegChar, static_cast<size_t>(n), utf8proc_charwidth(cp)};
}

}  // namespace umbervault::tui
