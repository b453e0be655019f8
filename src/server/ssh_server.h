// The SSH front door. Start builds the server (listen address, host key provisioned and
// loaded from ".ssh/umbervault_host_key", public-key and password handlers, the session
// handler), logs "Starting SSH server on %s:%d" and serves: the accept loop runs on the
// calling thread and hands every connection to one of a few handshake loops (event_loop.h),
// which run its key exchange and login; a logged-in connection moves to one of the play loops,
// which runs its terminal program to the end. A connection costs no thread of its own, and no
// key exchange runs on a thread that serves players. Connections are admitted by the limits
// of admission.h; each one is logged when accepted, authenticated and ended. Start returns
// only when the server cannot be built ("could not create server: %s"), the listener fails,
// or the stop token is triggered: then it stops accepting, restores every player's terminal
// with a one-line notice and exit status 0, and returns success once every connection ended
// (those that do not end within a grace period are cut off).
// What a connection plays is the model factory's business: the server knows tui::Model only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "server/admission.h"
#include "server/connection.h"
#include "util/error.h"

namespace umbervault::server {

struct StartOptions {
  // Called on the serving thread once the listener is open, with the port it is bound to
  // (useful with port 0).
  std::function<void(int64_t port)> onListening;
  // Stops serving: the listener closes, live connections end cleanly, Start returns.
  std::stop_token stop;
  // Builds each connection's model (required; what it refers to must outlive Start).
  ModelFactory newModel;
  std::chrono::milliseconds handshakeLimit{std::chrono::seconds(120)};
  std::chrono::milliseconds keyExchangeLimit{std::chrono::seconds(20)};
  std::chrono::milliseconds shellLimit{std::chrono::seconds(10)};
  // Connection limits, fitted to the process's limits (a session ceiling of 0 is sized from them).
  Limits limits;
  // Penalties of addresses that keep failing before login; exempt ones are never penalised.
  PenaltyRules penalties;
  std::vector<AddressRange> penaltyExempt;
  // Counters shared with another front door (then limits, penalties and penaltyExempt are not
  // read); null: its own.
  Admission* admission = nullptr;
  // Most bytes queued for a client that does not read before it is disconnected.
  int64_t maxQueuedBytes = int64_t{1} << 20;
  // Event-loop threads serving the connections' sessions; 0: DefaultLoopCount().
  int64_t loops = 0;
  // Threads running key exchanges and logins; 0: DefaultHandshakeLoopCount().
  int64_t handshakeLoops = 0;
};

// Process-wide set-up, once (Start calls it too): libssh initialised, SIGPIPE ignored, the
// descriptor limit raised to what the system allows. Call it before sizing limits that
// another front door shares.
void PrepareProcess();

util::Result<void> Start(const std::string& host, int64_t port, StartOptions options);

}  // namespace umbervault::server
