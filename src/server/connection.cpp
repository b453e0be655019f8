#include "server/connection.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <libssh/server.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "server/connection_registry.h"
#include "server/fingerprint.h"
#include "tui/clean_text.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

// Largest piece handed to libssh at once: its socket buffer never holds much more.
constexpr size_t writeChunk = 32 * 1024;
constexpr std::string_view noTerminalMessage = "no active terminal, skipping\n\r";
// Consecutive failed or empty polls of a ready socket after which a connection is given up (a
// broken descriptor).
constexpr int maxPollErrors = 64;
// A locale variable's value is cut to this length; real ones are far shorter.
constexpr size_t maxLocaleLength = 64;
// The user name as the log shows it, at most this many bytes.
constexpr size_t maxLoggedUser = 32;
// Turns of a program in one step while input keeps coming in during writes.
constexpr int maxTurnsPerStep = 8;
// A sent frame's buffer is kept for the next one up to this size; a larger one is freed, so an
// idle session holds no frame buffer.
constexpr size_t keptFrameCapacity = 256;

// Control characters stripped and cut short (at a character boundary).
std::string loggedUser(std::string_view user) {
  std::string clean = tui::CleanText(user);
  if (clean.size() <= maxLoggedUser) return clean;
  size_t cut = maxLoggedUser;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  clean.resize(cut);
  return clean + "...";
}

}  // namespace

Connection::Connection(ConnectionJob job, const ConnectionSettings& settings, int epollFd, uint64_t tag)
    : session_(std::move(job.session)),
      registryFd_(job.registryFd),
      ticket_(std::move(job.ticket)),
      context_(std::move(job.context)),
      settings_(settings),
      epollFd_(epollFd),
      tag_(tag),
      handshakeDeadline_(context_.acceptedAt + settings.handshakeLimit),
      keyExchangeDeadline_(std::min(handshakeDeadline_, context_.acceptedAt + settings.keyExchangeLimit)) {
  ssh_callbacks_init(&serverCallbacks_);
  serverCallbacks_.userdata = this;
  serverCallbacks_.auth_password_function = onAuthPassword;
  serverCallbacks_.auth_pubkey_function = onAuthPubkey;
  serverCallbacks_.channel_open_request_session_function = onChannelOpen;

  ssh_callbacks_init(&channelCallbacks_);
  channelCallbacks_.userdata = this;
  channelCallbacks_.channel_pty_request_function = onPtyRequest;
  channelCallbacks_.channel_shell_request_function = onShellRequest;
  channelCallbacks_.channel_exec_request_function = onExecRequest;
  channelCallbacks_.channel_pty_window_change_function = onWindowChange;
  channelCallbacks_.channel_env_request_function = onEnvRequest;
  channelCallbacks_.channel_data_function = onData;
  channelCallbacks_.channel_close_function = onClose;

  ssh_set_server_callbacks(session_.get(), &serverCallbacks_);
  // Global requests are left to libssh: it answers keepalives and refuses port forwarding
  // (with server callbacks installed it queues no message); the replies count against the
  // queued-bytes bound like everything else.
  ssh_set_counters(session_.get(), queue_.Socket(), queue_.Raw());
  // Nothing after accept may block the loop: libssh's calls return at once, and so do the
  // socket's reads and writes (libssh writes only after the socket was reported writable).
  ssh_set_blocking(session_.get(), 0);
  const int flags = ::fcntl(registryFd_, F_GETFL);
  noLoop_ = flags < 0 || ::fcntl(registryFd_, F_SETFL, flags | O_NONBLOCK) != 0 ||
            !socketWatch_.Arm(epollFd_, registryFd_, tag_, EPOLLIN);
}

Connection::~Connection() {
  // libssh counts into queue_ on every packet; ssh_disconnect runs after the counters go.
  ssh_set_counters(session_.get(), nullptr, nullptr);
  uninstallLog();
  releaseProgram();
  if (event_) ssh_event_remove_session(event_.get(), session_.get());
  event_.reset();
  if (channel_ != nullptr) ssh_channel_free(channel_);
  if (context_.registry != nullptr) context_.registry->Remove(context_.id);  // before its descriptor closes
  ssh_disconnect(session_.get());
  socketWatch_.Disarm();
  if (registryFd_ >= 0) ::close(registryFd_);
  ticket_.reset();
  session_.reset();
}

