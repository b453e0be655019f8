#include "server/output_queue.h"

#include <gtest/gtest.h>

namespace umbervault::server {
namespace {

// Drives the counters as libssh does: packing a packet adds its payload to the raw counter,
// the socket taking bytes adds them to the socket counter.
struct FakeSession {
  OutputQueueMeter meter;
  int64_t buffered = 0;  // the real number of bytes in libssh's buffer

  void pack(uint64_t payload, uint64_t framing) {
    meter.Raw()->out_bytes += payload;
    meter.Raw()->out_packets += 1;
    buffered += static_cast<int64_t>(payload + framing);
  }
  void send(uint64_t bytes) {
    meter.Socket()->out_bytes += bytes;
    buffered -= static_cast<int64_t>(bytes);
  }
  int64_t queued() { return meter.Queued(buffered > 0); }
};

TEST(OutputQueueMeter, FollowsTheBufferAndNeverOverstatesIt) {
  FakeSession s;
  EXPECT_EQ(s.queued(), 0);
  s.pack(1000, 36);  // a frame, sent at once
  s.send(1036);
  EXPECT_EQ(s.queued(), 0);
  // The client stops reading: replies pile up (framing between the least and more).
  for (int i = 0; i < 100; ++i) s.pack(1, minPacketOverhead + (i % 3) * 8);
  EXPECT_LE(s.queued(), s.buffered);
  EXPECT_GE(s.queued(), s.buffered - 100 * 16);
  EXPECT_GE(s.queued(), 100 * (1 + minPacketOverhead));
  s.send(1000);  // part of it goes out
  EXPECT_LE(s.queued(), s.buffered);
  s.send(static_cast<uint64_t>(s.buffered));
  EXPECT_EQ(s.queued(), 0);
  // Bytes sent long ago do not count against a new queue.
  s.pack(500, minPacketOverhead);
  EXPECT_EQ(s.queued(), 500 + minPacketOverhead);
}

}  // namespace
}  // namespace umbervault::server
