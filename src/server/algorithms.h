// The algorithms the server offers, in order of preference: elliptic-curve key exchange only
// (no finite-field group exchange, whose cost a client chooses), AEAD or counter-mode ciphers,
// and encrypt-then-MAC integrity for the counter modes. Every listed client of ours meets them.
#pragma once

namespace umbervault::server {

inline constexpr const char* offeredKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521";
inline constexpr const char* offeredCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr const char* offeredMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";

}  // namespace umbervault::server
