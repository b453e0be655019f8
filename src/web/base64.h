// Standard base64 (RFC 4648 alphabet) for the web front door's texts: the WebSocket accept
// key, challenges, keys and signatures. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace umbervault::web {

// With "=" padding unless pad is false.
std::string Base64Encode(std::string_view bytes, bool pad = true);
// Padded or unpadded standard base64; nullopt for any other character or a bad length.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace umbervault::web
