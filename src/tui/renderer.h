// Renderer: turns successive frames (a View's text) into the bytes that update a terminal of a
// given size, sending only what changed: nothing for a frame like the last, and for a changed
// line only its changed stretch where that saves 32 bytes or more (see AppendLineUpdate). Rows
// are found unchanged from the bytes two frames start and end with, without a pass per line.
// It never lets the terminal wrap or scroll: each line is clipped to the width by display
// width and a frame taller than the terminal shows its top rows. Not thread-safe: owned by one Program on its loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/charset.h"
#include "tui/line_update.h"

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
  // Draws view as the next frame. A frame not yet taken is replaced, not appended to. A frame
  // the same as the last one costs a comparison and adds nothing.
  void Render(std::string_view view);
  void Render(std::string&& view);  // takes the text's buffer
  void Render(const char* view) { Render(std::string_view(view)); }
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
  // the drawn width and *sgrOnly to whether every escape sequence drawn is an SGR.
  static std::string ClipLine(std::string_view line, int64_t width, int64_t* columns,
                              Charset charset = Charset::CharsetUtf8, bool* sgrOnly = nullptr);

 private:
  // One row as drawn. In next_, a row whose view line equals the shown one (at the same size)
  // is marked same and keeps no drawing of its own: shown_'s is used, nothing is copied.
  struct Line {
    size_t size = 0;   // bytes of its line in the frame's view
    bool same = false;
    std::string text;  // as drawn (unless same)
    int64_t columns = 0;
    bool sgrOnly = true;  // no escape in text but SGR
  };

  // ClipLine into out (cleared first, its capacity kept); returns the drawn width and sets
  // sgrOnly to whether every escape sequence in it is an SGR.
  static int64_t ClipInto(std::string_view line, int64_t width, Charset charset, std::string& out, bool& sgrOnly);
  // Whether rows can be compared with the shown ones (drawn at the same size).
  bool Comparable() const;
  // Compares view with the frame waiting to be taken, or else the one shown: sets unchanged
  // when it needs no new frame; returns how many bytes it starts with in common with the shown.
  size_t Prepare(std::string_view view, bool& unchanged) const;
  // Fills next_ with next_view_'s rows as drawn, comparing each with the shown row; prefix:
  // the bytes it shares with shown_view_ from the start.
  void Layout(size_t prefix);
  // Fills frame_ with the bytes that turn shown_ (or a cleared screen) into next_.
  void Build();
  // The drawing of row of the next frame.
  const Line& Drawn(size_t row) const {
    if (row < next_first_ || row >= next_first_ + next_count_) return shown_[row];
    const Line& line = next_[row - next_first_];
    return line.same ? shown_[row] : line;
  }

  int64_t width_;
  int64_t height_;
  Charset charset_;
  bool full_ = true;          // the next frame repaints the whole screen
  std::string shown_view_;    // the frame the terminal shows after the bytes taken so far
  std::vector<Line> shown_;   // its rows
  int64_t shown_width_ = 0;   // the size they were drawn at
  int64_t shown_height_ = 0;
  std::string next_view_;     // the frame in frame_
  // Its rows: next_count_ from next_first_ on are in next_ (its later entries only hold
  // buffers for reuse); the others, up to next_rows_, are the shown rows of the same index.
  std::vector<Line> next_;
  size_t next_first_ = 0;
  size_t next_count_ = 0;
  size_t next_rows_ = 0;
  bool has_frame_ = false;
  std::string frame_;         // bytes of the frame not yet taken
  LineUpdateScratch scratch_;
  std::string prefix_;
  std::string suffix_;
  std::string taken_prefix_;  // kept until the next Take, in case that output is dropped
  std::string taken_suffix_;
};

}  // namespace umbervault::tui
