// Names as the screens draw them. The cleaning itself is the terminal layer's (tui/clean_text.h):
// the stored text is never changed, only what is drawn. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/clean_text.h"

namespace umbervault::ui {

using tui::CleanText;
using tui::CutToColumns;

// Widest a name is drawn (player, room and monster names, in every screen).
inline constexpr int64_t maxNameColumns = 24;

// A name as it is drawn: CleanText, then CutToColumns(maxNameColumns).
std::string CleanName(std::string_view name);

}  // namespace umbervault::ui
