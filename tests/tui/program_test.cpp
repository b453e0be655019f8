// The Program driven step by step (as the SSH server's loop drives it), its output read back
// through a real terminal emulator.
#include "tui/program.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "support/vterm_screen.h"
#include "tui/style.h"
#include "tui/test_model.h"

namespace umbervault::tui {
namespace {

using std::chrono::milliseconds;
using testing::VtermScreen;

// Drives one Program by hand, without a loop or a socket, and passes its output to an emulator, so
// a test can check both the raw bytes and the screen they produce. A turn goes Send or Feed, then
// Pump, then Flush; Start must come first. The model pointer is borrowed: program owns the object,
// so it stays usable as long as the harness lives.
struct Harness {
  // Must stay declared before program: members are initialised in declaration order, and program's
  // initialiser wraps this pointer in the unique_ptr that takes ownership.
  TestModel* model;
  Program program;
  VtermScreen screen;

  Harness(int64_t width, int64_t height, std::string frame, bool initTick = false)
      : model(new TestModel), program(std::unique_ptr<Model>(model), ProgramOptions{width, height}),
        screen(width, height) {
    // These are set once program already exists, which is early enough because the first view is
    // drawn by Start, not by the constructor.
    model->frame = std::move(frame);
    model->initTick = initTick;
  }
  // Tests that call TakeOutput themselves leave screen behind what the program believes is shown;
  // several do so on purpose.
  std::string Flush() {
    std::string out = program.TakeOutput();
    screen.Feed(out);
    return out;
  }
  std::string Start(Clock::time_point now = Clock::now()) {
    program.Start(now);
    return Flush();
  }
  // The time is passed in so that tests with ticks can choose it instead of sleeping. A refused
  // message fails the test but still pumps, so this suits messages that must be accepted.
  std::string Step(Msg msg, Clock::time_point now = Clock::now()) {
    EXPECT_TRUE(program.Send(std::move(msg)));
    program.Pump(now);
    return Flush();
  }
  std::string Show(std::string frame) { return Step(MakeMsg(Frame{std::move(frame)})); }
};

// Splits at each newline and keeps empty pieces: "a\n\nb" gives "a", "", "b", while "a\n" gives
// "a" and "", and an empty text gives one empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Brings the expected rows to the terminal's height, since Rows() is compared for the whole
// screen. Missing rows become empty strings; rows beyond height would be cut.
std::vector<std::string> Padded(std::vector<std::string> rows, size_t height) {
  rows.resize(height);
  return rows;
}

// A zero timeout makes poll return at once, so this reports the state of the moment and cannot
// hang the test.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(Program, StartShowsTheFirstFrameInTheAlternateScreenWithTheCursorHidden) {
  Harness h(80, 24, "hello\nworld");
  h.Start();
  EXPECT_TRUE(h.screen.AltScreen());
  EXPECT_FALSE(h.screen.CursorVisible());
  EXPECT_EQ(h.screen.Text(), "hello\nworld");
  EXPECT_EQ(h.model->views, 1);
  EXPECT_FALSE(h.program.Done());
}

TEST(Program, SendsOnlyTheLinesThatChanged) {
  // 46 lines on 50 rows leave four blank rows at the bottom, which must stay blank through the
  // update.
  const std::string before = NumberedLines(46, "row ");
  Harness h(100, 50, before);
  h.Start();
  std::vector<std::string> lines = Lines(before);
  lines[17] = "row 17 changed: timer 4s";
  std::string after;
  for (size_t i = 0; i < lines.size(); ++i) after += (i ? "\n" : "") + lines[i];

  const std::string out = h.Show(after);
  EXPECT_EQ(h.screen.Rows(), Padded(lines, 50));
  EXPECT_NE(out.find(lines[17]), std::string::npos);
  // Twelve spare bytes leave room for a cursor move such as ESC [18;1H, which is 7 bytes, and a
  // short erase, but not for another row with its own move.
  EXPECT_LE(out.size(), lines[17].size() + 12) << "sent: " << out;

  // The same frame again sends nothing at all.
  EXPECT_EQ(h.Show(after), "");
  EXPECT_EQ(h.screen.Rows(), Padded(lines, 50));
}

TEST(Program, ShorterLinesAndShorterFramesLeaveNothingBehind) {
  Harness h(40, 10, "aaaaaaaaaa\nbbbbbbbbbb\ncccccccccc\ndddddddddd");
  h.Start();
  // One step covers three ways of shrinking: row 0 goes from ten characters to two, row 1 becomes
  // empty, and row 3 is no longer in the frame. The next frame then grows to five rows over the
  // cleared area.
  h.Show("aa\n\ncccccccccc");
  EXPECT_EQ(h.screen.Rows(), Padded({"aa", "", "cccccccccc"}, 10));
  h.Show("x\ny\nz\nw\nv");
  EXPECT_EQ(h.screen.Rows(), Padded({"x", "y", "z", "w", "v"}, 10));
  h.Show("");
  EXPECT_EQ(h.screen.Text(), "");
}

TEST(Program, ViewIsCalledOncePerTurnWhateverTheNumberOfMessages) {
  Harness h(40, 10, "start");
  h.Start();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"frame " + std::to_string(i)})));
  h.program.Feed("abc");
  h.program.Pump();
  h.Flush();
  // One view comes from Start and one from the single Pump, which handled five frames and three
  // keys. Only the state after the last message is drawn, hence "frame 4".
  EXPECT_EQ(h.model->views, 2);
  EXPECT_EQ(h.screen.Text(), "frame 4");
  EXPECT_EQ(h.model->KeyTexts(), (std::vector<std::string>{"a", "b", "c"}));
  // A turn that handles nothing draws nothing.
  h.program.Pump();
  EXPECT_EQ(h.model->views, 2);
}

