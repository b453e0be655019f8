// Lobby test helpers shared by the lobby's tests and its stress tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "entity/player.h"
#include "game/lobby.h"
#include "support/scripted_random.h"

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

// A new room's code; a failed creation fails the test and gives "".
inline std::string MustCreate(Lobby& lobby, std::string name = "Room") {
  auto code = lobby.CreateRoom(std::move(name));
  EXPECT_TRUE(code.has_value());
  return code.value_or("");
}

// Intn draws that make generateCode return code.
inline std::vector<util::Draw> CodeDraws(std::string_view code) {
  std::vector<util::Draw> draws;
  for (char c : code) draws.emplace_back(static_cast<int64_t>(CodeAlphabet.find(c)));
  return draws;
}

// The rooms' names, in the order listed.
inline std::vector<std::string> Names(const std::vector<LobbyRoom>& rooms) {
  std::vector<std::string> names;
  for (const LobbyRoom& r : rooms) names.push_back(r.Name);
  return names;
}

// Rooms A to G in creation order: A, D (two members) and G joinable, B full, C and F over, E
// full and over. codes maps each name to its room's code.
class SevenRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) codes[name] = MustCreate(lobby, name);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(lobby.JoinRoom(codes["B"], "P"));
      ASSERT_TRUE(lobby.JoinRoom(codes["E"], "P"));
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(lobby.JoinRoom(codes["D"], "P"));
    for (const char* name : {"C", "E", "F"}) EndGame(lobby, codes[name]);
  }

  Lobby lobby{std::chrono::milliseconds(1)};
  std::map<std::string, std::string> codes;
};

}  // namespace umbervault::game