// --- stepping

void Connection::Step(bool socketReady) {
  if (state_ == State::Done) return;
  deadline_.reset();
  try {
    advance(socketReady);
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown exception");
  }
  if (state_ != State::Done && state_ != State::LoggedIn) rearm();
}

void Connection::Detach() { socketWatch_.Disarm(); }  // the program's descriptor is not armed yet

bool Connection::Attach(int epollFd) {
  epollFd_ = epollFd;
  noLoop_ = noLoop_ || !socketWatch_.Arm(epollFd_, registryFd_, tag_, EPOLLIN);
  return !noLoop_;
}

void Connection::advance(bool socketReady) {
  if (noLoop_) {
    endReason_ = "no event loop for the connection";
    return end();
  }
  switch (state_) {
    case State::KeyExchange:
      return stepKeyExchange();
    case State::Handshake:
      return stepHandshake(socketReady);
    case State::LoggedIn:
      return afterHandshake();
    case State::Running:
      // Nothing new from the client when only the program or a timer woke the loop.
      if (socketReady && (!poll() || remoteClosed_)) return leaveProgram(false);
      return runTurn();
    case State::Finishing:
      return stepFinishing(socketReady);
    case State::Done:
      return;
  }
}

// The socket's interest follows libssh's output: writable is watched only while bytes wait.
void Connection::rearm() {
  if (!socketWatch_.Arm(epollFd_, registryFd_, tag_, EPOLLIN | (writePending() ? EPOLLOUT : 0u))) {
    if (endReason_.empty()) endReason_ = "no event loop for the connection";
    end();
  }
}

void Connection::end() {
  if (state_ == State::Done) return;
  state_ = State::Done;
  deadline_.reset();
  const auto seconds = std::chrono::duration<double>(Clock::now() - context_.acceptedAt).count();
  util::Logf("connection %d ended after %.1fs: %s", context_.id, seconds, endReason_);
}

// The barrier: whatever threw, this connection alone ends; its terminal is restored when it
// still can be.
void Connection::fail(std::string_view what) {
  if (failing_) return end();  // nothing more can be done for this client
  failing_ = true;
  try {
    util::Logf("connection %d failed: %s", context_.id, what);
    endReason_ = fmt::format("error: {}", what);
    if (program_) {
      program_->Close();
      if (!gone()) return enterFinishing({}, false, 1, settings_.stopGrace);
    }
  } catch (...) {  // nothing more can be done for this client
  }
  end();
}