TEST(Program, WindowSizeRepaintsEverything) {
  const std::string frame = NumberedLines(12);
  Harness h(80, 24, frame);
  h.Start();
  // The emulator is resized before the program is told, so the bytes drawn for 60 x 20 land on a
  // screen of that size.
  h.screen.Resize(60, 20);
  const std::string out = h.Step(WindowSizeMsg{60, 20});
  // The frame's text is unchanged, so a plain comparison with the old frame would send nothing;
  // finding each line in the output proves the full repaint.
  for (const auto& line : Lines(frame)) EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_EQ(h.screen.Rows(), Padded(Lines(frame), 20));
  ASSERT_FALSE(h.model->seen.empty());
  const auto* size = std::get_if<WindowSizeMsg>(&h.model->seen.back());
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->Width, 60);
  EXPECT_EQ(size->Height, 20);

  // A later change is clipped to the new width.
  h.Show(std::string(70, 'x'));
  EXPECT_EQ(h.screen.Row(0), std::string(60, 'x'));
  EXPECT_EQ(h.screen.Scrolls(), 0);

  // An unreported size (0 x 0) is drawn as 80 x 24, not squeezed into one cell.
  VtermScreen standard(80, 24);
  h.program.Send(WindowSizeMsg{0, 0});
  h.program.Pump();
  // A separate 80-column emulator is needed because h.screen is still 60 wide. The 70 x's fit
  // whole in 80 columns, whereas a one-cell drawing would show a single x.
  standard.Feed(h.program.TakeOutput());
  EXPECT_EQ(standard.Row(0), std::string(70, 'x'));
}

// Pumps at now until nothing waits beyond a turn's share; the number of turns.
int PumpUntilDrained(Program& program, Clock::time_point now) {
  int turns = 0;
  do {
    program.Pump(now);
    ++turns;
  } while (program.NextDeadline() && *program.NextDeadline() <= now && turns < 10000);
  return turns;
}

