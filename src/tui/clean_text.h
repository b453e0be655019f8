// Cleaning of outside text (player and room names, user names, log lines) before it is drawn
// on a terminal or written to the log: it must not carry control sequences, bidi or zero-width
// tricks, nor push borders aside by its length. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace umbervault::tui {

// text without its control characters (C0 including ESC, DEL, C1), Unicode format characters
// (Cf: bidi controls, zero-width characters), line and paragraph separators (Zl, Zp) and bytes
// that are not valid UTF-8; every other character is kept as it was.
std::string CleanText(std::string_view text);

// Clean text (no escapes, no controls) cut to at most columns display columns: when it is
// wider, its longest prefix that leaves room for "…", then "…". Unchanged when it fits.
std::string CutToColumns(std::string_view text, int64_t columns);

}  // namespace umbervault::tui
