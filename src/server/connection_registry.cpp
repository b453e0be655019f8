#include "server/connection_registry.h"

#include <sys/socket.h>
#include <unistd.h>

namespace umbervault::server {
namespace {

void wake(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);  // full counter: already readable
}

}  // namespace

bool ConnectionRegistry::Add(uint64_t id, int socketFd) {
  util::MutexLock lock(mu_);
  if (stopping_) return false;
  entries_.emplace(id, Entry{socketFd, -1});
  return true;
}

bool ConnectionRegistry::Watch(uint64_t id, int wakeFd) {
  util::MutexLock lock(mu_);
  const auto it = entries_.find(id);
  if (stopping_ || it == entries_.end()) return false;
  it->second.wakeFd = wakeFd;
  return true;
}

void ConnectionRegistry::Unwatch(uint64_t id) {
  util::MutexLock lock(mu_);
  if (const auto it = entries_.find(id); it != entries_.end()) it->second.wakeFd = -1;
}

void ConnectionRegistry::Remove(uint64_t id) {
  util::MutexLock lock(mu_);
  entries_.erase(id);
  if (entries_.empty()) emptied_.SignalAll();
}

// The descriptors stay open until their owners removed them, so neither call can reach a
// reused number.
void ConnectionRegistry::BeginStop() {
  util::MutexLock lock(mu_);
  stopping_ = true;
  for (const auto& [id, e] : entries_) {
    if (e.wakeFd >= 0) {
      wake(e.wakeFd);
    } else {
      ::shutdown(e.socketFd, SHUT_RDWR);
    }
  }
}

void ConnectionRegistry::Abort() {
  util::MutexLock lock(mu_);
  stopping_ = true;
  for (const auto& [id, e] : entries_) ::shutdown(e.socketFd, SHUT_RDWR);
}

bool ConnectionRegistry::WaitEmptyUntil(std::chrono::steady_clock::time_point deadline) {
  util::MutexLock lock(mu_);
  while (!entries_.empty()) {
    if (!emptied_.WaitUntil(mu_, deadline)) return entries_.empty();
  }
  return true;
}

void ConnectionRegistry::WaitEmpty() {
  util::MutexLock lock(mu_);
  while (!entries_.empty()) emptied_.Wait(mu_);
}

int64_t ConnectionRegistry::Live() {
  util::MutexLock lock(mu_);
  return static_cast<int64_t>(entries_.size());
}

}  // namespace umbervault::server
