#include "tui/charset.h"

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

}  // namespace

Charset CharsetForLocale(std::string_view lcAll, std::string_view lcCtype, std::string_view lang) {
  for (const std::string_view v : {lcAll, lcCtype, lang}) {
    if (!v.empty()) return legacy(v) ? Charset::CharsetAscii : Charset::CharsetUtf8;
  }
  return Charset::CharsetUtf8;
}

}  // namespace umbervault::tui
