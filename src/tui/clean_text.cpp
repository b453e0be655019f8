#include "tui/clean_text.h"

#include <utf8proc.h>

#include <algorithm>

namespace umbervault::tui {
namespace {

// Characters that are never drawn: controls, format characters and line/paragraph separators.
bool Dropped(utf8proc_int32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp < 0xA0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

// Length of the valid UTF-8 character at text[i] and its code point; 0 when invalid.
size_t DecodeAt(std::string_view text, size_t i, utf8proc_int32_t& cp) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

constexpr std::string_view kEllipsis = "…";

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const size_t len = DecodeAt(text, i, cp);
    if (len == 0) {
      ++i;  // a stray byte: dropped
      continue;
    }
    if (!Dropped(cp)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string CutToColumns(std::string_view text, int64_t columns) {
  // Byte offset where the prefix of at most columns - 1 columns ends (room for the ellipsis).
  size_t keep = 0;
  int64_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    const size_t len = DecodeAt(text, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    width += std::max<int64_t>(utf8proc_charwidth(cp), 0);
    if (width > columns) {
      std::string out(text.substr(0, keep));
      if (columns >= 1) out += kEllipsis;
      return out;
    }
    i += len;
    if (width <= columns - 1) keep = i;
  }
  return std::string(text);
}

}  // namespace umbervault::tui
