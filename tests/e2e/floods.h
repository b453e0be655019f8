// Hostile clients for the front door, each from loopback source addresses of its own, kept
// topped up as the server closes them: stalled handshakes (a TCP connection that sends a banner
// and then nothing) and logins that never ask for a shell (half open no channel, half a
// session channel with no pty and no shell). Both run on their own threads until destroyed.
// Also a player's login from a chosen address, timed. Used by the e2e tests and the load bench.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include "support/loopback_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace umbervault::testing {

// The sources 127.0.<subnet>.1 to 127.0.<subnet>.count.
inline std::vector<std::string> LoopbackSources(int subnet, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("127.0." + std::to_string(subnet) + "." + std::to_string(i));
  return out;
}

// A libssh client session over a socket from source; logs in with a password. Owns the socket.
class SourcedSession {
 public:
  SourcedSession(int64_t port, const std::string& source, const std::string& user = "flood")
      : session_(NewLoopbackSession(port, user)), fd_(ConnectFrom(port, source)) {}
  ~SourcedSession() {
    if (channel_ != nullptr) ssh_channel_free(channel_);
    ssh_disconnect(session_);
    ssh_free(session_);
    if (fd_ >= 0 && !connected_) ::close(fd_);
  }
  SourcedSession(const SourcedSession&) = delete;
  SourcedSession& operator=(const SourcedSession&) = delete;

  bool LogIn() {
    if (fd_ < 0) return false;
    ssh_options_set(session_, SSH_OPTIONS_FD, &fd_);
    connected_ = true;  // from here libssh owns the descriptor
    return ssh_connect(session_) == SSH_OK && ssh_userauth_password(session_, nullptr, "pw") == SSH_AUTH_SUCCESS;
  }
  bool OpenChannel() {
    channel_ = ssh_channel_new(session_);
    return channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK;
  }
  bool Shell(int width, int height) {
    return ssh_channel_request_pty_size(channel_, "xterm-256color", width, height) == SSH_OK &&
           ssh_channel_request_shell(channel_) == SSH_OK;
  }
  // Reads the channel until text came or the deadline passed.
  bool ReadContains(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (out_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      const int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, static_cast<int>(std::min<int64_t>(left, 100)));
      if (n > 0) out_.append(buffer, static_cast<size_t>(n));
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_))) return false;
    }
    return true;
  }
  // The server closed the connection (the socket reports the peer's end).
  bool Closed() const { return PeerClosed(ssh_get_fd(session_)); }

 private:
  ssh_session session_;
  ssh_channel channel_ = nullptr;
  int fd_;
  bool connected_ = false;
  std::string out_;
};

// A player from source: connects, logs in, asks for a shell and waits for text on the screen.
// The time it took, or none when the server refused or did not answer within limit.
inline std::optional<std::chrono::steady_clock::duration> PlayerLogin(int64_t port, const std::string& source,
                                                                       const std::string& text,
                                                                       std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  SourcedSession s(port, source, "player");
  if (!s.LogIn() || !s.OpenChannel() || !s.Shell(80, 24) || !s.ReadContains(text, limit)) return std::nullopt;
  return std::chrono::steady_clock::now() - start;
}

