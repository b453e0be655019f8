#include "server/connection.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "server/connection_registry.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

// Consecutive failed or empty polls of a ready socket after which a connection is given up (a
// broken descriptor).
constexpr int maxPollErrors = 64;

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
  ticket_.reset();  // the place is free before the client sees the close
  ssh_disconnect(session_.get());
  socketWatch_.Disarm();
  if (registryFd_ >= 0) ::close(registryFd_);
  session_.reset();
}

// --- stepping: the exception barrier, epoll re-arming and moving between loops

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

void Connection::onClose(ssh_session, ssh_channel, void* userdata) { static_cast<Connection*>(userdata)->remoteClosed_ = true; }

// --- the session, as every phase sees it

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

// libssh holds bytes the socket has not taken yet.
bool Connection::writePending() const { return (ssh_get_status(session_.get()) & SSH_WRITE_PENDING) != 0; }

bool Connection::stopRequested() const { return context_.registry != nullptr && context_.registry->Stopping(); }

}  // namespace umbervault::server
