// A browser's identity: an Ed25519 key pair it made and keeps itself, proved by signing the
// server's random challenge. The fingerprint is the one an SSH client with the same key gets
// ("SHA256:" and the unpadded base64 SHA-256 of the key's "ssh-ed25519" wire blob), so one key
// keeps one profile through either front door. Pure functions over libcrypto; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace umbervault::web {

inline constexpr size_t challengeBytes = 32;
inline constexpr size_t ed25519KeyBytes = 32;
inline constexpr size_t ed25519SignatureBytes = 64;
// What the browser signs: this prefix, then the challenge's raw bytes (so a signature made
// for this login can be used for nothing else).
inline constexpr std::string_view signedPrefix = "umbervault web login\n";

// challengeBytes from the system's secure random source.
util::Result<std::string> NewChallenge();

// Whether signature is key's Ed25519 signature of signedPrefix + challenge (raw bytes each).
bool VerifyLogin(std::string_view key, std::string_view challenge, std::string_view signature);

// The SSH fingerprint of a raw 32-byte Ed25519 public key.
std::string Ed25519Fingerprint(std::string_view key);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view clientKey);

}  // namespace umbervault::web
