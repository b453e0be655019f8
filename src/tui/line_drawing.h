// How one line of a frame is drawn on a terminal row: clipped to the width by display width (a
// clipped line ends with a reset), control characters removed, tabs expanded, in the charset's
// characters, and ending with the pen as it found it. Most lines are drawn as their bytes stand
// (or with a reset added): then nothing is copied and the caller keeps only the form. Free
// functions, no state: callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tui/charset.h"

namespace umbervault::tui {

struct LineDrawing {
  enum class Form : uint8_t {
    FormAsIs = 0,     // the line's bytes
    FormAsIsReset = 1,  // the line's bytes and a reset
    FormWritten = 2,  // the bytes written into the caller's buffer
  };
  int64_t columns = 0;  // drawn width
  bool sgrOnly = true;  // no escape drawn but SGR
  Form form = Form::FormAsIs;
};

// Draws line for a row width columns wide. out is written (cleared first, its capacity kept)
// only for FormWritten.
LineDrawing DrawLine(std::string_view line, int64_t width, Charset charset, std::string& out);

// Appends the drawing of line in form (written: what DrawLine wrote for FormWritten).
void AppendDrawing(std::string& out, std::string_view line, LineDrawing::Form form, std::string_view written);

// Whether the drawing of line in form is empty.
inline bool EmptyDrawing(std::string_view line, LineDrawing::Form form, std::string_view written) {
  switch (form) {
    case LineDrawing::Form::FormAsIs: return line.empty();
    case LineDrawing::Form::FormAsIsReset: return false;
    case LineDrawing::Form::FormWritten: return written.empty();
  }
  return false;
}

}  // namespace umbervault::tui
