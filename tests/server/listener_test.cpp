#include "server/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace umbervault::server {
namespace {

int connectTo(int64_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int intOption(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  ::getsockopt(fd, level, name, &v, &len);
  return v;
}

TEST(Listener, PortZeroListensOnAFreePortWithReuseAddress) {
  auto fd = OpenListener("127.0.0.1", 0);
  ASSERT_TRUE(fd) << fd.error().message;
  auto port = BoundPort(*fd);
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  EXPECT_EQ(intOption(*fd, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_EQ(intOption(*fd, SOL_SOCKET, SO_ACCEPTCONN), 1);

  const int client = connectTo(*port);
  ASSERT_GE(client, 0);
  const int accepted = ::accept(*fd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  TuneAcceptedSocket(accepted);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(accepted, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(accepted, IPPROTO_TCP, TCP_KEEPIDLE), keepAliveIdleSeconds);
  ::close(accepted);
  ::close(client);
  ::close(*fd);
}

TEST(Listener, ATakenPortOrABadOneFailsNamingTheAddressAndTheReason) {
  auto first = OpenListener("127.0.0.1", 0);
  ASSERT_TRUE(first);
  const int64_t port = BoundPort(*first).value();
  auto second = OpenListener("127.0.0.1", port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message,
            "could not listen on 127.0.0.1:" + std::to_string(port) + ": address already in use");
  ::close(*first);

  auto bad = OpenListener("127.0.0.1", 70000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "could not listen on 127.0.0.1:70000: invalid port");

  auto unknown = OpenListener("300.1.2.3", 0);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("could not listen on 300.1.2.3:0: not an address (")) << unknown.error().message;
}

}  // namespace
}  // namespace umbervault::server
