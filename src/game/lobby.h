// The lobby: the one registry of game rooms, shared by every connection. Rooms are named by
// four-letter codes, admit up to four players and hold the game session their members play in.
// One reader-writer lock guards the registry and every room's mutable fields; callers get
// copies of room records, never the live ones. Connections hold the rooms they are in (RoomHold).
// Below a high-water mark rooms stay for good; past it, rooms nobody holds are retired, least
// recently used first and finished games before abandoned ones, a few per room created, down to
// a low-water mark, and their codes are free again. A finished game that no one holds any more
// is kept as its final state only, its session made again for whoever joins the room later.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/room_quota.h"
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

// Default high-water mark: about 2.2 KB a room kept (a started game left alone), some 45 MB of
// heap at the mark.
inline constexpr size_t DefaultMaxRooms = 20000;

// The lobby's bounds. maxRooms 0 keeps every room (the code space can then run out);
// roomsPerMinute 0 lets a source create without limit.
struct LobbyLimits {
  size_t maxRooms = DefaultMaxRooms;
  int64_t roomsPerMinute = DefaultRoomsPerMinute;
};

// The limits from UMBERVAULT_MAX_ROOMS and UMBERVAULT_ROOMS_PER_MINUTE (non-negative decimal
// numbers; unset or unreadable: the default). maxRooms is at most CodeSpace.
LobbyLimits LimitsFromEnvironment();

// Where retiring stops: a tenth below the high-water mark (0 when maxRooms is 0).
size_t LowWaterMark(size_t maxRooms);

// Rooms retired per room created while the lobby is past its mark: enough to reach the low mark
// quickly, few enough to keep each creation short under the write lock.
inline constexpr size_t RetirePerRoom = 32;

// Who holds a room: a member is a player of the room whose connection is open (such rooms lead
// the lobby and the watch list); a spectator is watching its game. Either keeps it from retiring.
enum class HoldKind : uint8_t { Member = 0, Spectator = 1 };

class Lobby;

// A connection's hold on one room, released when the handle is reset, replaced or destroyed
// (so when the connection ends). Move-only; empty when the room did not exist. The lobby must
// outlive every hold on it. Releasing takes the lobby's write lock.
class RoomHold {
 public:
  RoomHold() = default;
  RoomHold(RoomHold&& other) noexcept { *this = std::move(other); }
  RoomHold& operator=(RoomHold&& other) noexcept;
  RoomHold(const RoomHold&) = delete;
  RoomHold& operator=(const RoomHold&) = delete;
  ~RoomHold() { reset(); }

  void reset();
  explicit operator bool() const { return lobby_ != nullptr; }
  const std::string& code() const { return code_; }

 private:
  friend class Lobby;
  Lobby* lobby_ = nullptr;
  std::string code_;
  HoldKind kind_ = HoldKind::Member;
};

// Where a room request comes from: the client's address and its key fingerprint ("" for a
// password login).
struct RoomSource {
  std::string_view address{};
  std::string_view fingerprint{};
};

class Lobby {
 public:
  // turnTimeout is handed to every game session the lobby creates (shorter in tests), and so is
  // the scheduler that runs their fights: the one given, or one of the lobby's own with
  // LobbyTurnThreads threads.
  explicit Lobby(std::chrono::milliseconds turnTimeout = TurnTimeout,
                 std::shared_ptr<TurnScheduler> scheduler = nullptr, LobbyLimits limits = {});
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  // Creates an empty waiting room named name under a fresh random code and returns the code;
  // "no free room code" when all CodeSpace codes are taken. Past the high-water mark it first
  // retires up to RetirePerRoom rooms nobody holds. Write lock.
  util::Result<std::string> CreateRoom(std::string name) EXCLUDES(mu_);

  // CreateRoom for a connection: refused with "too many rooms from %s" (the address) when the
  // source's address or fingerprint made roomsPerMinute rooms in the last minute. Takes the
  // quota's lock, then the write lock, one after the other.
  util::Result<std::string> CreateRoom(std::string name, RoomSource source) EXCLUDES(mu_);

  // Admits playerName (duplicates allowed). Errors: "room %s not found", "room %s is full",
  // "room %s already in progress", checked in that order; the room is then unchanged. The code
  // is matched exactly. Write lock.
  util::Result<void> JoinRoom(std::string_view code, std::string playerName) EXCLUDES(mu_);

  // A hold of that kind on the room with that code (empty when there is none). Write lock.
  RoomHold Hold(std::string_view code, HoldKind kind) EXCLUDES(mu_);

  // A copy of the room with that code, or nothing. Read lock.
  std::optional<LobbyRoom> GetRoom(std::string_view code) const EXCLUDES(mu_);

  // Copies of every room in lobby order: first the rooms a member holds, then the others; in
  // each part, rooms a player can join (fewer than RoomCapacity members, game not over) newest
  // first, then full rooms (game not over), then rooms whose game is over (full or not), each
  // group newest first. A game that ends during the call is placed by the one look the call
  // takes at it. Read lock.
  std::vector<LobbyRoom> ListRooms() const EXCLUDES(mu_);

  // Rows [first, first + count) of ListRooms' order (fewer at the end) and the number of rooms.
  // Looks at the held rooms, then at the others newest first, and stops once the page is known.
  // Read lock.
  RoomPage ListRoomsPage(size_t first, size_t count) const EXCLUDES(mu_);

