// Send, Quit and Kill from several threads while the program runs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "tui/run_support.h"

namespace umbervault::tui {
namespace {

// A numbered message; sender and n let the test check the order per thread.
struct Count {
  int sender;
  int n;
};

TEST(ProgramConcurrency, MessagesFromManyThreadsArriveInOrderBeforeQuit) {
  RunningProgram p(40, 10, "start");
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // s is captured by value because the loop changes it while the threads run.
    senders.emplace_back([&p, s] {
      for (int i = 0; i < kEach; ++i) {
        while (!p.program.Send(MakeMsg(Count{s, i}))) std::this_thread::yield();  // queue full
      }
    });
  }
  // Typed keys arrive through the input and not through Send, so both paths run at once.
  std::thread typist([&p] {
    for (int i = 0; i < 200; ++i) p.Type("x");
  });
  for (auto& t : senders) t.join();
  typist.join();
  // Every message sent so far is handled before this frame shows; the end of the input then
  // comes after every typed key.
  ASSERT_TRUE(p.SendWhenRoom(MakeMsg(Frame{"all sent"})));
  ASSERT_TRUE(p.WaitForText("all sent"));
  p.CloseInput();
  ASSERT_TRUE(p.Join().has_value());

  std::map<int, int> next;
  for (const auto& m : p.model->seen) {
    if (const auto* c = MsgAs<Count>(m)) {
      // next starts at 0 for a new sender, so a lost, repeated or swapped message shows as a
      // mismatch; the loop after this one catches messages missing at the end.
      EXPECT_EQ(c->n, next[c->sender]) << "sender " << c->sender;
      next[c->sender] = c->n + 1;
    }
  }
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach);
  EXPECT_EQ(p.model->KeyTexts().size(), 200u);
}

TEST(ProgramConcurrency, WindowSizesFromAnotherThreadAreNeverRefusedDuringAKeyFlood) {
  RunningProgram p(80, 24, "start");
  ASSERT_TRUE(p.WaitForText("start"));
  std::atomic<int> refused{0};
  std::thread sizes([&] {
    for (int i = 0; i < 500; ++i) {
      if (!p.program.Send(WindowSizeMsg{80 + i % 7, 24 + i % 5})) ++refused;
    }
    // The loop sends widths 80 to 86 and heights 24 to 28, so 79 by 23 can only be this last
    // message.
    if (!p.program.Send(WindowSizeMsg{79, 23})) ++refused;
  });
  std::thread flood([&] {
    // 50 writes of 4096 keys, 204800 in all, compete with the sizes.
    for (int i = 0; i < 50; ++i) p.Type(std::string(4096, 'k'));
  });
  sizes.join();
  flood.join();
  ASSERT_TRUE(p.SendWhenRoom(MakeMsg(Frame{"sized"})));
  ASSERT_TRUE(p.WaitForText("sized"));
  p.program.Quit();
  ASSERT_TRUE(p.Join().has_value());
  EXPECT_EQ(refused.load(), 0);
  const WindowSizeMsg* last = nullptr;
  for (const auto& m : p.model->seen) {
    // Sizes are not counted; the last one seen must be the last one sent.
    if (const auto* size = std::get_if<WindowSizeMsg>(&m)) last = size;
  }
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Width, 79);
  EXPECT_EQ(last->Height, 23);
}

TEST(ProgramConcurrency, KillAndQuitRaceWithSenders) {
  for (int round = 0; round < 20; ++round) {
    RunningProgram p(40, 10, "start");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < 3; ++s) {
      threads.emplace_back([&] {
        int i = 0;
        while (!stop.load()) {
          // A refused Send may just mean a full queue, so the thread gives up only once the
          // program is done as well.
          if (!p.program.Send(MakeMsg(Frame{"f" + std::to_string(i++)})) && p.program.Done()) break;
        }
      });
    }
    threads.emplace_back([&] { p.program.Quit(); });
    threads.emplace_back([&] { p.program.Kill(); });
    // Quit and Kill may land in either order, with messages still waiting; the result and the
    // restored terminal must be the same.
    const auto result = p.Join();
    stop.store(true);
    for (auto& t : threads) t.join();
    EXPECT_TRUE(result.has_value());
    EXPECT_FALSE(p.screen.AltScreen());
    EXPECT_TRUE(p.screen.CursorVisible());
    EXPECT_FALSE(p.program.Send(MakeMsg(Frame{"after"})));
  }
}

}  // namespace
}  // namespace umbervault::tui