TEST(Program, AWindowSizeGetsThroughAFullQueueAndTheFrameIsDrawnForIt) {
  Harness h(80, 24, std::string(100, 'x') + "\n" + NumberedLines(21));
  h.Start();
  const std::string frame = h.model->frame;
  for (size_t i = 0; i < Program::MaxQueued; ++i) ASSERT_TRUE(h.program.Send(MakeMsg(Frame{frame})));
  EXPECT_FALSE(h.program.Send(MakeMsg(Frame{"refused"})));
  EXPECT_TRUE(h.program.Send(WindowSizeMsg{100, 40}));
  h.program.Feed("kk");  // no room: dropped
  EXPECT_TRUE(h.program.Send(WindowSizeMsg{79, 23}));  // replaces the one still waiting
  const auto now = Clock::now();
  EXPECT_EQ(PumpUntilDrained(h.program, now), static_cast<int>(Program::MaxQueued / Program::MaxPerPump + 1));
  VtermScreen resized(79, 23);
  resized.Feed(h.program.TakeOutput());

  std::vector<WindowSizeMsg> sizes;
  for (const auto& m : h.model->seen) {
    if (const auto* size = std::get_if<WindowSizeMsg>(&m)) sizes.push_back(*size);
  }
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].Width, 79);
  EXPECT_EQ(sizes[0].Height, 23);
  EXPECT_TRUE(std::holds_alternative<WindowSizeMsg>(h.model->seen.back())) << "delivered after the messages before it";
  EXPECT_EQ(h.model->seen.size(), Program::MaxQueued + 1);
  EXPECT_TRUE(h.model->KeyTexts().empty());
  EXPECT_EQ(resized.Row(0), std::string(79, 'x'));
  EXPECT_EQ(resized.Row(21), "line 20");
  EXPECT_EQ(resized.Scrolls(), 0);

  // Keys are accepted again once the queue has drained.
  h.program.Feed("z", now);
  h.program.Pump(now);
  EXPECT_EQ(h.model->KeyTexts().back(), "z");
}

// A paste: each turn handles at most its share, asks for the next turn at once, and the keys
// beyond the rate are dropped as they come; the key rate refills with time.
TEST(Program, APasteIsHandledAShareATurnAndKeysBeyondTheRateAreDropped) {
  Harness h(40, 10, "start");
  const auto t0 = Clock::now();
  h.Start(t0);
  EXPECT_EQ(h.program.NextDeadline(), std::nullopt);
  for (int i = 0; i < 10 * 1024; ++i) h.program.Feed(std::string(1024, 'p'), t0);  // 10 MB at once
  size_t handled = 0;
  int turns = 0;
  while (h.program.NextDeadline()) {
    ASSERT_LE(*h.program.NextDeadline(), t0) << "waiting keys ask for the next turn at once";
    const int views = h.model->views;
    h.program.Pump(t0);
    ++turns;
    const size_t now_handled = h.model->KeyTexts().size();
    EXPECT_LE(now_handled - handled, Program::MaxPerPump);
    EXPECT_EQ(h.model->views, views + 1);
    handled = now_handled;
    ASSERT_LT(turns, 1000);
  }
  EXPECT_EQ(handled, static_cast<size_t>(Program::KeyBurst));
  EXPECT_EQ(turns, static_cast<int>(Program::KeyBurst / Program::MaxPerPump));

  // Half a second later half a second's keys get in, no more.
  h.program.Feed(std::string(4096, 'p'), t0 + milliseconds(500));
  PumpUntilDrained(h.program, t0 + milliseconds(500));
  EXPECT_EQ(h.model->KeyTexts().size(), handled + Program::KeysPerSecond / 2);

  // Typing at a fast typist's pace after a quiet while loses nothing.
  const auto later = t0 + std::chrono::seconds(10);
  const size_t before = h.model->KeyTexts().size();
  for (int i = 0; i < 300; ++i) {
    const auto at = later + milliseconds(20 * i);  // 50 keys a second, a held key's repeat
    h.program.Feed("k", at);
    h.program.Pump(at);
  }
  EXPECT_EQ(h.model->KeyTexts().size(), before + 300);
}

