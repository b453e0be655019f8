// The real binary stopped by SIGTERM and SIGINT while players are connected through the real
// OpenSSH client: every terminal is restored with the notice, every client exits 0, the
// server logs the signal and exits 0.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/pty_ssh.h"
#include "e2e/server_process.h"
#include "server/client_key.h"
#include "support/temp_dir.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;

constexpr int64_t port = 2222;  // the binary's fixed port

// Whether 0.0.0.0:2222 can be had (another process on the machine may hold it).
bool portFree() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

bool logged(const testing::ServerProcess& server, const std::string& text) {
  const auto lines = server.Messages();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(Shutdown, StopSignalRestoresEveryTerminalAndExitsZero) {
  const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
  for (const auto& [sig, name] : signals) {
    SCOPED_TRACE(name);
    if (!portFree()) GTEST_SKIP() << "port 2222 is held by another process; the players would reach it instead";
    testing::TempDir dir;
    testing::ServerProcess server(dir.path());
    ASSERT_TRUE(server.WaitUntil([&] { return logged(server, "Starting SSH server on 0.0.0.0:2222"); }))
        << server.RawLog();
    const testing::ClientKey key((dir.path() / "id").string());
    std::vector<std::unique_ptr<testing::PtySsh>> players;
    for (int i = 0; i < 3; ++i) {
      // The listener may open a moment after the log line: retry a refused connection.
      bool shown = false;
      for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
        auto ssh = std::make_unique<testing::PtySsh>(port, key.path, 80, 24);
        ASSERT_TRUE(ssh->Started());
        shown = ssh->WaitText("[Enter] Start", 10s);
        if (shown) players.push_back(std::move(ssh));
      }
      ASSERT_TRUE(shown) << "player " << i;
      EXPECT_TRUE(players.back()->Screen().AltScreen());
      EXPECT_FALSE(players.back()->Screen().CursorVisible());
    }

    ASSERT_EQ(::kill(server.Pid(), sig), 0);
    for (size_t i = 0; i < players.size(); ++i) {
      auto& p = *players[i];
      EXPECT_EQ(p.WaitExit(10s), 0) << "player " << i << "\n" << p.Screen().Text();
      EXPECT_FALSE(p.Screen().AltScreen()) << i;
      EXPECT_TRUE(p.Screen().CursorVisible()) << i;
      EXPECT_GE(p.Screen().FindRow("The server is shutting down."), 0) << i << "\n" << p.Screen().Text();
    }
    EXPECT_EQ(server.WaitExit(5s), 0) << server.RawLog();
    EXPECT_TRUE(logged(server, "Received " + name + ", shutting down")) << server.RawLog();
    EXPECT_TRUE(logged(server, "Umbervault server stopped")) << server.RawLog();
  }
}

}  // namespace
}  // namespace umbervault
