// Renderer: turns successive frames (a View's text) into the bytes that update a terminal of a
// given size, sending only what changed: nothing for a frame like the last, and for a changed
// line only its changed stretch where that saves 32 bytes or more (see AppendLineUpdate). Rows
// are found unchanged from the bytes two frames start and end with, without a pass per line.
// It never lets the terminal wrap or scroll: each line is clipped to the width by display
// width and a frame taller than the terminal shows its top rows.
// It keeps one copy of the frame shown (its text, and per row where it ends and how it was
// drawn); a new frame is held as the bytes that differ from it until it is taken, and lines
// are drawn only where they changed. Not thread-safe: owned by one Program on its loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/charset.h"
#include "tui/line_drawing.h"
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
  // the same as the last one costs a comparison and adds nothing. Only the bytes between what
  // it shares with the shown frame at both ends are copied.
  void Render(std::string_view view);
  // The same; when most of view is new its buffer is kept instead of copied (view is then
  // left holding a spare buffer with any contents).
  void Render(std::string&& view);
  void Render(const char* view) { Render(std::string_view(view)); }
  // Queues bytes that go out before the next frame (e.g. entering the alternate screen), and
  // after everything (restoring the terminal).
  void Prefix(std::string_view bytes) { prefix_ += bytes; }
  void Suffix(std::string_view bytes) { suffix_ += bytes; }
  // Everything to write now; the terminal is then assumed to show the last frame.
  std::string Take();
  // The same into out (cleared first); out's buffer is kept for the next frame, so a caller
  // that hands the same string back each time makes no allocation per frame.
  void TakeInto(std::string& out);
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
  // One row of a frame as drawn; the drawing itself is not kept: it is the row's bytes (with
  // a reset), or else drawn again from them when needed.
  struct Row {
    size_t end = 0;  // where its line ends in the frame's text (at its '\n' or the end)
    int32_t columns = 0;
    LineDrawing::Form form = LineDrawing::Form::FormAsIs;
    bool sgrOnly = true;
  };

  // Takes view as the next frame (owned: the string view is in, whose buffer may be kept).
  void Put(std::string_view view, std::string* owned);
  // Whether rows can be compared with the shown ones (drawn at the same size).
  bool Comparable() const;
  // The next frame's text: shown_'s first head_ bytes, mid_, shown_'s last tail_ bytes.
  struct Pieces;
  Pieces Next() const;
  // Lays out the next frame's rows (its text: view) and fills frame_ with the bytes that turn
  // the shown rows (or a cleared screen) into them; prefix, suffix: bytes it shares with
  // shown_ at each end.
  void Layout(const Pieces& view, size_t prefix, size_t suffix);
  // Row as shown: its bytes, and its drawing as one string (put together in into if need be).
  std::string_view ShownLine(size_t row) const;
  std::string_view ShownDrawing(size_t row, std::string& into) const;
  // Rows that moved up together since the shown frame (a log that gained lines): rows top to
  // last of the next frame are the shown rows `lines` below them, and at least two of them
  // differ from the shown row at their own index. lines 0: none.
  struct Scroll {
    size_t top = 0, last = 0, lines = 0;
  };
  // The best such scroll for the next frame (its text: one piece, its lines size bytes) whose
  // rows from row on, the first starting at start, may differ from the shown ones, and no row
  // starting at changedEnd or later (size: none such) does (up to 4 lines of shift).
  Scroll FindScroll(std::string_view view, size_t size, size_t row, size_t start, size_t changedEnd);
  // The shown row that terminal row shows once scroll_ has been applied, or npos (blank).
  size_t Was(size_t row) const;
  // Appends to frame_ the shown rows of index from up to (not including) to: for each, the
  // cursor move and its drawing (nothing for an empty one).
  void AppendShown(size_t from, size_t to);
  // Makes the next frame's text the shown one.
  void Splice();
  // Frees scratch buffers grown past what a usual frame needs.
  void Trim();

  int64_t width_;
  int64_t height_;
  Charset charset_;
  bool full_ = true;          // the next frame repaints the whole screen
  std::string shown_;         // the frame the terminal shows after the bytes taken so far
  std::vector<Row> rows_;     // its rows (at most height_)
  int64_t shown_width_ = 0;   // the size they were drawn at
  int64_t shown_height_ = 0;
  // The frame in frame_, as pieces of text (Next) and rows: the shown rows before next_first_,
  // then next_, then (when the common end was reached) the shown rows of the same index up
  // to next_rows_, their ends moved by next_shift_.
  bool has_frame_ = false;
  size_t head_ = 0;
  size_t tail_ = 0;
  std::string mid_;
  std::vector<Row> next_;
  size_t next_first_ = 0;
  size_t next_rows_ = 0;
  size_t next_shift_ = 0;     // its lines' size less shown_'s, modulo 2^64
  std::string frame_;         // bytes of the frame not yet taken
  std::string line_;          // scratch: a line of the next frame that spans pieces
  std::string drawn_;         // scratch: a line drawn (when written, or as is with a reset)
  std::string was_;           // scratch: a shown line drawn again
  Scroll scroll_;             // applied first by the bytes in frame_
  std::vector<std::string_view> lines_;  // scratch: the next frame's lines, for FindScroll
  LineUpdateScratch scratch_;
  std::string prefix_;
  std::string suffix_;
  std::string taken_prefix_;  // kept until the next Take, in case that output is dropped
  std::string taken_suffix_;
};

}  // namespace umbervault::tui
