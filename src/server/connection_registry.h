// The live connections of one server, so that stopping it can end them and wait for their
// threads. Each entry is a connection's socket descriptor, registered by the accept loop and
// removed by the connection's thread before the socket is closed. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace umbervault::server {

class ConnectionRegistry {
 public:
  // Registers a connection; false (nothing registered) once Stop was called.
  bool Add(uint64_t id, int fd);
  // Called by the connection's thread before its socket is closed.
  void Remove(uint64_t id);
  // Refuses new connections and shuts down the sockets of live ones (their loops then end).
  void Stop();
  // Waits until every registered connection was removed.
  void WaitEmpty();

 private:
  std::mutex mu_;
  std::condition_variable empty_;
  std::unordered_map<uint64_t, int> fds_;  // guarded by mu_
  bool stopped_ = false;                   // guarded by mu_
};

}  // namespace umbervault::server
