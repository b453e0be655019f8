// The event loops: connections in every phase cost no thread of their own, and the number of
// loops follows the CPUs the process may run on.
#include "server/event_loop.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/raw_socket.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::RawSocket;
using testing::SshTestClient;

TEST(EventLoops, ConnectionsInEveryPhaseAddNoThreads) {
  testing::Recorder r;
  StartOptions o = testing::WithModels(r);
  o.limits.startupsBegin = 1000;
  o.limits.startupsFull = 1000;
  o.limits.perSource = 1000;
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());
  {  // one connection first, so that whatever a first connection starts once is counted in
    SshTestClient warm(server.Port());
    ASSERT_TRUE(warm.Connect() && warm.PasswordLogin("pw") == SSH_AUTH_SUCCESS && warm.OpenSession() &&
                warm.RequestPty(80, 24) && warm.Shell() && warm.ReadContains("TEST MODEL", 10s));
  }
  const int64_t threads = testing::ProcessThreads();

  constexpr int silent = 20;       // TCP only, before the key exchange
  constexpr int handshaking = 20;  // key exchange done, not authenticated
  constexpr int playing = 20;      // in a shell
  std::vector<std::unique_ptr<RawSocket>> raw;
  for (int i = 0; i < silent; ++i) {
    raw.push_back(std::make_unique<RawSocket>(server.Port()));
    ASSERT_EQ(raw.back()->First(), RawSocket::Answer::Banner) << i;
  }
  std::vector<std::unique_ptr<SshTestClient>> clients;
  for (int i = 0; i < handshaking; ++i) {
    clients.push_back(std::make_unique<SshTestClient>(server.Port()));
    ASSERT_TRUE(clients.back()->Connect()) << i;
  }
  for (int i = 0; i < playing; ++i) {
    auto c = std::make_unique<SshTestClient>(server.Port());
    ASSERT_TRUE(c->Connect() && c->PasswordLogin("pw") == SSH_AUTH_SUCCESS && c->OpenSession() &&
                c->RequestPty(80, 24) && c->Shell() && c->ReadContains("TEST MODEL", 10s))
        << i;
    clients.push_back(std::move(c));
  }
  EXPECT_EQ(testing::ProcessThreads(), threads) << silent + handshaking + playing << " connections";
  // Every one of them is still served.
  for (int i = handshaking; i < handshaking + playing; ++i) {
    ASSERT_TRUE(clients[i]->Write("k"));
    EXPECT_TRUE(clients[i]->ReadContains("keys=[k]", 10s)) << i;
  }
  EXPECT_EQ(clients[0]->PasswordLogin("pw"), SSH_AUTH_SUCCESS);
  EXPECT_EQ(testing::ProcessThreads(), threads);
}

TEST(EventLoops, OnePlayLoopPerAllowedCpuUpToEightAndAHandshakeLoopPerTwoUpToFour) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  const int allowed = CPU_COUNT(&saved);
  EXPECT_EQ(DefaultLoopCount(), std::min(allowed, 8));
  EXPECT_EQ(DefaultHandshakeLoopCount(), std::clamp((allowed + 1) / 2, 1, 4));

  // Pinned to one CPU (the mask is this thread's, which the server's threads inherit).
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(DefaultLoopCount(), 1);
  EXPECT_EQ(DefaultHandshakeLoopCount(), 1);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace umbervault::server
