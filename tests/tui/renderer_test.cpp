// The renderer on its own: what it writes for each charset, read back through a real terminal
// emulator.
#include "tui/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/vterm_screen.h"
#include "tui/style.h"

namespace umbervault::tui {
namespace {

using testing::VtermScreen;

// The first byte of 0x80 or above in bytes, or npos.
size_t HighByte(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return i;
  }
  return std::string_view::npos;
}

std::string NumberedLinesForTest() {
  std::string out;
  for (int i = 0; i < 8; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// A banner of full blocks shaded with double lines, as the title screen draws it.
constexpr std::string_view kBanner =
    "██╗ ██╗███╗  ███╗\n"
    "██║ ██║████╗████║\n"
    "╚████╔╝██║ ╚╝ ██║\n"
    " ╚═══╝ ╚═╝    ╚═╝";

TEST(RendererAscii, LinesTakeTheirAsciiFormsColumnForColumn) {
  struct Case {
    std::string_view line;
    int64_t width;
    std::string_view want;
  };
  const Case cases[] = {
      {"┌──┐", 80, "+--+"},
      {"╭─ Lobby ─╮", 80, "+- Lobby -+"},
      {"║ ═ ║", 80, "| = |"},
      {"HP \x1b[38;5;196m███\x1b[0m░░", 80, "HP \x1b[38;5;196m###\x1b[0m..\x1b[0m"},
      {"Zoë the 日本 hero…", 80, "Zo? the ???? hero~"},
      {"a\xcc\x81" "b", 80, "ab"},                   // zero width: gone
      {"日本語", 5, "????\x1b[0m"},                  // clipped by columns as before
      {"bad \xff\xfe bytes \xc2\x9b", 80, "bad  bytes "},  // invalid UTF-8 and C1 controls dropped
      {"\x1b]0;título\x07x", 80, "\x1b]0;t??tulo\x07x\x1b[0m"},  // escapes pass, but only in ASCII
      {"1. Hero — B3", 80, "1. Hero - B3"},
  };
  for (const Case& c : cases) {
    int64_t ascii = 0, utf8 = 0;
    const std::string out = Renderer::ClipLine(c.line, c.width, &ascii, Charset::CharsetAscii);
    Renderer::ClipLine(c.line, c.width, &utf8, Charset::CharsetUtf8);
    EXPECT_EQ(out, c.want) << c.line;
    EXPECT_EQ(ascii, utf8) << c.line;
    EXPECT_EQ(HighByte(out), std::string_view::npos) << c.line;
  }
}

TEST(RendererAscii, BannerAndBoxesKeepTheirShapeAndNoByteAbove0x7f) {
  const std::string box = Style().RoundedBorder().Padding(0, 1).Render("Zoë\n日本 Hero");
  const std::string frame = std::string(kBanner) + "\n" + box;
  Renderer ascii(40, 12, Charset::CharsetAscii);
  ascii.Render(frame);
  const std::string out = ascii.Take();
  EXPECT_EQ(HighByte(out), std::string_view::npos);
  VtermScreen screen(40, 12);
  screen.Feed(out);
  EXPECT_EQ(screen.Row(0), "##+ ##+###+  ###+");
  EXPECT_EQ(screen.Row(1), "##| ##|####+####|");
  EXPECT_EQ(screen.Row(2), "+####++##| ++ ##|");
  EXPECT_EQ(screen.Row(3), " +===+ +=+    +=+");
  EXPECT_EQ(screen.Row(4), "+-----------+");
  EXPECT_EQ(screen.Row(5), "| Zo?       |");
  EXPECT_EQ(screen.Row(6), "| ???? Hero |");
  EXPECT_EQ(screen.Row(7), "+-----------+");

  // The same frame for a UTF-8 terminal is written as it is.
  Renderer utf8(40, 12);
  utf8.Render(frame);
  VtermScreen same(40, 12);
  same.Feed(utf8.Take());
  EXPECT_EQ(same.Row(0), "██╗ ██╗███╗  ███╗");
  EXPECT_EQ(same.Row(5), "│ Zoë       │");
}

// Frames drawn one after another into one terminal; each step's bytes kept.
struct Painter {
  Renderer renderer;
  VtermScreen screen;
  Painter(int64_t width, int64_t height) : renderer(width, height), screen(width, height) {}
  std::string Show(std::string_view frame) {
    renderer.Render(frame);
    std::string out = renderer.Take();
    screen.Feed(out);
    return out;
  }
};

// An old tail with a character whose width terminals disagree on (an emoji with a variation
// selector) might have reached further than counted: the line goes whole, with its erase.
TEST(RendererUpdates, AnOldTailOfUncertainWidthIsRedrawnWhole) {
  const std::string prefix = "Adventurer the brave, slayer of slimes and keeper of the gate: ";
  Painter p(100, 3);
  p.Show(prefix + "\u2764\uFE0Fx");
  const std::string out = p.Show(prefix + "yz!");
  EXPECT_NE(out.find(prefix), std::string::npos) << "the whole line, not its changed end: " << out;
  EXPECT_NE(out.find("\x1b[K"), std::string::npos) << out;
}

TEST(RendererUpdates, AChangedLineSendsOnlyItsChangedCellsWhereThatIsMuchShorter) {
  const auto panel = [](std::string_view timer, std::string_view hp) {
    return Style().NormalBorder().Padding(0, 1).Render(
        "Floor 3   Turn 12   Time left: " + std::string(timer) + "\nHero  \x1b[38;5;196m" + std::string(hp) +
        "\x1b[0m  30/40 HP\nGoblin  12/20 HP");
  };
  Painter p(60, 10);
  p.Show(panel("5s", "██████░░░░"));
  struct Step {
    std::string timer, hp;
    size_t atMost;  // bytes for the whole update
  };
  const Step steps[] = {
      {"4s", "██████░░░░", 12},  // one digit: a cursor move and the digit
      {"4s", "█████░░░░░", 25},  // one cell of the bar, drawn with the bar's colour
      {"10s", "█████░░░░░", 80}, // the box widens: each line's right end, from where it moved
      {"9s", "██████████", 150}, // and narrows again; the bar line goes whole (too little to save)
  };
  for (const Step& step : steps) {
    const std::string frame = panel(step.timer, step.hp);
    const std::string out = p.Show(frame);
    EXPECT_LE(out.size(), step.atMost) << out;
    Painter fresh(60, 10);
    fresh.Show(frame);
    EXPECT_EQ(p.screen.Rows(), fresh.screen.Rows());
    for (int64_t col = 0; col < 60; ++col) EXPECT_EQ(p.screen.CellAt(2, col).fg, fresh.screen.CellAt(2, col).fg) << col;
  }
}

TEST(RendererUpdates, ALineThatErasedOrMovedOnTheRowIsRedrawnWhole) {
  // Long enough on both sides of the change for a partial redraw to pay.
  const std::string head = "a line that starts with the same forty-odd characters ";
  const std::string tail = " and goes on with a long enough rest";
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {head + "\x1b[2Kworld" + tail, head + "-world" + tail},        // the erase blanked the head
      {head + "\x1b[1Gjello" + tail, head + "-jello" + tail},        // the move wrote over it
      {head + "-world" + tail, head + "\x1b[2Kworld" + tail},
      {head + "-world" + tail + "\x1b[1Gover", head + "+world" + tail + "\x1b[1Gover"},
  };
  for (const Case& c : cases) {
    Painter p(100, 4);
    p.Show(c.before);
    p.Show(c.after);
    Painter fresh(100, 4);
    fresh.Show(c.after);
    EXPECT_EQ(p.screen.Rows(), fresh.screen.Rows()) << c.before;
  }
}

TEST(RendererUpdates, TheSameFrameAgainSendsNothingAndAResizeRepaintsIt) {
  Painter p(40, 10);
  const std::string frame = NumberedLinesForTest();
  p.Show(frame);
  EXPECT_EQ(p.Show(frame), "");
  EXPECT_EQ(p.Show(std::string(frame)), "");
  p.renderer.Resize(30, 8);
  const std::string out = p.Show(frame);
  EXPECT_TRUE(out.starts_with("\x1b[H\x1b[2J")) << out;
}

}  // namespace
}  // namespace umbervault::tui
