// The head of one HTTP/1.1 request as a browser sends it, read incrementally and bounded:
// request line and headers up to maxRequestHead bytes and maxHeaders lines. Header names are
// kept in lower case; the body is never read (the front door serves GET only). Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbervault::web {

inline constexpr size_t maxRequestHead = 8 * 1024;
inline constexpr size_t maxHeaders = 64;

struct HttpRequest {
  std::string Method;
  std::string Target;   // the path as sent, query included
  std::string Version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> Headers;

  // The first header of that (lower-case) name, trimmed; nullopt when absent.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Whether a comma-separated header holds token (case-insensitive), as Connection: Upgrade.
  bool HeaderHas(std::string_view name, std::string_view token) const;
  // The target without its query.
  std::string_view Path() const;
};

enum class ParseStatus { Incomplete, Complete, TooLarge, Malformed };

struct ParseResult {
  ParseStatus status = ParseStatus::Incomplete;
  size_t consumed = 0;  // bytes of the head, its blank line included (Complete only)
  HttpRequest request;
};

// Parses the head at the start of bytes.
ParseResult ParseRequestHead(std::string_view bytes);

}  // namespace umbervault::web
