// A flood of room creation from many loopback addresses, past a small high-water mark set in
// the environment: rooms nobody holds retire, while a new player still creates a room and
// reaches the class screen, and a connected player's room stays on the lobby's first screen at
// 80x24 and is played once the flood is over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "game/lobby.h"
#include "server/ssh_test_client.h"
#include "server/test_server.h"
#include "util/log.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using testing::SshTestClient;
using testing::TestServer;

constexpr const char* kTitleHelp = "[Enter] Start  [Q] Quit";
constexpr const char* kLobbyHelp = "[C] Create Room";
constexpr const char* kClassHeader = "Choose Your Class";

// A password login from source (a loopback address) with an 80x24 terminal, on the title
// screen; null when any step failed.
std::unique_ptr<SshTestClient> OnTitle(int64_t port, const std::string& source) {
  auto client = std::make_unique<SshTestClient>(port);
  ssh_options_set(client->Session(), SSH_OPTIONS_BINDADDR, source.c_str());
  if (!client->Connect() || client->PasswordLogin("x") != SSH_AUTH_SUCCESS) return nullptr;
  if (!client->OpenSession() || !client->RequestPty(80, 24) || !client->Shell()) return nullptr;
  if (!client->ReadContains(kTitleHelp, 60s)) return nullptr;
  return client;
}

// Title, lobby, "c": true once the class screen shows.
bool CreateRoom(SshTestClient& client) {
  client.ClearOut();
  if (!client.Write("\r") || !client.ReadContains(kLobbyHelp, 60s)) return false;
  client.ClearOut();
  return client.Write("c") && client.ReadContains(kClassHeader, 60s);
}

// Title and lobby: true when the lobby's first screen shows the room code.
bool LobbyShows(int64_t port, const std::string& code) {
  auto viewer = OnTitle(port, "127.0.0.1");
  if (!viewer) return false;
  viewer->ClearOut();
  return viewer->Write("\r") && viewer->ReadContains(kLobbyHelp, 60s) && viewer->Out().find("[" + code + "]") != std::string::npos;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

TEST(LobbyFlood, PastTheMarkNewPlayersStillCreateAndAHeldRoomStaysFirst) {
  constexpr size_t kMark = 40;
  constexpr int kAddresses = 30;      // 127.0.0.10 to 127.0.0.39
  constexpr int kPerAddress = 8;      // under the quota of 10 a minute: the mark does the work
  constexpr int kFlooders = 8;
  const ScopedEnv mark("UMBERVAULT_MAX_ROOMS", "40");
  util::LogCapture log;
  TestServer server;
  ASSERT_TRUE(server.Listening());
  ASSERT_EQ(server.Lobby().Limits().maxRooms, kMark);

  // The player who stays: a room of their own, held from the class screen.
  auto held = OnTitle(server.Port(), "127.0.0.2");
  ASSERT_NE(held, nullptr);
  ASSERT_TRUE(CreateRoom(*held)) << held->Out();
  ASSERT_EQ(server.Lobby().RoomCount(), 1u);
  const std::string code = server.Lobby().ListRooms().front().Code;

  std::atomic<int> next{0}, made{0}, failed{0};
  std::vector<std::jthread> flooders;
  for (int t = 0; t < kFlooders; ++t) {
    flooders.emplace_back([&] {
      for (int i = next++; i < kAddresses * kPerAddress; i = next++) {
        const std::string source = "127.0.0." + std::to_string(10 + i % kAddresses);
        auto client = OnTitle(server.Port(), source);
        if (client && CreateRoom(*client)) {
          ++made;
        } else {
          ++failed;
        }
      }
    });
  }
  // Throughout the flood: a new player creates a room, and the held room is on the first screen.
  int checks = 0;
  while (next < kAddresses * kPerAddress || checks < 3) {
    auto newcomer = OnTitle(server.Port(), "127.0.1." + std::to_string(1 + checks % 250));  // each one new
    ASSERT_NE(newcomer, nullptr);
    EXPECT_TRUE(CreateRoom(*newcomer)) << "check " << checks << ", " << made << " rooms made";
    EXPECT_TRUE(LobbyShows(server.Port(), code)) << "check " << checks << ", " << made << " rooms made";
    ++checks;
  }
  flooders.clear();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(made, kAddresses * kPerAddress);
  EXPECT_LE(server.Lobby().RoomCount(), kMark);
  EXPECT_TRUE(server.Lobby().GetRoom(code).has_value());
  bool retired = false;
  for (const std::string& line : log.Lines()) retired = retired || line.find(" retired ") != std::string::npos;
  EXPECT_TRUE(retired);

  // The held room is still the player's: the class is confirmed and the game starts.
  held->ClearOut();
  ASSERT_TRUE(held->Write("\r"));
  EXPECT_TRUE(held->ReadContains("Umbervault B1", 60s)) << held->Out();
}

}  // namespace
}  // namespace umbervault
