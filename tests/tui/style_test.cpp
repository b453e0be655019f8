/*
 * Checks the text layout functions by what a terminal would show, not by the bytes they return.
 * Blocks from Render and JoinVertical go through Visible, which replays them line by line on an
 * emulated screen, so escape sequences drop out and only the resulting cells are compared. Colours
 * and attributes are read from single cells instead, and the measuring functions are checked
 * directly. The tables hold exact rows, padding included, so a change in how spare columns are
 * shared out shows up here.
 */
#include "tui/style.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vterm_screen.h"

namespace umbervault::tui {
namespace {

using Rows = std::vector<std::string>;

// The block as a terminal shows it: one row per line (trailing blanks kept).
Rows Visible(const std::string& block) {
  // Blocks under test must fit in 60 columns and 20 rows, with one column left over for the end
  // mark.
  testing::VtermScreen screen(60, 20);
  Rows rows;
  size_t start = 0;
  int row = 0;
  while (true) {
    const size_t nl = block.find('\n', start);
    const std::string line = block.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Cursor rows count from 1, hence row + 1. The reset comes before the mark so that styling
    // left open by the line can't reach it, and the mark keeps trailing blanks inside the text
    // that Row returns.
    screen.Feed("\x1b[" + std::to_string(row + 1) + "H" + line + "\x1b[0m|");  // '|' marks the end
    std::string shown = screen.Row(row);
    EXPECT_TRUE(shown.ends_with("|")) << shown;
    shown.pop_back();
    rows.push_back(shown);
    ++row;
    // The check follows the push, so "" gives one empty row and "a\n" gives two.
    if (nl == std::string::npos) return rows;
    start = nl + 1;
  }
}

struct StyleCase {
  std::string name;
  Style style;
  std::string text;
  Rows want;
};

TEST(Style, RendersExactLayouts) {
  // When centring leaves an odd column over, it goes right: "ab" in 3 columns becomes "ab ". Left
  // padding is added outside the centred text: "ab" in 4 columns is " ab ", then "  ab " with a
  // padding of 1.
  const std::vector<StyleCase> cases = {
      {"plain", Style(), "hi", {"hi"}},
      {"plain multi-line pads to widest", Style(), "a\nabc", {"a  ", "abc"}},
      {"horizontal padding", Style().Padding(0, 1), "ab", {" ab "}},
      {"vertical and horizontal padding", Style().Padding(1, 2), "x", {"     ", "  x  ", "     "}},
      {"left padding alone", Style().PaddingLeft(2), "a\nbcd", {"  a  ", "  bcd"}},
      {"centred", Style().Center(), "a\nabc\nab", {" a ", "abc", "ab "}},
      {"centred block characters", Style().Center(), "██╗\n═╝", {"██╗", "═╝ "}},
      {"colour does not change the layout", Style().Foreground(205).Bold().Center(), "a\nabc",
       {" a ", "abc"}},
      {"rounded border", Style().RoundedBorder(), "ab\nc", {"╭──╮", "│ab│", "│c │", "╰──╯"}},
      {"normal border with padding", Style().NormalBorder().Padding(0, 1), "hi",
       {"┌────┐", "│ hi │", "└────┘"}},
      {"border around styled text", Style().RoundedBorder(), "\x1b[1mab\x1b[0m\nc",
       {"╭──╮", "│ab│", "│c │", "╰──╯"}},
      {"border keeps a trailing empty line", Style().RoundedBorder().Padding(0, 1), "a\n",
       {"╭───╮", "│ a │", "│   │", "╰───╯"}},
      {"empty text in a border", Style().NormalBorder(), "", {"┌┐", "││", "└┘"}},
      {"wide characters", Style().NormalBorder(), "日本\nx", {"┌────┐", "│日本│", "│x   │", "└────┘"}},
      {"centred with left padding", Style().Center().PaddingLeft(1), "abcd\nab", {" abcd", "  ab "}},
  };
  for (const auto& c : cases) {
    const std::string out = c.style.Render(c.text);
    EXPECT_EQ(Visible(out), c.want) << c.name;
    // Height has to agree with the row count, borders and vertical padding included.
    EXPECT_EQ(Height(out), static_cast<int64_t>(c.want.size())) << c.name;
  }
}

TEST(Style, AttributesCoverTheTextButNotThePadding) {
  testing::VtermScreen screen(20, 3);
  // Columns on row 0: 0 is left padding, 1 and 2 are "ab", 3 is right padding and 4 is the "c"
  // added after the block.
  screen.Feed(Style().Foreground(205).Bold().Italic().Padding(0, 1).Render("ab") + "c");
  const auto pad = screen.CellAt(0, 0);
  EXPECT_EQ(pad.fg, -1);
  EXPECT_FALSE(pad.bold);
  for (int col : {1, 2}) {
    const auto cell = screen.CellAt(0, col);
    EXPECT_EQ(cell.fg, 205) << col;
    EXPECT_TRUE(cell.bold) << col;
    EXPECT_TRUE(cell.italic) << col;
  }
  const auto after = screen.CellAt(0, 4);  // past the right padding: attributes were reset
  EXPECT_EQ(after.text, "c");
  EXPECT_EQ(after.fg, -1);
  EXPECT_FALSE(after.bold);
  EXPECT_FALSE(after.italic);
}

TEST(Style, EveryLineOfAColouredBlockIsColoured) {
  testing::VtermScreen screen(20, 4);
  const std::string block = Style().Foreground(46).Render("ab\ncd");
  size_t nl = block.find('\n');
  // A line feed alone need not return the cursor to column 0, so a move to the start of row 2
  // takes its place.
  screen.Feed(block.substr(0, nl) + "\x1b[2H" + block.substr(nl + 1));
  EXPECT_EQ(screen.CellAt(0, 0).fg, 46);
  EXPECT_EQ(screen.CellAt(1, 1).fg, 46);
  EXPECT_EQ(screen.Row(1), "cd");
}

// The wanted rows run on through all blocks from top to bottom, with no division between blocks.
struct JoinCase {
  std::string name;
  Position pos;
  std::vector<std::string> blocks;
  Rows want;
};

TEST(Style, JoinVerticalPadsEveryLineToTheWidest) {
  // Here the odd column goes left, the reverse of a centred Style: "a" in 4 columns has 3 spare, 2
  // before it and 1 after.
  const std::vector<JoinCase> cases = {
      {"left", Left, {"abc", "a"}, {"abc", "a  "}},
      {"centre even", Center, {"abc", "a"}, {"abc", " a "}},
      {"centre odd puts the extra space left", Center, {"abcd", "a"}, {"abcd", "  a "}},
      {"right", Right, {"abc", "a"}, {"abc", "  a"}},
      {"empty block is an empty line", Center, {"ab", "", "ab"}, {"ab", "  ", "ab"}},
      {"multi-line blocks", Left, {"a\nbb", "ccc"}, {"a  ", "bb ", "ccc"}},
      {"styled lines count by what shows", Center, {"\x1b[1mtitle\x1b[0m", "ab"}, {"title", "  ab "}},
      {"block characters", Center, {"███", "█"}, {"███", " █ "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(JoinVertical(c.pos, c.blocks)), c.want) << c.name;
    // Measured once, the same blocks join to the same bytes.
    std::vector<MeasuredBlock> measured;
    for (const auto& block : c.blocks) measured.push_back(Measure(block));
    // Pointers are taken only once measured is full, since a push_back that reallocates would
    // leave earlier ones dangling.
    std::vector<const MeasuredBlock*> refs;
    for (const auto& block : measured) refs.push_back(&block);
    EXPECT_EQ(JoinMeasured(c.pos, refs), JoinVertical(c.pos, c.blocks)) << c.name;
  }
  // A block never measured stands for "" (one empty line).
  const MeasuredBlock empty;
  const MeasuredBlock wide = Measure("abc");
  EXPECT_EQ(JoinMeasured(Left, {&wide, &empty}), JoinVertical(Left, {"abc", ""}));
}

TEST(Style, WidthsAreDisplayWidths) {
  // Escape sequences and combining marks take no columns, and each CJK character takes two, so
  // "日本" is 4.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"", 0},
      {"abc", 3},
      {"\x1b[38;5;46m█\x1b[0m", 1},
      {"╔═╗║╚╝─│┌┐└┘╭╮╰╯", 16},
      {"日本", 4},
      {"e\xcc\x81", 1},  // e + combining acute
      {"\x1b[1;3;38;5;205mé\x1b[0m", 1},
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(LineWidth(text), width) << text;
  // The widest line counts, escapes left out: 2, 4 and 3 give 4.
  EXPECT_EQ(Width("ab\n\x1b[1mabcd\x1b[0m\nabc"), 4);
  // A final newline opens one more empty line, so two newlines make three lines.
  EXPECT_EQ(Height("a\nb\n"), 3);
}

}  // namespace
}  // namespace umbervault::tui
