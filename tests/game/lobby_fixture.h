// Lobby test helpers shared by the lobby's tests and its stress tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "entity/player.h"
#include "game/lobby.h"

namespace umbervault::game {

// Ends the room's game: a hero with 1 HP walks into the boss. Needs a lobby with short windows.
inline void EndGame(Lobby& lobby, const std::string& code) {
  auto session = lobby.EnsureSession(code);
  entity::Player frail = entity::NewPlayer("Ann", entity::Class::ClassMage);
  frail.HP = 1;
  session->AddPlayer(frail);
  session->StartGame();
  session->EnterRoom(static_cast<int64_t>(session->GetState().Floor.Rooms.size()) - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!session->Over() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(session->Over());
}

}  // namespace umbervault::game
