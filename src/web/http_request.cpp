#include "web/http_request.h"

#include <algorithm>
#include <cctype>

namespace umbervault::web {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '"' && c != '/';
  });
}

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && c != '\t') || u == 127;
  });
}

}  // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

bool HttpRequest::HeaderHas(std::string_view name, std::string_view token) const {
  for (const auto& [key, value] : Headers) {
    if (key != name) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (equalsIgnoreCase(trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string_view HttpRequest::Path() const {
  const std::string_view target = Target;
  return target.substr(0, target.find('?'));
}

ParseResult ParseRequestHead(std::string_view bytes) {
  ParseResult result;
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    result.status = bytes.size() >= maxRequestHead ? ParseStatus::TooLarge : ParseStatus::Incomplete;
    return result;
  }
  if (end + 4 > maxRequestHead) {
    result.status = ParseStatus::TooLarge;
    return result;
  }
  std::string_view head = bytes.substr(0, end + 2);  // every line ends with CRLF
  const auto nextLine = [&head]() {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    return line;
  };
  result.status = ParseStatus::Malformed;
  const std::string_view requestLine = nextLine();
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return result;
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method) || target.empty() || target.front() != '/' || hasControl(target) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return result;
  }
  HttpRequest request;
  request.Method = method;
  request.Target = target;
  request.Version = version;
  while (!head.empty()) {
    const std::string_view line = nextLine();
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return result;
    const std::string_view value = trim(line.substr(colon + 1));
    if (hasControl(value)) return result;
    if (request.Headers.size() == maxHeaders) {
      result.status = ParseStatus::TooLarge;
      return result;
    }
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    request.Headers.emplace_back(std::move(name), std::string(value));
  }
  result.status = ParseStatus::Complete;
  result.consumed = end + 4;
  result.request = std::move(request);
  return result;
}

}  // namespace umbervault::web
