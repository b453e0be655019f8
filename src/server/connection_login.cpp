// The connection's handshake and login, on a handshake loop: the key exchange, authentication
// (any password; any key whose signature verified; a bad signature ends the connection), one
// session channel and its requests (pty, locale variables, shell or command), within the two
// handshake deadlines. The libssh callbacks only record what the client asked for.
#include <libssh/server.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "server/connection.h"
#include "server/fingerprint.h"
#include "tui/charset.h"
#include "tui/clean_text.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

// The pty request's terminal type is kept up to this length; real ones are far shorter.
constexpr size_t maxTermLength = 64;
// The user name as the log shows it, at most this many bytes.
constexpr size_t maxLoggedUser = 32;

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
    if (Clock::now() >= shellDeadline()) return handshakeFailed();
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
      deadline_ = shellDeadline();
      return;
    }
  }
  watchSignatures(false);
  if (channel_ == nullptr) return handshakeFailed();
  state_ = State::LoggedIn;  // the session itself starts on a play loop
}

void Connection::handshakeFailed() {
  const bool timedOut = !gone() && Clock::now() >= (state_ == State::KeyExchange ? keyExchangeDeadline_ : shellDeadline());
  if (endReason_.empty()) {
    endReason_ = gone()                       ? "the client closed the connection"
                 : authenticated_ && timedOut ? fmt::format("logged in, no shell within {:g}s of the login",
                                                            std::chrono::duration<double>(settings_.shellLimit).count())
                                              : "no shell within the handshake limit";
  }
  if (!authenticated_ && !stopRequested() && ticket_) {
    ticket_->FailedBeforeLogin(timedOut ? Failure::FailureTimedOutBeforeLogin : Failure::FailureClosedBeforeLogin);
  }
  end();
}

// Logged in: the connection no longer counts as unauthenticated, and has shellLimit to ask
// for its shell or command.
void Connection::loggedIn() {
  authenticated_ = true;
  loggedInAt_ = Clock::now();
  watchSignatures(false);
  if (ticket_) ticket_->LoggedIn();
}

Connection::Clock::time_point Connection::shellDeadline() const {
  return loggedInAt_ ? std::min(handshakeDeadline_, *loggedInAt_ + settings_.shellLimit) : handshakeDeadline_;
}

int Connection::onAuthPassword(ssh_session, const char* user, const char*, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->authenticated_) return SSH_AUTH_DENIED;
  self->loggedIn();  // any password, the empty one too; no key, no fingerprint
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
      self->loggedIn();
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

int Connection::onPtyRequest(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->started_ || self->pty_) return -1;
  self->pty_ = ClampModelSize(width, height);
  if (term != nullptr) self->term_ = std::string(term).substr(0, maxTermLength);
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

// Only the locale variables are taken (they choose the charset); every other one is refused.
int Connection::onEnvRequest(ssh_session, ssh_channel, const char* name, const char* value, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  if (self->started_ || name == nullptr || value == nullptr) return -1;
  const std::string_view n(name);
  std::string* slot = n == "LC_ALL" ? &self->lcAll_ : n == "LC_CTYPE" ? &self->lcCtype_ : n == "LANG" ? &self->lang_ : nullptr;
  if (slot == nullptr) return -1;
  *slot = tui::KeptLocale(value);  // judged as the whole value, however long
  return 0;
}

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

}  // namespace umbervault::server