// Connections that send a banner and then nothing, count of them spread over sources, each
// reopened a little after the server closes (or refuses) it. One thread, polling.
class StalledFlood {
 public:
  StalledFlood(int64_t port, std::vector<std::string> sources, int count,
               std::chrono::milliseconds reopenAfter = std::chrono::milliseconds(100))
      : port_(port), sources_(std::move(sources)), reopenAfter_(reopenAfter), slots_(static_cast<size_t>(count)) {
    thread_ = std::thread([this] { run(); });
  }
  ~StalledFlood() {
    stop_ = true;
    thread_.join();
    for (auto& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  StalledFlood(const StalledFlood&) = delete;
  StalledFlood& operator=(const StalledFlood&) = delete;

  // Connections open now whose server side sent its banner (admitted).
  int64_t Held() const { return held_.load(); }
  int64_t Opened() const { return opened_.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool admitted = false;
    std::chrono::steady_clock::time_point reopenAt{};
  };

  void run() {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd >= 0 || now < s.reopenAt) continue;
        s.fd = ConnectFrom(port_, sources_[i % sources_.size()]);
        s.admitted = false;
        ++opened_;
        static constexpr char banner[] = "SSH-2.0-stall\r\n";
        if (s.fd >= 0) ::send(s.fd, banner, sizeof banner - 1, MSG_NOSIGNAL);
        if (s.fd < 0) s.reopenAt = now + reopenAfter_;
      }
      polls.clear();
      which.clear();
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) continue;
        polls.push_back({slots_[i].fd, POLLIN, 0});
        which.push_back(i);
      }
      ::poll(polls.data(), polls.size(), 20);
      int64_t held = 0;
      for (size_t k = 0; k < polls.size(); ++k) {
        Slot& s = slots_[which[k]];
        if ((polls[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char buffer[4096];
          const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) {
            s.admitted = true;  // the banner and key exchange offer: read and never answered
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(s.fd);
            s.fd = -1;
            s.admitted = false;
            s.reopenAt = std::chrono::steady_clock::now() + reopenAfter_;
          }
        }
        held += s.fd >= 0 && s.admitted;
      }
      held_ = held;
    }
  }

  const int64_t port_;
  const std::vector<std::string> sources_;
  const std::chrono::milliseconds reopenAfter_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> held_{0};
  std::atomic<int64_t> opened_{0};
  std::thread thread_;
};

// Logins that never ask for a shell: count of them over sources (one thread per source, its
// share of the count), every other one with a session channel and nothing more, each logged in
// again a little after the server closes it (or refuses it).
class LoggedInFlood {
 public:
  LoggedInFlood(int64_t port, std::vector<std::string> sources, int count,
                std::chrono::milliseconds reopenAfter = std::chrono::milliseconds(100))
      : port_(port), reopenAfter_(reopenAfter) {
    for (size_t i = 0; i < sources.size(); ++i) {
      const int share = count / static_cast<int>(sources.size()) + (static_cast<int>(i) < count % static_cast<int>(sources.size()));
      threads_.emplace_back([this, source = sources[i], share] { run(source, share); });
    }
  }
  ~LoggedInFlood() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  LoggedInFlood(const LoggedInFlood&) = delete;
  LoggedInFlood& operator=(const LoggedInFlood&) = delete;

  // Connections logged in and open now.
  int64_t Held() const { return held_.load(); }
  // Logins made so far, and connections the server closed after their login.
  int64_t Logins() const { return logins_.load(); }
  int64_t ClosedByServer() const { return closed_.load(); }

 private:
  struct Slot {
    std::unique_ptr<SourcedSession> session;
    std::chrono::steady_clock::time_point reopenAt{};
  };

  void run(const std::string& source, int share) {
    std::vector<Slot> slots(static_cast<size_t>(share));
    while (!stop_) {
      for (size_t i = 0; i < slots.size() && !stop_; ++i) {
        Slot& s = slots[i];
        if (s.session && s.session->Closed()) {
          s.session.reset();
          --held_;
          ++closed_;
          s.reopenAt = std::chrono::steady_clock::now() + reopenAfter_;
        }
        if (s.session || std::chrono::steady_clock::now() < s.reopenAt) continue;
        auto session = std::make_unique<SourcedSession>(port_, source);
        if (session->LogIn() && (i % 2 == 0 || session->OpenChannel())) {
          s.session = std::move(session);
          ++held_;
          ++logins_;
        } else {
          s.reopenAt = std::chrono::steady_clock::now() + reopenAfter_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a flood's own pace, not a test's wait
    }
    for (auto& s : slots) {
      if (s.session) --held_;
    }
  }

  const int64_t port_;
  const std::chrono::milliseconds reopenAfter_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> held_{0};
  std::atomic<int64_t> logins_{0};
  std::atomic<int64_t> closed_{0};
  std::vector<std::thread> threads_;
};

}  // namespace umbervault::testing
