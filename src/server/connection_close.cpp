// The close protocol, on the loop that owns the connection: the program's last output (its
// terminal restore) goes out, then an optional line on the output or the error stream, the exit
// status, EOF and close; then a short grace for the client to close its side.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/connection.h"

namespace umbervault::server {

// Sends what is left of the output (the program's last frame and the terminal restore), then
// the given line (on the error stream or the output), the exit status, EOF and close, then
// waits briefly for the client to close its side.
void Connection::enterFinishing(std::string_view line, bool toStderr, int exitStatus, std::chrono::milliseconds grace) {
  unwatchWake();  // nothing drains it any more
  finish_ = Finish{std::string(line), toStderr, exitStatus, Clock::now() + grace, false};
  state_ = State::Finishing;
  flushFinish();
}

void Connection::stepFinishing(bool socketReady) {
  if (finish_.closeSent && remoteClosed_) return end();
  if (Clock::now() >= finish_.deadline) return end();
  if (socketReady && !poll()) return end();
  if (finish_.closeSent) {
    if (remoteClosed_) end();
    else deadline_ = finish_.deadline;
    return;
  }
  if (remoteClosed_) return end();
  flushFinish();
}

void Connection::flushFinish() {
  if (!flushOutput()) return end();
  // flushOutput takes a new frame whenever the last one is out, so this is the end of it.
  if (sent_ == inflight_.size() && !writePending()) return sendClose();
  deadline_ = finish_.deadline;
}

void Connection::sendClose() {
  releaseProgram();  // its model is not needed while the client closes
  if (!finish_.line.empty()) {
    const auto size = static_cast<uint32_t>(finish_.line.size());
    const int rc = finish_.toStderr ? ssh_channel_write_stderr(channel_, finish_.line.data(), size)
                                    : ssh_channel_write(channel_, finish_.line.data(), size);
    if (rc < 0 || mustEnd()) return end();
  }
  ssh_channel_request_send_exit_status(channel_, finish_.exitStatus);
  ssh_channel_send_eof(channel_);
  ssh_channel_close(channel_);
  finish_.closeSent = true;
  finish_.line = std::string();
  if (remoteClosed_) return end();
  deadline_ = finish_.deadline;
}

}  // namespace umbervault::server
