// Styling: a value type describing how a block of text is drawn (256-colour foreground, bold,
// italic, centring, padding, border), and the text layout helpers the screens use. Widths are
// display widths: escape sequences take no columns. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace umbervault::tui {

enum class Align : int64_t { AlignLeft = 0, AlignCenter = 1 };
enum class BorderKind : int64_t { BorderNone = 0, BorderNormal = 1, BorderRounded = 2 };

// A style starts empty; each setter returns a changed copy:
//   tui::Style().Foreground(205).Bold().Center().Render(text)
// Render draws text line by line: each line in the style's attributes (ending with a reset),
// then padding, then (under Center) each line centred on the block's widest line, then the
// border around the block. Lines of a multi-line block are padded with spaces to one width.
struct Style {
  int64_t foreground = -1;  // 256-colour palette index, or -1 for none
  bool bold = false;
  bool italic = false;
  Align align = Align::AlignLeft;
  int64_t padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
  BorderKind border = BorderKind::BorderNone;

  Style Foreground(int64_t color) const;
  Style Bold(bool on = true) const;
  Style Italic(bool on = true) const;
  Style Center() const;
  Style AlignHorizontal(Align a) const;
  // Top-and-bottom and left-and-right padding, in lines and columns.
  Style Padding(int64_t vertical, int64_t horizontal) const;
  Style PaddingLeft(int64_t columns) const;
  Style NormalBorder() const;   // ─ │ ┌ ┐ └ ┘
  Style RoundedBorder() const;  // ─ │ ╭ ╮ ╰ ╯

  std::string Render(std::string_view text) const;
};

// Horizontal position for JoinVertical: 0 left, 0.5 centre, 1 right.
using Position = double;
inline constexpr Position Left = 0.0;
inline constexpr Position Center = 0.5;
inline constexpr Position Right = 1.0;

// Stacks blocks (joined by "\n") and pads every line with spaces to the widest line, placing
// it at pos. An empty block gives one empty (padded) line.
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

// A block with the display width of each of its lines, measured once: for a block that is
// joined again and again unchanged (a map redrawn every frame).
struct MeasuredBlock {
  std::string text;
  std::vector<int64_t> widths{0};  // one per line of text ("" is one line of width 0)
};
MeasuredBlock Measure(std::string text);
// JoinVertical over blocks as Measure made them: the same text as JoinVertical of their texts.
std::string JoinMeasured(Position pos, const std::vector<const MeasuredBlock*>& blocks);

// Display width of one line of text: escape sequences take no columns, characters take their
// terminal width (box-drawing and block characters one). Invalid UTF-8 bytes take none.
int64_t LineWidth(std::string_view line);
// Width of the widest line of a block.
int64_t Width(std::string_view block);
// Number of lines of a block ("" is one line).
int64_t Height(std::string_view block);

}  // namespace umbervault::tui
