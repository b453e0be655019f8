/*
 * Reads and writes a terminal's byte stream through poll, read and write. Read waits for input, a
 * wake-up or the deadline, then makes at most one read call. An empty string from it means nothing
 * arrived this time, and nullopt means the input has ended. Write returns once all bytes are
 * written or an error stops it.
 */
#include "tui/fd_connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace umbervault::tui {
namespace {

int TimeoutMs(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounding up matters: 0.4 ms cut to 0 would make poll return before the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A longer wait ends after a minute as an empty read, so the caller has to call again.
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

}  // namespace

util::Result<std::optional<std::string>> FdConnection::Read(int wake_fd,
                                                            std::optional<Clock::time_point> deadline) {
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = poll(fds, wake_fd >= 0 ? 2 : 1, TimeoutMs(deadline));
  if (ready < 0) {
    if (errno == EINTR) return std::optional<std::string>(std::string());
    return util::Fail(fmt::format("poll failed: {}", std::strerror(errno)));
  }
  // Timeouts and wake-ups leave here. The wake descriptor is not read, so draining it is up to the
  // caller.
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

util::Result<void> FdConnection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits without a limit; whatever poll returns, the loop tries the write again.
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

}  // namespace umbervault::tui
