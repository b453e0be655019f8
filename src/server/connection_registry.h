// The live connections of one server, so that stopping it can end them and wait until they are
// gone. Each entry holds the registry's own descriptor of the connection's socket (a duplicate
// of the one libssh uses: it stays open, and its number taken, until the connection removed the
// entry and closed it), and the wake-up descriptor of the connection's program while one runs.
// Safe from any thread; takes its own lock only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "util/mutex.h"

namespace umbervault::server {

class ConnectionRegistry {
 public:
  ConnectionRegistry() = default;
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Registers an accepted connection with the registry's socket descriptor; false (nothing
  // registered) once a stop began.
  bool Add(uint64_t id, int socketFd) EXCLUDES(mu_);
  // The connection's program runs: a stop wakes it through wakeFd (an eventfd) instead of
  // shutting its socket down. False (nothing registered) once a stop began.
  bool Watch(uint64_t id, int wakeFd) EXCLUDES(mu_);
  // Before the program's wake-up descriptor closes.
  void Unwatch(uint64_t id) EXCLUDES(mu_);
  // Before the connection closes the registry's socket descriptor.
  void Remove(uint64_t id) EXCLUDES(mu_);

  // A clean stop: refuses new connections, wakes every running program (its connection then
  // restores the terminal and ends) and shuts down the sockets of connections without one.
  void BeginStop() EXCLUDES(mu_);
  // True once BeginStop was called (any thread, no lock).
  bool Stopping() const { return stopping_.load(); }
  // Shuts down the sockets of every live connection (their loops then end them).
  void Abort() EXCLUDES(mu_);
  // Waits until every registered connection was removed; false when the deadline passed first.
  bool WaitEmptyUntil(std::chrono::steady_clock::time_point deadline) EXCLUDES(mu_);
  void WaitEmpty() EXCLUDES(mu_);
  // Connections registered and not yet removed.
  int64_t Live() EXCLUDES(mu_);

 private:
  struct Entry {
    int socketFd = -1;
    int wakeFd = -1;
  };

  util::Mutex mu_;
  util::CondVar emptied_;  // waited on with mu_: the last entry was removed
  std::unordered_map<uint64_t, Entry> entries_ GUARDED_BY(mu_);
  std::atomic<bool> stopping_{false};  // written under mu_, read without it by Stopping
};

}  // namespace umbervault::server