// Key exchange: libssh sends its banner on the first call and goes on with every packet; each
// call handles what the socket holds now.
void Connection::stepKeyExchange() {
  const int rc = ssh_handle_key_exchange(session_.get());
  if (rc == SSH_AGAIN && Clock::now() < keyExchangeDeadline_ && !gone()) {
    deadline_ = keyExchangeDeadline_;
    return;
  }
  // SSH_AGAIN past the deadline is a failure like any other result but SSH_OK.
  if (rc != SSH_OK) return handshakeFailed();
  ssh_set_auth_methods(session_.get(), SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
  event_.reset(ssh_event_new());
  if (!event_ || ssh_event_add_session(event_.get(), session_.get()) != SSH_OK) return handshakeFailed();
  watchSignatures(true);
  state_ = State::Handshake;
  stepHandshake(true);  // the client's first requests may have come with its last key exchange packet
}

// Authentication and a shell or command request, within the handshake limit.
void Connection::stepHandshake(bool socketReady) {
  if (!started_) {
    if (Clock::now() >= handshakeDeadline_) return handshakeFailed();
    if (socketReady && (!poll() || remoteClosed_)) return handshakeFailed();
    if (badSignature_ && !authenticated_) {
      // No callback sees the request, so no failure reply can be sent for it: the client is
      // told at once by a disconnect instead of waiting for its own time-out.
      util::Logf("connection %d refused: publickey signature does not verify", context_.id);
      endReason_ = "refused: bad publickey signature";
      ssh_disconnect(session_.get());
      return handshakeFailed();
    }
    if (stopRequested()) {
      endReason_ = "the server is stopping";
      return handshakeFailed();
    }
    if (!started_) {
      deadline_ = handshakeDeadline_;
      return;
    }
  }
  watchSignatures(false);
  if (channel_ == nullptr) return handshakeFailed();
  state_ = State::LoggedIn;  // the session itself starts on a play loop
}

void Connection::handshakeFailed() {
  if (endReason_.empty()) endReason_ = gone() ? "the client closed the connection" : "no shell within the handshake limit";
  end();
}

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
  const ClientInfo client{pty_->Width, pty_->Height, fingerprint_, user_, tui::CharsetForLocale(lcAll_, lcCtype_, lang_)};
  program_ = std::make_unique<tui::Program>(settings_.newModel(client),
                                            tui::ProgramOptions{size.Width, size.Height, true, client.charset});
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

// --- libssh callbacks: they record what the client asked for; writing waits for the step.

int Connection::onAuthPassword(ssh_session, const char* user, const char*, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->authenticated_) return SSH_AUTH_DENIED;
  self->authenticated_ = true;  // any password, the empty one too; no key, no fingerprint
  self->watchSignatures(false);
  self->user_ = user != nullptr ? user : "";
  util::Logf("connection %d authenticated by password as \"%s\"", self->context_.id, loggedUser(self->user_));
  return SSH_AUTH_SUCCESS;
}

// Called once for a key that is only offered (NONE: answering success lets the client go
// on and sign) and once more with the verified signature. Only a verified signature makes
// the key the connection's identity.
int Connection::onAuthPubkey(ssh_session, const char* user, ssh_key pubkey, char signatureState, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->authenticated_) return SSH_AUTH_DENIED;
  switch (signatureState) {
    case SSH_PUBLICKEY_STATE_NONE:
      return SSH_AUTH_SUCCESS;
    case SSH_PUBLICKEY_STATE_VALID: {
      auto fingerprint = Fingerprint(pubkey);
      if (!fingerprint) return SSH_AUTH_DENIED;
      self->fingerprint_ = std::move(*fingerprint);
      self->user_ = user != nullptr ? user : "";
      self->authenticated_ = true;
      self->watchSignatures(false);
      util::Logf("connection %d authenticated by key %s as \"%s\"", self->context_.id, self->fingerprint_,
                 loggedUser(self->user_));
      return SSH_AUTH_SUCCESS;
    }
    default:
      return SSH_AUTH_DENIED;
  }
}

// One session channel per connection; further channels are refused.
ssh_channel Connection::onChannelOpen(ssh_session session, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (!self->authenticated_ || self->channel_ != nullptr) return nullptr;
  ssh_channel channel = ssh_channel_new(session);
  if (channel == nullptr) return nullptr;
  ssh_set_channel_callbacks(channel, &self->channelCallbacks_);
  self->channel_ = channel;
  return channel;
}

int Connection::onPtyRequest(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->started_ || self->pty_) return -1;
  self->pty_ = ClampModelSize(width, height);
  return 0;
}

int Connection::onShellRequest(ssh_session, ssh_channel, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->started_) return -1;
  self->started_ = true;
  return 0;
}

int Connection::onExecRequest(ssh_session session, ssh_channel channel, const char*, void* userdata) {
  return onShellRequest(session, channel, userdata);  // the command itself is not looked at
}

int Connection::onWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (!self->pty_) return -1;
  self->sizes_.Push(ClampWindowSize(width, height));
  return 0;
}

