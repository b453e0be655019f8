// One running game: the shared state of a party on its way down the dungeon, the session that
// guards it with one lock, and the session's turn task that runs timed combat turns.
//
// Ownership: a GameSession is held by its lobby room (shared_ptr) and lives as long as the room.
// A turn task exists only while a fight lasts: room entry that starts a fight starts it on a
// thread of its own, and it ends when the fight ends, when the run is over or on Stop; the
// destructor stops it and waits until it no longer touches the session. Heroes handed to
// AddPlayer, monsters and floors are changed only by the session, under its lock. Interfaces
// read the game through GetState snapshots, which share nothing mutable with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dungeon/generator.h"
#include "entity/item.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "game/cow_list.h"
#include "util/channel.h"
#include "util/mutex.h"

namespace umbervault::game {

// Length of a turn's action-collection window in the product.
inline constexpr std::chrono::milliseconds TurnTimeout{5000};
// The combat log keeps this many most recent lines.
inline constexpr size_t MaxLogLines = 5;
// Capacity of the session's action queue.
inline constexpr size_t ActionQueueCapacity = 4;

// What the game is waiting for.
enum class GamePhase : int64_t {
  PhaseExploring = 0,  // the party may move to another room
  PhaseCombat = 1,     // monsters are present; the turn task runs timed turns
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
// snapshots (owned by the caller, read without a lock). The lists are shared copy-on-write
// between the live state and its snapshots (see CowList): a copy shares them, and whichever
// changes a list first (the session's next change, or the holder of a snapshot) gets its own.
struct GameState {
  dungeon::Floor Floor;  // current floor; no rooms and no tiles before the game starts
  CowList<std::shared_ptr<entity::Player>> Players;    // joining order; index = hero id
  CowList<std::shared_ptr<entity::Monster>> Monsters;  // spawn order; attack targets
  GamePhase Phase = GamePhase::PhaseExploring;
  int64_t FloorNum = 1;    // 1..20, shown as "B<n>"
  int64_t TurnNum = 0;     // turns since the first floor started
  int64_t CombatTurn = 0;  // turns of the current fight (0 on entering it)
  bool SoloMode = false;   // started with exactly one hero
  bool GameOver = false;
  bool Victory = false;
  CowList<entity::Item> ShopItems;       // offer of the shop entered last (empty or three items)
  CowList<std::string> CombatLog;        // oldest first, at most MaxLogLines
  Clock::time_point TurnDeadline{};      // end of the open collection window, or zero
  int64_t PartyAtEnd = 0;                // heroes in the party when the run ended; 0 before
};

// Whether hero heroId was in the party when the run ended: false before the end and for a hero
// who joined a game that was already over (such a hero saves no run).
bool PlayedTheRun(const GameState& state, int64_t heroId);

// A copy of state that shares nothing mutable with it: the floor's rooms are copied, the
// lists shared copy-on-write, the floor's immutable tile grid shared. One allocation.
GameState Snapshot(const GameState& state);

// Appends a line to the log, keeping only the MaxLogLines most recent. No lock of its own.
void addLog(GameState& state, std::string message);
// Empties the log. No lock of its own.
void clearLog(GameState& state);

// Runs a turn task's body to its end on a thread of its own; throws std::system_error when no
// thread can be made (any exception counts as that).
using TaskStarter = std::function<void(std::function<void()> body)>;

// The default TaskStarter: a new detached std::thread, named TurnTaskThreadName (as ps -L and
// top -H show it).
void StartDetachedThread(std::function<void()> body);
inline constexpr const char* TurnTaskThreadName = "uv-turn";

// Makes the floor of a number.
using FloorMaker = std::function<dungeon::Floor(int64_t floorNum)>;

// How a session is set up. The defaults are the product's; tests shorten the window, run turns
// by hand (no startTask), make thread creation fail or hand in a fixture floor.
struct SessionOptions {
  std::chrono::milliseconds turnTimeout = TurnTimeout;  // every collection window
  std::string roomCode = {};                            // names the game in the operator's log
  TaskStarter startTask = StartDetachedThread;          // empty: no turn task, turns by RunTurn
  FloorMaker firstFloor = dungeon::GenerateFloor;       // floor 1, made by StartGame
  std::function<void()> beforeResolve = {};  // run under the lock before each resolution (tests)
  // Set once when the run ends, so that its owner (the lobby) can read it without the session;
  // the session makes its own when none is given.
  std::shared_ptr<std::atomic<bool>> overFlag = {};
};

class GameSession {
 public:
  // A game on floor 1 with no floor generated yet, no heroes, not started.
  explicit GameSession(SessionOptions options);
  explicit GameSession(std::chrono::milliseconds turnTimeout = TurnTimeout);
  // Stops the turn task (if one runs) and waits until it has left the session.
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // Appends the hero to the party (any time, also after the start) and returns its id, unique
  // in this session: its index in Players. Locks.
  int64_t AddPlayer(entity::Player player) EXCLUDES(mu_);

