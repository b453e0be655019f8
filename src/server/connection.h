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

// What a connection knows of its client when its program starts.
struct ClientInfo {
  int64_t Width = 0;        // the pty request's size (0 × 0 when the client sent none)
  int64_t Height = 0;
  std::string Fingerprint;  // of the key that authenticated; "" after a password login
  std::string User;         // the SSH user name the client logged in with
  tui::Charset charset = tui::Charset::CharsetUtf8;  // from the client's locale variables
};

// Builds a connection's model.
using ModelFactory = std::function<std::unique_ptr<tui::Model>(const ClientInfo& client)>;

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
