#include "web/web_address.h"

#include <charconv>

#include <fmt/printf.h>

namespace umbervault::web {

util::Result<std::optional<WebAddress>> ParseWebAddress(std::string_view text) {
  if (text.empty()) text = defaultWebAddress;
  if (text == "off") return std::optional<WebAddress>{};
  const auto invalid = [&] { return util::Fail(fmt::sprintf("invalid web address \"%s\"", std::string(text))); };
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return invalid();
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return invalid();  // an IPv6 address needs its brackets
  }
  if (host.empty()) return invalid();
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (ec != std::errc{} || end != port.data() + port.size() || number < 0 || number > 65535) return invalid();
  return std::optional<WebAddress>(WebAddress{std::string(host), number});
}

}  // namespace umbervault::web
