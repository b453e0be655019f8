#include "support/vterm_screen.h"

#include <algorithm>

#include <vterm.h>

#include <stdexcept>

namespace umbervault::testing {
namespace {

// The size of the code point picks the byte count; é (0xe9) becomes 0xc3 0xa9, from 0xe9 >> 6 = 3
// and 0xe9 & 0x3f = 0x29.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

struct VtermCallbacks {
  // Only a move of the whole screen is a scroll: rows moved inside a scrolling region (the
  // program's own line deletion or insertion) are not.
  static int MoveRect(VTermRect dest, VTermRect src, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    const int top = std::min(dest.start_row, src.start_row), bottom = std::max(dest.end_row, src.end_row);
    if (top == 0 && bottom == self->height_) ++self->scrolls_;
    return 1;
  }
  static int PushLine(int, const VTermScreenCell*, void* user) {
    ++static_cast<VtermScreen*>(user)->scrolls_;
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<VtermScreen*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean != 0;
    return 1;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      nullptr, &MoveRect, nullptr, &TermProp, nullptr, nullptr, &PushLine, nullptr,
  };
};

VtermScreen::VtermScreen(int64_t width, int64_t height) : width_(width), height_(height) {
  vt_ = vterm_new(static_cast<int>(height), static_cast<int>(width));
  if (!vt_) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Callbacks go in before the reset so that properties it reports reach this object, whose
  // address libvterm keeps.
  vterm_screen_set_callbacks(screen_, &VtermCallbacks::kCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void VtermScreen::Resize(int64_t width, int64_t height) {
  width_ = width;
  height_ = height;
  vterm_set_size(vt_, static_cast<int>(height), static_cast<int>(width));
}

VtermScreen::Cell VtermScreen::CellAt(int64_t row, int64_t col) const {
  Cell out;
  VTermScreenCell cell{};
  if (row < 0 || row >= height_ || col < 0 || col >= width_ ||
      !vterm_screen_get_cell(screen_, VTermPos{static_cast<int>(row), static_cast<int>(col)}, &cell)) {
    // Outside the screen the text is empty, unlike the space of a blank cell.
    return out;
  }
  if (cell.chars[0] == 0) out.text.push_back(' ');
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    // The text stays empty here, so Row holds 日 once although it covers two columns.
    if (cell.chars[i] == static_cast<uint32_t>(-1)) break;  // right half of a wide character
    AppendUtf8(out.text, cell.chars[i]);
  }
  // The default colour can carry an index too, so it is ruled out before idx is read.
  out.fg = (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) ? cell.fg.indexed.idx : -1;
  out.bold = cell.attrs.bold != 0;
  out.italic = cell.attrs.italic != 0;
  return out;
}

std::string VtermScreen::Row(int64_t row) const {
  std::string text;
  for (int64_t col = 0; col < width_; ++col) text += CellAt(row, col).text;
  return TrimRight(std::move(text));
}

std::vector<std::string> VtermScreen::Rows() const {
  std::vector<std::string> rows;
  for (int64_t row = 0; row < height_; ++row) rows.push_back(Row(row));
  return rows;
}

std::string VtermScreen::Text() const {
  std::vector<std::string> rows = Rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += '\n';
    text += rows[i];
  }
  return text;
}

int64_t VtermScreen::FindRow(std::string_view text) const {
  for (int64_t row = 0; row < height_; ++row) {
    if (Row(row).find(text) != std::string::npos) return row;
  }
  return -1;
}

std::unique_ptr<VtermScreen> ShowFrame(std::string_view frame, int64_t width, int64_t height) {
  auto screen = std::make_unique<VtermScreen>(width, height);
  std::string bytes;
  bytes.reserve(frame.size() + frame.size() / 40);
  for (const char c : frame) {
    // A bare line feed moves down without returning to column 0, so a carriage return goes first.
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  screen->Feed(bytes);
  return screen;
}

}  // namespace umbervault::testing
