// PtyClient: any client program run in a pseudo-terminal of a given size, its output read
// through a libvterm screen, so tests see what a player sees. Waits take deadlines. The client
// is killed (if still running) when the object goes away.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/vterm_screen.h"

namespace umbervault::testing {

class PtyClient {
 public:
  using Clock = std::chrono::steady_clock;
  // Environment changes for the child: a value sets the variable, none removes it.
  using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Runs args[0] (looked up in PATH) with args in a width × height terminal.
  PtyClient(std::vector<std::string> args, int width, int height, const EnvChanges& env = {})
      : screen_(width, height) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      for (const auto& [name, value] : env) {
        if (value) {
          setenv(name.c_str(), value->c_str(), 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }

  ~PtyClient() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      const ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The terminal window changes size (the client forwards it as a window change).
  void Resize(int width, int height) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    ::ioctl(master_, TIOCSWINSZ, &ws);
    screen_.Resize(width, height);
  }

  // Reads output until pred(screen) holds or the limit passes.
  bool WaitScreen(const std::function<bool(const VtermScreen&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + limit;
    while (!pred(screen_)) {
      if (!readSome(deadline)) return pred(screen_);
    }
    return true;
  }
  bool WaitText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return WaitScreen([&](const VtermScreen& s) { return s.FindRow(text) >= 0; }, limit);
  }

  // Reads until the client exits; its exit status, or nothing after the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (!readSome(deadline) && Clock::now() >= deadline) return std::nullopt;
    }
    while (readSome(Clock::now() + std::chrono::milliseconds(50))) {
    }
    return status_;
  }

  const VtermScreen& Screen() const { return screen_; }
  const std::string& Output() const { return output_; }

 private:
  // One read of the pty (waiting at most until deadline); false on time-out or end.
  bool readSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 100))) <= 0) return Clock::now() < deadline;
    char buffer[16384];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      // The client closed the terminal (EIO): nothing more will come.
      int raw = 0;
      if (!status_ && ::waitpid(pid_, &raw, 0) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return false;
    }
    output_.append(buffer, static_cast<size_t>(n));
    screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }

  VtermScreen screen_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  std::string output_;
};

}  // namespace umbervault::testing
