// The bytes libssh holds for a client and has not yet handed to the socket, estimated from
// the session's two public counters: the payloads it packed (raw counter) and the bytes the
// socket took (socket counter). Whenever libssh's output buffer is empty the meter takes a
// new base; while it is not, the queue is what was packed since (with the least framing a
// packet carries once keys are in use) less what went out, so the estimate never exceeds the
// real figure by more than that framing's shortfall. Owned by one connection, on its loop's thread.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>

namespace umbervault::server {

// Length, padding length, the least padding and an authentication tag.
inline constexpr int64_t minPacketOverhead = 4 + 1 + 4 + 16;

class OutputQueueMeter {
 public:
  // The counters libssh fills (ssh_set_counters(session, Socket(), Raw())).
  ssh_counter Socket() { return &socket_; }
  ssh_counter Raw() { return &raw_; }

  // The queued bytes now; writePending: libssh's output buffer is not empty.
  int64_t Queued(bool writePending) {
    if (!writePending) {
      base_ = {raw_.out_bytes, raw_.out_packets, socket_.out_bytes};
      return 0;
    }
    const int64_t packed = static_cast<int64_t>(raw_.out_bytes - base_.payload) +
                           minPacketOverhead * static_cast<int64_t>(raw_.out_packets - base_.packets);
    return packed - static_cast<int64_t>(socket_.out_bytes - base_.sent);
  }

 private:
  struct Base {
    uint64_t payload = 0;
    uint64_t packets = 0;
    uint64_t sent = 0;
  };
  ssh_counter_struct socket_{};
  ssh_counter_struct raw_{};
  Base base_;
};

}  // namespace umbervault::server
