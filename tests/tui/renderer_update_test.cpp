// The renderer's updates of game-like frames, read back through libvterm against a full repaint
// of the same frame: a one-line change costs little more than the changed cells, a log that
// moves up is scrolled by the terminal, and in an East Asian locale no row is updated in part
// past a character of ambiguous width.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"
#include "tui/frame_gen.h"
#include "tui/renderer.h"

namespace umbervault::tui {
namespace {

using random_frames::Visible;
using testing::VtermScreen;

constexpr int64_t kWidth = 100;
constexpr int64_t kHeight = 30;

const std::string kRed = "\x1b[38;5;196m";
const std::string kGreen = "\x1b[38;5;46m";
const std::string kTimer = "\x1b[1;38;5;226m";
const std::string kLog = "\x1b[38;5;228m";
const std::string kOff = "\x1b[0m";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A panel line in its box, padded to 96 columns inside the border, as the game screen draws it.
std::string Boxed(const std::string& styled, int64_t columns) {
  return "│ " + styled + std::string(static_cast<size_t>(96 - columns), ' ') + "│";
}

std::string Hero(int hp) {
  const int filled = hp * 20 / 120;
  const std::string hpText = std::to_string(hp) + "/120";
  const std::string text = "Adventurer (Warrior) " + kGreen + Repeat("█", filled) + kOff + kRed + Repeat("░", 20 - filled) +
                           kOff + " " + hpText + "  Gold: 40";
  return Boxed(text, 21 + 20 + 1 + static_cast<int64_t>(hpText.size()) + 10);
}

std::string Monster(int idx, bool target, int hp) {
  const std::string head = std::string(target ? "> " : "  ") + "[" + std::to_string(idx) + "] Slime ";
  const std::string tail = " " + std::to_string(hp) + "/30";
  const int filled = hp * 15 / 30;
  const std::string text =
      kRed + head + kOff + kGreen + Repeat("█", filled) + kOff + kRed + Repeat("░", 15 - filled) + kOff + kRed + tail + kOff;
  return Boxed(text, static_cast<int64_t>(head.size()) + 15 + static_cast<int64_t>(tail.size()));
}

std::string Timer(const std::string& seconds) {
  const std::string text = "  Timer: " + seconds + "s";
  return Boxed(kTimer + text + kOff, static_cast<int64_t>(text.size()));
}

std::string LogLine(int n) {
  const std::string text = "  > Slime attacks Adventurer for " + std::to_string(n) + " dmg";
  return " " + kLog + text + kOff + std::string(static_cast<size_t>(99 - text.size()), ' ');
}

// A fight's screen: a header, the panel, then the log's lines first to first + 4.
struct Screen {
  int hp = 120;
  int target = 0;
  int monsterHP = 30;
  std::string timer = "4.8";
  int firstLog = 1;