// Only the locale variables are taken (they choose the charset); every other one is refused.
int Connection::onEnvRequest(ssh_session, ssh_channel, const char* name, const char* value, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->started_ || name == nullptr || value == nullptr) return -1;
  const std::string_view n(name);
  std::string* slot = n == "LC_ALL" ? &self->lcAll_ : n == "LC_CTYPE" ? &self->lcCtype_ : n == "LANG" ? &self->lang_ : nullptr;
  if (slot == nullptr) return -1;
  *slot = std::string(value).substr(0, maxLocaleLength);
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

void Connection::onClose(ssh_session, ssh_channel, void* userdata) { static_cast<Connection*>(userdata)->remoteClosed_ = true; }

// libssh drops a publickey request whose signature does not verify without telling any
// callback, and its only trace is this diagnostic. libssh's logger is per thread and a loop
// thread serves many sessions, so the sink is installed only while this connection's session
// is polled, and only from the key exchange's end until the client is authenticated (libssh's
// packet-level diagnostics cost time per packet).
void Connection::onLibsshLog(int, const char*, const char* text, void* userdata) {
  if (text != nullptr && std::strstr(text, "invalid signature") != nullptr) {
    static_cast<Connection*>(userdata)->badSignature_ = true;
  }
}

void Connection::watchSignatures(bool on) {
  watchingSignatures_ = on;
  if (!on) uninstallLog();  // also from inside a poll: the rest of it logs nothing
}

void Connection::installLog() {
  if (!watchingSignatures_ || logInstalled_) return;
  logInstalled_ = true;
  ssh_set_log_userdata(this);
  ssh_set_log_callback(onLibsshLog);
  ssh_set_log_level(SSH_LOG_PACKET);
}

void Connection::uninstallLog() {
  if (!logInstalled_) return;
  logInstalled_ = false;
  ssh_set_log_level(SSH_LOG_NOLOG);
  ssh_set_log_callback(nullptr);
  ssh_set_log_userdata(nullptr);
}

// --- the session

// The session is over: libssh closed it (possibly inside a write that reported success),
// its socket is gone, or polling keeps failing.
bool Connection::gone() const {
  return (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         ssh_get_fd(session_.get()) == SSH_INVALID_SOCKET || pollErrors_ >= maxPollErrors;
}

// Whether the connection must end now: the session is gone, or the client broke a bound.
bool Connection::mustEnd() {
  if (gone()) {
    if (endReason_.empty()) endReason_ = "the client closed the connection";
    return true;
  }
  if (overLimit_.empty() && queue_.Queued(writePending()) > settings_.maxQueuedBytes) {
    overLimit_ = fmt::format("more than {} bytes queued for a client that does not read", settings_.maxQueuedBytes);
  }
  if (!overLimit_.empty()) {
    if (endReason_.empty()) {
      util::Logf("connection %d disconnected: %s", context_.id, overLimit_);
      endReason_ = "disconnected: " + overLimit_;
    }
    return true;
  }
  return false;
}

// Handles what the socket holds and writes what it takes, without waiting; false when the
// connection must end.
bool Connection::poll() {
  installLog();
  const int rc = ssh_event_dopoll(event_.get(), 0);
  uninstallLog();
  // Called when the socket was reported ready: a poll that finds nothing to do, again and
  // again, is a broken descriptor too (the loop would otherwise wake for it forever).
  if (rc == SSH_ERROR || rc == SSH_AGAIN) {
    ++pollErrors_;
  } else {
    pollErrors_ = 0;
  }
  if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  return !mustEnd();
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

// libssh holds bytes the socket has not taken yet.
bool Connection::writePending() const { return (ssh_get_status(session_.get()) & SSH_WRITE_PENDING) != 0; }

// Moves output to libssh as far as the client's window and the socket allow, never waiting.
// A new frame is taken only once the previous one is out (a frame goes out as one channel
// write when the window allows); until then the program keeps replacing its unsent frame.
// False when the connection must end.
bool Connection::flushOutput() {
  for (;;) {
    if (sent_ == inflight_.size()) {
      releaseInflight();
      if (!program_ || writePending()) return true;
      inflight_ = program_->TakeOutput();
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

bool Connection::stopRequested() const { return context_.registry != nullptr && context_.registry->Stopping(); }

}  // namespace umbervault::server
