// uv_web_bench_server: the game server with both front doors, as main runs them (one lobby, one
// store, one model factory), on 127.0.0.1 at chosen ports, for the browser-versus-SSH figures.
//
//   uv_web_bench_server SSH_PORT WEB_PORT [SECONDS]
//       serves from the working directory for SECONDS (default 600); prints "listening" once
//       both doors accept. Exits 0 when the time is up.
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
#include "web/web_server.h"

namespace uv = umbervault;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: uv_web_bench_server SSH_PORT WEB_PORT [SECONDS]\n", stderr);
    return 2;
  }
  const int sshPort = std::atoi(argv[1]);
  const int webPort = std::atoi(argv[2]);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 600;
  const auto store = uvbench::OpenBenchStore();
  if (!store) return 1;
  auto lobby = uv::game::NewLobby();
  const uv::server::ModelFactory newModel = uv::ConnectionModels(*lobby, *store);
  uvbench::Lifetime life(seconds);
  std::stop_source& stop = life.stop;
  std::atomic<int> up{0};
  const auto listening = [&up](int64_t) {
    if (++up == 2) {
      std::printf("listening\n");
      std::fflush(stdout);
    }
  };
  std::jthread web([&] {
    uv::web::WebOptions options;
    options.newModel = newModel;
    options.stop = stop.get_token();
    options.onListening = listening;
    options.assetsDir = UV_WEB_ASSETS_DIR;
    if (auto served = uv::web::Serve("127.0.0.1", webPort, options); !served) {
      std::fprintf(stderr, "web: %s\n", served.error().message.c_str());
      std::exit(1);
    }
  });
  uv::server::StartOptions options;
  options.stop = stop.get_token();
  options.newModel = newModel;
  options.onListening = listening;
  auto served = uv::server::Start("127.0.0.1", sshPort, std::move(options));
  life.watchdog.request_stop();
  stop.request_stop();
  web.join();
  if (!served) {
    std::fprintf(stderr, "serve: %s\n", served.error().message.c_str());
    return 1;
  }
  (void)store->Close();
  return 0;
}
