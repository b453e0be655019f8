// The SSH front door. Start builds the server (listen address, host key provisioned and
// loaded from ".ssh/umbervault_host_key", public-key and password handlers, the session
// handler), logs "Starting SSH server on %s:%d" and serves: the accept loop runs on the
// calling thread and hands every connection to one of a few event-loop threads (event_loop.h),
// which owns its libssh session from the key exchange to the end and runs the connection's
// terminal program; a connection costs no thread of its own. Connections are admitted by the limits
// of admission.h; each one is logged when accepted, authenticated and ended. Start returns
// only when the server cannot be built ("could not create server: %w"), the listener fails,
// or the stop token is triggered: then it stops accepting, restores every player's terminal
// with a one-line notice and exit status 0, and returns success once every connection ended
// (those that do not end within a grace period are cut off).
// The lobby and the store are shared with every connection and must outlive Start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "game/lobby.h"
#include "server/admission.h"
#include "server/connection.h"
#include "store/db.h"
#include "util/error.h"

namespace umbervault::server {

struct StartOptions {
  // Called on the serving thread once the listener is open, with the port it is bound to
  // (useful with port 0).
  std::function<void(int64_t port)> onListening;
  // Stops serving: the listener closes, live connections end cleanly, Start returns.
  std::stop_token stop;
  // Builds each connection's model; empty: ui::NewModel with the shared lobby and store.
  ModelFactory newModel;
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(120)};
  std::chrono::milliseconds keyExchangeLimit{std::chrono::seconds(20)};
  // Connection limits; a session ceiling of 0 is sized from the process's limits.
  Limits limits;
  // Counters shared with another front door (then limits is not read); null: its own.
  Admission* admission = nullptr;
  // Most bytes queued for a client that does not read before it is disconnected.
  int64_t maxQueuedBytes = int64_t{1} << 20;
  // Event-loop threads serving the connections; 0: DefaultLoopCount().
  int64_t loops = 0;
};

util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db);
util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db,
                         StartOptions options);

}  // namespace umbervault::server