// Every key sequence cut in two reads with a pause between: within the program's wait it is
// one key; a lone ESC waits EscapeWait, then is Esc whatever follows.
TEST(Program, ASequenceSplitAcrossReadsWithAPauseIsOneKey) {
  const std::vector<std::pair<std::string, std::string>> sequences = {
      {"\x1b[A", "up"},      {"\x1b[B", "down"}, {"\x1bOA", "up"},   {"\x1b[1;5B", "ctrl+down"},
      {"\x1b[15~", "f5"},    {"\x1bOM", "enter"}, {"é", "é"},        {"\x1b\x1b[A", "esc up"},
  };
  for (const auto& [bytes, want] : sequences) {
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      Harness h(40, 10, "start");
      const auto t0 = Clock::now();
      h.Start(t0);
      h.program.Feed(bytes.substr(0, cut), t0);
      const auto next = h.program.NextDeadline();
      if (bytes[cut - 1] == '\x1b') {
        ASSERT_TRUE(next.has_value());
        EXPECT_LE(*next, t0 + Program::EscapeWait) << "the loop comes back for the held ESC";
      }
      h.program.Pump(t0 + milliseconds(10));  // the loop wakes meanwhile
      h.program.Feed(bytes.substr(cut), t0 + milliseconds(10));
      h.program.Pump(t0 + milliseconds(10));
      h.program.Pump(t0 + milliseconds(200));  // long after: nothing more comes of it
      std::string got;
      for (const auto& text : h.model->KeyTexts()) got += (got.empty() ? "" : " ") + text;
      EXPECT_EQ(got, want) << "cut at " << cut << " of " << ::testing::PrintToString(bytes);
    }
  }

  // The rest came too late: Esc, then what came after it.
  Harness h(40, 10, "start");
  const auto t0 = Clock::now();
  h.Start(t0);
  h.program.Feed("\x1b", t0);
  h.program.Pump(t0 + Program::EscapeWait - milliseconds(1));
  EXPECT_TRUE(h.model->KeyTexts().empty());
  h.program.Pump(t0 + Program::EscapeWait);
  EXPECT_EQ(h.model->KeyTexts(), (std::vector<std::string>{"esc"}));
  h.program.Feed("[B", t0 + milliseconds(100));
  h.program.Pump(t0 + milliseconds(100));
  EXPECT_EQ(h.model->KeyTexts(), (std::vector<std::string>{"esc", "[", "B"}));
  EXPECT_EQ(h.program.NextDeadline(), std::nullopt);
}

