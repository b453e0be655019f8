// uv_bench_server: the game server as the load figures need it. The same store, lobby and SSH
// server as the umbervault binary, but on 127.0.0.1 at a chosen port, with a bounded life and,
// for the lobby figures, a number of rooms made before the first connection (each as the
// lobby's [C] makes it: a waiting room named after its creator, who is its one member).
//
//   uv_bench_server PORT [SECONDS] [ROOMS]
//       serves 127.0.0.1:PORT from the working directory (its "data" and ".ssh" as the real
//       server's) for SECONDS (default 1800) with ROOMS rooms made first (default 0); prints
//       "listening" once connections are accepted. Exits 0 when the time is up.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "bench_process.h"
#include "connection_models.h"
#include "game/lobby.h"
#include "server/ssh_server.h"
#include "store/db.h"

namespace uv = umbervault;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: uv_bench_server PORT [SECONDS] [ROOMS]\n", stderr);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 1800;
  const long rooms = argc > 3 ? std::atol(argv[3]) : 0;
  if (port <= 0 || port > 65535 || seconds <= 0 || rooms < 0 || rooms > 300000) {
    std::fputs("bad PORT, SECONDS or ROOMS\n", stderr);
    return 2;
  }
  const auto store = uvbench::OpenBenchStore();
  if (!store) return 1;
  auto lobby = uv::game::NewLobby();
  const auto made0 = std::chrono::steady_clock::now();
  for (long i = 0; i < rooms; ++i) {
    auto code = lobby->CreateRoom("Bench's Room");
    if (!code) {
      std::fprintf(stderr, "room %ld: %s\n", i, code.error().message.c_str());
      return 1;
    }
    (void)lobby->JoinRoom(*code, "Bench");
  }
  if (rooms > 0) {
    std::printf("%ld rooms made in %.2f s\n", rooms,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made0).count());
  }

  uvbench::Lifetime life(seconds);
  std::stop_source& stop = life.stop;
  uv::server::StartOptions options;
  options.stop = stop.get_token();
  // UV_LOOPS=N: N event loops instead of one per allowed CPU (to compare loop counts).
  if (const char* loops = std::getenv("UV_LOOPS"); loops != nullptr) options.loops = std::clamp(std::atoi(loops), 1, 64);
  // UV_HANDSHAKE_LOOPS=N: N handshake threads instead of the default for the allowed CPUs.
  if (const char* loops = std::getenv("UV_HANDSHAKE_LOOPS"); loops != nullptr) {
    options.handshakeLoops = std::clamp(std::atoi(loops), 1, 64);
  }
  options.onListening = [](int64_t bound) {
    std::printf("listening on 127.0.0.1:%lld\n", static_cast<long long>(bound));
    std::fflush(stdout);
  };
  options.newModel = uv::ConnectionModels(*lobby, *store);
  auto served = uv::server::Start("127.0.0.1", port, std::move(options));
  life.watchdog.request_stop();
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message.c_str());
    return 1;
  }
  (void)store->Close();
  return 0;
}
