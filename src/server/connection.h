// One SSH connection, served on the thread that owns its libssh session: key exchange,
// authentication (any password, any key whose signature verified), one session channel and
// the terminal program run on this thread's event loop. Nothing here blocks on another
// connection or holds a lock of the game while writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <libssh/libssh.h>

#include "tui/program.h"

namespace umbervault::server {

// Builds a connection's model from the pty size (0 × 0 when the client sent none) and the
// fingerprint of the key that authenticated ("" after a password login).
using ModelFactory =
    std::function<std::unique_ptr<tui::Model>(int64_t width, int64_t height, const std::string& fingerprint)>;

struct ConnectionSettings {
  ModelFactory newModel;
  // From accept to a granted shell or command; after that a session has no time limit.
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(120)};
  // How long a finished session waits for its last bytes and for the client to close.
  std::chrono::milliseconds closeGrace{std::chrono::seconds(10)};
};

// Serves session (already attached to its accepted socket by ssh_bind_accept_fd) until the
// connection ends. Frees the session's channel and event loop, not the session itself; the
// caller disconnects and frees it afterwards.
void ServeConnection(ssh_session session, const ConnectionSettings& settings,
                     std::chrono::steady_clock::time_point acceptedAt);

}  // namespace umbervault::server
