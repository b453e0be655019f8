// SshTestClient: a blocking libssh client for tests, talking to a server on 127.0.0.1 (no
// host key check, no configuration files). Reads wait with deadlines, never fixed sleeps.
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/loopback_client.h"

namespace umbervault::testing {

class SshTestClient {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SshTestClient(int64_t port, const std::string& user = "player")
      : session_(NewLoopbackSession(port, user)) {}
  ~SshTestClient() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  SshTestClient(const SshTestClient&) = delete;
  SshTestClient& operator=(const SshTestClient&) = delete;

  // One option of the session before Connect (such as the key exchanges to offer).
  bool Option(ssh_options_e option, const char* value) { return ssh_options_set(session_, option, value) == SSH_OK; }
  bool Connect() { return ssh_connect(session_) == SSH_OK; }
  // The auth methods the server lists after a "none" attempt.
  int Methods() {
    ssh_userauth_none(session_, nullptr);
    return ssh_userauth_list(session_, nullptr);
  }
  // Offers a key without signing: SSH_AUTH_SUCCESS when the server would accept it.
  int OfferKey(ssh_key pub) { return ssh_userauth_try_publickey(session_, nullptr, pub); }
  int KeyLogin(ssh_key priv) { return ssh_userauth_publickey(session_, nullptr, priv); }
  int PasswordLogin(const std::string& password) { return ssh_userauth_password(session_, nullptr, password.c_str()); }

  bool OpenSession() {
    channel_ = ssh_channel_new(session_);
    return channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK;
  }
  // A second session channel on the same connection (returned to the caller, who frees it).
  ssh_channel OpenExtraSession() {
    ssh_channel ch = ssh_channel_new(session_);
    if (ch != nullptr && ssh_channel_open_session(ch) != SSH_OK) {
      ssh_channel_free(ch);
      return nullptr;
    }
    return ch;
  }
  bool RequestPty(int width, int height) {
    return ssh_channel_request_pty_size(channel_, "xterm-256color", width, height) == SSH_OK;
  }
  // True when the server accepted the variable.
  bool Env(const std::string& name, const std::string& value) {
    return ssh_channel_request_env(channel_, name.c_str(), value.c_str()) == SSH_OK;
  }
  bool Shell() { return ssh_channel_request_shell(channel_) == SSH_OK; }
  bool Exec(const std::string& command) { return ssh_channel_request_exec(channel_, command.c_str()) == SSH_OK; }
  // Both send at once (libssh may otherwise hold a packet until its next poll).
  bool Resize(int width, int height) {
    return ssh_channel_change_pty_size(channel_, width, height) == SSH_OK && ssh_blocking_flush(session_, 10000) == SSH_OK;
  }
  bool Write(std::string_view bytes) {
    return ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
               static_cast<int>(bytes.size()) &&
           ssh_blocking_flush(session_, 10000) == SSH_OK;
  }

  // Reads the channel (both streams) until done(what one stream got so far) holds, the channel
  // reaches EOF or the deadline passes; returns whether done held.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit,
                 bool fromStderr = false) {
    const auto deadline = Clock::now() + limit;
    const std::string& watched = fromStderr ? err_ : out_;
    char buffer[16384];
    while (!done(watched)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      const int e = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 1);
      if (e > 0) err_.append(buffer, static_cast<size_t>(e));
      const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0,
                                             static_cast<int>(std::min<int64_t>(left, 100)));
      if (n > 0) {
        out_.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 || (e <= 0 && ssh_channel_is_eof(channel_))) {
        return done(watched);
      }
    }
    return true;
  }
  bool ReadContains(std::string_view text, std::chrono::milliseconds limit, bool fromStderr = false) {
    return ReadUntil([&](const std::string& s) { return s.find(text) != std::string::npos; }, limit, fromStderr);
  }
  // Reads until the server ends the channel; then its exit status (-1: none).
  int WaitExitStatus(std::chrono::milliseconds limit) {
    ReadUntil([](const std::string&) { return false; }, limit);
    return ssh_channel_is_eof(channel_) ? ssh_channel_get_exit_status(channel_) : -1;
  }

  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }
  void ClearOut() { out_.clear(); }
  ssh_session Session() { return session_; }
  ssh_channel Channel() { return channel_; }

 private:
  ssh_session session_;
  ssh_channel channel_ = nullptr;
  std::string out_;
  std::string err_;
};

}  // namespace umbervault::testing