// The charset probe: what the program writes before its first frame, and what it makes of the
// answers (a terminal that is not UTF-8 moved two columns for "é").
TEST(Program, TheCharsetProbeDecidesBeforeTheFirstFrame) {
  struct Case {
    std::string name;
    std::vector<std::string> reads;  // what the terminal sends back (and the player types)
    milliseconds at;                 // when
    bool ascii;
  };
  const std::vector<Case> cases = {
      {"utf-8 terminal", {"\x1b[2;1R\x1b[2;2R"}, milliseconds(5), false},
      {"latin-1 terminal", {"\x1b[2;1R\x1b[2;3R"}, milliseconds(5), true},
      {"answers split, keys typed meanwhile", {"x\x1b[2;1R\x1b[2", ";3Ry"}, milliseconds(5), true},
      {"one answer only", {"\x1b[2;1R"}, milliseconds(5), false},
      {"no answer", {}, milliseconds(0), false},
      {"answers too late", {"\x1b[2;1R\x1b[2;3R"}, milliseconds(200), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* model = new TestModel;
    model->frame = "┌─┐ é";
    Program program(std::unique_ptr<Model>(model), ProgramOptions{40, 10, true, Charset::CharsetUtf8, true});
    const auto t0 = Clock::now();
    program.Start(t0);
    std::string out = program.TakeOutput();
    EXPECT_NE(out.find("\x1b[2;1H\x1b[6n\xc3\xa9\x1b[6n"), std::string::npos);
    EXPECT_EQ(model->views, 0) << "no frame before the answers";
    EXPECT_EQ(program.NextDeadline(), t0 + Program::ProbeWait);
    program.Send(WindowSizeMsg{40, 10});

    // The loop steps the program when input comes and at its deadline, in time order.
    const auto answer = [&] {
      for (const auto& read : c.reads) program.Feed(read, t0 + c.at);
      program.Pump(t0 + c.at);
    };
    if (c.at < Program::ProbeWait) answer();
    size_t answers = 0;
    for (const auto& read : c.reads) answers += static_cast<size_t>(std::count(read.begin(), read.end(), 'R'));
    if (answers < 2 && c.at < Program::ProbeWait) {
      EXPECT_EQ(model->views, 0) << "still waiting";
    }
    program.Pump(t0 + Program::ProbeWait);
    if (c.at >= Program::ProbeWait) answer();
    EXPECT_GE(model->views, 1);
    out += program.TakeOutput();
    VtermScreen screen(40, 10);
    screen.Feed(out);
    EXPECT_EQ(screen.Row(0), c.ascii ? "+-+ ?" : "┌─┐ é");
    EXPECT_EQ(screen.Row(1), "") << "the probe's character is gone";
    std::vector<std::string> typed;
    for (const auto& read : c.reads) {
      if (read.starts_with('x')) typed.push_back("x");
      if (read.ends_with('y')) typed.push_back("y");
    }
    EXPECT_EQ(model->KeyTexts(), typed) << "answers are no keys";
    if (c.ascii) {
      program.Send(MakeMsg(Frame{"│é€"}));
      program.Pump(t0 + Program::ProbeWait);
      const std::string later = program.TakeOutput();
      EXPECT_TRUE(std::all_of(later.begin(), later.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    }
  }
}

TEST(Program, FramesLargerThanTheTerminalKeepTheirTopRowsAndNeitherWrapNorScroll) {
  // 30 lines, some far wider than the terminal, one of them coloured and cut mid-colour.
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back("L" + std::to_string(i) + " " + std::string(100, 'a' + i % 26));
  lines[20] = "\x1b[38;5;196m" + std::string(120, 'R') + "\x1b[0m";
  lines[23] = std::string(80, 'Z');  // exactly as wide as the terminal, on the last row
  auto join = [&] {
    std::string frame;
    for (size_t i = 0; i < lines.size(); ++i) frame += (i ? "\n" : "") + lines[i];
    return frame;
  };

  Harness h(80, 24, join());
  h.Start();
  EXPECT_EQ(h.screen.Scrolls(), 0);
  for (int row = 0; row < 24; ++row) {
    // Row 20 begins with a colour sequence, so its first 80 bytes are not its first 80 columns; it
    // is checked separately by cells.
    if (row == 20) continue;
    EXPECT_EQ(h.screen.Row(row), lines[static_cast<size_t>(row)].substr(0, 80)) << row;
  }
  EXPECT_EQ(h.screen.Row(20), std::string(80, 'R'));
  EXPECT_EQ(h.screen.CellAt(20, 79).fg, 196);
  EXPECT_EQ(h.screen.CellAt(21, 0).fg, -1);  // the cut colour did not leak

  // Redrawing single lines next to the coloured one and at the bottom right stays in place;
  // a change below the last row is not drawn.
  lines[21] = "after";
  lines[23] = std::string(80, 'Y');
  lines[27] = "never shown";
  EXPECT_EQ(h.Show(join()).find("never shown"), std::string::npos);
  EXPECT_EQ(h.screen.Row(21), "after");
  EXPECT_EQ(h.screen.CellAt(21, 0).fg, -1);
  EXPECT_EQ(h.screen.Row(23), std::string(80, 'Y'));
  EXPECT_EQ(h.screen.Row(0), lines[0].substr(0, 80));
  EXPECT_EQ(h.screen.Scrolls(), 0);
  lines.resize(24);
  EXPECT_EQ(h.Show(join()), "") << "the rows below the terminal were never drawn";
}

TEST(Program, LinesAreClippedByDisplayWidth) {
  std::string blocks;
  for (int i = 0; i < 30; ++i) blocks += "█";
  std::string wide;
  for (int i = 0; i < 15; ++i) wide += "日";  // two columns each
  std::string boxed = Style().RoundedBorder().Render(std::string(30, 'b'));
  // The rows are 30 blocks, 15 wide characters taking 30 columns, an empty line, a tabbed line and
  // a three-line box 32 columns wide. Against a width of 25 the two text rows and the box must be
  // cut, and the cut must count columns, as these characters take several bytes each.
  Harness h(25, 9, blocks + "\n" + wide + "\n\n\tt\n" + boxed);
  h.Start();
  std::string want_blocks;
  for (int i = 0; i < 25; ++i) want_blocks += "█";
  EXPECT_EQ(h.screen.Row(0), want_blocks);
  std::string want_wide;
  for (int i = 0; i < 12; ++i) want_wide += "日";
  EXPECT_EQ(h.screen.Row(1), want_wide);  // 24 columns: the 13th would need 26
  EXPECT_EQ(h.screen.Row(2), "");
  // The tab is shown as eight blank columns, so the t lands in column 8.
  EXPECT_EQ(h.screen.Row(3), "        t");
  std::string top = "╭";
  for (int i = 0; i < 24; ++i) top += "─";
  // The corner and 24 dashes fill the 25 columns, so the box loses its right edge instead of
  // wrapping it onto the next row.
  EXPECT_EQ(h.screen.Row(4), top);
  EXPECT_EQ(h.screen.Row(5), "│" + std::string(24, 'b'));
  EXPECT_EQ(h.screen.Scrolls(), 0);
  // The same wide line on the bottom row must not scroll the screen either.
  h.Show(NumberedLines(8) + "\n" + wide);
  EXPECT_EQ(h.screen.Row(8), want_wide);
  EXPECT_EQ(h.screen.Row(0), "line 0");
  EXPECT_EQ(h.screen.Scrolls(), 0);
}

TEST(Program, ModelQuitEndsTheProgramAndRestoresTheTerminal) {
  Harness h(40, 10, "title");
  h.Start();
  h.program.Feed("xq" "yz");
  h.program.Pump();
  const std::string out = h.Flush();
  EXPECT_TRUE(h.program.Done());
  EXPECT_TRUE(h.program.Outcome().has_value());
  // The model quits on "q", and the keys queued behind it are discarded. The views count stays at
  // 1 because a turn that ends the program draws no new frame, even though "x" was handled in it.
  EXPECT_EQ(h.model->KeyTexts(), (std::vector<std::string>{"x", "q"}));
  EXPECT_EQ(h.model->views, 1);
  EXPECT_FALSE(h.screen.AltScreen());
  EXPECT_TRUE(h.screen.CursorVisible());
  EXPECT_TRUE(out.ends_with(Program::RestoreSequence()));
  // Nothing more happens, and the restore goes out once.
  EXPECT_FALSE(h.program.Send(MakeMsg(Frame{"late"})));
  h.program.Feed("a");
  h.program.Pump();
  EXPECT_EQ(h.Flush(), "");
  EXPECT_EQ(h.model->KeyTexts().size(), 2u);
}

// Every occurrence of what removed from bytes.
std::string Without(std::string bytes, std::string_view what) {
  // The search resumes at the cut without stepping back, so a match formed across a cut is kept:
  // removing "ab" from "aabb" leaves "ab". An empty what would match forever, so callers must pass
  // a non-empty one.
  for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at)) bytes.erase(at, what.size());
  return bytes;
}

TEST(Program, QuittingLeavesATerminalWithoutAnAlternateScreenClean) {
  Harness h(40, 10, "title\n\x1b[38;5;196mred\x1b[0m line");
  std::string out = h.Start();
  h.program.Feed("q");
  h.program.Pump();
  out += h.Flush();
  ASSERT_TRUE(h.program.Done());
  EXPECT_EQ(h.screen.Text(), "");
  // The same bytes on a terminal that ignores the alternate screen: nothing of the last frame
  // stays, the cursor is home and the pen is plain.
  VtermScreen plain(40, 10);
  plain.Feed(Without(Without(out, "\x1b[?1049h"), "\x1b[?1049l"));
  EXPECT_FALSE(plain.AltScreen());
  EXPECT_EQ(plain.Text(), "");
  EXPECT_TRUE(plain.CursorVisible());
  // Stands in for a shell prompt printed after the program ends: it shows where the cursor was
  // left and which colour later text would get.
  plain.Feed("$ ");
  EXPECT_EQ(plain.Row(0), "$");
  EXPECT_EQ(plain.CellAt(0, 0).fg, -1);
}

TEST(Program, AnAsciiTerminalNeverGetsAByteAbove0x7f) {
  auto* model = new TestModel;
  model->frame = Style().NormalBorder().Render("Zoë ░░██ 日本…");
  Program program(std::unique_ptr<Model>(model), ProgramOptions{40, 10, true, Charset::CharsetAscii});
  program.Start();
  std::string out = program.TakeOutput();
  // The last two bytes begin a three-byte UTF-8 character that is cut short, so incomplete input
  // is covered along with characters that have no ASCII form.
  ASSERT_TRUE(program.Send(MakeMsg(Frame{"╔═╗ \x1b[1mÄrger\x1b[0m \xe2\x94"})));
  program.Pump();
  out += program.TakeOutput();
  program.Feed("q");
  program.Pump();
  out += program.TakeOutput();
  ASSERT_TRUE(program.Done());
  // The cast matters where char is signed: a byte such as 0xe2 would then be negative and pass the
  // comparison.
  for (const char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << out;
  VtermScreen screen(40, 10);
  // Feeding stops before the restore sequence, which would clear the frame that the next check
  // reads.
  screen.Feed(out.substr(0, out.find(Program::RestoreSequence())));
  EXPECT_EQ(screen.Row(0), "+=+ ?rger");
}

TEST(Program, QuitHandlesTheMessagesBeforeItThenEnds) {
  Harness h(40, 10, "title");
  h.Start();
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"one"})));
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"two"})));
  h.program.Quit();
  EXPECT_FALSE(h.program.Send(MakeMsg(Frame{"after"})));
  // Quit takes its place behind the queued messages: new ones are refused at once, but the program
  // is not done until Pump has handled those two. The model sees just the two frames, not the quit
  // itself.
  EXPECT_FALSE(h.program.Done());
  h.program.Pump();
  h.Flush();
  EXPECT_TRUE(h.program.Done());
  EXPECT_EQ(h.model->frame, "two");
  EXPECT_EQ(h.model->seen.size(), 2u);
  EXPECT_FALSE(h.screen.AltScreen());
  EXPECT_TRUE(h.screen.CursorVisible());
}