  std::string Frame() const {
    std::vector<std::string> lines{"── Umbervault B3 ──" + std::string(81, ' '), "┌" + Repeat("─", 97) + "┐"};
    lines.push_back(Hero(hp));
    lines.push_back(Boxed("", 0));
    for (int i = 0; i < 3; ++i) lines.push_back(Monster(i, i == target, i == 1 ? monsterHP : 30));
    lines.push_back(Boxed("", 0));
    lines.push_back(Timer(timer));
    lines.push_back("└" + Repeat("─", 97) + "┘");
    for (int i = firstLog; i < firstLog + 5; ++i) lines.push_back(LogLine(i));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

// What the terminal shows after a full paint of frame.
std::vector<std::string> Painted(const std::string& frame, Charset charset) {
  Renderer fresh(kWidth, kHeight, charset);
  fresh.Render(frame);
  VtermScreen screen(kWidth, kHeight);
  screen.Feed(fresh.Take());
  return screen.Rows();
}

// Shows before, then after; returns the update's bytes and checks the screen against a full
// paint of after (characters, colours and attributes of every cell).
std::string Update(const std::string& before, const std::string& after, Charset charset) {
  Renderer renderer(kWidth, kHeight, charset);
  VtermScreen screen(kWidth, kHeight), want(kWidth, kHeight);
  renderer.Render(before);
  screen.Feed(renderer.Take());
  renderer.Render(after);
  const std::string bytes = renderer.Take();
  screen.Feed(bytes);
  Renderer fresh(kWidth, kHeight, charset);
  fresh.Render(after);
  want.Feed(fresh.Take());
  for (int64_t row = 0; row < kHeight; ++row) {
    EXPECT_EQ(screen.Row(row), want.Row(row)) << "row " << row << " after " << Visible(bytes);
    for (int64_t col = 0; col < kWidth; ++col) {
      const auto a = screen.CellAt(row, col), b = want.CellAt(row, col);
      if (a.fg != b.fg || a.bold != b.bold || a.italic != b.italic) {
        ADD_FAILURE() << "row " << row << " column " << col << " styled otherwise after " << Visible(bytes);
        return bytes;
      }
    }
  }
  EXPECT_EQ(screen.Scrolls(), 0) << "the whole screen moved";
  return bytes;
}

// The cursor moves of bytes as (row, column), from 0.
std::vector<std::pair<int64_t, int64_t>> Moves(const std::string& bytes) {
  std::vector<std::pair<int64_t, int64_t>> out;
  static const std::regex move("\x1b\\[([0-9]+)(?:;([0-9]+))?H");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), move); it != std::sregex_iterator(); ++it) {
    out.emplace_back(std::stoll((*it)[1]) - 1, (*it)[2].matched ? std::stoll((*it)[2]) - 1 : 0);
  }
  return out;
}

size_t MoveBytes(int64_t row, int64_t col) {
  return std::string("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H").size();
}

// One line changes; the update may cost twice the changed cells as a repaint draws them (their
// characters in their style) and one cursor move to them.
TEST(GameLikeUpdates, AOneLineChangeCostsAtMostTwiceItsCellsAndOneMove) {
  struct Case {
    const char* what;
    Screen after;
    int64_t row, col;   // where the first changed cell is
    std::string cells;  // the changed cells as drawn
  };
  Screen base;
  const auto with = [&](auto change) {
    Screen s = base;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"timer digit", with([](Screen& s) { s.timer = "4.6"; }), 8, 13, kTimer + "6" + kOff},
      {"timer digits", with([](Screen& s) { s.timer = "3.0"; }), 8, 11, kTimer + "3.0" + kOff},
      {"HP number and bar", with([](Screen& s) { s.hp = 104; }), 2, 40, kRed + "░░░" + kOff + " 104"},
      {"monster HP", with([](Screen& s) { s.monsterHP = 29; }), 5, 28, kRed + "░" + kOff + kRed + " 29" + kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Charset charset : {Charset::CharsetUtf8}) {
      const std::string bytes = Update(base.Frame(), c.after.Frame(), charset);
      const auto moves = Moves(bytes);
      ASSERT_EQ(moves.size(), 1u) << Visible(bytes);
      EXPECT_EQ(moves[0], std::make_pair(c.row, c.col)) << Visible(bytes);
      EXPECT_LE(bytes.size(), 2 * c.cells.size() + MoveBytes(c.row, c.col)) << Visible(bytes);
    }
  }
  // A new target changes two lines: one move and the marker on each.
  const std::string bytes = Update(base.Frame(), with([](Screen& s) { s.target = 2; }).Frame(), Charset::CharsetUtf8);
  const auto moves = Moves(bytes);
  ASSERT_EQ(moves.size(), 2u) << Visible(bytes);
  EXPECT_EQ(moves[0], std::make_pair(int64_t{4}, int64_t{2}));
  EXPECT_EQ(moves[1], std::make_pair(int64_t{6}, int64_t{2}));
  EXPECT_LE(bytes.size(), 2 * 2 * (kRed + ">" + kOff).size() + 2 * MoveBytes(6, 2)) << Visible(bytes);
}

