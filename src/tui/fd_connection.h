// FdConnection: a Connection over file descriptors (a pipe, socket or pty), for Program::Run.
// It does not own the descriptors. Used from the program's loop thread only.
#pragma once

#include "tui/program.h"

namespace umbervault::tui {

class FdConnection : public Connection {
 public:
  static constexpr size_t ReadSize = 4096;

  FdConnection(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  util::Result<std::optional<std::string>> Read(int wake_fd,
                                                std::optional<Clock::time_point> deadline) override;
  util::Result<void> Write(std::string_view bytes) override;

 private:
  int in_fd_;
  int out_fd_;
};

}  // namespace umbervault::tui
