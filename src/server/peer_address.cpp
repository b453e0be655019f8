#include "server/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

namespace umbervault::server {
namespace {

int portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

}  // namespace

std::string AddressText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  }
  return host;
}

std::string PeerText(const sockaddr_storage& peer) {
  const std::string address = AddressText(peer);
  return peer.ss_family == AF_INET6 ? fmt::format("[{}]:{}", address, portOf(peer))
                                    : fmt::format("{}:{}", address, portOf(peer));
}

}  // namespace umbervault::server
