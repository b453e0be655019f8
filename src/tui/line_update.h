// The bytes that turn one terminal row from the line it shows into the next one: only the
// changed stretch where that is much shorter than the whole line, otherwise the whole line.
// Used by the Renderer on its loop thread; not thread-safe (the scratch belongs to one caller).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/charset.h"

namespace umbervault::tui {

// Buffers kept between calls of AppendLineUpdate.
struct LineUpdateScratch {
  std::string pen;           // SGR state where the lines part
  std::string beforePen;     // ... and where they meet again, in each line
  std::string afterPen;
};

// A line as the Renderer drew it (Renderer::ClipLine): its bytes, display width and whether
// every escape sequence in it is an SGR.
struct DrawnLine {
  std::string_view text;
  int64_t columns = 0;
  bool sgrOnly = true;
};

// Appends to out what turns row (from 0) of a terminal width columns wide from showing was
// into showing now: nothing when they are equal; when that saves at least 32 bytes, the cursor
// moved to where they start to differ, the SGR state there, the bytes that differ (or the rest
// of the line, with an erase when was went further) and a reset; else the whole line. The
// terminal then shows exactly what drawing now on a cleared row would show, as long as both
// lines hold no escape but SGR and the line before the changed stretch only characters whose
// width every common terminal agrees on (else the whole line is sent). Under
// CharsetUtf8EastAsian no character of ambiguous East Asian width (box drawing, blocks, shades)
// counts as agreed: a row is updated in part only before the first of them.
void AppendLineUpdate(std::string& out, size_t row, const DrawnLine& was, const DrawnLine& now, int64_t width,
                      LineUpdateScratch& scratch, Charset charset = Charset::CharsetUtf8);

// Moves the cursor to row and column (both from 0); column 0 is written as the row alone.
void AppendMoveTo(std::string& out, size_t row, size_t column = 0);

// Moves rows top + lines .. bottom (from 0, inclusive) up by lines rows with the terminal's own
// line deletion inside a scrolling region, leaving rows bottom - lines + 1 .. bottom blank and
// every other row as it was; the region is reset afterwards. The pen must be the plain one
// (blank rows take its background).
void AppendScrollUp(std::string& out, size_t top, size_t bottom, size_t lines);

}  // namespace umbervault::tui
