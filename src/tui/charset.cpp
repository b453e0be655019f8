#include "tui/charset.h"

#include <utf8proc.h>

#include <cctype>
#include <string>

namespace umbervault::tui {
namespace {

// Lower-case letters and digits only: "UTF-8", "utf8" and "UTF_8" compare equal.
std::string folded(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

bool legacy(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  const size_t at = locale.find('@');
  const std::string_view base = locale.substr(0, at);
  if (const size_t dot = base.find('.'); dot != std::string_view::npos) {
    return folded(base.substr(dot + 1)) != "utf8";
  }
  // "@euro" names ISO-8859-15; a locale without codeset or modifier ("C", "POSIX", "en_US")
  // names none, and its terminal is taken to be UTF-8.
  return at != std::string_view::npos && folded(locale.substr(at + 1)) == "euro";
}

// U+2500..U+257F: which box-drawing characters are lines rather than corners, tees or crosses.
char BoxForm(char32_t c) {
  switch (c) {
    case 0x2550:  // double horizontal
      return '=';
    case 0x2500: case 0x2501: case 0x2504: case 0x2505: case 0x2508: case 0x2509: case 0x254c:
    case 0x254d: case 0x2574: case 0x2576: case 0x2578: case 0x257a: case 0x257c: case 0x257e:
      return '-';
    case 0x2502: case 0x2503: case 0x2506: case 0x2507: case 0x250a: case 0x250b: case 0x254e:
    case 0x254f: case 0x2551: case 0x2575: case 0x2577: case 0x2579: case 0x257b: case 0x257d:
    case 0x257f:
      return '|';
    case 0x2571:
      return '/';
    case 0x2572:
      return '\\';
    case 0x2573:
      return 'X';
    default:
      return '+';
  }
}

// The one-column ASCII form of c, or 0 when it has none.
char AsciiForm(char32_t c) {
  if (c >= 0x2500 && c <= 0x257f) return BoxForm(c);
  switch (c) {
    case 0x2588: return '#';  // full block
    case 0x2591: return '.';  // light shade
    case 0x2026: return '~';  // ellipsis
    case 0x2012: case 0x2013: case 0x2014: case 0x2015: return '-';  // figure, en, em, bar
    default: return 0;
  }
}

// The locale that decides: the first non-empty of LC_ALL, LC_CTYPE and LANG.
std::string_view Deciding(std::string_view lcAll, std::string_view lcCtype, std::string_view lang) {
  for (const std::string_view v : {lcAll, lcCtype, lang}) {
    if (!v.empty()) return v;
  }
  return {};
}

}  // namespace

void AppendAsciiForm(std::string_view character, int64_t width, std::string& out) {
  if (width <= 0) return;
  utf8proc_int32_t cp = -1;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(character.data()),
                   static_cast<utf8proc_ssize_t>(character.size()), &cp);
  if (const char c = cp >= 0 && width == 1 ? AsciiForm(static_cast<char32_t>(cp)) : 0; c != 0) {
    out.push_back(c);
    return;
  }
  out.append(static_cast<size_t>(width), '?');
}

bool ProbesCharset(std::string_view lcAll, std::string_view lcCtype, std::string_view lang, std::string_view term) {
  const std::string_view locale = Deciding(lcAll, lcCtype, lang);
  if (!locale.empty() && locale != "C" && locale != "POSIX") return false;
  return term == "screen" || term.starts_with("screen.") || term.starts_with("screen-");
}

std::string KeptLocale(std::string_view value) {
  if (value.size() <= MaxLocaleKept) return std::string(value);
  // What CharsetForLocale looks at: the language (before '_', '.' or '@'), the codeset between
  // the first '.' and '@', or else the modifier. A language longer than any real one is "x".
  const std::string_view language = value.substr(0, value.find_first_of("_.@"));
  const std::string kept = language.size() <= 8 ? std::string(language) : std::string("x");
  const size_t at = value.find('@');
  const std::string_view base = value.substr(0, at);
  if (const size_t dot = base.find('.'); dot != std::string_view::npos) {
    // Folded, a codeset longer than "utf8" is legacy whatever its tail: a cut keeps the verdict.
    std::string codeset = folded(base.substr(dot + 1));
    if (codeset.size() > 16) codeset.resize(16);
    return kept + "." + codeset;
  }
  if (at != std::string_view::npos && folded(value.substr(at + 1)) == "euro") return kept + "@euro";
  return kept;
}

Charset CharsetForLocale(std::string_view lcAll, std::string_view lcCtype, std::string_view lang) {
  const std::string_view locale = Deciding(lcAll, lcCtype, lang);
  if (locale.empty()) return Charset::CharsetUtf8;
  if (legacy(locale)) return Charset::CharsetAscii;
  const std::string language = folded(locale.substr(0, locale.find_first_of("_.@")));
  return language == "ja" || language == "ko" || language == "zh" ? Charset::CharsetUtf8EastAsian : Charset::CharsetUtf8;
}

}  // namespace umbervault::tui
