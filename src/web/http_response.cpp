#include "web/http_response.h"

#include <fmt/format.h>

namespace umbervault::web {
namespace {

constexpr std::string_view securityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cross-Origin-Opener-Policy: same-origin\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n";

}  // namespace

std::string AssetResponse(const Asset& asset, bool keepAlive, bool withBody) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-cache\r\n{}{}\r\n{}",
                     asset.ContentType, asset.Body.size(), securityHeaders, keepAlive ? "" : "Connection: close\r\n",
                     withBody ? std::string_view(asset.Body) : std::string_view());
}

std::string ErrorResponse(int status, std::string_view reason, std::string_view text) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n{}{}Connection: close\r\n\r\n{}",
      status, reason, text.size() + 1, securityHeaders, status == 405 ? "Allow: GET, HEAD\r\n" : "", fmt::format("{}\n", text));
}

std::string UpgradeResponse(std::string_view accept) {
  return fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: {}\r\n{}\r\n",
                     accept, securityHeaders);
}

}  // namespace umbervault::web
