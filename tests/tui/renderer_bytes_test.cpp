// The renderer's bytes against a line-by-line account of what each frame must send: every
// row drawn alone with ClipLine and compared with the row shown (AppendLineUpdate), rows below
// the old frame drawn on blank rows, the rest erased; a repaint after a resize, a drop or at
// start. Random frames, sizes, replaced frames, dropped output and both ways of handing a frame
// over: the renderer's shortcuts (common start and end, rows kept from the shown frame) must
// never change a byte.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/frame_gen.h"
#include "tui/line_update.h"
#include "tui/renderer.h"
#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

using random_frames::Case;
using random_frames::CaseName;
using random_frames::FrameGen;
using random_frames::Join;
using random_frames::PieceLine;
using random_frames::Visible;

// What each Take must return, worked out row by row from the frames alone.
class LineByLine {
 public:
  LineByLine(int64_t width, int64_t height, Charset charset) : width_(width), height_(height), charset_(charset) {}

  void Resize(int64_t width, int64_t height) {
    width_ = width;
    height_ = height;
    full_ = true;
  }
  void Render(std::string_view view) { pending_ = std::string(view); }
  void Prefix(std::string_view bytes) { prefix_ += bytes; }
  void Suffix(std::string_view bytes) { suffix_ += bytes; }

  std::string Take() {
    std::string out = prefix_;
    std::vector<Row> rows;
    if (pending_) {
      rows = Draw(*pending_);
      out += full_ ? Repaint(rows) : Update(rows);
    }
    out += suffix_;
    taken_prefix_ = std::exchange(prefix_, "");
    taken_suffix_ = std::exchange(suffix_, "");
    if (pending_) {
      shown_view_ = *std::exchange(pending_, std::nullopt);
      shown_ = std::move(rows);
      shown_width_ = width_;
      shown_height_ = height_;
      full_ = false;
    }
    return out;
  }

  void Drop() {
    prefix_ = std::exchange(taken_prefix_, "") + prefix_;
    suffix_ = std::exchange(taken_suffix_, "") + suffix_;
    if (!pending_) pending_ = shown_view_;
    full_ = true;
  }

 private:
  struct Row {
    std::string text;
    int64_t columns = 0;
    bool sgrOnly = true;
  };

  // The rows of view the terminal shows: its top ones, each as drawn alone.
  std::vector<Row> Draw(std::string_view view) const {
    std::vector<Row> rows;
    if (view.empty()) return rows;  // no line at all; "\n" is one empty line
    if (view.ends_with('\n')) view.remove_suffix(1);
    ForEachLine(view, [&](std::string_view line) {
      if (static_cast<int64_t>(rows.size()) == height_) return;
      Row row;
      row.text = Renderer::ClipLine(line, width_, &row.columns, charset_, &row.sgrOnly);
      rows.push_back(std::move(row));
    });
    return rows;
  }

