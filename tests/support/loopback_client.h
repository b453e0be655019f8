// The client side of a loopback connection to a server on 127.0.0.1, for tests and load tools:
// a TCP socket from a chosen source address, and a libssh client session set up for a test
// server (no configuration files, no host key check). Header-only: the load tools use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <cstdint>
#include <string>

namespace umbervault::testing {

// A TCP socket from source to 127.0.0.1:port (blocking connect); -1 on failure.
inline int ConnectFrom(int64_t port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The peer of a connected socket has closed its end (or the socket failed); never waits.
inline bool PeerClosed(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A new libssh session for user at 127.0.0.1:port: no configuration files read, no known
// hosts kept, a 20 s time-out on blocking calls. The caller owns it (ssh_free).
inline ssh_session NewLoopbackSession(int64_t port, const std::string& user) {
  ssh_session session = ssh_new();
  if (session == nullptr) return nullptr;
  const bool no = false;
  const long timeout = 20;
  const int portValue = static_cast<int>(port);
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session, SSH_OPTIONS_PORT, &portValue);
  ssh_options_set(session, SSH_OPTIONS_USER, user.c_str());
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
  ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  return session;
}

}  // namespace umbervault::testing
