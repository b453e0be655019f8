#include "server/event_loop.h"

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "server/connection_registry.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

constexpr int64_t maxLoops = 8;
constexpr int64_t maxHandshakeLoops = 4;
constexpr int eventsPerWait = 256;
constexpr uint64_t ownTag = 0;  // connection tags are id << 1 with ids from 1 on

// The heap order: the earliest deadline first.

int millisUntil(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) {
  if (at <= now) return 0;
  // Rounded up, because 0.4 ms cut down to 0 would make epoll_wait return at once, again and
  // again, until the deadline. The cap of one day keeps the value within int; waking early only
  // computes the timeout anew.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 24 * 3600 * 1000));
}

// A connection that never got its state machine: closed the way one that ended is.
void drop(ConnectionJob& job) {
  if (job.context.registry != nullptr) job.context.registry->Remove(job.context.id);
  ssh_disconnect(job.session.get());
  if (job.registryFd >= 0) ::close(job.registryFd);
  job.registryFd = -1;
}

void logSetUpFailure(uint64_t id) {
  try {
    util::Logf("connection %d failed: could not be set up", id);
  } catch (...) {  // out of memory: the log line is lost too
  }
}

int64_t allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int64_t DefaultLoopCount() { return std::clamp<int64_t>(allowedCpus(), 1, maxLoops); }

int64_t DefaultHandshakeLoopCount() { return std::clamp<int64_t>((allowedCpus() + 1) / 2, 1, maxHandshakeLoops); }

EventLoop::EventLoop(const ConnectionSettings& settings) : EventLoop(settings, LoopOptions{}) {}

EventLoop::EventLoop(const ConnectionSettings& settings, LoopOptions options)
    : settings_(settings), options_(std::move(options)) {
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = ownTag;
  if (wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
    const int err = errno;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    ::close(epollFd_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  try {
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), options_.name);  // named before Start listens
  } catch (...) {
    ::close(wakeFd_);
    ::close(epollFd_);
    throw;
  }
}

EventLoop::~EventLoop() {
  // Set before the write, so the woken thread sees it. The thread returns only when no slot is
  // left, so the join waits for the remaining connections to end.
  quit_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  slots_.clear();
  ::close(wakeFd_);
  ::close(epollFd_);
}

bool EventLoop::Adopt(std::unique_ptr<ConnectionJob> job) {
  load_.fetch_add(1, std::memory_order_relaxed);
  try {
    util::MutexLock lock(mu_);
    waiting_.push_back(std::move(job));
  } catch (...) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  wake();
  return true;
}

bool EventLoop::Adopt(std::unique_ptr<Connection> connection) {
  load_.fetch_add(1, std::memory_order_relaxed);
  try {
    util::MutexLock lock(mu_);
    arriving_.push_back(std::move(connection));
  } catch (...) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  wake();
  return true;
}

void EventLoop::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

bool EventLoop::AdoptClient(uint64_t id, LoopClientMaker make) {
  load_.fetch_add(1, std::memory_order_relaxed);
  try {
    util::MutexLock lock(mu_);
    waitingClients_.emplace_back(id, std::move(make));
  } catch (...) {
    load_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  wake();
  return true;
}

void EventLoop::adoptWaitingClients() {
  std::vector<std::pair<uint64_t, LoopClientMaker>> makers;
  {
    util::MutexLock lock(mu_);
    makers.swap(waitingClients_);
  }
  for (auto& [id, make] : makers) {
    try {
      auto client = make(epollFd_, id << 1);
      slots_.emplace(id, Slot{nullptr, std::nullopt, 0, std::move(client)});
    } catch (...) {  // the maker or the client closes what it took when it goes
      logSetUpFailure(id);
      load_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    step(id, false);
  }
}

void EventLoop::run() {
  epoll_event events[eventsPerWait];
  for (;;) {
    const int timeout = fireTimers();
    if (quit_.load() && slots_.empty()) {
      adoptWaiting();
      if (slots_.empty()) return;
    }
    const int n = ::epoll_wait(epollFd_, events, eventsPerWait, timeout);
    // An interrupted wait returns -1, so no event is handled and the timers are looked at again.
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == ownTag) {
        adoptWaiting();
      } else {
        // Tags 6 and 7 both belong to connection 3: the shift gives the id, and the low bit is 0
        // for the socket.
        step(tag >> 1, (tag & 1) == 0);
      }
    }
  }
}

