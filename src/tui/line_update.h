// The bytes that turn one terminal row from the line it shows into the next one: only the
// changed stretch where that is much shorter than the whole line, otherwise the whole line.
// Used by the Renderer on its loop thread; not thread-safe (the scratch belongs to one caller).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace umbervault::tui {

// Buffers kept between calls of AppendLineUpdate.
struct LineUpdateScratch {
  std::string pen;           // SGR state where the lines part
  std::string beforePen;     // ... and where they meet again, in each line
  std::string afterPen;
  std::string span;
};

// Appends to out what turns row (from 0) of a terminal width columns wide from showing
// before into showing after, both drawn lines as Renderer::ClipLine makes them (with their
// display widths): nothing when they are equal; when that saves at least 32 bytes, the
// cursor moved to where they start to differ, the SGR state there, the bytes that differ (or
// the rest of the line, with an erase when before went further) and a reset; else the whole
// line. The terminal then shows exactly what drawing after on a cleared row would show, as
// long as the line before the changed stretch has no escape other than SGR and only
// characters whose width every common terminal agrees on (else the whole line is sent).
void AppendLineUpdate(std::string& out, size_t row, std::string_view before, int64_t beforeColumns,
                      std::string_view after, int64_t afterColumns, int64_t width, LineUpdateScratch& scratch);

// Moves the cursor to row and column (both from 0); column 0 is written as the row alone.
void AppendMoveTo(std::string& out, size_t row, size_t column = 0);

}  // namespace umbervault::tui
