// Runs a Program over file descriptors (pipes or a pty) on the calling thread, until it ends:
// the blocking loop the tests put a program in, standing in for the server's event loop. It
// starts the program, then reads, feeds, pumps and writes; it writes the restore sequence on
// every way out and returns the program's outcome.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tui/program.h"

namespace umbervault::tui {

// A program's byte stream over descriptors it does not own.
class FdConnection {
 public:
  static constexpr size_t ReadSize = 4096;

  FdConnection(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  // Waits until input arrives, wake_fd becomes readable or the deadline passes (none: no
  // limit); the bytes read (empty when woken or timed out), or nullopt once the input ended.
  util::Result<std::optional<std::string>> Read(int wake_fd, std::optional<Clock::time_point> deadline) {
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = poll(fds, wake_fd >= 0 ? 2 : 1, TimeoutMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) return std::optional<std::string>(std::string());
      return util::Fail(fmt::format("poll failed: {}", std::strerror(errno)));
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return std::optional<std::string>(std::string());
    std::string buffer(ReadSize, '\0');
    const ssize_t n = read(in_fd_, buffer.data(), buffer.size());
    if (n == 0) return std::optional<std::string>();
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::string>(std::string());
      if (errno == EIO) return std::optional<std::string>();  // a pty whose other side closed
      return util::Fail(fmt::format("read failed: {}", std::strerror(errno)));
    }
    buffer.resize(static_cast<size_t>(n));
    return std::optional<std::string>(std::move(buffer));
  }

  // Writes all of bytes.
  util::Result<void> Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          pollfd out{out_fd_, POLLOUT, 0};
          poll(&out, 1, -1);
          continue;
        }
        return util::Fail(fmt::format("write failed: {}", std::strerror(errno)));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  static int TimeoutMs(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
  }

  int in_fd_;
  int out_fd_;
};

// conn: FdConnection or anything with its Read and Write.
template <typename Conn>
util::Result<void> RunOver(Program& program, Conn& conn) {
  program.Start(Clock::now());
  while (!program.Done()) {
    if (const std::string out = program.TakeOutput(); !out.empty()) {
      if (auto written = conn.Write(out); !written) {
        program.Close(written.error());
        break;
      }
    }
    auto input = conn.Read(program.WakeFd(), program.NextDeadline());
    if (!input) {
      program.Close(input.error());
      break;
    }
    if (!*input) {  // the input ended: what it brought is handled first, a share a pump
      for (int pumps = 0; pumps < 100'000 && !program.Done(); ++pumps) {
        const auto next = program.NextDeadline();
        if (!next || *next > Clock::now()) break;
        program.Pump(Clock::now());
      }
      program.Close();
      break;
    }
    if (!(*input)->empty()) program.Feed(**input, Clock::now());
    program.Pump(Clock::now());
  }
  if (const std::string out = program.TakeOutput(); !out.empty()) {
    [[maybe_unused]] auto ignored = conn.Write(out);  // best effort: the terminal may be gone
  }
  return program.Outcome();
}

}  // namespace umbervault::tui
