// The terminal escape sequences the server writes: SGR colours and attributes, screen and
// cursor control. One table for the map renderer, the styling layer and the terminal runtime.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace umbervault::util::ansi {

inline constexpr std::string_view Reset = "\x1b[0m";
inline constexpr std::string_view Bold = "\x1b[1m";

// The 16-colour foregrounds of the map.
inline constexpr std::string_view DarkGrey = "\x1b[90m";
inline constexpr std::string_view BrightRed = "\x1b[91m";
inline constexpr std::string_view BrightGreen = "\x1b[92m";
inline constexpr std::string_view BrightYellow = "\x1b[93m";
inline constexpr std::string_view BrightMagenta = "\x1b[95m";
inline constexpr std::string_view BrightCyan = "\x1b[96m";
inline constexpr std::string_view BrightWhite = "\x1b[97m";
inline constexpr std::string_view BoldBrightRed = "\x1b[1;91m";

// Screen and cursor.
inline constexpr std::string_view EnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view LeaveAltScreen = "\x1b[?1049l";
inline constexpr std::string_view HideCursor = "\x1b[?25l";
inline constexpr std::string_view ShowCursor = "\x1b[?25h";
inline constexpr std::string_view EraseLine = "\x1b[K";
inline constexpr std::string_view EraseBelow = "\x1b[J";
inline constexpr std::string_view ClearScreen = "\x1b[H\x1b[2J";
// Start of a control sequence (cursor addressing, SGR with parameters).
inline constexpr std::string_view CSI = "\x1b[";

// Sequences (and text) joined at compile time, e.g. Join<Bold, BrightWhite> for one prefix.
template <const std::string_view&... Parts>
inline constexpr auto kJoinedText = [] {
  std::array<char, (Parts.size() + ...)> out{};
  size_t at = 0;
  ((std::copy(Parts.begin(), Parts.end(), out.begin() + at), at += Parts.size()), ...);
  return out;
}();
template <const std::string_view&... Parts>
inline constexpr std::string_view Join{kJoinedText<Parts...>.data(), kJoinedText<Parts...>.size()};

}  // namespace umbervault::util::ansi
