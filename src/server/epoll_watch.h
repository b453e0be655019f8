// One descriptor's registration in an event loop's epoll set, tagged so the loop knows whose
// descriptor became ready. Disarm before the descriptor closes: a closed descriptor whose file
// is still open elsewhere would otherwise stay in the set. Used by the loop's thread only.
#pragma once

#include <cstdint>

namespace umbervault::server {

class EpollWatch {
 public:
  EpollWatch() = default;
  ~EpollWatch() { Disarm(); }
  EpollWatch(const EpollWatch&) = delete;
  EpollWatch& operator=(const EpollWatch&) = delete;

  // Adds fd to the set with these events, or changes its events (no call when unchanged);
  // false when epoll refuses (nothing registered then).
  bool Arm(int epollFd, int fd, uint64_t tag, uint32_t events);
  // Takes the descriptor out of the set (nothing when not armed).
  void Disarm();
  bool Armed() const { return fd_ >= 0; }

 private:
  int epollFd_ = -1;
  int fd_ = -1;
  uint32_t events_ = 0;
};

}  // namespace umbervault::server
