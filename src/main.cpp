// Process entry: prepares "data", opens the store, creates the lobby and serves SSH on :2222
// and the browser page. No arguments and no configuration file; the environment variables read
// are UMBERVAULT_WEB (the web front door's address: default 0.0.0.0:8080, "off" for none) and
// UMBERVAULT_PENALTY_EXEMPT (addresses never penalised, penalty_book.h), and the lobby's own.
// Every failure ends with exit status 1. Both front doors build their connections' models with
// the same factory and count them in the same admission limits.
// SIGINT and SIGTERM stop the server cleanly: every player's terminal is restored, the store
// is closed and the process exits 0.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "connection_models.h"
#include "game/lobby.h"
#include "server/admission.h"
#include "server/penalty_book.h"
#include "server/ssh_server.h"
#include "store/db.h"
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

  uv::util::Log("Umbervault server starting on :2222");
  auto exempt = uv::server::PenaltyExemptFromEnvironment();
  if (!exempt) uv::util::Fatal(exempt.error().message);

  auto lobby = uv::game::NewLobby();
  const uv::server::ModelFactory newModel = uv::ConnectionModels(*lobby, **store);  // which screen each connection gets
  // One set of admission counters for both front doors, sized once the descriptor limit is
  // raised as far as the system allows.
  uv::server::PrepareProcess();
  uv::server::Admission admission(uv::server::FitLimits(uv::server::ReadProcessLimits(), uv::server::Limits{}),
                                  uv::server::PenaltyBook(uv::server::PenaltyRules{}, std::move(*exempt)));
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
  if (auto served = uv::server::Start("0.0.0.0", 2222, options); !served) {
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
