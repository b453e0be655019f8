// The live connections of one server, so that stopping it can end them and wait until their
// threads are gone. Each entry is a connection's socket descriptor, registered by the accept
// loop and removed by the connection's thread before the socket is closed. Connection threads
// are joinable: each reports its exit as its last act and a reaper thread of the registry
// joins it, so finished threads give back their stacks at once and none outlives the server.
// Safe from any thread.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace umbervault::server {

class ConnectionRegistry {
 public:
  ConnectionRegistry();
  // Joins the reaper; call WaitEmpty first.
  ~ConnectionRegistry();
  ConnectionRegistry(const ConnectionRegistry&) = delete;
  ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

  // Registers a connection whose thread is about to start; false (nothing registered) once
  // Stop was called.
  bool Add(uint64_t id, int fd);
  // Called by the connection's thread before its socket is closed.
  void Remove(uint64_t id);
  // The connection thread's last call: the reaper joins it.
  void Exited(pthread_t self);
  // For a registered connection whose thread could not be started.
  void NeverStarted(uint64_t id);
  // Refuses new connections and shuts down the sockets of live ones (their loops then end).
  void Stop();
  // Waits until every registered connection was removed and its thread joined.
  void WaitEmpty();

 private:
  void reap();

  std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<uint64_t, int> fds_;  // guarded by mu_
  std::vector<pthread_t> exited_;          // guarded by mu_: threads to join
  int64_t live_ = 0;                       // guarded by mu_: threads not yet joined
  bool stopped_ = false;                   // guarded by mu_
  bool closing_ = false;                   // guarded by mu_: the reaper ends
  std::thread reaper_;
};

}  // namespace umbervault::server
