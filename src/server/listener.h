// The TCP side of the front door: the listening socket (own socket so that SO_REUSEADDR and a
// full SOMAXCONN backlog are ours, not libssh's backlog of 10) and the options every accepted
// socket gets (TCP_NODELAY for keystroke latency, keepalive so dead peers are noticed).
// Errors say what failed and why: "could not listen on 0.0.0.0:2222: address already in use".
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace umbervault::server {

// Keepalive: first probe after this much silence, then every interval, dropped after count.
inline constexpr int keepAliveIdleSeconds = 180;
inline constexpr int keepAliveIntervalSeconds = 30;
inline constexpr int keepAliveProbes = 4;

// Opens a listening IPv4/IPv6 TCP socket on host:port (host a numeric address; port 0: any free
// port). The caller owns the descriptor.
util::Result<int> OpenListener(const std::string& host, int64_t port);

// The port a bound socket listens on.
util::Result<int64_t> BoundPort(int fd);

// An accept loop's way out: once stop is requested, stopping() turns true and a blocking
// accept() on listenFd returns (the socket is shut down). Lives as long as the loop.
class AcceptStop {
 public:
  AcceptStop(std::stop_token stop, int listenFd)
      : onStop_(std::move(stop), [this, listenFd] {
          stopping_ = true;
          ::shutdown(listenFd, SHUT_RDWR);
        }) {}
  bool stopping() const { return stopping_.load(); }

 private:
  std::atomic<bool> stopping_{false};
  std::stop_callback<std::function<void()>> onStop_;
};

// Tells onListening (when set) the port listenFd is bound to (port itself if that is unknown).
void AnnounceListening(int listenFd, int64_t port, const std::function<void(int64_t)>& onListening);

// Sets TCP_NODELAY and keepalive on an accepted socket (best effort).
void TuneAcceptedSocket(int fd);

// Out of descriptors, accept fails with EMFILE while the connection waits in the backlog.
// One descriptor is kept spare so that such a connection can still be taken and closed at
// once instead of filling the backlog. Used by the accept loop's thread only.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Frees the spare, takes one waiting connection and closes it, then keeps a spare again.
  void RefuseOne(int listenFd);

 private:
  int fd_ = -1;
};

// Whether an accept() failure is transient (retry after a pause) rather than fatal.
bool IsTemporaryAcceptError(int err);

}  // namespace umbervault::server
