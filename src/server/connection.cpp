#include "server/connection.h"

#include <poll.h>

#include <libssh/callbacks.h>
#include <libssh/server.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "server/connection_registry.h"
#include "server/fingerprint.h"
#include "server/output_queue.h"
#include "server/ssh_handles.h"
#include "server/window_size.h"
#include "ui/sanitize.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using Clock = std::chrono::steady_clock;

// Largest piece handed to libssh at once: its socket buffer never holds much more.
constexpr size_t writeChunk = 32 * 1024;
constexpr std::string_view noTerminalMessage = "no active terminal, skipping\n\r";
// Consecutive failed polls after which a connection is given up (a broken descriptor).
constexpr int maxPollErrors = 64;
// A locale variable's value is cut to this length; real ones are far shorter.
constexpr size_t maxLocaleLength = 64;
// The user name as the log shows it, at most this many bytes.
constexpr size_t maxLoggedUser = 32;

int millisUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000));
}

// Control characters stripped and cut short (at a character boundary).
std::string loggedUser(std::string_view user) {
  std::string clean = ui::CleanText(user);
  if (clean.size() <= maxLoggedUser) return clean;
  size_t cut = maxLoggedUser;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  clean.resize(cut);
  return clean + "...";
}

class Connection {
 public:
  Connection(ssh_session session, const ConnectionSettings& settings, const ConnectionContext& context)
      : session_(session),
        settings_(settings),
        context_(context),
        handshakeDeadline_(context.acceptedAt + settings.handshakeLimit) {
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
  }