  static std::string Repaint(const std::vector<Row>& rows) {
    std::string out(util::ansi::ClearScreen);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].text.empty()) continue;
      AppendMoveTo(out, i);
      out += rows[i].text;
    }
    return out;
  }

  // The frame's lines as written (not drawn), as many as the terminal shows.
  std::vector<std::string> RawLines(std::string_view view) const {
    std::vector<std::string> lines;
    if (view.empty()) return lines;
    if (view.ends_with('\n')) view.remove_suffix(1);
    ForEachLine(view, [&](std::string_view line) {
      if (static_cast<int64_t>(lines.size()) < height_) lines.emplace_back(line);
    });
    return lines;
  }

  // Rows moved up together: for a shift of k = 1..4 lines, each longest stretch of rows whose
  // lines are the shown lines k below them, from its first to its last row that differs from
  // the shown row of its own index; the one with the most such rows (at least two) wins, the
  // smaller shift and then the higher stretch on a tie. {top, last, k}; k 0: none.
  static std::array<size_t, 3> Scroll(const std::vector<std::string>& was, const std::vector<std::string>& now) {
    std::array<size_t, 3> best{0, 0, 0};
    size_t bestScore = 1;
    for (size_t k = 1; k <= 4; ++k) {
      size_t score = 0, first = 0, last = 0;
      for (size_t r = 0; r <= now.size(); ++r) {
        const bool moved = r < now.size() && r + k < was.size() && now[r] == was[r + k];
        if (moved && now[r] != was[r]) {
          if (score++ == 0) first = r;
          last = r;
        }
        if (!moved) {
          if (score > bestScore) {
            bestScore = score;
            best = {first, last, k};
          }
          score = 0;
        }
      }
    }
    return best;
  }

  std::string Update(const std::vector<Row>& rows) {
    const bool comparable = shown_width_ == width_ && shown_height_ == height_;
    const size_t shown = comparable ? shown_.size() : 0;
    std::string out;
    std::array<size_t, 3> scroll{0, 0, 0};
    if (shown > 0 && pending_ && !pending_->empty()) scroll = Scroll(RawLines(shown_view_), RawLines(*pending_));
    const auto [top, last, k] = scroll;
    if (k > 0) AppendScrollUp(out, top, last + k, k);
    for (size_t i = 0; i < rows.size(); ++i) {
      // The row the terminal shows there once the scroll is done; blank rows are drawn anew.
      const bool blank = k > 0 && i > last && i <= last + k;
      const size_t was = k > 0 && i >= top && i <= last ? i + k : i;
      if (i < shown && !blank) {
        AppendLineUpdate(out, i, DrawnLine{shown_[was].text, shown_[was].columns, shown_[was].sgrOnly},
                         DrawnLine{rows[i].text, rows[i].columns, rows[i].sgrOnly}, width_, scratch_, charset_);
      } else if (!rows[i].text.empty()) {
        AppendMoveTo(out, i);
        out += rows[i].text;
      }
    }
    if (rows.size() < shown) {
      AppendMoveTo(out, rows.size());
      out += util::ansi::EraseBelow;
    }
    return out;
  }

  int64_t width_, height_;
  Charset charset_;
  bool full_ = true;
  std::optional<std::string> pending_;
  std::string shown_view_;
  std::vector<Row> shown_;
  int64_t shown_width_ = 0, shown_height_ = 0;
  std::string prefix_, suffix_, taken_prefix_, taken_suffix_;
  LineUpdateScratch scratch_;
};

class RendererBytes : public ::testing::TestWithParam<Case> {};

TEST_P(RendererBytes, EveryTakeSendsWhatTheRowsDrawnOneByOneCallFor) {
  const Case run = GetParam();
  FrameGen gen{std::mt19937_64(run.seed)};
  int width = run.width, height = run.height;
  Renderer renderer(width, height, run.charset);
  LineByLine want(width, height, run.charset);
  std::vector<PieceLine> lines = gen.Frame(width, height);
  int updates = 0;  // takes that were neither empty nor a repaint
  int scrolls = 0;  // updates that moved rows up in a scrolling region
  for (int step = 0; step < 1500; ++step) {
    std::string what;  // the operations of this step, for a failure's message
    if (gen.Chance(3)) {  // a new size, or the same one again: either way a repaint
      if (gen.Chance(50)) {
        width = 10 + static_cast<int>(gen.Pick(100));
        height = 3 + static_cast<int>(gen.Pick(40));
      }
      renderer.Resize(width, height);
      want.Resize(width, height);
      what += "resize " + std::to_string(width) + "x" + std::to_string(height) + "; ";
    }
    if (gen.Chance(4)) {
      const std::string bytes = gen.Chance(50) ? "\x1b[?25l" : "\x1b[?1049h";
      renderer.Prefix(bytes);
      want.Prefix(bytes);
      what += "prefix; ";
    }
    if (gen.Chance(2)) {
      renderer.Suffix("\x1b[?25h");
      want.Suffix("\x1b[?25h");
      what += "suffix; ";
    }
    // Most steps edit the frame; some show it again unchanged, some show no line, one empty
    // line or a frame short enough to live inside its string.
    std::string frame;
    if (gen.Chance(4)) {
      const char* shortFrames[] = {"", "\n", "one line", "a\n\x1b[1mb"};
      frame = shortFrames[gen.Pick(4)];
    } else {
      if (!gen.Chance(10)) lines = gen.Edit(lines, width, height);
      frame = Join(lines);
      if (gen.Chance(10)) frame += '\n';
    }
    if (gen.Chance(5)) {  // a frame replaced before it was taken
      const std::string replaced = Join(gen.Edit(lines, width, height));
      renderer.Render(replaced);
      want.Render(replaced);
      what += "replaced frame; ";
    }
    if (gen.Chance(4)) {  // a resize between a frame and its take
      renderer.Render(frame);
      renderer.Resize(width, height);
      want.Resize(width, height);
      what += "resize before take; ";
    }
    if (gen.Chance(50)) {
      std::string moved = frame;
      renderer.Render(std::move(moved));
      what += "moved in";
    } else {
      renderer.Render(std::string_view(frame));
      what += "viewed";
    }
    want.Render(frame);
    std::string got = renderer.Take();
    std::string expected = want.Take();
    if (gen.Chance(3)) {  // lost on the way: taken again, whole
      renderer.Drop();
      want.Drop();
      if (gen.Chance(30)) {  // and lost once more before anything was taken
        (void)renderer.Take();
        (void)want.Take();
        renderer.Drop();
        want.Drop();
      }
      got = renderer.Take();
      expected = want.Take();
      what += "; dropped";
    }
    if (!expected.empty() && !expected.starts_with(util::ansi::ClearScreen)) ++updates;
    if (expected.find("M\x1b[r") != std::string::npos) ++scrolls;
    ASSERT_EQ(Visible(got), Visible(expected)) << "step " << step << " (" << what << ") seed " << run.seed
                                               << "\nframe:\n" << Visible(frame);
  }
  EXPECT_GT(updates, 300) << "too few steps compared updates of a shown frame";
  EXPECT_GT(scrolls, 5) << "too few updates scrolled rows";
}