  // The first call fixes SoloMode (exactly one hero now), makes floor 1 (party in room 0, not
  // entered; phase PhaseExploring, TurnNum 0) and revives the dead with 30 % of their MaxHP;
  // later calls do nothing. Starts no thread: turn tasks start with fights. Locks; the first
  // floor is made under that lock.
  void StartGame() EXCLUDES(mu_);

  // A snapshot of the live state (see Snapshot): one allocation. Locks.
  GameState GetState() const EXCLUDES(mu_);

  // Queues the hero's action for the turn task's next collection window. Takes no lock and
  // never blocks: false (dropped) when the queue is full or the session is stopping.
  bool SubmitAction(int64_t playerId, PlayerAction action);

  // In the shop phase, hero playerId pays for ShopItems[itemIdx] and receives a copy; the offer
  // stays. False, changing nothing, outside the shop phase, for an index off the offer, an
  // unknown hero or too little gold. Locks.
  bool BuyItem(int64_t playerId, int64_t itemIdx) EXCLUDES(mu_);

  // Back to PhaseExploring with the current room marked cleared. Locks.
  void LeaveShop() EXCLUDES(mu_);

  // Moves the party into room roomIdx of the current floor and triggers what an uncleared room
  // holds; a fight in a started game starts the turn task (after the lock is released). When no
  // thread can be made the fight is called off: the party stands in the room exploring, the room
  // uncleared, and an error line is logged. Ignored for an index that names no room, during a
  // fight and after the run's end. Locks.
  void EnterRoom(int64_t roomIdx) EXCLUDES(mu_);

  // One whole turn: opens the collection window, collects submissions without the lock until
  // the deadline or as many submissions as living heroes, then resolves the turn under the lock.
  // A turn that ends the run releases what no screen shows any more (the floor's rooms and tiles,
  // the monsters, the shop offer), keeps FloorNum, Victory, the heroes (their gold is the score)
  // and the log, sets PartyAtEnd and Over, and logs the end. Run by the turn task; callable
  // directly on a session that runs no task.
  void RunTurn() EXCLUDES(mu_);

  // Ends the turn task and refuses further submissions; the state stays readable. Called by
  // the destructor; idempotent.
  void Stop() EXCLUDES(mu_);

  // Whether the run has ended (GameOver). Takes no lock, so that a registry may ask while it
  // holds its own.
  bool Over() const { return over_->load(std::memory_order_acquire); }

 private:
  // What outlives the session for a turn task that is finishing: the count of running tasks.
  struct taskCount {
    std::atomic<int> running{0};
  };

  // Body of the turn task: runs turns while the fight lasts; ends when it is over, on GameOver
  // or on Stop. An exception ends the task with an error line and leaves the state readable
  // (no further task starts for the game).
  void combatLoop() EXCLUDES(mu_);
  // The turns of combatLoop, without the exception barrier.
  void runTurns() EXCLUDES(mu_);
  // Starts the turn task for the fight that has just begun, or calls the fight off.
  void startTurnTask() EXCLUDES(mu_);
  // Ends a fight that has no task to resolve it (none could be made, or it failed).
  void callOffFight() REQUIRES(mu_);

  const SessionOptions options_;
  mutable util::Mutex mu_;
  GameState state_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  bool taskRunning_ GUARDED_BY(mu_) = false;  // a turn task runs (or is starting) for the fight
  ActionTable actions_ GUARDED_BY(mu_);
  util::Channel<playerActionMsg> actionCh_{ActionQueueCapacity};
  std::atomic<bool> stopping_{false};
  const std::shared_ptr<std::atomic<bool>> over_;  // set once, with GameOver
  const std::shared_ptr<taskCount> tasks_ = std::make_shared<taskCount>();
};

// A new session held by shared reference (the lobby room keeps it).
std::shared_ptr<GameSession> NewGameSession(std::chrono::milliseconds turnTimeout = TurnTimeout);
std::shared_ptr<GameSession> NewGameSession(SessionOptions options);

}  // namespace umbervault::game
