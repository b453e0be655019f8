#include "tui/text.h"

#include <utf8proc.h>

namespace umbervault::tui {

Segment Utf8Segment(std::string_view text, size_t pos) {
  using Kind = Segment::Kind;
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                  static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {Kind::SegInvalid, 1, 0};
  if (cp < 0xa0) return {Kind::SegControl, static_cast<size_t>(n), 0};  // C1 controls
  return {Kind::SegChar, static_cast<size_t>(n), utf8proc_charwidth(cp)};
}

}  // namespace umbervault::tui
