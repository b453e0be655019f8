// Helpers for tests of live game sessions: sessions on the six-room fixture floor (with or
// without a turn task), waiting for a session's state or the process's thread count with a
// deadline, and a turn run on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "entity/player.h"
#include "game/session.h"
#include "state_fixture.h"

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

// The same with no turn task: the test runs every turn with RunTurn.
inline SessionOptions ManualOptions(std::chrono::milliseconds window) {
  SessionOptions options = FixtureOptions(window);
  options.scheduler = nullptr;
  return options;
}

// A started session on SixRoomFloor with the heroes and no turn task; the index of the room of
// that kind goes to *room.
inline std::shared_ptr<GameSession> SessionWithRoom(dungeon::RoomType type,
                                                    const std::vector<entity::Player>& heroes,
                                                    std::chrono::milliseconds window, int64_t* room) {
  auto session = NewGameSession(ManualOptions(window));
  for (const auto& h : heroes) session->AddPlayer(h);
  session->StartGame();
  *room = FindRoom(session->GetState(), type);
  EXPECT_GE(*room, 0);
  return session;
}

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

// Runs session.RunTurn() on its own thread. Finished() waits for its end with a deadline; on
// time-out the session is stopped so the thread ends and the test fails instead of hanging.
class TurnRunner {
 public:
  explicit TurnRunner(GameSession& session)
      : session_(session), thread_([this] {
          session_.RunTurn();
          done_.set_value();
        }) {}
  ~TurnRunner() {
    if (thread_.joinable()) {
      session_.Stop();
      thread_.join();
    }
  }
  bool Finished(std::chrono::milliseconds timeout = 30s) {
    const bool ok = future_.wait_for(timeout) == std::future_status::ready;
    if (!ok) session_.Stop();
    thread_.join();
    return ok;
  }

 private:
  GameSession& session_;
  std::promise<void> done_;
  std::future<void> future_ = done_.get_future();
  std::thread thread_;
};

}  // namespace umbervault::game::testing
