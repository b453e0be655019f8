// The renderer's partial updates against full repaints: after any sequence of frames the
// terminal (libvterm, every cell's character, width, colours and attributes compared) shows
// exactly what a fresh full paint of the last frame shows. Frames are random, seeded, with
// styled text, wide and zero-width characters, lines clipped by the width and frames taller
// than the terminal.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstring>
#include <string>
#include <vector>

#include "tui/frame_gen.h"
#include "tui/renderer.h"

namespace umbervault::tui {
namespace {

using random_frames::Case;
using random_frames::CaseName;
using random_frames::FrameGen;
using random_frames::Join;
using random_frames::PieceLine;
using random_frames::Visible;

// A terminal whose every cell can be compared in full.
class Terminal {
 public:
  Terminal(int width, int height) : width_(width), height_(height) {
    vt_ = vterm_new(height, width);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  // One row's characters as code points, for failure messages.
  std::string Dump(int row) const {
    std::string out;
    for (int col = 0; col < width_; ++col) {
      VTermScreenCell c{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
      out += std::to_string(c.chars[0]) + (c.chars[1] ? "+" + std::to_string(c.chars[1]) : "") + " ";
    }
    return out;
  }

  // Row, column and what differs of the first cell that is not the same in other, or "".
  std::string FirstDifference(const Terminal& other) const {
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        VTermScreenCell a{}, b{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &a);
        vterm_screen_get_cell(other.screen_, VTermPos{row, col}, &b);
        const char* what = nullptr;
        // The right half of a wide character is drawn with its left half; this libvterm
        // leaves whatever else was there before in that cell.
        const uint32_t right = static_cast<uint32_t>(-1);
        if ((a.chars[0] == right) != (b.chars[0] == right)) what = "character";
        else if (a.chars[0] == right) continue;
        else if (std::memcmp(a.chars, b.chars, sizeof a.chars) != 0) what = "character";
        else if (a.width != b.width) what = "width";

        else if (!vterm_color_is_equal(&a.fg, &b.fg)) what = "foreground";
        else if (!vterm_color_is_equal(&a.bg, &b.bg)) what = "background";
        else if (a.attrs.bold != b.attrs.bold || a.attrs.underline != b.attrs.underline ||
                 a.attrs.italic != b.attrs.italic || a.attrs.reverse != b.attrs.reverse ||
                 a.attrs.strike != b.attrs.strike || a.attrs.blink != b.attrs.blink)
          what = "attributes";
        if (what) {
          return "row " + std::to_string(row) + " column " + std::to_string(col) + ": " + what + "\n" + Dump(row) +
                 "\n" + other.Dump(row);
        }
      }
    }
    return "";
  }

 private:
  int width_, height_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// The bytes of a fresh full paint of frame.
std::string FullPaint(const std::string& frame, int width, int height, Charset charset) {
  Renderer fresh(width, height, charset);
  fresh.Render(frame);
  return fresh.Take();
}

class RendererDiff : public ::testing::TestWithParam<Case> {};

TEST_P(RendererDiff, EveryUpdateShowsWhatAFullRepaintShows) {
  const Case run = GetParam();
  FrameGen gen{std::mt19937_64(run.seed)};
  Renderer renderer(run.width, run.height, run.charset);
  Terminal term(run.width, run.height);
  std::vector<PieceLine> lines = gen.Frame(run.width, run.height);
  int partial = 0, scrolls = 0;
  for (int step = 0; step < 600; ++step) {
    lines = gen.Edit(lines, run.width, run.height);
    const std::string frame = Join(lines);
    if (gen.Chance(5)) {  // a frame replaced before it was taken
      renderer.Render(Join(gen.Edit(lines, run.width, run.height)));
    }
    renderer.Render(frame);
    std::string out = renderer.Take();
    if (gen.Chance(2)) {  // lost on the way: the terminal keeps showing garbage until the repaint
      term.Feed("\x1b[5;3Hgarbage");
      renderer.Drop();
      out = renderer.Take();
    }
    // A partial line update moves to a column: "ESC [ row ; column H".
    for (size_t at = out.find(";"); at != std::string::npos; at = out.find(";", at + 1)) {
      const size_t h = out.find_first_not_of("0123456789", at + 1);
      if (h != std::string::npos && out[h] == 'H') {
        ++partial;
        break;
      }
    }
    if (out.find("\x1b[r") != std::string::npos) ++scrolls;  // rows moved up in a scrolling region
    term.Feed(out);
    Terminal want(run.width, run.height);
    want.Feed(FullPaint(frame, run.width, run.height, run.charset));
    const std::string diff = term.FirstDifference(want);
    ASSERT_EQ(diff, "") << "step " << step << " seed " << run.seed << "\nframe:\n" << Visible(frame) << "\nsent: " << Visible(out);
  }
  // In an East Asian locale nearly every random line holds a character of uncertain width
  // early on, so lines go whole there.
  if (run.charset != Charset::CharsetUtf8EastAsian) {
    EXPECT_GT(partial, 10) << "partial updates were hardly ever used";
  }
  EXPECT_GT(scrolls, 3) << "rows moved up were hardly ever scrolled";
}

INSTANTIATE_TEST_SUITE_P(Frames, RendererDiff,
                         ::testing::Values(Case{40, 12, Charset::CharsetUtf8, 1}, Case{80, 24, Charset::CharsetUtf8, 2},
                                           Case{23, 7, Charset::CharsetUtf8, 3}, Case{100, 30, Charset::CharsetUtf8, 4},
                                           Case{60, 16, Charset::CharsetAscii, 5}, Case{80, 24, Charset::CharsetUtf8, 6},
                                           Case{80, 24, Charset::CharsetUtf8EastAsian, 7},
                                           Case{40, 12, Charset::CharsetUtf8EastAsian, 8}),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return CaseName(param_info.param); });

}  // namespace
}  // namespace umbervault::tui
