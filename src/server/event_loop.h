// One thread serving many connections: it owns every connection handed to it while the
// connection is there (libssh: a session is only ever touched by one thread at a time), waits on
// one epoll set for their sockets, their programs' wake-up descriptors and its own hand-over
// descriptor, and keeps their deadlines in a timer heap. A wake-up costs the ready connections
// only, not a pass over all of them. A loop is either a handshake loop (key exchange and login;
// a logged-in connection moves on through its hand-off) or a play loop (the sessions' programs),
// so that no key exchange runs on a thread that serves players. A loop made without a hand-off
// serves its connections from accept to end. Nothing on a loop's thread may block: one blocked
// step stalls every connection of the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/connection.h"
#include "util/mutex.h"
#include "util/timer_heap.h"

namespace umbervault::server {

// Loop threads for this process: the CPUs it may run on (its affinity mask), 1 to 8.
int64_t DefaultLoopCount();
// Handshake threads for this process: half the CPUs it may run on (rounded up), 1 to 4.
int64_t DefaultHandshakeLoopCount();

// Where a handshake loop sends a connection once it is logged in (called on that loop's thread,
// which owns the connection until then); the connection is dropped when it cannot go on.
using HandOff = std::function<void(std::unique_ptr<Connection> connection)>;

struct LoopOptions {
  HandOff handOff;               // empty: the loop serves its connections to the end
  const char* name = "uv-loop";  // the thread's name, as the system shows it
};

// A state machine other than an SSH connection that a loop can step (the web front door's
// connections): the same contract as Connection's Step, Ended and Deadline. Made on the loop's
// thread by the maker given to AdoptClient, with the loop's epoll set and the tag of its
// descriptors (tag for its socket, tag + 1 for one more descriptor).
struct LoopClient {
  virtual ~LoopClient() = default;
  virtual void Step(bool socketReady) = 0;
  virtual bool Ended() const = 0;
  virtual std::optional<std::chrono::steady_clock::time_point> Deadline() const = 0;
};
using LoopClientMaker = std::function<std::unique_ptr<LoopClient>(int epollFd, uint64_t tag)>;

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the loop's thread; settings must outlive the loop. Throws std::system_error when the
  // epoll set, the descriptor or the thread cannot be had.
  explicit EventLoop(const ConnectionSettings& settings);
  EventLoop(const ConnectionSettings& settings, LoopOptions options);
  // Ends the thread once every connection it owns has ended (call after the registry is
  // empty), and joins it.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Hands an accepted connection to the loop (from the accept thread); the loop steps it at
  // once. False (the job is dropped unserved) when it could not be queued.
  bool Adopt(std::unique_ptr<ConnectionJob> job) EXCLUDES(mu_);
  // Takes over a logged-in connection from a handshake loop (from that loop's thread, after
  // Detach); false (the connection is destroyed here) when it could not be queued.
  bool Adopt(std::unique_ptr<Connection> connection) EXCLUDES(mu_);
  // The same for another kind of state machine, under an id unique among this loop's
  // connections and clients; the maker runs on the loop's thread (a throw drops the client).
  bool AdoptClient(uint64_t id, LoopClientMaker make) EXCLUDES(mu_);
  // Connections handed over and not yet ended (any thread).
  int64_t Load() const { return load_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::unique_ptr<Connection> connection;
    std::optional<Clock::time_point> armed;   // the deadline in the heap, if any
    util::TimerHeap<uint64_t>::Handle timer = 0;  // its entry in timers_, 0 when none
    std::unique_ptr<LoopClient> client;       // instead of connection
  };

  void run();
  void adoptWaiting() EXCLUDES(mu_);
  void adoptWaitingClients() EXCLUDES(mu_);
  void step(uint64_t id, bool socketReady);
  void wake();
  void arm(uint64_t id, Slot& slot);
  // Steps every connection whose deadline passed; the time until the next one (-1: none).
  int fireTimers();
  // Takes the slot out, with its timer.
  void erase(std::unordered_map<uint64_t, Slot>::iterator it);

  const ConnectionSettings& settings_;
  const LoopOptions options_;
  int epollFd_ = -1;
  int wakeFd_ = -1;  // the hand-over and quit descriptor (an eventfd)
  std::atomic<int64_t> load_{0};
  std::atomic<bool> quit_{false};  // set once every connection has ended

  util::Mutex mu_;
  std::vector<std::unique_ptr<ConnectionJob>> waiting_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Connection>> arriving_ GUARDED_BY(mu_);  // from handshake loops
  std::vector<std::pair<uint64_t, LoopClientMaker>> waitingClients_ GUARDED_BY(mu_);

  // Loop thread only.
  std::unordered_map<uint64_t, Slot> slots_;
  util::TimerHeap<uint64_t> timers_;  // the slots' deadlines, by connection id
  std::vector<uint64_t> due_;  // scratch of fireTimers

  std::thread thread_;
};

}  // namespace umbervault::server
