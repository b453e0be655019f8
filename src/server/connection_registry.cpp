#include "server/connection_registry.h"

#include <sys/socket.h>

namespace umbervault::server {

ConnectionRegistry::ConnectionRegistry() : reaper_([this] { reap(); }) {}

ConnectionRegistry::~ConnectionRegistry() {
  {
    std::scoped_lock lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  reaper_.join();
}

bool ConnectionRegistry::Add(uint64_t id, int fd) {
  std::scoped_lock lock(mu_);
  if (stopped_) return false;
  fds_.emplace(id, fd);
  ++live_;
  return true;
}

void ConnectionRegistry::Remove(uint64_t id) {
  std::scoped_lock lock(mu_);
  fds_.erase(id);
  changed_.notify_all();
}

void ConnectionRegistry::Exited(pthread_t self) {
  std::scoped_lock lock(mu_);
  exited_.push_back(self);
  changed_.notify_all();
}

void ConnectionRegistry::NeverStarted(uint64_t id) {
  std::scoped_lock lock(mu_);
  fds_.erase(id);
  --live_;
  changed_.notify_all();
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
  changed_.wait(lock, [&] { return fds_.empty() && live_ == 0; });
}

void ConnectionRegistry::reap() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !exited_.empty(); });
    if (exited_.empty()) return;  // closing, and nothing left to join
    std::vector<pthread_t> batch;
    batch.swap(exited_);
    lock.unlock();
    for (const pthread_t t : batch) pthread_join(t, nullptr);
    lock.lock();
    live_ -= static_cast<int64_t>(batch.size());
    changed_.notify_all();
  }
}

}  // namespace umbervault::server
