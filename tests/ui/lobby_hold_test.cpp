// The lobby screen and the rooms connections hold: a player's room leads everyone's lobby while
// the player is connected, and a client past its room quota stays in the lobby on "c".
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/log_capture.h"
#include "game/lobby.h"
#include "screen_driver.h"
#include "ui/model.h"
#include "ui_env.h"
#include "util/log.h"

namespace umbervault::ui_test {
namespace {

using namespace std::chrono_literals;

// Title to lobby, then "c": the new room's code ("" when the player stayed in the lobby).
std::string CreateFrom(ScreenDriver& d) {
  d.Type(kEnter);
  d.Type("c");
  return d.model().screen == ui::screen::screenClassSelect ? d.model().roomCode : "";
}

TEST(LobbyHolds, AConnectedPlayersRoomLeadsTheLobbyUntilTheConnectionEnds) {
  UiEnv env;
  auto player = std::make_unique<ScreenDriver>(env.lobby.get(), env.db.get());
  const std::string code = CreateFrom(*player);
  ASSERT_FALSE(code.empty()) << player->Text();
  std::string newest;
  for (int i = 0; i < 30; ++i) newest = env.lobby->CreateRoom("Empty " + std::to_string(i)).value();

  ScreenDriver viewer(env.lobby.get(), env.db.get(), "", 80, 24);
  viewer.Type(kEnter);
  EXPECT_TRUE(viewer.screen().Row(3).starts_with("│ > Adventurer's Room [" + code + "] (1/4) Waiting "))
      << viewer.Text();

  player.reset();  // the connection ends
  viewer.Type("q");
  viewer.Type(kEnter);
  EXPECT_TRUE(viewer.screen().Row(3).starts_with("│ > Empty 29 [" + newest + "] (0/4) Waiting ")) << viewer.Text();
}

TEST(LobbyHolds, PastItsQuotaAClientStaysInTheLobby) {
  game::Lobby lobby(100ms, nullptr, game::LobbyLimits{.maxRooms = 1000, .roomsPerMinute = 2});
  auto driver = [&](const std::string& address, const std::string& fingerprint) {
    auto d = std::make_unique<ScreenDriver>(&lobby, nullptr, fingerprint);
    d->model().sourceAddress = address;
    return d;
  };
  util::LogCapture quiet;
  auto a1 = driver("10.0.0.9", "");
  auto a2 = driver("10.0.0.9", "SHA256:one");
  auto a3 = driver("10.0.0.9", "SHA256:two");
  EXPECT_FALSE(CreateFrom(*a1).empty());
  EXPECT_FALSE(CreateFrom(*a2).empty());
  EXPECT_TRUE(CreateFrom(*a3).empty());
  EXPECT_EQ(a3->model().screen, ui::screen::screenLobby);
  EXPECT_TRUE(a3->Shows("[C] Create Room  [J] Join by Code  [Up/Down] Select  [Enter] Join  [Q] Back")) << a3->Text();
  EXPECT_EQ(lobby.RoomCount(), 2u);
  // Another address creates; the same key from it too, once more.
  auto b1 = driver("10.0.0.10", "SHA256:one");
  auto b2 = driver("10.0.0.10", "SHA256:one");
  EXPECT_FALSE(CreateFrom(*b1).empty());
  EXPECT_TRUE(CreateFrom(*b2).empty());
  EXPECT_EQ(lobby.RoomCount(), 3u);
}

}  // namespace
}  // namespace umbervault::ui_test
