// Cleaning of outside text (player and room names, log lines) before it is drawn on a
// terminal: a name typed or stored elsewhere must not carry control sequences, bidi or
// zero-width tricks to other players' screens, nor push their borders aside by its length.
// Pure functions, any thread; the stored text is never changed, only what is drawn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace umbervault::ui {

// Widest a name is drawn (player, room and monster names, in every screen).
inline constexpr int64_t maxNameColumns = 24;

// text without its control characters (C0 including ESC, DEL, C1), Unicode format characters
// (Cf: bidi controls, zero-width characters), line and paragraph separators (Zl, Zp) and bytes
// that are not valid UTF-8; every other character is kept as it was.
std::string CleanText(std::string_view text);

// Clean text (no escapes, no controls) cut to at most columns display columns: when it is
// wider, its longest prefix that leaves room for "…", then "…". Unchanged when it fits.
std::string CutToColumns(std::string_view text, int64_t columns);

// A name as it is drawn: CleanText, then CutToColumns(maxNameColumns).
std::string CleanName(std::string_view name);

}  // namespace umbervault::ui
