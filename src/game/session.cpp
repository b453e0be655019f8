#include "game/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "game/event.h"
#include "game/floor_advance.h"
#include "game/turn.h"
#include "util/log.h"

namespace umbervault::game {

GameState Snapshot(const GameState& state) { return state; }

bool PlayedTheRun(const GameState& state, int64_t heroId) {
  return state.GameOver && heroId >= 0 && heroId < state.PartyAtEnd;
}

void addLog(GameState& state, std::string message) {
  std::vector<std::string>& log = state.CombatLog.edit();
  // Room for exactly the lines kept, at once: no growth by doubling to eight.
  if (log.capacity() < MaxLogLines) log.reserve(MaxLogLines);
  if (log.size() >= MaxLogLines) {
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - MaxLogLines + 1));
  }
  log.push_back(std::move(message));
}

void clearLog(GameState& state) { state.CombatLog.clear(); }

namespace {

// The start of floor 1; the caller holds the session lock.
void startFloor(GameState& state, const FloorMaker& makeFloor) {
  state.Floor = makeFloor(state.FloorNum);
  state.Phase = GamePhase::PhaseExploring;
  state.TurnNum = 0;
  reviveDead(state);
}

// Lets go of what a finished run no screen shows (the last floor stays: a late joiner's first
// frame draws it); the caller holds the session lock.
void releaseFinished(GameState& state) {
  state.Monsters = {};
  state.ShopItems = {};
}

}  // namespace

GameSession::GameSession(SessionOptions options)
    : options_(std::move(options)),
      scheduler_(options_.scheduler ? options_.scheduler : std::make_shared<TurnScheduler>(1)),
      over_(options_.overFlag ? options_.overFlag : std::make_shared<std::atomic<bool>>(false)) {}

GameSession::GameSession(SessionOptions options, GameState finished) : GameSession(std::move(options)) {
  util::MutexLock lock(mu_);
  state_ = std::move(finished);
  started_ = true;
  if (state_.GameOver) over_->store(true, std::memory_order_release);
}

GameSession::~GameSession() { Stop(); }

int64_t GameSession::AddPlayer(entity::Player player) {
  util::MutexLock lock(mu_);
  state_.Players.push_back(std::make_shared<entity::Player>(std::move(player)));
  return static_cast<int64_t>(state_.Players.size()) - 1;
}

void GameSession::StartGame() {
  // The first floor is made under the same hold of the lock that marks the game started, so no
  // caller (a second StartGame, a snapshot) ever sees a started game without a floor.
  util::MutexLock lock(mu_);
  if (started_) return;
  started_ = true;
  state_.SoloMode = state_.Players.size() == 1;
  startFloor(state_, options_.firstFloor);
}

GameState GameSession::GetState() const {
  util::MutexLock lock(mu_);
  return Snapshot(state_);
}

bool GameSession::SubmitAction(int64_t playerId, PlayerAction action) {
  if (!actionCh_.try_send(playerActionMsg{playerId, action})) return false;
  // The open window takes it now; with no window open it waits in the queue for the next one.
  if (const TurnScheduler::TaskId task = task_.load()) scheduler_->Wake(task);
  return true;
}

bool GameSession::BuyItem(int64_t playerId, int64_t itemIdx) {
  util::MutexLock lock(mu_);
  if (state_.Phase != GamePhase::PhaseShop) return false;
  if (itemIdx < 0 || itemIdx >= static_cast<int64_t>(state_.ShopItems.size())) return false;
  if (playerId < 0 || playerId >= static_cast<int64_t>(state_.Players.size())) return false;
  // Read first: a refused purchase leaves the lists shared with the snapshots.
  const entity::Item& item = std::as_const(state_.ShopItems)[static_cast<size_t>(itemIdx)];
  if (std::as_const(state_.Players)[static_cast<size_t>(playerId)]->Gold < item.Price) return false;
  entity::Player& buyer = *state_.Players[static_cast<size_t>(playerId)];
  buyer.Gold -= item.Price;
  buyer.Inventory.push_back(item);
  return true;
}

void GameSession::LeaveShop() {
  util::MutexLock lock(mu_);
  // A stale shop screen must not end a fight that started after the shop was left.
  if (state_.Phase != GamePhase::PhaseShop) return;
  state_.Phase = GamePhase::PhaseExploring;
  auto& rooms = state_.Floor.Rooms;
  const int64_t cur = state_.Floor.CurrentRoom;
  if (cur >= 0 && cur < static_cast<int64_t>(rooms.size())) rooms[static_cast<size_t>(cur)].Cleared = true;
}

void GameSession::EnterRoom(int64_t roomIdx) {
  bool wake = false;
  {
    util::MutexLock lock(mu_);
    // Walking out of a fight or out of a finished run would corrupt the game.
    if (state_.GameOver || state_.Phase == GamePhase::PhaseCombat) return;
    if (!enterRoom(state_, roomIdx)) return;
    wake = started_ && state_.Phase == GamePhase::PhaseCombat;
  }
  if (wake) wakeTurnTask();
}

