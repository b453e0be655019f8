#include "game/lobby.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

Lobby::Lobby(std::chrono::milliseconds turnTimeout, std::shared_ptr<TurnScheduler> scheduler)
    : turnTimeout_(turnTimeout),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<TurnScheduler>(LobbyTurnThreads)) {}

util::Result<std::string> Lobby::CreateRoom(std::string name) {
  std::string code;
  std::vector<std::shared_ptr<GameSession>> released;  // destroyed after the lock
  {
    util::WriterLock lock(mu_);
    letGoFinished(released);
    // Rooms are never removed, so the code space can run out; then no draw could succeed.
    if (rooms_.size() >= CodeSpace) return util::Fail("no free room code");
    code = generateCode();
    while (rooms_.contains(code)) code = generateCode();
    const size_t index = order_.size();
    roomEntry entry;
    entry.room.Code = code;
    entry.room.Name = std::move(name);
    entry.index = index;
    roomEntry& stored = rooms_.emplace(code, std::move(entry)).first->second;
    order_.push_back(&stored);
    members_.push_back(0);
    if (index % flagBlockSize == 0) overFlags_.push_back(std::make_shared<flagBlock>());
  }
  util::Logf("room %s created", code);
  return code;
}

util::Result<void> Lobby::JoinRoom(std::string_view code, std::string playerName) {
  util::WriterLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return util::Fail(fmt::format("room {} not found", code));
  LobbyRoom& room = it->second.room;
  if (room.Players.size() >= RoomCapacity) return util::Fail(fmt::format("room {} is full", code));
  if (room.Status != RoomStatus::RoomWaiting) {
    return util::Fail(fmt::format("room {} already in progress", code));
  }
  room.Players.push_back(std::move(playerName));
  members_[it->second.index] = static_cast<uint8_t>(room.Players.size());
  return {};
}

std::optional<LobbyRoom> Lobby::GetRoom(std::string_view code) const {
  util::ReaderLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return std::nullopt;
  return it->second.room;
}

std::vector<LobbyRoom> Lobby::ListRooms() const { return ListRoomsPage(0, SIZE_MAX).Rows; }

int Lobby::groupOf(size_t index) const {
  const flagBlock& flags = *overFlags_[index / flagBlockSize];
  if (flags[index % flagBlockSize].load(std::memory_order_acquire)) return 2;
  return members_[index] >= RoomCapacity ? 1 : 0;
}

RoomPage Lobby::ListRoomsPage(size_t first, size_t count) const {
  util::ReaderLock lock(mu_);
  RoomPage page;
  const size_t total = order_.size();
  page.Total = total;
  if (count == 0 || first >= total) return page;
  // One look at each room, newest first. Joinable rooms are placed at once; full and over rooms
  // are kept (as many as could still reach the page) until the number of joinable rooms is known.
  const size_t end = count > total - first ? total : first + count;
  page.Rows.reserve(end - first);
  std::vector<size_t> full, over;
  size_t joinable = 0;
  for (size_t k = total; k-- > 0 && joinable < end;) {
    switch (groupOf(k)) {
      case 0:
        if (joinable >= first) page.Rows.push_back(order_[k]->room);
        ++joinable;
        break;
      case 1:
        if (full.size() < end) full.push_back(k);
        break;
      default:
        if (over.size() < end) over.push_back(k);
        break;
    }
  }
  // Positions past end are never needed, so a group cut short at end rooms places correctly.
  size_t position = joinable;
  for (const std::vector<size_t>* group : {&full, &over}) {
    for (size_t k : *group) {
      if (position >= end) return page;
      if (position >= first) page.Rows.push_back(order_[k]->room);
      ++position;
    }
  }
  return page;
}

std::vector<LobbyRoom> Lobby::ListGames() const {
  util::ReaderLock lock(mu_);
  std::vector<size_t> going;
  for (const size_t k : withGame_) {
    if (groupOf(k) != 2) going.push_back(k);
  }
  std::sort(going.begin(), going.end(), std::greater<>());
  std::vector<LobbyRoom> out;
  out.reserve(going.size());
  for (const size_t k : going) out.push_back(order_[k]->room);
  return out;
}

SessionOptions Lobby::sessionOptions(const roomEntry& entry) const {
  // The session's over flag lives in the lobby's block, where the order reads it.
  const std::shared_ptr<flagBlock>& block = overFlags_[entry.index / flagBlockSize];
  return SessionOptions{
      .turnTimeout = turnTimeout_,
      .roomCode = entry.room.Code,
      .scheduler = scheduler_,
      .overFlag = std::shared_ptr<std::atomic<bool>>(block, &(*block)[entry.index % flagBlockSize]),
  };
}

void Lobby::letGoFinished(std::vector<std::shared_ptr<GameSession>>& released) {
  // A few rooms a call: withGame_ holds the games still held, so it is visited again and again
  // while rooms are made and joined, at a cost that does not grow with the rooms ever made.
  constexpr size_t perCall = 4;
  for (size_t looked = 0; looked < perCall && !withGame_.empty(); ++looked) {
    if (sweepAt_ >= withGame_.size()) sweepAt_ = 0;
    const size_t index = withGame_[sweepAt_];
    roomEntry& entry = *order_[index];
    // Under the write lock a session can be copied only from another holder: a count of one
    // means no screen, spectator or turn holds the game, and none can pick it up meanwhile.
    if (groupOf(index) != 2 || entry.room.Session.use_count() != 1) {
      ++sweepAt_;
      continue;
    }
    entry.finished = std::make_unique<GameState>(entry.room.Session->GetState());
    released.push_back(std::move(entry.room.Session));
    withGame_[sweepAt_] = withGame_.back();
    withGame_.pop_back();
  }
}

std::shared_ptr<GameSession> Lobby::EnsureSession(std::string_view code) {
  std::vector<std::shared_ptr<GameSession>> released;  // destroyed after the lock
  util::WriterLock lock(mu_);
  letGoFinished(released);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return nullptr;
  roomEntry& entry = it->second;
  if (!entry.room.Session) {
    if (entry.finished) {
      entry.room.Session = std::make_shared<GameSession>(sessionOptions(entry), std::move(*entry.finished));
      entry.finished.reset();
    } else {
      entry.room.Session = NewGameSession(sessionOptions(entry));
    }
    withGame_.push_back(entry.index);
  }
  return entry.room.Session;
}

std::unique_ptr<Lobby> NewLobby(std::chrono::milliseconds turnTimeout) {
  return std::make_unique<Lobby>(turnTimeout);
}

}  // namespace umbervault::game
