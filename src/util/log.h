// The process logger, writing to standard error, one whole line per write:
//   plain:      "2026/12/30 21:47:09 message"
//   structured: "2026/12/30 21:47:09 ERRO message key=value" (value quoted when it needs it;
//               the level label bold in colour 204 when standard error is a terminal)
// Fatal forms write the line, then end the process with exit status 1. Safe from any thread.
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>

namespace umbervault::util {

void Log(std::string_view message);
[[noreturn]] void Fatal(std::string_view message);
void LogError(std::string_view message, std::string_view key, std::string_view value);

template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  Log(fmt::sprintf(format, args...));
}

template <typename... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  Fatal(fmt::sprintf(format, args...));
}

// The local time as "YYYY/MM/DD hh:mm:ss".
std::string LogTimestamp();

// A value as the structured logger writes it: unchanged, unless it is empty or holds a blank,
// a control character (below 0x20, or 0x7f), '=', '"' or '\\'. Then it is put in double quotes
// with '"' and '\\' escaped by a backslash, line feed, carriage return and tab written as \n,
// \r and \t, and any other control character as \xNN; bytes from 0x80 up pass unchanged.
std::string QuoteLogValue(std::string_view value);

}  // namespace umbervault::util