  ~Connection() {
    // libssh counts into queue_ on every packet; ssh_disconnect runs after this object is gone.
    ssh_set_counters(session_, nullptr, nullptr);
    watchSignatures(false);
    releaseProgram();
    if (event_) ssh_event_remove_session(event_.get(), session_);
    event_.reset();
    if (channel_ != nullptr) ssh_channel_free(channel_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Serve() {
    try {
      serve();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown exception");
    }
    const auto seconds = std::chrono::duration<double>(Clock::now() - context_.acceptedAt).count();
    util::Logf("connection %d ended after %.1fs: %s", context_.id, seconds, endReason_);
  }

 private:
  void serve() {
    if (!handshake()) {
      if (endReason_.empty()) endReason_ = gone() ? "the client closed the connection" : "no shell within the handshake limit";
      return;
    }
    if (!pty_) {
      endReason_ = "no terminal requested";
      finishChannel(noTerminalMessage, true, 1, settings_.closeGrace);
      return;
    }
    if (!context_.openSession || !context_.openSession()) {
      util::Logf("connection %d refused: server is full", context_.id);
      endReason_ = "refused: server is full";
      finishChannel(serverFullMessage, false, 1, settings_.closeGrace);
      return;
    }
    runProgram();
  }

  // The barrier: whatever threw, this connection alone ends; its terminal is restored when it
  // still can be.
  void fail(std::string_view what) {
    util::Logf("connection %d failed: %s", context_.id, what);
    endReason_ = fmt::format("error: {}", what);
    try {
      if (program_) {
        program_->Close();
        if (!gone()) finishChannel({}, false, 1, settings_.stopGrace);
      }
    } catch (...) {  // nothing more can be done for this client
    }
  }

  // --- libssh callbacks: they record what the client asked for; writing waits for the loop.

  static int onAuthPassword(ssh_session, const char* user, const char*, void* userdata) {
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
  static int onAuthPubkey(ssh_session, const char* user, ssh_key pubkey, char signatureState, void* userdata) {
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
  static ssh_channel onChannelOpen(ssh_session session, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (!self->authenticated_ || self->channel_ != nullptr) return nullptr;
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return nullptr;
    ssh_set_channel_callbacks(channel, &self->channelCallbacks_);
    self->channel_ = channel;
    return channel;
  }

  static int onPtyRequest(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (self->started_ || self->pty_) return -1;
    self->pty_ = ClampModelSize(width, height);
    return 0;
  }

  static int onShellRequest(ssh_session, ssh_channel, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (self->started_) return -1;
    self->started_ = true;
    return 0;
  }

  static int onExecRequest(ssh_session session, ssh_channel channel, const char*, void* userdata) {
    return onShellRequest(session, channel, userdata);  // the command itself is not looked at
  }

  static int onWindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (!self->pty_) return -1;
    self->sizes_.Push(ClampWindowSize(width, height));
    return 0;
  }

  // Only the locale variables are taken (they choose the charset); every other one is refused.
  static int onEnvRequest(ssh_session, ssh_channel, const char* name, const char* value, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    if (self->started_ || name == nullptr || value == nullptr) return -1;
    const std::string_view n(name);
    std::string* slot = n == "LC_ALL" ? &self->lcAll_ : n == "LC_CTYPE" ? &self->lcCtype_ : n == "LANG" ? &self->lang_ : nullptr;
    if (slot == nullptr) return -1;
    *slot = std::string(value).substr(0, maxLocaleLength);
    return 0;
  }

  // No exception may cross libssh's C frames: a failure here is kept and rethrown by the loop.
  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    try {
      if (self->program_ && !isStderr && !self->fault_) {
        self->forwardSizes();  // keys and window changes reach the model in the order they came
        self->program_->Feed(std::string_view(static_cast<const char*>(data), len));
      }
    } catch (...) {
      self->fault_ = std::current_exception();
    }
    return static_cast<int>(len);
  }

  static void onClose(ssh_session, ssh_channel, void* userdata) {
    static_cast<Connection*>(userdata)->remoteClosed_ = true;
  }

  static int onWake(socket_t, int, void*) { return 0; }  // Pump drains the descriptor

  // libssh drops a publickey request whose signature does not verify without telling any
  // callback, and its only trace is this diagnostic (libssh's logger is per thread, so this
  // sees only this connection's session). Watched from the key exchange's end until the
  // client is authenticated: libssh's packet-level diagnostics cost time per packet.
  static void onLibsshLog(int, const char*, const char* text, void* userdata) {
    if (text != nullptr && std::strstr(text, "invalid signature") != nullptr) {
      static_cast<Connection*>(userdata)->badSignature_ = true;
    }
  }

  void watchSignatures(bool on) {
    if (on == watchingSignatures_) return;
    watchingSignatures_ = on;
    ssh_set_log_userdata(on ? this : nullptr);
    ssh_set_log_callback(on ? onLibsshLog : nullptr);
    ssh_set_log_level(on ? SSH_LOG_PACKET : SSH_LOG_NOLOG);
  }

  // --- the loop

  // The session is over: libssh closed it (possibly inside a write that reported success),
  // its socket is gone, or polling keeps failing.
  bool gone() const {
    return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || ssh_get_fd(session_) == SSH_INVALID_SOCKET ||
           pollErrors_ >= maxPollErrors;
  }

  // Whether the connection must end now: the session is gone, or the client broke a bound.
  bool mustEnd() {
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

  // Waits for the next event (or the timeout, -1: none); false when the connection must end.
  bool poll(int timeoutMs) {
    if (ssh_event_dopoll(event_.get(), timeoutMs) == SSH_ERROR) {
      ++pollErrors_;
    } else {
      pollErrors_ = 0;
    }
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
    return !mustEnd();
  }

  // Key exchange, authentication and a shell or command request, within the handshake limit.
  bool handshake() {
    ssh_set_server_callbacks(session_, &serverCallbacks_);
    // Global requests are left to libssh: it answers keepalives and refuses port forwarding
    // (with server callbacks installed it queues no message); the replies count against the
    // queued-bytes bound like everything else.
    ssh_set_counters(session_, queue_.Socket(), queue_.Raw());
    const auto kexDeadline = std::min(handshakeDeadline_, context_.acceptedAt + settings_.keyExchangeLimit);
    const long seconds = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(kexDeadline - Clock::now()).count()));
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    // SSH_AGAIN (the time-out) is a failure like any other result but SSH_OK.
    if (ssh_handle_key_exchange(session_) != SSH_OK) return false;
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    ssh_set_blocking(session_, 0);
    event_.reset(ssh_event_new());
    if (!event_ || ssh_event_add_session(event_.get(), session_) != SSH_OK) return false;
    watchSignatures(true);
    while (!started_) {
      const auto now = Clock::now();
      if (now >= handshakeDeadline_) return false;
      if (!poll(millisUntil(handshakeDeadline_, now)) || remoteClosed_) return false;
      if (badSignature_ && !authenticated_) {
        // No callback sees the request, so no failure reply can be sent for it: the client is
        // told at once by a disconnect instead of waiting for its own time-out.
        util::Logf("connection %d refused: publickey signature does not verify", context_.id);
        endReason_ = "refused: bad publickey signature";
        ssh_disconnect(session_);
        return false;
      }
      if (context_.registry != nullptr && context_.registry->Stopping()) {
        endReason_ = "the server is stopping";
        return false;
      }
    }
    watchSignatures(false);
    return channel_ != nullptr;
  }

  // Stops polling the program's wake-up descriptor: once the loop is left nothing drains it, and
  // a readable descriptor would make every later poll return at once.
  void unwatchWake() {
    if (!program_ || wakeUnwatched_) return;
    wakeUnwatched_ = true;
    if (context_.registry != nullptr) context_.registry->Unwatch(context_.id);
    if (event_) ssh_event_remove_fd(event_.get(), program_->WakeFd());
  }

  void releaseProgram() {
    unwatchWake();
    program_.reset();
  }

  void forwardSizes() {
    for (size_t i = 0; i < sizes_.Size(); ++i) {
      program_->Send(tui::WindowSizeMsg{sizes_[i].Width, sizes_[i].Height});
    }
    sizes_.Clear();
  }

  bool writePending() const { return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; }

  // Moves output to libssh as far as the client's window and the socket allow, never waiting.
  // A new frame is taken only once the previous one is out (a frame goes out as one channel
  // write when the window allows); until then the program keeps replacing its unsent frame.
  // False when the connection must end.
  bool flushOutput() {
    for (;;) {
      if (sent_ == inflight_.size()) {
        inflight_.clear();
        sent_ = 0;
        if (!program_ || writePending()) return true;
        inflight_ = program_->TakeOutput();
        if (inflight_.empty()) return true;
      }
      if (!writeSome()) return false;
      if (sent_ < inflight_.size()) return true;
    }
  }

  // Writes the next piece of inflight_ that fits; false when the connection must end.
  bool writeSome() {
    if (writePending()) return true;
    const size_t window = ssh_channel_window_size(channel_);
    const size_t n = std::min({inflight_.size() - sent_, window, writeChunk});
    if (n == 0) return true;
    const int rc = ssh_channel_write(channel_, inflight_.data() + sent_, static_cast<uint32_t>(n));
    if (rc < 0) return false;
    sent_ += static_cast<size_t>(rc);
    return !mustEnd();
  }

  bool stopRequested() const { return context_.registry != nullptr && context_.registry->Stopping(); }

  void runProgram() {
    const TerminalSize size = ClampWindowSize(pty_->Width, pty_->Height);
    const ClientInfo client{pty_->Width, pty_->Height, fingerprint_, user_,
                            tui::CharsetForLocale(lcAll_, lcCtype_, lang_)};
    program_ = std::make_unique<tui::Program>(settings_.newModel(client),
                                              tui::ProgramOptions{size.Width, size.Height, true, client.charset});
    // The first window-size message carries the pty request's size; changes follow in order.
    program_->Send(tui::WindowSizeMsg{size.Width, size.Height});
    if (ssh_event_add_fd(event_.get(), program_->WakeFd(), POLLIN, onWake, this) != SSH_OK) {
      program_->Close();
      endReason_ = "no event loop for the program";
      return;
    }
    const bool watched = context_.registry == nullptr || context_.registry->Watch(context_.id, program_->WakeFd());
    program_->Start(Clock::now());
    bool connected = true;
    bool stopping = !watched;
    for (;;) {
      if (stopping || stopRequested()) {
        stopping = true;
        break;
      }
      forwardSizes();
      program_->Pump(Clock::now());
      if (program_->Done()) break;
      if (!flushOutput()) {
        connected = false;
        break;
      }
      int timeout = -1;  // idle: no timer, no wake-up until the client or the program acts
      if (const auto deadline = program_->NextDeadline()) timeout = millisUntil(*deadline, Clock::now());
      // Pump drained the wake-up descriptor; a stop that came meanwhile would wake nothing.
      if (stopRequested()) {
        stopping = true;
        break;
      }
      if (!poll(timeout) || remoteClosed_) {
        connected = false;
        break;
      }
    }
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
    if (!connected) return;
    if (stopping) {
      // The terminal is restored (the program's last output ends with the restore sequence),
      // then the notice, then exit status 0.
      endReason_ = "the server is stopping";
      program_->Close();
      finishChannel(shutdownNotice, false, 0, settings_.stopGrace);
      return;
    }
    endReason_ = "the program ended";
    finishChannel({}, false, 0, settings_.closeGrace);
  }

  // Sends what is left of the output (the program's last frame and the terminal restore), then
  // the given line (on the error stream or the output), the exit status, EOF and close, then
  // waits briefly for the client to close its side.
  void finishChannel(std::string_view line, bool toStderr, int exitStatus, std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    for (;;) {
      if (!flushOutput()) return;
      // flushOutput takes a new frame whenever the last one is out, so this is the end of it.
      if (sent_ == inflight_.size() && !writePending()) break;
      const auto now = Clock::now();
      if (now >= deadline || !poll(millisUntil(deadline, now)) || remoteClosed_) return;
    }
    releaseProgram();  // its model is not needed while the client closes
    if (!line.empty()) {
      const auto size = static_cast<uint32_t>(line.size());
      const int rc = toStderr ? ssh_channel_write_stderr(channel_, line.data(), size)
                              : ssh_channel_write(channel_, line.data(), size);
      if (rc < 0 || mustEnd()) return;
    }
    ssh_channel_request_send_exit_status(channel_, exitStatus);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    while (!remoteClosed_) {
      const auto now = Clock::now();
      if (now >= deadline || !poll(millisUntil(deadline, now))) return;
    }
  }

  ssh_session session_;
  const ConnectionSettings& settings_;
  const ConnectionContext& context_;
  const Clock::time_point handshakeDeadline_;
  ssh_server_callbacks_struct serverCallbacks_{};
  ssh_channel_callbacks_struct channelCallbacks_{};
  EventHandle event_;
  ssh_channel channel_ = nullptr;
  OutputQueueMeter queue_;  // what libssh holds for the client

  bool authenticated_ = false;
  std::string fingerprint_;
  std::string user_;
  std::string lcAll_, lcCtype_, lang_;  // the client's locale variables, as sent
  std::optional<TerminalSize> pty_;  // the pty request's size, clamped; none: no terminal
  bool started_ = false;             // a shell or command was granted
  bool remoteClosed_ = false;        // the client closed the channel
  bool badSignature_ = false;        // libssh dropped a publickey request with a bad signature
  bool watchingSignatures_ = false;
  std::string overLimit_;            // the bound the client broke, if any
  std::exception_ptr fault_;         // thrown inside a libssh callback
  int pollErrors_ = 0;
  std::string endReason_;
  WindowSizeQueue sizes_;

  std::unique_ptr<tui::Program> program_;
  bool wakeUnwatched_ = false;  // the program's wake-up descriptor is no longer polled
  std::string inflight_;  // the frame being written
  size_t sent_ = 0;       // bytes of inflight_ already handed to libssh
};

}  // namespace

void ServeConnection(ssh_session session, const ConnectionSettings& settings, const ConnectionContext& context) {
  try {
    Connection connection(session, settings, context);
    connection.Serve();
  } catch (...) {  // Serve catches everything; only building or freeing could get here
    util::Logf("connection %d failed: could not be set up", context.id);
  }
}

}  // namespace umbervault::server
