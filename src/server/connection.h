// One SSH connection, served on the thread that owns its libssh session: key exchange,
// authentication (any password, any key whose signature verified; a bad signature ends the
// connection at once), one session channel and the terminal program run on this thread's
// event loop. The loop ends as soon as libssh reports the session closed (after every event
// and every write), when the client lets more than maxQueuedBytes pile up unread, or when the
// server stops (the terminal is restored first). Nothing here blocks on another connection or
// holds a lock of the game while writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // From accept to the end of the key exchange, which no person waits on: a connection that
  // stays silent holds its unauthenticated place only this long.
  std::chrono::milliseconds keyExchangeLimit{std::chrono::seconds(20)};
  // How long a finished session waits for its last bytes and for the client to close.
  std::chrono::milliseconds closeGrace{std::chrono::seconds(10)};
  // The same while the server stops.
  std::chrono::milliseconds stopGrace{std::chrono::milliseconds(1000)};
  // Most bytes libssh may hold for a client that does not read (frames, replies, window
  // adjustments); past it the client is disconnected.
  int64_t maxQueuedBytes = int64_t{1} << 20;
};

class ConnectionRegistry;

// One accepted connection as the accept loop hands it over.
struct ConnectionContext {
  uint64_t id = 0;
  std::string peer;  // the client's address and port, for the log
  std::chrono::steady_clock::time_point acceptedAt;
  // Asked when the client's shell is granted: false when the server is full.
  std::function<bool()> openSession;
  // Stop requests reach the connection through it; its program's wake-up descriptor is
  // registered there while the program runs.
  ConnectionRegistry* registry = nullptr;
};

// The line a session refused for the session ceiling gets, before exit status 1.
inline constexpr std::string_view serverFullMessage = "server is full, try again later\r\n";
// The line every player gets after the terminal is restored when the server stops.
inline constexpr std::string_view shutdownNotice = "The server is shutting down.\r\n";

// Serves session (already attached to its accepted socket by ssh_bind_accept_fd) until the
// connection ends; logs the connection's authentication and its end. Frees the session's
// channel and event loop, not the session itself; the caller disconnects and frees it
// afterwards. Never throws: a failure inside ends this connection with an error log line.
void ServeConnection(ssh_session session, const ConnectionSettings& settings, const ConnectionContext& context);

}  // namespace umbervault::server
