// Renderer: turns successive frames (a View's text) into the bytes that update a terminal of a
// given size, sending only the lines that changed. It never lets the terminal wrap or scroll:
// each line is clipped to the width by display width and a frame taller than the terminal
// shows its top rows. Not thread-safe: owned by one Program on its loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/charset.h"

namespace umbervault::tui {

class Renderer {
 public:
  // Columns and rows are capped at MaxSize; a size of 0 or less means 80 x 24.
  static constexpr int64_t MaxSize = 4096;

  // charset: what the terminal can show; for CharsetAscii every character of 0x80 and above is
  // drawn in its ASCII form (AppendAsciiForm), so no byte of 0x80 or above is ever written.
  Renderer(int64_t width, int64_t height, Charset charset = Charset::CharsetUtf8);

  // The terminal changed size: the next frame repaints everything.
  void Resize(int64_t width, int64_t height);
  // Draws view as the next frame. A frame not yet taken is replaced, not appended to.
  void Render(std::string_view view);
  // Queues bytes that go out before the next frame (e.g. entering the alternate screen), and
  // after everything (restoring the terminal).
  void Prefix(std::string_view bytes) { prefix_ += bytes; }
  void Suffix(std::string_view bytes) { suffix_ += bytes; }
  // Everything to write now; the terminal is then assumed to show the last frame.
  std::string Take();
  // The bytes last taken never arrived: the latest frame is queued again as a full repaint
  // (and so is every later frame until one is taken).
  void Drop();

  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }

  // One line as it is drawn: clipped to width columns (a clipped line ends with a reset),
  // control characters removed, tabs expanded, in the charset's characters. Sets *columns to
  // the drawn width.
  static std::string ClipLine(std::string_view line, int64_t width, int64_t* columns,
                              Charset charset = Charset::CharsetUtf8);

 private:
  // A drawn line and what it was drawn from: the view's line and the width it was clipped to
  // (0 for none yet), so an unchanged line is neither clipped nor measured again.
  struct Line {
    std::string raw;
    int64_t width = 0;
    std::string text;
    int64_t columns = 0;
    friend bool operator==(const Line& a, const Line& b) { return a.text == b.text; }
  };

  // ClipLine into out (cleared first, its capacity kept); returns the drawn width.
  static int64_t ClipInto(std::string_view line, int64_t width, Charset charset, std::string& out);
  // Fills next_ with view's lines as drawn, reusing next_'s and shown_'s lines where the text
  // and width match.
  void Layout(std::string_view view);
  // Fills frame_ with the bytes that turn shown_ (or a cleared screen) into next_.
  void Build();

  int64_t width_;
  int64_t height_;
  Charset charset_;
  bool full_ = true;          // the next frame repaints the whole screen
  std::vector<Line> shown_;   // what the terminal shows after the bytes taken so far
  std::vector<Line> next_;    // the frame in frame_ (after a Take: an older frame, for reuse)
  std::vector<std::string_view> raw_;  // Layout's scratch: the view's lines
  bool has_frame_ = false;
  std::string frame_;         // bytes of the frame not yet taken
  std::string prefix_;
  std::string suffix_;
  std::string taken_prefix_;  // kept until the next Take, in case that output is dropped
  std::string taken_suffix_;
};

}  // namespace umbervault::tui
