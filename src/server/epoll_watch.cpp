/*
 * Remembers the last registration and makes only the system call the difference needs: none, a
 * modification for the same descriptor, or removal and addition.
 */
#include "server/epoll_watch.h"

#include <sys/epoll.h>

namespace umbervault::server {

bool EpollWatch::Arm(int epollFd, int fd, uint64_t tag, uint32_t events) {
  if (fd_ == fd && epollFd_ == epollFd && events_ == events) return true;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  if (fd_ == fd && epollFd_ == epollFd) {
    if (::epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) != 0) return false;
    events_ = events;
    return true;
  }
  Disarm();
  if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  // Stored only after epoll accepted, so after a refused addition Disarm finds nothing to delete.
  epollFd_ = epollFd;
  fd_ = fd;
  events_ = events;
  return true;
}

void EpollWatch::Disarm() {
  if (fd_ < 0) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd_, nullptr);
  fd_ = -1;
  epollFd_ = -1;
  events_ = 0;
}

}  // namespace umbervault::server
