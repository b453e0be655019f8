#include "server/connection_registry.h"

#include <sys/socket.h>

namespace umbervault::server {

bool ConnectionRegistry::Add(uint64_t id, int fd) {
  std::scoped_lock lock(mu_);
  if (stopped_) return false;
  fds_.emplace(id, fd);
  return true;
}

void ConnectionRegistry::Remove(uint64_t id) {
  // Notified under the lock: once WaitEmpty sees the map empty the registry may be destroyed.
  std::scoped_lock lock(mu_);
  fds_.erase(id);
  if (fds_.empty()) empty_.notify_all();
}

void ConnectionRegistry::Stop() {
  std::scoped_lock lock(mu_);
  stopped_ = true;
  // The descriptors stay open (their owners close them after Remove), so this cannot hit a
  // reused number.
  for (const auto& [id, fd] : fds_) ::shutdown(fd, SHUT_RDWR);
}

void ConnectionRegistry::WaitEmpty() {
  std::unique_lock lock(mu_);
  empty_.wait(lock, [&] { return fds_.empty(); });
}

}  // namespace umbervault::server
