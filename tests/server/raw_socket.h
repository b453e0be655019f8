// Helpers for tests that talk TCP to the server below SSH: a plain socket connected from a
// chosen loopback source address, what the server sent before it closed, and counts of the
// process's threads and descriptors. Waits take deadlines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace umbervault::testing {

class RawSocket {
 public:
  // Connects to 127.0.0.1:port from source (any 127.x.y.z address), with a receive buffer of
  // that size when one is given.
  explicit RawSocket(int64_t port, const std::string& source = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  enum class Answer { Banner, Closed, Silent };
  // What the server does first: sends its SSH banner, closes the connection, or neither
  // within the limit.
  Answer First(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Answer::Silent;
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return Answer::Closed;
    return std::string(buffer, static_cast<size_t>(n)).starts_with("SSH-2.0-") ? Answer::Banner : Answer::Silent;
  }

  // Reads and drops whatever comes until the server closes; false when the limit passes first.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }

  // Closes with a reset (SO_LINGER 0) instead of an orderly close.
  void Reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

inline int64_t CountEntries(const char* dir) {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}
// What each open descriptor of the process refers to, for failure messages.
inline std::string DescribeDescriptors() {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code lec;
    out += it->path().filename().string() + " -> " + std::filesystem::read_symlink(it->path(), lec).string() + "\n";
  }
  return out;
}
inline int64_t ProcessThreads() { return CountEntries("/proc/self/task"); }
// Open sockets and eventfds: what a connection holds (a libssh client in the test process may
// open other files, such as its known-hosts file, on its own schedule).
inline int64_t OpenDescriptors() {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    if (target.starts_with("socket:") || target == "anon_inode:[eventfd]") ++n;
  }
  return n;
}

// Checks pred every few milliseconds until it holds or the limit passes.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace umbervault::testing