  // Copies of the rooms whose game session exists and whose game is not over, newest room
  // first. Costs a flag read per game held (running, or finished and still held), and a copy
  // per game still going. Read lock.
  std::vector<LobbyRoom> ListGames() const EXCLUDES(mu_);

  // ListGames for the rooms a member holds: the games someone is playing now. Costs a look at
  // each room a member holds, whatever the number of rooms. Read lock.
  std::vector<LobbyRoom> ListLiveGames() const EXCLUDES(mu_);

  // The room's game session, created on the first call for the room (at most one per room, also
  // when many threads ask at once) or made again from a finished game's kept state; null when no
  // room has that code. Write lock.
  std::shared_ptr<GameSession> EnsureSession(std::string_view code) EXCLUDES(mu_);

  // Rooms in the lobby now. Read lock.
  size_t RoomCount() const EXCLUDES(mu_);

  const LobbyLimits& Limits() const { return limits_; }

 private:
  friend class RoomHold;

  // A room and its bookkeeping. finished holds the final state of a game whose session was let
  // go (room.Session is then null). A room nobody holds is on one of the idle lists (idleAt).
  struct RoomEntry {
    LobbyRoom room;
    uint64_t seq = 0;  // creation order, never reused
    std::unique_ptr<GameState> finished;
    std::shared_ptr<std::atomic<bool>> over;  // set by the session when its game ends
    uint32_t memberHolds = 0;
    uint32_t spectatorHolds = 0;
    bool idle = false;
    bool idleOver = false;                    // on idleOver_ (else idleAbandoned_)
    std::list<RoomEntry*>::iterator idleAt;
    size_t withGameAt = SIZE_MAX;             // place in withGame_, SIZE_MAX when not there
  };
  using RoomMap = std::map<uint64_t, RoomEntry*>;

  // 0 joinable, 1 full, 2 over: the room's group inside its part of the lobby order.
  static int groupOf(const RoomEntry& entry);
  // Takes the room off the idle lists (a hold came), or puts it at their recent end.
  void setIdle(RoomEntry& entry, bool idle) REQUIRES(mu_);
  // A use of a room nobody holds: it moves to the recent end of the idle lists.
  void touch(RoomEntry& entry) REQUIRES(mu_);
  // Past the high-water mark (or still on the way down to the low one), retires up to
  // RetirePerRoom rooms nobody holds. Sessions let go go to released, to be destroyed after
  // the lock; returns the batch's count when the way down ended now, else 0.
  size_t retireSome(std::vector<std::shared_ptr<GameSession>>& released) REQUIRES(mu_);
  void retire(RoomEntry& entry, std::vector<std::shared_ptr<GameSession>>& released) REQUIRES(mu_);
  // Looks at the next few rooms of withGame_ and lets go of each finished game that only the
  // lobby still holds, keeping its final state; the sessions let go are moved to released, for
  // the caller to destroy after the lock (a session's destructor waits for its turn task).
  void letGoFinished(std::vector<std::shared_ptr<GameSession>>& released) REQUIRES(mu_);
  void dropFromWithGame(RoomEntry& entry) REQUIRES(mu_);
  // A free code (bounded work whatever the rooms held), or "" when every code is taken.
  std::string freeCode() const REQUIRES(mu_);
  void markCode(const std::string& code, bool used) REQUIRES(mu_);
  void release(const std::string& code, HoldKind kind) EXCLUDES(mu_);
  // The options of the room's game session: the lobby's window and scheduler, the room's code
  // and its over flag, which the lobby's order reads.
  SessionOptions sessionOptions(const RoomEntry& entry) const REQUIRES(mu_);
  // Appends rows [first, end) of one part (entries newest first) in group order to page,
  // counting from position; returns the position after the part.
  template <typename Range>
  static size_t pagePart(const Range& newestFirst, size_t position, size_t first, size_t end, RoomPage& page);

  const std::chrono::milliseconds turnTimeout_;
  const std::shared_ptr<TurnScheduler> scheduler_;
  const LobbyLimits limits_;
  const size_t lowMark_;
  RoomQuota quota_;
  mutable util::SharedMutex mu_;
  std::unordered_map<std::string, RoomEntry> rooms_ GUARDED_BY(mu_);  // nodes never move
  RoomMap order_ GUARDED_BY(mu_);      // every room by creation order
  RoomMap connected_ GUARDED_BY(mu_);  // rooms a member holds, by creation order
  std::list<RoomEntry*> idleOver_ GUARDED_BY(mu_);       // unheld, game over; least recent first
  std::list<RoomEntry*> idleAbandoned_ GUARDED_BY(mu_);  // unheld, the others; least recent first
  std::vector<uint64_t> usedCodes_ GUARDED_BY(mu_);      // a bit per code
  std::vector<RoomEntry*> withGame_ GUARDED_BY(mu_);     // rooms with a session, any order
  size_t sweepAt_ GUARDED_BY(mu_) = 0;                   // letGoFinished's next place in withGame_
  uint64_t nextSeq_ GUARDED_BY(mu_) = 0;
  bool retiring_ GUARDED_BY(mu_) = false;  // on the way down to the low-water mark
  size_t retiredBatch_ GUARDED_BY(mu_) = 0;
};

// The process's lobby, empty, with the limits of the environment.
std::unique_ptr<Lobby> NewLobby(std::chrono::milliseconds turnTimeout = TurnTimeout);

}  // namespace umbervault::game
