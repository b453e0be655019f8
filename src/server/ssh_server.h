// The SSH front door. Start builds the server (listen address, host key provisioned and
// loaded from ".ssh/umbervault_host_key", public-key and password handlers, the session
// handler), logs "Starting SSH server on %s:%d" and serves: the accept loop runs on the
// calling thread, every connection on a thread of its own (small stack) that owns its libssh
// session and runs the connection's terminal program. Start returns only when the server
// cannot be built ("could not create server: %w"), the listener fails, or (tests and tools)
// the stop token is triggered, in which case it returns success once every connection ended.
// The lobby and the store are shared with every connection and must outlive Start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "game/lobby.h"
#include "server/connection.h"
#include "store/db.h"
#include "util/error.h"

namespace umbervault::server {

struct StartOptions {
  // Called on the serving thread once the listener is open, with the port it is bound to
  // (useful with port 0).
  std::function<void(int64_t port)> onListening;
  // Stops serving: the listener closes, live connections are dropped, Start returns.
  std::stop_token stop;
  // Builds each connection's model; empty: ui::NewModel with the shared lobby and store.
  ModelFactory newModel;
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(120)};
};

util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db);
util::Result<void> Start(const std::string& host, int64_t port, game::Lobby& lobby, store::DB& db,
                         StartOptions options);

}  // namespace umbervault::server