TEST(Program, KillEndsAtOnceWithoutAnotherUpdate) {
  Harness h(40, 10, "title");
  h.Start();
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"one"})));
  h.program.Feed("abc");
  h.program.Kill();
  h.program.Pump();
  const std::string out = h.Flush();
  EXPECT_TRUE(h.program.Done());
  EXPECT_TRUE(h.model->seen.empty());
  EXPECT_EQ(h.model->views, 1);
  // The output is the restore sequence alone: the queued frame and keys are thrown away without an
  // update or a view.
  EXPECT_EQ(out, Program::RestoreSequence());
  EXPECT_FALSE(h.screen.AltScreen());
  EXPECT_TRUE(h.screen.CursorVisible());
}

TEST(Program, ConnectionEndQueuesTheRestoreAndStopsEverything) {
  Harness h(40, 10, "title", /*initTick=*/true);
  h.Start();
  ASSERT_TRUE(h.program.NextDeadline().has_value());
  h.program.Close();
  // Unlike Quit, Close takes effect without a Pump, and it also clears the pending tick so that a
  // loop has no deadline left to wait for.
  EXPECT_TRUE(h.program.Done());
  EXPECT_FALSE(h.program.NextDeadline().has_value());
  EXPECT_EQ(h.Flush(), Program::RestoreSequence());
  EXPECT_FALSE(h.screen.AltScreen());
}

