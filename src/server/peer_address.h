// The text forms of an accepted peer's address, for admission (the address alone) and for the
// log and the screens (address and port: "192.0.2.7:50312", "[2001:db8::7]:50312").
#pragma once

#include <sys/socket.h>

#include <string>

namespace umbervault::server {

std::string AddressText(const sockaddr_storage& peer);  // "?" for a family other than IP
std::string PeerText(const sockaddr_storage& peer);

}  // namespace umbervault::server
