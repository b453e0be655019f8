// The sender a program hands its model: messages sent through it from other threads reach
// Update; once the program is destroyed, even while senders are sending, Send refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tui/program.h"

namespace umbervault::tui {
namespace {

struct Ping {
  int n = 0;
};

// Keeps the sender it was bound to; counts the pings it handled.
struct PingModel final : Model {
  Sender self;
  int bound = 0;
  std::atomic<int>* handled = nullptr;
  void Bind(Sender s) override {
    self = std::move(s);
    ++bound;
  }
  Cmd Init() override { return NoCmd(); }
  Cmd Update(const Msg& msg) override {
    if (MsgAs<Ping>(msg) != nullptr) ++*handled;
    return NoCmd();
  }
  std::string View() override { return "pings " + std::to_string(handled->load()); }
};

TEST(Sender, MessagesFromOtherThreadsReachUpdateAndStopWithTheProgram) {
  std::atomic<int> handled{0};
  auto model = std::make_unique<PingModel>();
  model->handled = &handled;
  PingModel* m = model.get();
  auto program = std::make_unique<Program>(std::move(model));
  EXPECT_EQ(m->bound, 1) << "bound once, before Start";
  program->Start();
  const Sender sender = m->self;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sender] {
      for (int i = 0; i < 100; ++i) EXPECT_TRUE(sender.Send(MakeMsg(Ping{i})));
    });
  }
  for (auto& t : threads) t.join();
  for (int pumps = 0; pumps < 400 / static_cast<int>(Program::MaxPerPump) + 1; ++pumps) program->Pump();
  EXPECT_EQ(handled.load(), 400);

  // Destroyed while other threads keep sending: each Send either queued before the end or
  // refused after it; none touches the freed program (the sanitizers would say).
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  threads.clear();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        (void)sender.Send(MakeMsg(Ping{}));
        ++sent;
      }
    });
  }
  while (sent.load() < 100) std::this_thread::yield();
  program.reset();
  const int atReset = sent.load();
  while (sent.load() < atReset + 100) std::this_thread::yield();  // sends after the end
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_FALSE(sender.Send(MakeMsg(Ping{})));
  EXPECT_FALSE(Sender().Send(MakeMsg(Ping{}))) << "an empty sender refuses";
}

}  // namespace
}  // namespace umbervault::tui