TEST(Program, TicksArriveAtTheirDeadlinesInOrder) {
  const auto t0 = Clock::now();
  Harness h(40, 10, "x", /*initTick=*/true);
  h.Start(t0);
  EXPECT_EQ(h.program.NextDeadline(), t0 + milliseconds(50));
  ASSERT_TRUE(h.program.Send(MakeMsg(Schedule{milliseconds(200), "late"})));
  ASSERT_TRUE(h.program.Send(MakeMsg(Schedule{milliseconds(100), "early"})));
  h.program.Pump(t0);
  h.program.Pump(t0 + milliseconds(49));
  EXPECT_TRUE(h.model->FiredLabels().empty());
  EXPECT_EQ(h.program.NextDeadline(), t0 + milliseconds(50));
  h.program.Pump(t0 + milliseconds(150));
  EXPECT_EQ(h.model->FiredLabels(), (std::vector<std::string>{"init", "early"}));
  EXPECT_EQ(h.program.NextDeadline(), t0 + milliseconds(200));
  h.program.Pump(t0 + milliseconds(200));
  EXPECT_EQ(h.model->FiredLabels(), (std::vector<std::string>{"init", "early", "late"}));
  EXPECT_FALSE(h.program.NextDeadline().has_value());
  // Ticks due at the same time come in the order they were asked for, after an earlier one.
  for (const char* label : {"tie 1", "tie 2", "tie 3"}) {
    ASSERT_TRUE(h.program.Send(MakeMsg(Schedule{milliseconds(30), label})));
  }
  ASSERT_TRUE(h.program.Send(MakeMsg(Schedule{milliseconds(10), "first"})));
  h.program.Pump(t0 + milliseconds(300));
  EXPECT_EQ(h.program.NextDeadline(), t0 + milliseconds(310));
  h.program.Pump(t0 + milliseconds(400));
  EXPECT_EQ(h.model->FiredLabels(),
            (std::vector<std::string>{"init", "early", "late", "first", "tie 1", "tie 2", "tie 3"}));
  EXPECT_FALSE(h.program.NextDeadline().has_value());
}

