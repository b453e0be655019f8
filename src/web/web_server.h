// The web front door: serves the page and its assets over HTTP and plays the game over a
// WebSocket on the same port. Serve opens the listener, logs "Starting web server on %s:%d",
// and runs the accept loop on the calling thread; every accepted socket is admitted by the
// same limits as SSH's (admission.h) and handed to one of a few server event loops, which
// step it as a WebConnection (no thread per browser). Returns only when the listener cannot be
// opened or fails, or once the stop token fired and every connection ended (each running
// program gets its terminal restored and the shutdown line first).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "server/admission.h"
#include "server/connection.h"
#include "util/error.h"
#include "web/web_connection.h"

namespace umbervault::web {

struct WebOptions {
  // Builds each connection's model: the same factory the SSH front door gets.
  server::ModelFactory newModel;
  std::stop_token stop;
  // Called on the serving thread once the listener is open, with its port.
  std::function<void(int64_t port)> onListening;
  // The folder of the page and its assets; "" for DefaultAssetsDir().
  std::string assetsDir;
  // Connection limits; a session ceiling of 0 is sized from the process's limits.
  server::Limits limits;
  // Counters shared with the SSH front door (then limits is not read); null: its own.
  server::Admission* admission = nullptr;
  // Event-loop threads; 0: server::DefaultLoopCount().
  int64_t loops = 0;
  // Time limits and bounds of each connection (its newModel and assets are filled by Serve).
  WebSettings settings;
};

util::Result<void> Serve(const std::string& host, int64_t port, WebOptions options);

}  // namespace umbervault::web