void EventLoop::adoptWaiting() {
  uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
  std::vector<std::unique_ptr<ConnectionJob>> jobs;
  std::vector<std::unique_ptr<Connection>> arrived;
  {
    util::MutexLock lock(mu_);
    jobs.swap(waiting_);
    arrived.swap(arriving_);
  }
  for (auto& connection : arrived) {
    const uint64_t id = connection->Id();
    connection->Attach(epollFd_);  // a refusal ends it on this step
    try {
      slots_.emplace(id, Slot{std::move(connection), std::nullopt, 0, nullptr});
    } catch (...) {
      connection.reset();
      logSetUpFailure(id);
      load_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    step(id, false);
  }
  for (auto& job : jobs) {
    const uint64_t id = job->context.id;
    // Only allocations can fail here; the connection is then closed at once.
    std::unique_ptr<Connection> connection;
    try {
      connection = std::make_unique<Connection>(std::move(*job), settings_, epollFd_, id << 1);
    } catch (...) {  // nothing was moved out of the job
      logSetUpFailure(id);
      drop(*job);
      load_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    try {
      slots_.emplace(id, Slot{std::move(connection), std::nullopt, 0, nullptr});
    } catch (...) {  // the connection, wherever it is now, closes itself when it goes
      connection.reset();
      logSetUpFailure(id);
      load_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    step(id, false);
  }
  adoptWaitingClients();
}

void EventLoop::step(uint64_t id, bool socketReady) {
  const auto it = slots_.find(id);
  if (it == slots_.end()) return;  // ended earlier in this wake-up
  Slot& slot = it->second;
  bool ended = false;
  try {
    if (slot.client) {
      slot.client->Step(socketReady);
      ended = slot.client->Ended();
    } else {
      slot.connection->Step(socketReady);
      ended = slot.connection->Ended();
    }
  } catch (...) {  // Step keeps its failures to itself; anything else ends this connection only
    ended = true;
  }
  if (ended) {
    erase(it);
    load_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (slot.connection && slot.connection->LoggedIn()) {
    if (!options_.handOff) return step(id, false);  // this loop serves the session too
    std::unique_ptr<Connection> connection = std::move(slot.connection);
    erase(it);
    load_.fetch_sub(1, std::memory_order_relaxed);
    connection->Detach();
    options_.handOff(std::move(connection));
    return;
  }
  arm(id, slot);
}

void EventLoop::arm(uint64_t id, Slot& slot) {
  const auto wanted = slot.client ? slot.client->Deadline() : slot.connection->Deadline();
  if (wanted == slot.armed) return;
  timers_.Cancel(slot.timer);
  slot.timer = wanted ? timers_.Add(*wanted, id) : 0;
  slot.armed = wanted;
}

void EventLoop::erase(std::unordered_map<uint64_t, Slot>::iterator it) {
  timers_.Cancel(it->second.timer);
  slots_.erase(it);
}

int EventLoop::fireTimers() {
  const auto now = Clock::now();
  // Only what is due now: a connection that asks for a step at once again gets it on the next
  // turn, after the others' events.
  std::vector<uint64_t>& due = due_;
  due.clear();
  while (const auto t = timers_.PopDue(now)) {
    const auto it = slots_.find(t->value);
    if (it == slots_.end()) continue;
    it->second.armed.reset();
    it->second.timer = 0;
    due.push_back(t->value);
  }
  for (const uint64_t id : due) step(id, false);
  if (const auto next = timers_.Next()) return millisUntil(*next, Clock::now());
  return -1;
}

}  // namespace umbervault::server
