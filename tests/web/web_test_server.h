// WebTestServer: the real web front door (web::Serve) on a free loopback port with the real
// screens, over its own lobby and store in a temporary directory, optionally with the SSH
// front door beside it on the same lobby and store (as main runs them). The model factory
// records what each model was built with. Stopped and joined when it goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection_models.h"
#include "game/lobby.h"
#include "server/ssh_server.h"
#include "store/db.h"
#include "support/temp_dir.h"
#include "web/web_server.h"

namespace umbervault::testing {

struct WebTestOptions {
  web::WebSettings settings;
  server::Limits limits;
  bool withSsh = false;
  // Both doors count in one set of admission counters made from limits (as main does).
  bool sharedAdmission = false;
};

class WebTestServer {
 public:
  using Options = WebTestOptions;

  explicit WebTestServer(Options options = {}) : cwd_(dir_.path()) {
    auto db = store::Open(dir_.file("test.db"));
    if (db) db_ = std::move(*db);
    lobby_ = game::NewLobby();
    if (options.sharedAdmission) admission_ = std::make_unique<server::Admission>(server::FitLimits(server::ReadProcessLimits(), options.limits));
    factory_ = [this, models = ConnectionModels(*lobby_, *db_)](const server::ClientInfo& client) {
      {
        std::scoped_lock lock(mu_);
        built_.push_back(client);
        cv_.notify_all();
      }
      return models(client);
    };
    web_ = std::jthread([this, options](std::stop_token stop) {
      web::WebOptions run;
      run.newModel = factory_;
      run.stop = stop;
      run.assetsDir = UV_WEB_ASSETS_DIR;
      run.limits = options.limits;
      run.admission = admission_.get();
      run.loops = 2;
      run.settings = options.settings;
      run.onListening = [this](int64_t port) { setPort(webPort_, port); };
      auto result = web::Serve("127.0.0.1", 0, run);
      std::scoped_lock lock(mu_);
      webResult_ = std::move(result);
      cv_.notify_all();
    });
    if (options.withSsh) {
      ssh_ = std::jthread([this, options](std::stop_token stop) {
        server::StartOptions run;
        run.limits = options.limits;
        run.admission = admission_.get();
        run.newModel = factory_;
        run.stop = stop;
        run.loops = 2;
        run.onListening = [this](int64_t port) { setPort(sshPort_, port); };
        auto result = server::Start("127.0.0.1", 0, run);
        std::scoped_lock lock(mu_);
        sshDone_ = true;
        cv_.notify_all();
      });
    }
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      return (webPort_ > 0 || webResult_) && (!options.withSsh || sshPort_ > 0 || sshDone_);
    });
  }

  ~WebTestServer() { Stop(); }

  // Stops both front doors and waits until they returned; the web door's result.
  util::Result<void> Stop() {
    for (auto* t : {&web_, &ssh_}) {
      if (t->joinable()) {
        t->request_stop();
        t->join();
      }
    }
    std::scoped_lock lock(mu_);
    return webResult_.value_or(util::Result<void>{});
  }

  int64_t Port() const { return webPort_; }
  int64_t SshPort() const { return sshPort_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(webPort_); }
  store::DB& Store() { return *db_; }
  game::Lobby& Lobby() { return *lobby_; }
  const std::filesystem::path& Root() const { return dir_.path(); }

  std::vector<server::ClientInfo> Built() {
    std::scoped_lock lock(mu_);
    return built_;
  }
  // Waits until count models were built.
  bool WaitBuilt(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return built_.size() >= count; });
  }

 private:
  void setPort(int64_t& slot, int64_t port) {
    std::scoped_lock lock(mu_);
    slot = port;
    cv_.notify_all();
  }

  TempDir dir_;
  CwdGuard cwd_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<game::Lobby> lobby_;
  std::unique_ptr<server::Admission> admission_;
  server::ModelFactory factory_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t webPort_ = 0;
  int64_t sshPort_ = 0;
  bool sshDone_ = false;
  std::optional<util::Result<void>> webResult_;
  std::vector<server::ClientInfo> built_;
  std::jthread web_;
  std::jthread ssh_;
};

}  // namespace umbervault::testing
