// Where the web front door listens, from the UMBERVAULT_WEB variable: "host:port" (an IPv4
// address or name, or an IPv6 address in brackets), "off" to serve no web front door, and
// 0.0.0.0:8080 when the variable is unset or empty. Pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace umbervault::web {

inline constexpr std::string_view defaultWebAddress = "0.0.0.0:8080";

struct WebAddress {
  std::string Host;
  int64_t Port = 0;
};

// nullopt: "off". Fails with "invalid web address %q" for anything else that is not host:port.
util::Result<std::optional<WebAddress>> ParseWebAddress(std::string_view text);

}  // namespace umbervault::web
