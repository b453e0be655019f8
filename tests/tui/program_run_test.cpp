// Program::Run over a connection, with the program on its own thread.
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

}  // namespace
}  // namespace umbervault::tui