TEST(Program, DroppedOutputIsRepaintedInFull) {
  const std::string frame = NumberedLines(10);
  Harness h(40, 12, frame);
  h.Start();
  // The next update is lost on the way (never reaches the terminal).
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{NumberedLines(10, "new ")})));
  h.program.Pump();
  ASSERT_FALSE(h.program.TakeOutput().empty());
  h.program.DropOutput();
  // No Pump is needed: after DropOutput the next take repaints the current frame, although the
  // model has produced nothing new.
  h.Flush();
  EXPECT_EQ(h.screen.Rows(), Padded(Lines(NumberedLines(10, "new ")), 12));

  // A dropped first frame still brings the alternate screen and the hidden cursor.
  Harness fresh(40, 12, "first");
  // Calls the program directly, because the harness's own Start would feed the bytes to the screen
  // and nothing would be lost.
  fresh.program.Start();
  ASSERT_FALSE(fresh.program.TakeOutput().empty());
  fresh.program.DropOutput();
  fresh.Flush();
  EXPECT_TRUE(fresh.screen.AltScreen());
  EXPECT_FALSE(fresh.screen.CursorVisible());
  EXPECT_EQ(fresh.screen.Text(), "first");
}

TEST(Program, ANewerFrameReplacesAnUnsentOne) {
  Harness h(40, 12, NumberedLines(10));
  h.Start();
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"intermediate\nline 1"})));
  h.program.Pump();
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{NumberedLines(10) + "\nline 10"})));
  h.program.Pump();
  const std::string out = h.Flush();
  EXPECT_EQ(out.find("intermediate"), std::string::npos);
  // The update is measured against the frame on the screen, not the untaken one: rows 0 to 9 match
  // it again, so just row 10 goes out, as 7 bytes of text within the allowance of 12 for control
  // bytes.
  EXPECT_LE(out.size(), std::string("line 10").size() + 12) << out;
  EXPECT_EQ(h.screen.Rows(), Padded(Lines(NumberedLines(11)), 12));
}

TEST(Program, AFailingModelEndsTheProgramWithAnError) {
  Harness h(40, 10, "x");
  h.Start();
  h.Step(MakeMsg(Boom{}));
  EXPECT_TRUE(h.program.Done());
  // Stops the test here if the outcome holds no error, since the next line reads it.
  ASSERT_FALSE(h.program.Outcome().has_value());
  EXPECT_EQ(h.program.Outcome().error().message, "model failed: boom");
  EXPECT_FALSE(h.screen.AltScreen());
  EXPECT_TRUE(h.screen.CursorVisible());
}

TEST(Program, WakeFdIsReadableWhileWorkIsQueued) {
  Harness h(40, 10, "x");
  h.Start();
  EXPECT_FALSE(Readable(h.program.WakeFd()));
  ASSERT_TRUE(h.program.Send(MakeMsg(Frame{"y"})));
  EXPECT_TRUE(Readable(h.program.WakeFd()));
  h.program.Pump();
  // Pump must also clear the wake signal, or a loop polling this descriptor would spin with an
  // empty queue. Quit raises it again so that a sleeping loop comes back to finish.
  EXPECT_FALSE(Readable(h.program.WakeFd()));
  h.program.Quit();
  EXPECT_TRUE(Readable(h.program.WakeFd()));
}

TEST(Program, KeysReachTheModelWithTheirCodesAndTexts) {
  Harness h(40, 10, "x");
  h.Start();
  // The literal is split before "1" because a hex escape takes in as many hex digits as follow,
  // which would make \x7f1 a single value. The two arrows use the two forms terminals send, ESC [
  // and ESC O.
  h.program.Feed("\r\x1b[A\x1bOB\t\x03\x7f" "1");
  h.program.Pump();
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& m : h.model->seen) {
    const auto& k = std::get<KeyMsg>(m);
    got.emplace_back(k.Code, k.Text);
  }
  // Control bytes keep their own value as Code, while the arrows and the printable character have
  // negative codes; for the latter the character itself is found in Text.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{
                     {13, "enter"}, {-2, "up"}, {-3, "down"}, {9, "tab"}, {3, "ctrl+c"},
                     {127, "backspace"}, {-1, "1"}}));
}

}  // namespace
}  // namespace umbervault::tui
