// The bare peer's one static screen (about 2 KB: the alternate screen, a cleared page of 22
// coloured rows and the title's key line) and the small write that answers a key.
#pragma once

#include <string>
#include <string_view>

namespace {

inline const std::string bareScreen = [] {
  std::string s = "\x1b[?1049h\x1b[?25l\x1b[2J\x1b[H";
  for (int row = 0; row < 22; ++row) {
    s += "\x1b[38;5;205m";
    s += std::string(72, row % 2 == 0 ? '#' : '=');
    s += "\x1b[0m\r\n";
  }
  s += "\x1b[38;5;255m[Enter] Start  [Q] Quit\x1b[0m";
  return s;
}();

constexpr std::string_view bareEcho = "\x1b[24;1H\x1b[38;5;46m>\x1b[0m";

}  // namespace
