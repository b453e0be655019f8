// ServerProcess: the real umbervault binary run in a working directory of the test's
// choosing, its standard error collected in a file. Waits take deadlines (the exit through a
// pidfd). Killed (if still running) when the object goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace umbervault::testing {

class ServerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // web: the UMBERVAULT_WEB setting the process gets ("off": no web front door).
  explicit ServerProcess(const std::filesystem::path& dir, const std::string& web = "off")
      : log_((dir / "server.log").string()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("UMBERVAULT_WEB", web.c_str(), 1);
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::execl(UV_SERVER_BINARY, UV_SERVER_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~ServerProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // The exit status once the process ended within the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (status_) return status_;
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) != pid_) return std::nullopt;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

  bool Running() {
    pollfd p{pidfd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // The log lines so far, each without its "YYYY/MM/DD hh:mm:ss " prefix.
  std::vector<std::string> Messages() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }
  std::string RawLog() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Checks pred every few milliseconds until it holds or the process ends or the limit passes.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() >= deadline) return false;
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) return pred();  // ended: no further change
    }
    return true;
  }

  // Whether the process holds any socket.
  bool HasSocket() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code lec;
      const auto target = std::filesystem::read_symlink(entry.path(), lec).string();
      if (target.starts_with("socket:")) return true;
    }
    return false;
  }

  // Whether the process is blocked waiting for a file lock (a "->" line of /proc/locks).
  bool WaitingForLock() const {
    std::ifstream in("/proc/locks");
    const std::string pid = " " + std::to_string(pid_) + " ";
    for (std::string line; std::getline(in, line);) {
      if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

}  // namespace umbervault::testing
