// One running game: the shared state of a party on its way down the dungeon, the session that
// guards it with one lock, and the session's turn thread that runs timed combat turns.
//
// Ownership: a GameSession is held by its lobby room (shared_ptr) and lives as long as the room;
// its turn thread refers to it by address and is stopped and joined by the destructor. Heroes
// handed to AddPlayer, monsters and floors are changed only by the session, under its lock.
// Interfaces read the game through GetState snapshots, which share nothing mutable with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dungeon/generator.h"
#include "entity/item.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "util/channel.h"
#include "util/mutex.h"

namespace umbervault::game {

// Length of a turn's action-collection window in the product.
inline constexpr std::chrono::milliseconds TurnTimeout{5000};
// The combat log keeps this many most recent lines.
inline constexpr size_t MaxLogLines = 5;
// Capacities of the session's queues.
inline constexpr size_t ActionQueueCapacity = 4;
inline constexpr size_t CombatSignalCapacity = 1;

// What the game is waiting for.
enum class GamePhase : int64_t {
  PhaseExploring = 0,  // the party may move to another room
  PhaseCombat = 1,     // monsters are present; the turn thread runs timed turns
  PhaseShop = 2,       // items may be bought until the shop is left
  PhaseResult = 3,     // the run is over; nothing changes any more
};

// What a hero does in one combat turn.
enum class ActionType : int64_t {
  ActionAttack = 0,  // attack the monster at TargetIdx
  ActionSkill = 1,   // the class skill (Healer: heals the hero at TargetIdx)
  ActionItem = 2,    // drink the first consumable
  ActionFlee = 3,    // try to flee
  ActionWait = 4,    // do nothing ("is defending"); given to every hero who chose nothing
};

struct PlayerAction {
  ActionType Type = ActionType::ActionWait;
  int64_t TargetIdx = 0;  // monster index for attacks, hero index for the Healer's skill
};

// One submission on the action queue. PlayerID is the id AddPlayer returned for the hero.
struct playerActionMsg {
  int64_t PlayerID = 0;
  PlayerAction Action;
};

// The actions collected in one turn, keyed by hero id.
using ActionTable = std::map<int64_t, PlayerAction>;

// Wall-clock time of TurnDeadline; the zero time_point means no window is open.
using Clock = std::chrono::system_clock;

// The whole observable state of a game. Live inside a session (guarded by its lock) and as
// snapshots (owned by the caller, read without a lock).
struct GameState {
  dungeon::Floor Floor;  // current floor; no rooms and no tiles before the game starts
  std::vector<std::shared_ptr<entity::Player>> Players;    // joining order; index = hero id
  std::vector<std::shared_ptr<entity::Monster>> Monsters;  // spawn order; attack targets
  GamePhase Phase = GamePhase::PhaseExploring;
  int64_t FloorNum = 1;    // 1..20, shown as "B<n>"
  int64_t TurnNum = 0;     // turns since the first floor started
  int64_t CombatTurn = 0;  // turns of the current fight (0 on entering it)
  bool SoloMode = false;   // started with exactly one hero
  bool GameOver = false;
  bool Victory = false;
  std::vector<entity::Item> ShopItems;   // offer of the shop entered last (empty or three items)
  std::vector<std::string> CombatLog;    // oldest first, at most MaxLogLines
  Clock::time_point TurnDeadline{};      // end of the open collection window, or zero
};

// A deep copy of state: new hero and monster records (each list in one allocation), copies of
// the shop, the log and the floor's rooms; only the floor's immutable tile grid is shared.
GameState Snapshot(const GameState& state);

// Appends a line to the log, keeping only the MaxLogLines most recent. No lock of its own.
void addLog(GameState& state, std::string message);
// Empties the log. No lock of its own.
void clearLog(GameState& state);

class GameSession {
 public:
  // A game on floor 1 with no floor generated yet, no heroes, not started. turnTimeout is the
  // length of every collection window (shorter in tests).
  explicit GameSession(std::chrono::milliseconds turnTimeout = TurnTimeout);
  // Stops the turn thread (if running), wakes it and joins it.
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Appends the hero to the party (any time, also after the start) and returns its id, unique
  // in this session: its index in Players. Locks.
  int64_t AddPlayer(entity::Player player) EXCLUDES(mu_);

  // The first call fixes SoloMode (exactly one hero now), generates floor 1 and starts the turn
  // thread; later calls do nothing. Locks briefly; the first floor is made under that lock.
  void StartGame() EXCLUDES(mu_);

  // Generates the floor for FloorNum (party in room 0, not entered), sets PhaseExploring and
  // TurnNum 0, and revives the dead with 30 % of their MaxHP. Locks.
  void StartFloor() EXCLUDES(mu_);

  // A deep snapshot of the live state (see Snapshot). Locks.
  GameState GetState() const EXCLUDES(mu_);

  // Queues the hero's action for the turn thread's next collection window. Takes no lock and
  // never blocks: false (dropped) when the queue is full or the session is stopping.
  bool SubmitAction(int64_t playerId, PlayerAction action);

  // In the shop phase, hero playerId pays for ShopItems[itemIdx] and receives a copy; the offer
  // stays. False, changing nothing, outside the shop phase, for an index off the offer, an
  // unknown hero or too little gold. Locks.
  bool BuyItem(int64_t playerId, int64_t itemIdx) EXCLUDES(mu_);

  // Back to PhaseExploring with the current room marked cleared. Locks.
  void LeaveShop() EXCLUDES(mu_);

  // Moves the party into room roomIdx of the current floor and triggers what an uncleared room
  // holds. Ignored for an index that names no room, during a fight and after the run's end.
  // Locks.
  void EnterRoom(int64_t roomIdx) EXCLUDES(mu_);

  // One whole turn: opens the collection window, collects submissions without the lock until
  // the deadline or as many submissions as living heroes, then resolves the turn under the lock.
  // Run by the turn thread; callable directly on a session whose game was not started.
  void RunTurn() EXCLUDES(mu_);

  // Ends the turn thread and refuses further submissions; the state stays readable. Called by
  // the destructor; idempotent.
  void Stop() EXCLUDES(mu_, threadMu_);

 private:
  // Body of the turn thread: waits for a fight, runs turns while in combat, ends on GameOver.
  void combatLoop(std::stop_token stop) EXCLUDES(mu_);
  // Wakes the turn thread without waiting; a second pending signal is dropped.
  void signalCombat() REQUIRES(mu_);

  const std::chrono::milliseconds turnTimeout_;
  mutable util::Mutex mu_;
  GameState state_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  ActionTable actions_ GUARDED_BY(mu_);
  util::Channel<playerActionMsg> actionCh_{ActionQueueCapacity};
  util::Channel<bool> combatSignal_{CombatSignalCapacity};
  std::stop_source stop_;
  util::Mutex threadMu_;  // guards turnThread_ only; never held together with mu_
  std::thread turnThread_ GUARDED_BY(threadMu_);  // started once by StartGame; joined by Stop
};

// A new session held by shared reference (the lobby room keeps it).
std::shared_ptr<GameSession> NewGameSession(std::chrono::milliseconds turnTimeout = TurnTimeout);

}  // namespace umbervault::game