// A log that gained one or more lines moves up in a scrolling region; only its new lines (and
// any other changed row) are drawn. In every locale: rows move whole.
TEST(GameLikeUpdates, ALogThatMovesUpIsScrolledNotRedrawn) {
  for (const Charset charset : {Charset::CharsetUtf8, Charset::CharsetUtf8EastAsian}) {
    for (int lines = 1; lines <= 3; ++lines) {  // (a fourth would leave one row to reuse: not worth it)
      SCOPED_TRACE("charset " + std::to_string(static_cast<int>(charset)) + ", " + std::to_string(lines) + " lines");
      Screen before, after;
      after.firstLog = before.firstLog + lines;
      after.hp = 98;  // the turn hurt the hero too
      const std::string bytes = Update(before.Frame(), after.Frame(), charset);
      // Region from the log's first row to its last, lines deleted at its top, region reset.
      const std::string scroll = "\x1b[11;15r\x1b[11H\x1b[" + std::to_string(lines) + "M\x1b[r";
      EXPECT_NE(bytes.find(scroll), std::string::npos) << Visible(bytes);
      // The new lines alone, not the ones that moved.
      for (int i = after.firstLog; i < after.firstLog + 5; ++i) {
        const bool fresh = i >= before.firstLog + 5;
        EXPECT_EQ(bytes.find("for " + std::to_string(i) + " dmg") != std::string::npos, fresh) << i << ": " << Visible(bytes);
      }
    }
  }
  // A log that moved down, or lines that changed in place, are drawn as they are.
  Screen before, after;
  after.firstLog = 0;
  const std::string down = Update(before.Frame(), after.Frame(), Charset::CharsetUtf8);
  EXPECT_EQ(down.find("M\x1b[r"), std::string::npos) << Visible(down);
}

// Under CharsetUtf8EastAsian a row is updated in part only before its first character of
// ambiguous width (the panel's border, bars, dashes): from there on the terminal may lay the
// row out otherwise than counted, so the row is drawn from its start. Other locales update it
// at the changed cell.
TEST(GameLikeUpdates, EastAsianRowsAreNotUpdatedPastAnAmbiguousCharacter) {
  struct Case {
    const char* what;
    std::string before, after;
    int64_t utf8Column;     // where the update starts in other UTF-8 locales
    int64_t eastAsianColumn;  // and in an East Asian one
  };
  const std::string pad(60, '.');
  const Case cases[] = {
      {"after a box border", "│ Timer: 4.8s " + pad + "│", "│ Timer: 4.6s " + pad + "│", 11, 0},
      {"after a bar", "HP " + kGreen + "███" + kOff + " 40/40 " + pad, "HP " + kGreen + "███" + kOff + " 39/40 " + pad, 7, 0},
      {"after an accented letter", "Zoë the hero " + pad + " 12", "Zoë the hero " + pad + " 13", 75, 0},
      {"before any", "Timer: 4.8s " + pad + " │ ░░ — …", "Timer: 4.6s " + pad + " │ ░░ — …", 9, 9},
      {"after wide characters only", "日本 Timer: 4.8s " + pad, "日本 Timer: 4.6s " + pad, 14, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = "header\n" + c.before + "\nfooter\n", after = "header\n" + c.after + "\nfooter\n";
    for (const Charset charset : {Charset::CharsetUtf8, Charset::CharsetUtf8EastAsian}) {
      const std::string bytes = Update(before, after, charset);
      const auto moves = Moves(bytes);
      ASSERT_EQ(moves.size(), 1u) << Visible(bytes);
      EXPECT_EQ(moves[0].first, 1);
      EXPECT_EQ(moves[0].second, charset == Charset::CharsetUtf8EastAsian ? c.eastAsianColumn : c.utf8Column)
          << (charset == Charset::CharsetUtf8EastAsian ? "east asian: " : "utf-8: ") << Visible(bytes);
    }
  }
  // A game screen's turn in an East Asian locale: the log still scrolls, the panel's changed
  // rows go whole, and the result is a full repaint's.
  Screen before, after;
  after.firstLog = 3;
  after.timer = "2.2";
  after.target = 1;
  const std::string bytes = Update(before.Frame(), after.Frame(), Charset::CharsetUtf8EastAsian);
  for (const auto& [row, col] : Moves(bytes)) EXPECT_EQ(col, 0) << "row " << row << ": " << Visible(bytes);
  EXPECT_NE(bytes.find("M\x1b[r"), std::string::npos) << Visible(bytes);
  EXPECT_EQ(Painted(after.Frame(), Charset::CharsetUtf8EastAsian), Painted(after.Frame(), Charset::CharsetUtf8));
}

}  // namespace
}  // namespace umbervault::tui
