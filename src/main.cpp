// Process entry: prepares "data", opens the store, creates the lobby and serves SSH on :2222
// and the browser page. No arguments and no configuration file; the one environment variable
// is UMBERVAULT_WEB. Every failure ends with exit status 1.
// The web front door listens on UMBERVAULT_WEB (default 0.0.0.0:8080, "off" for none); it
// builds its connections' models with the same factory and counts them in the same admission
// limits as SSH.
// SIGINT and SIGTERM stop the server cleanly: every player's terminal is restored, the store
// is closed and the process exits 0.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <system_error>
#include <thread>

#include "game/lobby.h"
#include "server/admission.h"
#include "server/ssh_server.h"
#include "store/db.h"
#include "ui/model.h"
#include "ui/watch_model.h"
#include "util/log.h"
#include "web/web_address.h"
#include "web/web_server.h"

namespace uv = umbervault;

namespace {

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "a signal"; }

}  // namespace

int main() {
  std::error_code ignored;  // an unusable "data" shows up when the store is opened
  if (std::filesystem::create_directories("data", ignored)) {
    std::filesystem::permissions("data", std::filesystem::perms(0755), ignored);
  }

  auto store = uv::store::Open("data/umbervault.db");  // waits while another process holds it
  if (!store) uv::util::Fatalf("Failed to open database: %s", store.error().message);

  // The stop signals are taken by one thread with sigwait: blocked here, before any other
  // thread exists, so every thread inherits the mask and none is interrupted by them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::stop_source stop;
  std::thread signals([&stopSignals, &stop] {
    int sig = 0;
    if (sigwait(&stopSignals, &sig) != 0) return;
    uv::util::Logf("Received %s, shutting down", signalName(sig));
    stop.request_stop();
  });

  const char* webSetting = std::getenv("UMBERVAULT_WEB");
  auto webAddress = uv::web::ParseWebAddress(webSetting != nullptr ? webSetting : "");
  if (!webAddress) uv::util::Fatal(webAddress.error().message);

  auto lobby = uv::game::NewLobby();
  // Which screen a connection gets, through either front door: the user "watch" spectates.
  uv::server::ModelFactory newModel = [&lobby, &store](const uv::server::ClientInfo& client)
      -> std::unique_ptr<uv::tui::Model> {
    if (client.User == "watch") return uv::ui::NewSpectatorModel(client.Width, client.Height, lobby.get(), store->get());
    return uv::ui::NewModel(client.Width, client.Height, client.Fingerprint, lobby.get(), store->get());
  };
  // One set of admission counters for both front doors: the session ceiling is the process's,
  // sized once the descriptor limit is raised as far as the system allows.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  uv::server::Limits limits;
  limits.sessions = uv::server::SessionCeiling(uv::server::ReadProcessLimits(), limits);
  uv::server::Admission admission(limits);
  uv::util::Log("Umbervault server starting on :2222");
  std::thread web;
  if (*webAddress) {
    web = std::thread([&] {
      uv::web::WebOptions webOptions;
      webOptions.newModel = newModel;
      webOptions.stop = stop.get_token();
      webOptions.admission = &admission;
      if (auto served = uv::web::Serve((*webAddress)->Host, (*webAddress)->Port, webOptions); !served) {
        uv::util::Fatal(served.error().message);
      }
    });
  }
  uv::server::StartOptions options;
  options.stop = stop.get_token();
  options.newModel = newModel;
  options.admission = &admission;
  if (auto served = uv::server::Start("0.0.0.0", 2222, *lobby, **store, options); !served) {
    uv::util::Fatal(served.error().message);  // the store is not closed on this path
  }
  signals.join();  // Start returns success only once a stop signal came
  if (web.joinable()) web.join();
  if (auto closed = (*store)->Close(); !closed) {
    uv::util::Logf("Failed to close database: %s", closed.error().message);
  }
  store->reset();
  uv::util::Log("Umbervault server stopped");
  return 0;
}
