// Helpers for tests of live game sessions: sessions on the six-room fixture floor, a scheduler
// on a clock the test moves (windows that need only time to pass), waiting for a session's state
// or the process's thread count with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "entity/player.h"
#include "game/session.h"
#include "state_fixture.h"
#include "support/manual_clock.h"

namespace umbervault::game::testing {

using namespace std::chrono_literals;

// Index of the first room of that kind on the state's floor, or -1.
inline int64_t FindRoom(const GameState& s, dungeon::RoomType type) {
  for (size_t i = 0; i < s.Floor.Rooms.size(); ++i) {
    if (s.Floor.Rooms[i].Type == type) return static_cast<int64_t>(i);
  }
  return -1;
}

// Options of a session on SixRoomFloor (rooms of every kind at the kRoom indexes) with the window,
// whose fights run on the scheduler given, or on a one-thread scheduler of its own.
inline SessionOptions FixtureOptions(std::chrono::milliseconds window,
                                     std::shared_ptr<TurnScheduler> scheduler = nullptr) {
  return SessionOptions{.turnTimeout = window,
                        .scheduler = scheduler ? std::move(scheduler) : std::make_shared<TurnScheduler>(1),
                        .firstFloor = [](int64_t n) { return SixRoomFloor(n); }};
}

// A started session on SixRoomFloor with the heroes, whose fights run on the scheduler given (or
// one of its own); the index of the room of that kind goes to *room.
inline std::shared_ptr<GameSession> SessionWithRoom(dungeon::RoomType type,
                                                    const std::vector<entity::Player>& heroes,
                                                    std::chrono::milliseconds window, int64_t* room,
                                                    std::shared_ptr<TurnScheduler> scheduler = nullptr) {
  auto session = NewGameSession(FixtureOptions(window, std::move(scheduler)));
  for (const auto& h : heroes) session->AddPlayer(h);
  session->StartGame();
  *room = FindRoom(session->GetState(), type);
  EXPECT_GE(*room, 0);
  return session;
}

// A one-thread scheduler on a clock that moves only by Advance. Declare it before the sessions
// that use it: they read its clock until they are gone.
struct HandClock {
  util::ManualClock clock;
  std::shared_ptr<TurnScheduler> scheduler = std::make_shared<TurnScheduler>(1, clock.Fn());

  void Advance(std::chrono::nanoseconds by) {
    clock.Advance(by);
    scheduler->TimeMoved();
  }
  // Advance, then waits until the scheduler has read the new time (and so has run whatever fell
  // due by it); false when it did not within the deadline.
  bool AdvanceAndLook(std::chrono::nanoseconds by, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    clock.Advance(by);
    const uint64_t reads = clock.Reads();  // any later read sees the new time
    scheduler->TimeMoved();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (clock.Reads() == reads) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

// Turn-scheduler threads of this process (named TurnTaskThreadName), from /proc/self/task. Other
// threads (the test runner's, a sanitizer's, one still exiting from an earlier test) are not
// counted. A scheduler's threads are named before their first step.
inline size_t TurnTaskThreads() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == TurnTaskThreadName) ++n;
  }
  return n;
}

// Polls the turn-task count until pred holds; false when the deadline passes first.
inline bool WaitForThreads(const std::function<bool(size_t)>& pred, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(TurnTaskThreads())) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred(TurnTaskThreads());
}

// Polls pred until it holds; false when the deadline passes first.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(200us);
  }
  return pred();
}

// Polls the session's state until pred holds; false when the deadline passes first.
inline bool WaitForState(const GameSession& session, const std::function<bool(const GameState&)>& pred,
                         std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(session.GetState())) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

inline bool WindowOpen(const GameState& s) { return s.TurnDeadline != Clock::time_point{}; }

// Whether the first `turns` turns of the fight have been resolved: the run or the fight is over,
// or the window of the turn after them is open.
inline bool Resolved(const GameState& s, int64_t turns) {
  return s.GameOver || s.Phase != GamePhase::PhaseCombat || (s.TurnNum > turns && WindowOpen(s));
}

// Lets the fight's windows run out one after another on the hand clock (nobody needs to act)
// until pred holds; false when it does not within `windows` windows or a wait's deadline.
inline bool RunOutWindows(HandClock& time, const GameSession& session, std::chrono::milliseconds window,
                          const std::function<bool(const GameState&)>& pred, int windows = 1000) {
  int64_t lastTurn = -1;
  for (int k = 0; k < windows; ++k) {
    if (!WaitForState(session, [&](const GameState& s) { return pred(s) || (WindowOpen(s) && s.TurnNum != lastTurn); })) {
      return false;
    }
    const GameState s = session.GetState();  // nothing moves until the clock does
    if (pred(s)) return true;
    lastTurn = s.TurnNum;
    time.Advance(window);
  }
  return WaitForState(session, pred);  // the last window's resolution
}

}  // namespace umbervault::game::testing
