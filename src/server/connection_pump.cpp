// The session's pump, on a play loop: the session starts (or is refused: no terminal, the server
// full), the terminal program runs a bounded number of turns per step, keys and window sizes
// reach it in the order they came, and its frames go to libssh as far as the client's window
// and the socket allow (output back-pressure: a new frame only once the last one is out).
#include <sys/epoll.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>

#include "server/connection.h"
#include "server/connection_registry.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

// Largest piece handed to libssh at once: its socket buffer never holds much more.
constexpr size_t writeChunk = 32 * 1024;
constexpr std::string_view noTerminalMessage = "no active terminal, skipping\n\r";
// Turns of a program in one step while input keeps coming in during writes.
constexpr int maxTurnsPerStep = 8;
// A sent frame's buffer is kept for the next one up to this size; a larger one is freed, so an
// idle session holds no frame buffer.
constexpr size_t keptFrameCapacity = 256;

}  // namespace

void Connection::afterHandshake() {
  if (!pty_) {
    endReason_ = "no terminal requested";
    return enterFinishing(noTerminalMessage, true, 1, settings_.closeGrace);
  }
  if (!context_.openSession || !context_.openSession()) {
    util::Logf("connection %d refused: server is full", context_.id);
    endReason_ = "refused: server is full";
    return enterFinishing(serverFullMessage, false, 1, settings_.closeGrace);
  }
  startProgram();
}

void Connection::startProgram() {
  const TerminalSize size = ClampWindowSize(pty_->Width, pty_->Height);
  const ClientInfo client{pty_->Width, pty_->Height, fingerprint_, user_, tui::CharsetForLocale(lcAll_, lcCtype_, lang_),
                          context_.peer};
  program_ = std::make_unique<tui::Program>(
      settings_.newModel(client), tui::ProgramOptions{size.Width, size.Height, true, client.charset,
                                                      tui::ProbesCharset(lcAll_, lcCtype_, lang_, term_)});
  // The first window-size message carries the pty request's size; changes follow in order.
  program_->Send(tui::WindowSizeMsg{size.Width, size.Height});
  if (!wakeWatch_.Arm(epollFd_, program_->WakeFd(), tag_ + 1, EPOLLIN)) {
    program_->Close();
    endReason_ = "no event loop for the program";
    return end();
  }
  const bool watched = context_.registry == nullptr || context_.registry->Watch(context_.id, program_->WakeFd());
  program_->Start(Clock::now());
  stopping_ = !watched;
  state_ = State::Running;
  runTurn();
}

// One turn of the program: messages and ticks handled, the frame moved to libssh as far as it
// goes; then the loop waits for the client, the program's wake-up or its next tick.
void Connection::runTurn() {
  // libssh may read the socket inside a write: input that came in while the frame went out is
  // handled at once, for nothing wakes the loop for it.
  for (int turn = 0;; ++turn) {
    if (stopping_ || stopRequested()) {
      stopping_ = true;
      return leaveProgram(true);
    }
    forwardSizes();
    fed_ = false;
    program_->Pump(Clock::now());
    if (program_->Done()) return leaveProgram(true);
    if (!flushOutput()) return leaveProgram(false);
    if (!fed_ && sizes_.Empty()) break;
    if (turn == maxTurnsPerStep) {
      deadline_ = Clock::now();  // the rest on the loop's next turn, after the others
      return;
    }
  }
  deadline_ = program_->NextDeadline();  // none: idle until the client or the program acts
  // Pump drained the wake-up descriptor; a stop that came meanwhile would wake nothing.
  if (stopRequested()) {
    stopping_ = true;
    leaveProgram(true);
  }
}

void Connection::leaveProgram(bool connected) {
  deadline_.reset();
  unwatchWake();
  if (!connected) {
    // The client is gone: the program quits after what was already queued; nothing is
    // written any more, and nothing in the lobby or the game changes.
    if (endReason_.empty()) endReason_ = "the client closed the connection";
    program_->Quit();
    program_->Pump(Clock::now());
    if (!program_->Done()) program_->Close();
  }
  if (auto outcome = program_->Outcome(); !outcome) {
    util::LogError("app exit with error", "error", outcome.error().message);
  }
  if (!connected) return end();
  if (stopping_) {
    // The terminal is restored (the program's last output ends with the restore sequence),
    // then the notice, then exit status 0.
    endReason_ = "the server is stopping";
    program_->Close();
    return enterFinishing(shutdownNotice, false, 0, settings_.stopGrace);
  }
  endReason_ = "the program ended";
  enterFinishing({}, false, 0, settings_.closeGrace);
}

int Connection::onWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (!self->pty_) return -1;
  self->sizes_.Push(ClampWindowSize(width, height));
  return 0;
}

// No exception may cross libssh's C frames: a failure here is kept and rethrown by the step.
int Connection::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  try {
    if (self->program_ && !isStderr && !self->fault_) {
      self->forwardSizes();  // keys and window changes reach the model in the order they came
      self->program_->Feed(std::string_view(static_cast<const char*>(data), len));
      self->fed_ = true;
    }
  } catch (...) {
    self->fault_ = std::current_exception();
  }
  return static_cast<int>(len);
}

// Takes the program's wake-up descriptor out of the registry and the loop's epoll set: once the
// program no longer runs nothing drains it.
void Connection::unwatchWake() {
  if (!wakeWatch_.Armed()) return;
  if (context_.registry != nullptr) context_.registry->Unwatch(context_.id);
  wakeWatch_.Disarm();
}

void Connection::releaseProgram() {
  unwatchWake();
  program_.reset();
}

void Connection::forwardSizes() {
  for (size_t i = 0; i < sizes_.Size(); ++i) {
    program_->Send(tui::WindowSizeMsg{sizes_[i].Width, sizes_[i].Height});
  }
  sizes_.Clear();
}

// Moves output to libssh as far as the client's window and the socket allow, never waiting.
// A new frame is taken only once the previous one is out (a frame goes out as one channel
// write when the window allows); until then the program keeps replacing its unsent frame.
// False when the connection must end.
bool Connection::flushOutput() {
  for (;;) {
    if (sent_ == inflight_.size()) {
      releaseInflight();
      if (!program_ || writePending()) return true;
      program_->TakeOutputInto(inflight_);
      if (inflight_.empty()) return true;
    }
    if (!writeSome()) return false;
    if (sent_ < inflight_.size()) return true;
  }
}

// Writes the next piece of inflight_ that fits; false when the connection must end.
bool Connection::writeSome() {
  if (writePending()) return true;
  const size_t window = ssh_channel_window_size(channel_);
  const size_t n = std::min({inflight_.size() - sent_, window, writeChunk});
  if (n == 0) return true;
  const int rc = ssh_channel_write(channel_, inflight_.data() + sent_, static_cast<uint32_t>(n));
  if (rc < 0) return false;
  sent_ += static_cast<size_t>(rc);
  return !mustEnd();
}

void Connection::releaseInflight() {
  sent_ = 0;
  if (inflight_.capacity() > keptFrameCapacity) {
    std::string().swap(inflight_);
  } else {
    inflight_.clear();
  }
}

}  // namespace umbervault::server
