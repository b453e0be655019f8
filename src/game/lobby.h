// The lobby: the one registry of game rooms, shared by every connection. Rooms are named by
// four-letter codes, admit up to four players and hold the game session their members play in.
// One reader-writer lock guards the registry and every room's mutable fields; callers get
// copies of room records, never the live ones. Rooms are never removed, but a finished game that
// no one holds any more is kept as its final state only, its session made again for whoever
// joins the room later. The lobby's order is
// read from compact per-room data (member count, and the game's over flag, which the session
// sets without the lobby's lock), so a page costs about the rooms it skips, not their records.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/session.h"
#include "util/error.h"
#include "util/mutex.h"

namespace umbervault::game {

// The 24 code letters: A to Z without I and O.
inline constexpr std::string_view CodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr size_t CodeLength = 4;
inline constexpr size_t CodeSpace = 24 * 24 * 24 * 24;  // 331,776 codes
inline constexpr size_t RoomCapacity = 4;

enum class RoomStatus : int64_t {
  RoomWaiting = 0,  // admits players (every room stays so: players may join a running game)
  RoomPlaying = 1,  // JoinRoom refuses new players
};

// Label on the lobby screen: "Waiting", "Playing" ("" for other values).
std::string_view String(RoomStatus status);

// One room. Code and Name never change; the rest is guarded by the lobby's lock. Values handed
// out by the lobby are copies.
struct LobbyRoom {
  std::string Code;                      // four letters of CodeAlphabet; its key in the lobby
  std::string Name;                      // display name given at creation
  std::vector<std::string> Players;      // names admitted, in order; at most RoomCapacity
  RoomStatus Status = RoomStatus::RoomWaiting;
  // Null until the first member confirms a class, and while a finished game nobody holds is
  // kept as its final state; otherwise the same game for every copy.
  std::shared_ptr<GameSession> Session;
};

// One page of the lobby's rooms in lobby order, and how many rooms there are in all.
struct RoomPage {
  size_t Total = 0;
  std::vector<LobbyRoom> Rows;
};

// A random code: four independent uniform draws from CodeAlphabet.
std::string generateCode();

// Threads of a lobby's own turn scheduler: a turn resolves in microseconds, and a second thread
// keeps other fights on time while one floor is generated.
inline constexpr size_t LobbyTurnThreads = 2;

class Lobby {
 public:
  // turnTimeout is handed to every game session the lobby creates (shorter in tests), and so is
  // the scheduler that runs their fights: the one given, or one of the lobby's own with
  // LobbyTurnThreads threads.
  explicit Lobby(std::chrono::milliseconds turnTimeout = TurnTimeout,
                 std::shared_ptr<TurnScheduler> scheduler = nullptr);
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // Creates an empty waiting room named name under a fresh random code and returns the code;
  // "no free room code" when all CodeSpace codes are taken. Write lock.
  util::Result<std::string> CreateRoom(std::string name) EXCLUDES(mu_);

  // Admits playerName (duplicates allowed). Errors: "room %s not found", "room %s is full",
  // "room %s already in progress", checked in that order; the room is then unchanged. The code
  // is matched exactly. Write lock.
  util::Result<void> JoinRoom(std::string_view code, std::string playerName) EXCLUDES(mu_);

  // A copy of the room with that code, or nothing. Read lock.
  std::optional<LobbyRoom> GetRoom(std::string_view code) const EXCLUDES(mu_);

  // Copies of every room in lobby order: rooms a player can join (fewer than RoomCapacity
  // members, game not over) newest first, then full rooms (game not over), then rooms whose game
  // is over (full or not), each group newest first. A game that ends during the call is placed by
  // the one look the call takes at it. Read lock.
  std::vector<LobbyRoom> ListRooms() const EXCLUDES(mu_);

  // Rows [first, first + count) of ListRooms' order (fewer at the end) and the number of rooms.
  // Looks at rooms newest first and stops once the page is known. Read lock.
  RoomPage ListRoomsPage(size_t first, size_t count) const EXCLUDES(mu_);

  // Copies of the rooms whose game session exists and whose game is not over, newest room
  // first. Costs a flag read per game held (running, or finished and still held), and a copy
  // per game still going. Read lock.
  std::vector<LobbyRoom> ListGames() const EXCLUDES(mu_);

  // The room's game session, created on the first call for the room (at most one per room, also
  // when many threads ask at once) or made again from a finished game's kept state; null when no
  // room has that code. Write lock.
  std::shared_ptr<GameSession> EnsureSession(std::string_view code) EXCLUDES(mu_);

 private:
  // A room and its place in creation order. finished holds the final state of a game whose
  // session was let go (room.Session is then null).
  struct roomEntry {
    LobbyRoom room;
    size_t index = 0;
    std::unique_ptr<GameState> finished;
  };
  // Over flags of the rooms in creation order, in blocks shared with the sessions (a session may
  // outlive the lobby); a block never moves, so a session's flag stays where it is.
  static constexpr size_t flagBlockSize = 4096;
  using flagBlock = std::array<std::atomic<bool>, flagBlockSize>;

  // 0 joinable, 1 full, 2 over: the room's group in lobby order.
  int groupOf(size_t index) const REQUIRES_SHARED(mu_);
  // Looks at the next few rooms of withGame_ and lets go of each finished game that only the
  // lobby still holds, keeping its final state; the sessions let go are moved to released, for
  // the caller to destroy after the lock (a session's destructor waits for its turn task).
  void letGoFinished(std::vector<std::shared_ptr<GameSession>>& released) REQUIRES(mu_);
  // The options of the room's game session: the lobby's window and scheduler, the room's code
  // and its over flag in the lobby's block.
  SessionOptions sessionOptions(const roomEntry& entry) const REQUIRES(mu_);

  const std::chrono::milliseconds turnTimeout_;
  const std::shared_ptr<TurnScheduler> scheduler_;
  mutable util::SharedMutex mu_;
  std::unordered_map<std::string, roomEntry> rooms_ GUARDED_BY(mu_);  // nodes never move
  std::vector<roomEntry*> order_ GUARDED_BY(mu_);                     // creation order
  std::vector<uint8_t> members_ GUARDED_BY(mu_);                      // per room, creation order
  std::vector<std::shared_ptr<flagBlock>> overFlags_ GUARDED_BY(mu_);
  std::vector<size_t> withGame_ GUARDED_BY(mu_);  // creation indexes of rooms with a session, any order
  size_t sweepAt_ GUARDED_BY(mu_) = 0;              // letGoFinished's next place in withGame_
};

// The process's lobby, empty.
std::unique_ptr<Lobby> NewLobby(std::chrono::milliseconds turnTimeout = TurnTimeout);

}  // namespace umbervault::game
