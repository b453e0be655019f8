// The front door's shared counters under contention: admissions, sessions and the connection
// registry used by many threads at once, and a stop racing connections that come and go.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/admission.h"
#include "server/connection_registry.h"

namespace umbervault::server {
namespace {

TEST(AdmissionConcurrency, CountsStayWithinTheLimitsAndReturnToZero) {
  const Limits l{.startupsBegin = 20, .startupsFull = 20, .perSource = 6, .sessions = 8};
  Admission a(l);
  std::atomic<int64_t> maxStartups{0};
  std::atomic<int64_t> maxSessions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string source = "10.0.0." + std::to_string(t % 3);
      for (int i = 0; i < 5000; ++i) {
        if (a.Admit(source)) continue;  // refused
        AdmissionTicket ticket(a, source);
        maxStartups = std::max(maxStartups.load(), a.Startups());
        if (i % 2 == 0 && ticket.OpenSession()) maxSessions = std::max(maxSessions.load(), a.Sessions());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(a.Startups(), 0);
  EXPECT_EQ(a.Sessions(), 0);
  EXPECT_LE(maxStartups.load(), l.startupsFull);
  EXPECT_LE(maxSessions.load(), l.sessions);
  EXPECT_GT(maxStartups.load(), 0);
}

// Connections that log in, fail before login or open sessions from many threads at once: the
// counts stay within their bounds and return to zero, and penalties are given under the same
// lock (an address failing on every thread is penalised, and its later admissions refused).
TEST(AdmissionConcurrency, LoginsFailuresAndPenaltiesFromManyThreads) {
  const Limits l{.startupsBegin = 30, .startupsFull = 30, .pendingFull = 40, .perSource = 12, .sessions = 8};
  Admission a(l);
  std::atomic<int64_t> maxPending{0};
  std::atomic<int64_t> penaltyLines{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string source = t == 0 ? "10.0.1.9" : "10.0.1." + std::to_string(t % 4);
      for (int i = 0; i < 4000; ++i) {
        auto refused = a.Admit(source);
        if (refused) {
          penaltyLines += refused->penalty.has_value();
          continue;
        }
        AdmissionTicket ticket(a, source);
        if (t == 0) {  // 10.0.1.9 fails before login every time
          if (a.FailedBeforeLogin(source, Failure::FailureClosedBeforeLogin)) ++penaltyLines;
          continue;
        }
        ticket.LoggedIn();
        maxPending = std::max(maxPending.load(), a.Startups() + a.LoggedInWithoutSession());
        if (i % 3 == 0) ticket.OpenSession();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(a.Startups(), 0);
  EXPECT_EQ(a.LoggedInWithoutSession(), 0);
  EXPECT_EQ(a.Sessions(), 0);
  EXPECT_LE(maxPending.load(), l.pendingFull);
  EXPECT_TRUE(a.Penalised("10.0.1.9"));
  EXPECT_FALSE(a.Penalised("10.0.1.1"));
  EXPECT_EQ(penaltyLines.load(), 1) << "one penalty: its address is refused from then on";
}

// A connection as its loop serves it: registered by the acceptor, watched while its program
// runs, removed (then its descriptors closed) when it ends.
struct FakeConnection {
  uint64_t id;
  int socketFd;
  int wakeFd;
};

void serveFake(ConnectionRegistry& registry, const FakeConnection& c) {
  if (registry.Watch(c.id, c.wakeFd)) {
    // Runs until woken (the stop) or its socket is shut down.
    uint64_t n = 0;
    [[maybe_unused]] const auto r = ::read(c.wakeFd, &n, sizeof n);
    registry.Unwatch(c.id);
  }
  registry.Remove(c.id);
  ::close(c.wakeFd);
  ::close(c.socketFd);
}

TEST(RegistryConcurrency, StopWakesEveryConnectionAndWaitsUntilAllAreRemoved) {
  for (int round = 0; round < 20; ++round) {
    ConnectionRegistry registry;
    std::atomic<bool> accepting{true};
    std::vector<std::thread> served;  // joined by the test: the registry joins nothing
    std::thread acceptor([&] {
      for (uint64_t id = 1; accepting; ++id) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) break;
        ::close(pair[1]);
        const FakeConnection c{id, pair[0], ::eventfd(0, EFD_CLOEXEC)};
        if (!registry.Add(id, c.socketFd)) {
          ::close(c.wakeFd);
          ::close(c.socketFd);
          break;
        }
        served.emplace_back([&registry, c] { serveFake(registry, c); });
        if (id > 64) accepting = false;
      }
    });
    registry.BeginStop();
    accepting = false;
    acceptor.join();
    EXPECT_TRUE(registry.WaitEmptyUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_EQ(registry.Live(), 0);
    for (auto& t : served) t.join();
  }
}

}  // namespace
}  // namespace umbervault::server
