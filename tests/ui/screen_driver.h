// Test driver for the screens: one ui::Model run by a real tui::Program on the test thread,
// its output read back through a libvterm screen. Keys go in as the bytes a client would send;
// waits pump the program (messages and due ticks) until a condition holds or a deadline passes,
// sleeping only in poll() on the program's wake-up descriptor up to its next tick deadline.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/vterm_screen.h"
#include "tui/program.h"
#include "ui/model.h"

namespace umbervault::ui_test {

using namespace std::chrono_literals;

inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kTab = "\t";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";

class ScreenDriver {
 public:
  static constexpr int64_t kWidth = 100;
  static constexpr int64_t kHeight = 60;

  ScreenDriver(game::Lobby* lobby, store::DB* store, std::string fingerprint = "",
               int64_t width = kWidth, int64_t height = kHeight)
      : ScreenDriver(ui::NewModel(width, height, std::move(fingerprint), lobby, store), width, height) {}

  ScreenDriver(std::unique_ptr<ui::Model> model, int64_t width, int64_t height)
      : model_(model.get()),
        program_(std::move(model), tui::ProgramOptions{.Width = width == 0 ? 80 : width,
                                                       .Height = height == 0 ? 24 : height}),
        screen_(width == 0 ? 80 : width, height == 0 ? 24 : height) {
    program_.Start();
    Flush();
  }

  // The model as the program holds it (read it only between calls, on this thread).
  ui::Model& model() { return *model_; }
  tui::Program& program() { return program_; }
  const testing::VtermScreen& screen() const { return screen_; }
  std::string Text() const { return screen_.Text(); }
  bool Shows(std::string_view text) const { return screen_.FindRow(text) >= 0; }

  // Types bytes as the client would; the loop turn that handles them runs at once.
  // A lone ESC at the end counts as Esc after the program's wait for the rest of a sequence;
  // keys beyond one turn's share are handled in the turns the program asks for at once.
  void Type(std::string_view bytes) {
    const auto now = tui::Clock::now();
    program_.Feed(bytes, now);
    Step(now);
    if (bytes.ends_with('\x1b')) Step(now + tui::Program::EscapeWait);
    for (int turn = 0; turn < 1000; ++turn) {
      const auto next = program_.NextDeadline();
      if (!next || *next > tui::Clock::now()) break;
      Step();
    }
  }
  // A message from another thread's point of view (queued, then handled by one loop turn).
  void Send(tui::Msg msg) {
    program_.Send(std::move(msg));
    Step();
  }
  // Resizes the client's terminal and delivers the window-size message, as the server does.
  void Resize(int64_t width, int64_t height) {
    screen_.Resize(width == 0 ? 80 : width, height == 0 ? 24 : height);
    Send(tui::WindowSizeMsg{width, height});
  }

  // Runs the program's loop until pred holds (checked after every loop turn) or limit passes.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = tui::Clock::now() + limit;
    while (true) {
      Step();
      if (pred()) return true;
      if (program_.Done()) return false;
      const auto now = tui::Clock::now();
      if (now >= end) return false;
      // The condition may depend on other threads (a game's turn task), so look again soon
      // even when the program has nothing due.
      auto until = std::min(end, now + std::chrono::milliseconds(10));
      if (auto next = program_.NextDeadline()) until = std::min(until, *next);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      pollfd fd{program_.WakeFd(), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
    }
  }
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Shows(text); }, limit);
  }
  // Waits until the result screen shows and the store has answered its rankings (the run this
  // screen saved is then stored).
  bool WaitForRankings(std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] {
      return model_->screen == ui::screen::screenResult && model_->rankingsPending == nullptr;
    }, limit);
  }

 private:
  void Step(tui::Clock::time_point now = tui::Clock::now()) {
    program_.Pump(now);
    Flush();
  }
  void Flush() { screen_.Feed(program_.TakeOutput()); }

  ui::Model* model_;
  tui::Program program_;
  testing::VtermScreen screen_;
};

}  // namespace umbervault::ui_test
