// One running game: the shared state of a party on its way down the dungeon, the session that
// guards it with one lock, and the session's turn task that runs timed combat turns.
//
// Ownership: a GameSession is held by its lobby room (shared_ptr) and lives as long as the room.
// Its turn task is a task of a TurnScheduler shared with other games (the lobby's), not a thread:
// room entry that starts a fight wakes it, it runs one step per submission or due deadline while
// the fight lasts and sleeps when the fight ends, when the run is over or on Stop; Stop and the
// destructor wait until no step is inside the session and none will enter it. Heroes handed to
// AddPlayer, monsters and floors are changed only by the session, under its lock. Interfaces
// read the game through GetState snapshots, which share nothing mutable with it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dungeon/generator.h"
#include "entity/item.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "game/cow_list.h"
#include "game/turn_scheduler.h"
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

// Makes the floor of a number.
using FloorMaker = std::function<dungeon::Floor(int64_t floorNum)>;

// How a session is set up. The defaults are the product's; the lobby passes its scheduler, and
// tests shorten the window, hand in a scheduler (on a clock they move, or one that refuses work)
// or a fixture floor.
struct SessionOptions {
  std::chrono::milliseconds turnTimeout = TurnTimeout;  // every collection window
  std::string roomCode = {};                            // names the game in the operator's log
  // Runs the turn task and tells the time its windows are measured in; empty: the session makes
  // a one-thread scheduler of its own (a game outside a lobby).
  std::shared_ptr<TurnScheduler> scheduler = {};
  FloorMaker firstFloor = dungeon::GenerateFloor;  // floor 1, made by StartGame
  // Set once when the run ends, so that its owner (the lobby) can read it without the session;
  // the session makes its own when none is given.
  std::shared_ptr<std::atomic<bool>> overFlag = {};
};

class GameSession {
 public:
  // A game on floor 1 with no floor generated yet, no heroes, not started.
  explicit GameSession(SessionOptions options = {});
  // A finished game made again from the state it ended with: started, over (Over() is true), the
  // state as given, so a hero added now did not play the run (PartyAtEnd stays).
  GameSession(SessionOptions options, GameState finished);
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
  // holds; a fight in a started game wakes the turn task (after the lock is released). When the
  // scheduler refuses the task the fight is called off: the party stands in the room exploring, the room
  // uncleared, and an error line is logged. Ignored for an index that names no room, during a
  // fight and after the run's end. Locks.
  void EnterRoom(int64_t roomIdx) EXCLUDES(mu_);

  // Cancels the turn task (waiting for a step that is inside the session; none enters after)
  // and refuses further submissions; an open window closes unresolved; the state stays
  // readable. Called by the destructor, from any thread; idempotent.
  void Stop() EXCLUDES(mu_);

  // Whether the run has ended (GameOver). Takes no lock, so that a registry may ask while it
  // holds its own.
  bool Over() const { return over_->load(std::memory_order_acquire); }

 private:
  // One step of the turn task, which plays one turn after another while the fight lasts, in steps
  // that never wait: opens the window when none is open and the fight goes on, takes what has
  // been submitted (the lock taken only to store each one), resolves the turn under the lock when
  // as many submissions as living heroes arrived or the deadline has passed, and goes on with the
  // next window. Returns the open window's deadline, or nothing
  // when the fight is over, the run ended or the session stops. An exception ends the fight
  // with an error line and leaves the state readable (the next fight wakes the task again).
  std::optional<TurnScheduler::TimePoint> turnStep() EXCLUDES(mu_);
  // turnStep without the exception barrier.
  std::optional<TurnScheduler::TimePoint> advanceFight() EXCLUDES(mu_);
  // Beginning of a window: TurnNum and CombatTurn up, actions cleared, TurnDeadline set. Returns
  // the number of submissions the window waits for.
  int64_t openWindow() REQUIRES(mu_);
  // The end of a turn whose window has closed: resolution (unless stopping). A turn that ends the
  // run releases what no screen shows any more (the floor's rooms and tiles, the monsters, the
  // shop offer), keeps FloorNum, Victory, the heroes (their gold is the score) and the log, sets
  // PartyAtEnd and Over, and logs the end.
  void closeWindow() EXCLUDES(mu_);
  // Registers the turn task (first fight) and wakes it, or calls the fight off.
  void wakeTurnTask() EXCLUDES(mu_);
  // Cancels the turn task (waiting for a step in progress) and closes its window unresolved.
  void cancelTurnTask(TurnScheduler::TaskId task) EXCLUDES(mu_);
  // Ends a fight that nothing resolves (no task could be scheduled, or its step failed).
  void callOffFight() REQUIRES(mu_);

  const SessionOptions options_;
  const std::shared_ptr<TurnScheduler> scheduler_;  // options_.scheduler or the session's own
  mutable util::Mutex mu_;
  GameState state_ GUARDED_BY(mu_);
  bool started_ GUARDED_BY(mu_) = false;
  ActionTable actions_ GUARDED_BY(mu_);
  // The turn task's open window: submissions still expected and when it closes.
  bool windowOpen_ GUARDED_BY(mu_) = false;
  int64_t expected_ GUARDED_BY(mu_) = 0;
  TurnScheduler::TimePoint windowEnd_ GUARDED_BY(mu_){};
  util::Channel<playerActionMsg> actionCh_{ActionQueueCapacity};
  std::atomic<bool> stopping_{false};
  // The turn task in scheduler_, 0 before the first fight; set once, read without a lock.
  std::atomic<TurnScheduler::TaskId> task_{0};
  const std::shared_ptr<std::atomic<bool>> over_;  // set once, with GameOver
};

// A new session held by shared reference (the lobby room keeps it).
std::shared_ptr<GameSession> NewGameSession(SessionOptions options = {});

}  // namespace umbervault::game
