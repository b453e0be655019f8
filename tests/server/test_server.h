// TestServer: the real server (server::Start) on a free loopback port, in a temporary
// working directory with its own store and lobby, stopped and joined when it goes out of
// scope. Tests pass their own model factory or get the real screens (as main composes them).
#pragma once

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "connection_models.h"
#include "game/lobby.h"
#include "server/ssh_server.h"
#include "store/db.h"
#include "support/temp_dir.h"

namespace umbervault::testing {

class TestServer {
 public:
  // Serves from dir (default: a fresh temporary directory of its own).
  explicit TestServer(server::StartOptions options = {}, std::optional<std::filesystem::path> dir = {})
      : root_(dir.value_or(dir_.path())), cwd_(root_) {
    auto db = store::Open((root_ / "test.db").string());
    if (db) db_ = std::move(*db);
    lobby_ = game::NewLobby();
    options_ = std::move(options);
    thread_ = std::jthread([this](std::stop_token stop) {
      server::StartOptions run = options_;
      run.stop = stop;
      run.onListening = [this](int64_t port) {
        std::scoped_lock lock(mu_);
        port_ = port;
        cv_.notify_all();
      };
      if (!run.newModel) run.newModel = ConnectionModels(*lobby_, *db_);  // the real screens
      auto result = server::Start("127.0.0.1", 0, run);
      std::scoped_lock lock(mu_);
      result_ = std::move(result);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return port_ > 0 || result_.has_value(); });
  }

  ~TestServer() { Stop(); }

  // Stops serving and waits for Start to return; its result.
  util::Result<void> Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    std::scoped_lock lock(mu_);
    return result_.value_or(util::Result<void>{});
  }

  int64_t Port() const { return port_; }
  bool Listening() const { return port_ > 0; }
  std::optional<util::Result<void>> Result() {
    std::scoped_lock lock(mu_);
    return result_;
  }
  const std::filesystem::path& Root() const { return root_; }
  std::string File(const std::string& name) const { return (root_ / name).string(); }
  store::DB& Store() { return *db_; }
  game::Lobby& Lobby() { return *lobby_; }

 private:
  TempDir dir_;
  std::filesystem::path root_;
  CwdGuard cwd_;
  std::unique_ptr<store::DB> db_;
  std::unique_ptr<game::Lobby> lobby_;
  server::StartOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t port_ = 0;
  std::optional<util::Result<void>> result_;
  std::jthread thread_;
};

}  // namespace umbervault::testing