void GameSession::wakeTurnTask() {
  std::string error;
  try {
    TurnScheduler::TaskId task = task_.load();
    if (task == 0) {
      // Only the fight just begun gets here (no other can begin before it is resolved), but a
      // task registered twice would not harm: the second is cancelled.
      const TurnScheduler::TaskId made = scheduler_->Add([this] { return turnStep(); });
      if (task_.compare_exchange_strong(task, made)) {
        task = made;
      } else {
        scheduler_->Cancel(made);
      }
    }
    // Stop sets stopping_ before it reads task_; this set task_ before it reads stopping_, so
    // either Stop cancels the task or the task is cancelled here.
    if (stopping_.load()) {
      cancelTurnTask(task);
      return;
    }
    if (scheduler_->Wake(task)) return;
    if (stopping_.load()) return;  // cancelled by Stop meanwhile
    error = "the turn scheduler is shut down";
  } catch (const std::exception& e) {  // std::bad_alloc
    error = e.what();
  }
  util::LogError(fmt::format("could not start the turn task of game {}", options_.roomCode), "error", error);
  util::MutexLock lock(mu_);
  callOffFight();
}

void GameSession::callOffFight() {
  // With nothing to resolve it the fight would never end: the party stays in the room,
  // exploring, and the room (not cleared) may be entered again, which wakes the task again.
  windowOpen_ = false;
  expected_ = 0;
  state_.TurnDeadline = {};
  if (state_.Phase == GamePhase::PhaseCombat) {
    state_.Phase = GamePhase::PhaseExploring;
    state_.Monsters.clear();
    state_.CombatTurn = 0;
  }
}

int64_t GameSession::openWindow() {
  const int64_t expected = beginTurn(state_);
  actions_.clear();
  windowEnd_ = scheduler_->Now() + options_.turnTimeout;
  state_.TurnDeadline = Clock::now() + options_.turnTimeout;
  return expected;
}

void GameSession::closeWindow() {
  int64_t floorNum = 0;
  size_t heroes = 0;
  bool victory = false;
  {
    util::MutexLock lock(mu_);
    windowOpen_ = false;
    if (stopping_.load()) {
      state_.TurnDeadline = {};
      return;
    }
    const bool wasOver = state_.GameOver;
    resolveTurn(state_, actions_);
    actions_.clear();  // read by this resolution only; the next turn starts with none
    if (!state_.GameOver || wasOver) return;
    releaseFinished(state_);
    state_.PartyAtEnd = static_cast<int64_t>(state_.Players.size());
    over_->store(true, std::memory_order_release);
    floorNum = state_.FloorNum;
    heroes = state_.Players.size();
    victory = state_.Victory;
  }
  util::Logf("game %s over: floor %d, %d heroes, %s", options_.roomCode, floorNum, heroes,
             victory ? "victory" : "defeat");
}

std::optional<TurnScheduler::TimePoint> GameSession::turnStep() {
  std::string error;
  try {
    return advanceFight();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown exception";
  }
  util::LogError(fmt::format("turn task of game {} ended", options_.roomCode), "error", error);
  util::MutexLock lock(mu_);
  callOffFight();
  return std::nullopt;
}

std::optional<TurnScheduler::TimePoint> GameSession::advanceFight() {
  // The next window opens in the step that resolved the last one; a second resolution waits for
  // the next step (a window of no length must not keep a scheduler thread to itself).
  bool resolved = false;
  while (!stopping_.load()) {
    {
      util::MutexLock lock(mu_);
      if (!windowOpen_) {
        if (state_.GameOver || state_.Phase != GamePhase::PhaseCombat) return std::nullopt;
        expected_ = openWindow();
        windowOpen_ = true;
      }
    }
    // Submissions are counted in the order queued, carried-over ones first; the lock is taken
    // only to store each one.
    for (;;) {
      {
        util::MutexLock lock(mu_);
        if (expected_ <= 0) break;
      }
      std::optional<playerActionMsg> msg = actionCh_.try_receive();
      if (!msg) break;
      util::MutexLock lock(mu_);
      actions_[msg->PlayerID] = msg->Action;
      --expected_;
    }
    {
      util::MutexLock lock(mu_);
      if (expected_ > 0 && scheduler_->Now() < windowEnd_) return windowEnd_;
    }
    if (resolved) return scheduler_->Now();
    closeWindow();
    resolved = true;
  }
  return std::nullopt;
}

void GameSession::Stop() {
  stopping_.store(true);
  actionCh_.close();
  if (const TurnScheduler::TaskId task = task_.load()) cancelTurnTask(task);
}

void GameSession::cancelTurnTask(TurnScheduler::TaskId task) {
  scheduler_->Cancel(task);
  // The window the task left open closes unresolved.
  util::MutexLock lock(mu_);
  if (windowOpen_) {
    windowOpen_ = false;
    state_.TurnDeadline = {};
  }
}

std::shared_ptr<GameSession> NewGameSession(SessionOptions options) {
  return std::make_shared<GameSession>(std::move(options));
}

}  // namespace umbervault::game
