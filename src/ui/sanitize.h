// Cleaning of outside text (player and room names, log lines) before it is drawn on a
// terminal: a name typed or stored elsewhere must not carry control sequences to other
// players' screens. Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace umbervault::ui {

// text without its control characters (C0 including ESC, DEL, C1) and without bytes that are
// not valid UTF-8; every other character is kept as it was.
std::string CleanText(std::string_view text);

}  // namespace umbervault::ui
