// VtermScreen: a real terminal emulator (libvterm) of a fixed size, for tests that assert on
// what a player sees. Feed it the bytes a program wrote; read back rows as UTF-8 text, a cell's
// colour and attributes, whether the cursor is visible and the alternate screen active, and
// how often the content scrolled. Rows and columns count from 0. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace umbervault::testing {

class VtermScreen {
 public:
  // What one cell shows. fg is the 256-colour palette index, or -1 for the default colour.
  struct Cell {
    std::string text;  // the character (UTF-8), " " for an empty cell
    int64_t fg = -1;
    bool bold = false;
    bool italic = false;
  };

  VtermScreen(int64_t width, int64_t height);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Interprets output bytes, as a terminal would.
  void Feed(std::string_view bytes);
  // The terminal window changes size (content is kept where it fits).
  void Resize(int64_t width, int64_t height);

  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }

  // The text of one row, trailing blanks removed.
  std::string Row(int64_t row) const;
  // Every row, trailing blanks removed.
  std::vector<std::string> Rows() const;
  // The rows joined with "\n", trailing empty rows left out.
  std::string Text() const;
  // First row containing text, or -1.
  int64_t FindRow(std::string_view text) const;

  Cell CellAt(int64_t row, int64_t col) const;

  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  // How many times the whole screen's content was moved (scrolled: a line feed or a wrap on the
  // last row) since construction; rows moved inside a scrolling region do not count.
  int64_t Scrolls() const { return scrolls_; }

 private:
  friend struct VtermCallbacks;

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int64_t width_;
  int64_t height_;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  int64_t scrolls_ = 0;
};

// A frame (lines separated by "\n") as a width × height terminal shows it drawn from the
// top-left corner.
std::unique_ptr<VtermScreen> ShowFrame(std::string_view frame, int64_t width, int64_t height);

}  // namespace umbervault::testing
