// A Program run over a connection (fd_run.h), with the program on its own thread.
#include <gtest/gtest.h>

#include <csignal>

#include "tui/run_support.h"

namespace umbervault::tui {
namespace {

bool Restored(const testing::VtermScreen& s) { return !s.AltScreen() && s.CursorVisible(); }

TEST(ProgramRun, ShowsFramesHandlesKeysAndEndsOnQuit) {
  RunningProgram p(40, 10, "title");
  ASSERT_TRUE(p.WaitForText("title"));
  EXPECT_TRUE(p.screen.AltScreen());
  EXPECT_FALSE(p.screen.CursorVisible());
  ASSERT_TRUE(p.program.Send(MakeMsg(Frame{"from another thread"})));
  ASSERT_TRUE(p.WaitForText("from another thread"));
  p.Type("ab\x1b[A");
  p.Type("q");
  const auto result = p.Join();
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(Restored(p.screen));
  EXPECT_EQ(p.model->KeyTexts(), (std::vector<std::string>{"a", "b", "up", "q"}));
}

TEST(ProgramRun, TicksArriveWhileRunning) {
  RunningProgram p(40, 10, "waiting", /*initTick=*/true);
  ASSERT_TRUE(p.WaitForText("fired: init"));
  ASSERT_TRUE(p.program.Send(MakeMsg(Schedule{std::chrono::milliseconds(10), "second"})));
  ASSERT_TRUE(p.WaitForText("fired: second"));
  p.program.Quit();
  EXPECT_TRUE(p.Join().has_value());
  EXPECT_TRUE(Restored(p.screen));
}

TEST(ProgramRun, EveryWayOutRestoresTheTerminal) {
  enum class Way { Quit, Kill, InputEnds };
  for (Way way : {Way::Quit, Way::Kill, Way::InputEnds}) {
    RunningProgram p(40, 10, "idle");
    ASSERT_TRUE(p.WaitForText("idle"));
    switch (way) {
      case Way::Quit: p.program.Quit(); break;
      case Way::Kill: p.program.Kill(); break;
      case Way::InputEnds: p.CloseInput(); break;
    }
    const auto result = p.Join();
    EXPECT_TRUE(result.has_value()) << static_cast<int>(way);
    EXPECT_TRUE(Restored(p.screen)) << static_cast<int>(way);
    EXPECT_TRUE(p.program.Done());
  }
}

TEST(ProgramRun, ABrokenConnectionEndsWithAnError) {
  std::signal(SIGPIPE, SIG_IGN);
  RunningProgram p(40, 10, "idle");
  ASSERT_TRUE(p.WaitForText("idle"));
  p.CloseOutputReader();
  ASSERT_TRUE(p.program.Send(MakeMsg(Frame{"lost"})));
  const auto result = p.Join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "write failed: Broken pipe");
}

// A connection in memory: each Read hands the program the next frame to show (through Send,
// as another thread would) and records how many writes came since the last Read.
struct ScriptedConnection {
  Program* program = nullptr;
  std::vector<std::string> frames;
  size_t next = 0;
  std::vector<std::string> writes;         // every write
  std::vector<size_t> writesBetweenReads;  // writes since the previous Read, at each Read
  size_t lastCount = 0;

  util::Result<std::optional<std::string>> Read(int, std::optional<Clock::time_point>) {
    writesBetweenReads.push_back(writes.size() - lastCount);
    lastCount = writes.size();
    if (next == frames.size()) return std::optional<std::string>();  // the input ends
    program->Send(MakeMsg(Frame{frames[next++]}));
    return std::optional<std::string>(std::string());
  }
  util::Result<void> Write(std::string_view bytes) {
    writes.emplace_back(bytes);
    return {};
  }
};

TEST(ProgramRun, EachFrameGoesOutInOneWrite) {
  auto* model = new TestModel;
  model->frame = NumberedLines(20);
  Program program(std::unique_ptr<Model>(model), ProgramOptions{60, 24});
  ScriptedConnection conn;
  conn.program = &program;
  conn.frames = {NumberedLines(20, "changed "), NumberedLines(20, "row ") + "\n\x1b[1mbold\x1b[0m", "one line"};
  EXPECT_TRUE(RunOver(program, conn).has_value());
  // The first frame, then one write for each new frame; the restore at the end.
  EXPECT_EQ(conn.writesBetweenReads, (std::vector<size_t>{1, 1, 1, 1}));
  ASSERT_EQ(conn.writes.size(), 5u);
  for (size_t i = 1; i < 4; ++i) {
    testing::VtermScreen screen(60, 24);
    for (size_t w = 0; w <= i; ++w) screen.Feed(conn.writes[w]);
    testing::VtermScreen fresh(60, 24);
    fresh.Feed(conn.writes[0].substr(0, conn.writes[0].find("\x1b[H")));  // the screen modes only
    Renderer whole(60, 24);
    whole.Render(conn.frames[i - 1]);
    fresh.Feed(whole.Take());
    EXPECT_EQ(screen.Rows(), fresh.Rows()) << i;
  }
  EXPECT_EQ(conn.writes.back(), Program::RestoreSequence());
}

}  // namespace
}  // namespace umbervault::tui
