// The per-source room quota: per address and per key fingerprint, in any minute, and the one
// log line per refused burst.
#include "support/log_capture.h"
#include "game/room_quota.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/log.h"

namespace umbervault::game {
namespace {

using namespace std::chrono_literals;
using Clock = RoomQuota::Clock;

// Each step asks at t seconds for address and fingerprint; allowed is the answer wanted.
struct Step {
  int t;
  const char* address;
  const char* fingerprint;
  bool allowed;
};

struct Case {
  const char* name;
  int64_t perMinute;
  std::vector<Step> steps;
};

TEST(RoomQuota, PerAddressAndPerFingerprintInAnyMinute) {
  const Case cases[] = {
      {"one address: three, then nothing until the first is a minute old",
       3,
       {{0, "10.0.0.1", "", true}, {10, "10.0.0.1", "", true}, {20, "10.0.0.1", "", true},
        {30, "10.0.0.1", "", false}, {59, "10.0.0.1", "", false}, {60, "10.0.0.1", "", true},
        {61, "10.0.0.1", "", false}, {70, "10.0.0.1", "", true}}},
      {"addresses count apart",
       2,
       {{0, "10.0.0.1", "", true}, {0, "10.0.0.1", "", true}, {0, "10.0.0.2", "", true},
        {0, "10.0.0.1", "", false}, {0, "10.0.0.2", "", true}, {0, "10.0.0.2", "", false}}},
      {"one key from many addresses",
       2,
       {{0, "10.0.0.1", "SHA256:k", true}, {1, "10.0.0.2", "SHA256:k", true}, {2, "10.0.0.3", "SHA256:k", false},
        {3, "10.0.0.3", "", true}, {4, "10.0.0.3", "SHA256:other", true}}},
      {"many keys from one address",
       2,
       {{0, "10.0.0.1", "SHA256:a", true}, {1, "10.0.0.1", "SHA256:b", true}, {2, "10.0.0.1", "SHA256:c", false}}},
      {"a refusal counts nothing",
       1,
       {{0, "10.0.0.1", "SHA256:a", true}, {1, "10.0.0.1", "SHA256:b", false}, {2, "10.0.0.2", "SHA256:b", true}}},
      {"zero turns the limit off",
       0,
       {{0, "10.0.0.1", "SHA256:a", true}, {0, "10.0.0.1", "SHA256:a", true}, {0, "10.0.0.1", "SHA256:a", true}}},
      {"no address known: only the key counts",
       1,
       {{0, "", "", true}, {0, "", "", true}, {0, "", "SHA256:a", true}, {0, "", "SHA256:a", false}}},
  };
  util::LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomQuota quota(c.perMinute);
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(quota.Allow(s.address, s.fingerprint, start + std::chrono::seconds(s.t)), s.allowed) << "step " << i;
    }
  }
}

TEST(RoomQuota, OneLinePerBurstWithTheAddress) {
  util::LogCapture log;
  RoomQuota quota(1);
  const Clock::time_point t = Clock::now();
  EXPECT_TRUE(quota.Allow("10.0.0.7", "", t));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(quota.Allow("10.0.0.7", "", t + std::chrono::seconds(i)));
  EXPECT_TRUE(quota.Allow("10.0.0.7", "", t + 61s));  // the burst is over
  EXPECT_FALSE(quota.Allow("10.0.0.7", "", t + 62s));
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.find("refused") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(" room creation refused for 10.0.0.7: more than 1 rooms a minute\n"), std::string::npos)
        << line;
  }
}

TEST(RoomQuota, AddressOfAPeer) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.5:40022", "127.0.0.5"}, {"[::1]:2222", "::1"}, {"::1", "::1"}, {"10.1.2.3", "10.1.2.3"}, {"", ""}};
  for (const auto& [peer, address] : cases) EXPECT_EQ(AddressOf(peer), address) << peer;
}

}  // namespace
}  // namespace umbervault::game