INSTANTIATE_TEST_SUITE_P(Frames, RendererBytes,
                         ::testing::Values(Case{40, 12, Charset::CharsetUtf8, 11}, Case{80, 24, Charset::CharsetUtf8, 12},
                                           Case{23, 7, Charset::CharsetUtf8, 13}, Case{100, 50, Charset::CharsetUtf8, 14},
                                           Case{60, 16, Charset::CharsetAscii, 15},
                                           Case{80, 24, Charset::CharsetUtf8EastAsian, 16}),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return CaseName(param_info.param); });

// Frames whose lines keep long common stretches, as game screens do: a box whose timer and
// bar change, rows inserted and removed above and below it, lines that grow past the width.
TEST(RendererBytes, SmallEditsOfALongStyledFrameSendWhatTheRowsCallFor) {
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    lines.push_back("\x1b[38;5;" + std::to_string(16 + i) + "m│\x1b[0m row " + std::to_string(i) +
                    " ........................................ \x1b[1mHP " + std::to_string(i) + "/40\x1b[0m │");
  }
  FrameGen gen{std::mt19937_64(21)};
  Renderer renderer(90, 32);
  LineByLine want(90, 32, Charset::CharsetUtf8);
  const auto join = [&] {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  for (int step = 0; step < 2000; ++step) {
    std::string& line = lines[gen.Pick(lines.size())];
    switch (gen.Pick(6)) {
      case 0: line.insert(gen.Pick(line.size() + 1), std::string(1, static_cast<char>('a' + gen.Pick(26)))); break;
      case 1: if (!line.empty()) line.erase(gen.Pick(line.size()), 1); break;
      case 2:
        if (lines.size() < 40) lines.insert(lines.begin() + static_cast<ptrdiff_t>(gen.Pick(lines.size() + 1)), line);
        break;
      case 3: if (lines.size() > 2) lines.erase(lines.begin() + static_cast<ptrdiff_t>(gen.Pick(lines.size()))); break;
      case 4: if (line.size() < 400) line += " and more text past the width of the terminal"; break;
      default:
        if (const size_t hp = line.find("HP "); hp != std::string::npos && hp + 3 < line.size()) {
          line[hp + 3] = static_cast<char>('0' + gen.Pick(10));
        }
        break;
    }
    const std::string frame = join();
    if (gen.Chance(50)) {
      renderer.Render(std::string(frame));
    } else {
      renderer.Render(frame);
    }
    want.Render(frame);
    ASSERT_EQ(Visible(renderer.Take()), Visible(want.Take())) << "step " << step << "\nframe:\n" << Visible(frame);
  }
}

}  // namespace
}  // namespace umbervault::tui
