#include "game/lobby.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {

std::string_view String(RoomStatus status) {
  switch (status) {
    case RoomStatus::RoomWaiting:
      return "Waiting";
    case RoomStatus::RoomPlaying:
      return "Playing";
  }
  return "";
}

std::string generateCode() {
  std::string code(CodeLength, ' ');
  for (char& c : code) {
    c = CodeAlphabet[static_cast<size_t>(util::Intn(static_cast<int64_t>(CodeAlphabet.size())))];
  }
  return code;
}

Lobby::Lobby(std::chrono::milliseconds turnTimeout) : turnTimeout_(turnTimeout) {}

util::Result<std::string> Lobby::CreateRoom(std::string name) {
  util::WriterLock lock(mu_);
  // Rooms are never removed, so the code space can run out; then no draw could succeed.
  if (rooms_.size() >= CodeSpace) return util::Fail("no free room code");
  std::string code = generateCode();
  while (rooms_.contains(code)) code = generateCode();
  LobbyRoom room;
  room.Code = code;
  room.Name = std::move(name);
  rooms_.emplace(code, std::move(room));
  created_.push_back(code);
  util::Logf("room %s created", code);
  return code;
}

util::Result<void> Lobby::JoinRoom(std::string_view code, std::string playerName) {
  util::WriterLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return util::Fail(fmt::format("room {} not found", code));
  LobbyRoom& room = it->second;
  if (room.Players.size() >= RoomCapacity) return util::Fail(fmt::format("room {} is full", code));
  if (room.Status != RoomStatus::RoomWaiting) {
    return util::Fail(fmt::format("room {} already in progress", code));
  }
  room.Players.push_back(std::move(playerName));
  return {};
}

std::optional<LobbyRoom> Lobby::GetRoom(std::string_view code) const {
  util::ReaderLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return std::nullopt;
  return it->second;
}

std::vector<LobbyRoom> Lobby::ListRooms() const { return ListRoomsPage(0, SIZE_MAX).Rows; }

RoomPage Lobby::ListRoomsPage(size_t first, size_t count) const {
  util::ReaderLock lock(mu_);
  RoomPage page;
  page.Total = rooms_.size();
  // Group 0: joinable; 1: full. Newest first within each.
  size_t index = 0;
  for (int group = 0; group < 2; ++group) {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      const LobbyRoom& room = rooms_.at(*it);
      const int g = room.Players.size() < RoomCapacity ? 0 : 1;
      if (g != group) continue;
      if (index >= first && page.Rows.size() < count) page.Rows.push_back(room);
      ++index;
    }
  }
  return page;
}

std::shared_ptr<GameSession> Lobby::EnsureSession(std::string_view code) {
  util::WriterLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return nullptr;
  if (!it->second.Session) {
    it->second.Session = NewGameSession(SessionOptions{.turnTimeout = turnTimeout_, .roomCode = it->first});
  }
  return it->second.Session;
}

std::unique_ptr<Lobby> NewLobby(std::chrono::milliseconds turnTimeout) {
  return std::make_unique<Lobby>(turnTimeout);
}

}  // namespace umbervault::game
