// Process entry: prepares "data", opens the store, creates the lobby and serves SSH on :2222.
// No arguments, no environment, no configuration file; every failure ends with exit status 1.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "game/lobby.h"
#include "server/ssh_server.h"
#include "store/db.h"
#include "util/log.h"

namespace uv = umbervault;

int main() {
  std::error_code ignored;  // an unusable "data" shows up when the store is opened
  if (std::filesystem::create_directories("data", ignored)) {
    std::filesystem::permissions("data", std::filesystem::perms(0755), ignored);
  }

  auto store = uv::store::Open("data/umbervault.db");  // waits while another process holds it
  if (!store) uv::util::Fatalf("Failed to open database: %s", store.error().message);

  auto lobby = uv::game::NewLobby();
  uv::util::Log("Umbervault server starting on :2222");
  if (auto served = uv::server::Start("0.0.0.0", 2222, *lobby, **store); !served) {
    uv::util::Fatal(served.error().message);  // the store is not closed on this path
  }
  (void)(*store)->Close();
  return 0;
}
