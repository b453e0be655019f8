// A Program running on its own thread over pipes, as a connection would drive it: the test
// types into one pipe and reads the program's output from the other into a terminal emulator.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/vterm_screen.h"
#include "tui/fd_run.h"
#include "tui/program.h"
#include "tui/test_model.h"

namespace umbervault::tui {

struct RunningProgram {
  TestModel* model;  // read only after Join
  Program program;
  int in[2] = {-1, -1};   // test writes in[1]; the program reads in[0]
  int out[2] = {-1, -1};  // the program writes out[1]; the test reads out[0]
  std::unique_ptr<FdConnection> conn;
  std::thread thread;
  std::optional<util::Result<void>> result;
  testing::VtermScreen screen;

  RunningProgram(int64_t width, int64_t height, std::string frame, bool initTick = false)
      : model(new TestModel), program(std::unique_ptr<Model>(model), ProgramOptions{width, height}),
        screen(width, height) {
    model->frame = std::move(frame);
    model->initTick = initTick;
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    conn = std::make_unique<FdConnection>(in[0], out[1]);
    thread = std::thread([this] { result = RunOver(program, *conn); });
  }
  ~RunningProgram() {
    if (thread.joinable()) {
      program.Kill();
      thread.join();
    }
    for (int fd : {in[0], in[1], out[0], out[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void Type(std::string_view bytes) {
    [[maybe_unused]] const auto n = write(in[1], bytes.data(), bytes.size());
  }
  void CloseInput() {
    close(in[1]);
    in[1] = -1;
  }
  void CloseOutputReader() {
    close(out[0]);
    out[0] = -1;
  }

  // Reads what the program has written so far into the screen.
  void Drain() {
    char buffer[4096];
    while (true) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) return;
      screen.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    }
  }

  // Reads output until the screen satisfies done, for at most five seconds.
  bool WaitFor(const std::function<bool(const testing::VtermScreen&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      Drain();
      if (done(screen)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out[0], POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }
  // Sends msg, retrying while the queue is full (a key flood may fill it), for at most five
  // seconds. Output is drained meanwhile so the program never stalls on a full pipe.
  bool SendWhenRoom(Msg msg) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!program.Send(msg)) {
      if (program.Done() || std::chrono::steady_clock::now() >= deadline) return false;
      Drain();
      pollfd p{out[0], POLLIN, 0};
      poll(&p, 1, 1);
    }
    return true;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const testing::VtermScreen& s) { return s.Text() == text; });
  }

  util::Result<void> Join() {
    thread.join();
    Drain();
    return *result;
  }
};

}  // namespace umbervault::tui
