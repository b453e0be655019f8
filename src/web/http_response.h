// The front door's HTTP responses, each with the same security headers: a Content-Security-
// Policy that lets the page run only its own scripts and talk only to its own origin, no
// sniffing, no framing, no referrer. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "web/static_assets.h"

namespace umbervault::web {

// 200 with the asset (its headers alone for a HEAD: withBody false); keepAlive false adds
// "Connection: close".
std::string AssetResponse(const Asset& asset, bool keepAlive, bool withBody = true);
// A short plain-text error ("404 Not Found" and so on); always closes.
std::string ErrorResponse(int status, std::string_view reason, std::string_view text);
// 101 for an accepted WebSocket upgrade.
std::string UpgradeResponse(std::string_view accept);

}  // namespace umbervault::web
