#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <regex>
#include <set>
#include <thread>

#include "support/log_capture.h"
#include "support/scripted_random.h"
#include "util/ansi.h"
#include "util/channel.h"
#include "util/log.h"
#include "util/random.h"
#include "util/round.h"

namespace umbervault::util {
namespace {

// Passed to Join as a template argument, so it needs static storage and cannot be a plain local.
constexpr std::string_view kAt = "@";

TEST(Ansi, JoinConcatenatesInOrder) {
  EXPECT_EQ((util::ansi::Join<util::ansi::Bold, util::ansi::BrightWhite>), "\x1b[1m\x1b[97m");
  EXPECT_EQ((util::ansi::Join<util::ansi::Bold, util::ansi::BrightGreen, kAt, util::ansi::Reset>),
            "\x1b[1m\x1b[92m@\x1b[0m");
  EXPECT_EQ((util::ansi::Join<kAt>), "@");
}

TEST(Round, HalvesAwayFromZero) {
  // 2.5 to 3 rules out half-to-even, which gives 2; -0.5 to -1 rules out floor(x + 0.5), which
  // gives 0.
  const struct { double in; int64_t out; } cases[] = {
      {0.5, 1}, {1.5, 2}, {2.5, 3}, {-0.5, -1}, {-2.5, -3}, {2.4999, 2}, {5.5, 6}, {16.5, 17}, {0.0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(Random, RangesAndShuffleIsPermutation) {
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const double f = Float();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    const int64_t v = Intn(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(Intn(0), 0);
  std::vector<int> v(50);
  std::iota(v.begin(), v.end(), 0);
  Shuffle(v);
  std::vector<int> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // Sorting back to 0..49 proves nothing was lost or duplicated; it does not prove the order
  // changed.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
}

TEST(Random, ScriptedDrawsInOrderAndMismatchesCounted) {
  ScriptedRandom script({0.25, int64_t{3}, 0.999});
  EXPECT_EQ(Float(), 0.25);
  EXPECT_EQ(Intn(10), 3);
  EXPECT_EQ(Float(), 0.999);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(script.Remaining(), 0u);
  (void)Intn(4);  // past the end of the script
  EXPECT_EQ(script.Mismatches(), 1u);
  script.Push({int64_t{7}});
  (void)Intn(5);  // out of range for n = 5
  EXPECT_EQ(script.Mismatches(), 2u);
  // Taken counts all five draws, including the one past the end and the rejected 7.
  EXPECT_EQ(script.Taken(), 5u);
}

TEST(Random, ScriptedShuffleFollowsFisherYatesFromTheEnd) {
  // n = 3: i = 2 draws Intn(3), i = 1 draws Intn(2).
  ScriptedRandom script({int64_t{0}, int64_t{0}});
  std::vector<char> v{'a', 'b', 'c'};
  Shuffle(v);
  // swap(2,0) -> c b a; swap(1,0) -> b c a
  EXPECT_EQ(v, (std::vector<char>{'b', 'c', 'a'}));
  EXPECT_EQ(script.Mismatches(), 0u);
}

TEST(Log, PlainAndStructuredFormats) {
  LogCapture capture;
  Logf("Starting SSH server on %s:%d", "0.0.0.0", 2222);
  LogError("app exit with error", "error", "bad thing happened");
  LogError("app exit with error", "error", "eof");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // regex_match must cover the whole line, so the timestamp prefix and final newline are checked
  // too.
  const std::regex plain(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Starting SSH server on 0\.0\.0\.0:2222\n)");
  EXPECT_TRUE(std::regex_match(lines[0], plain)) << lines[0];
  const std::regex quoted(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ERRO app exit with error error="bad thing happened"\n)");
  EXPECT_TRUE(std::regex_match(lines[1], quoted)) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" ERRO app exit with error error=eof\n")) << lines[2];
}

TEST(Log, QuotingTable) {
  const struct { const char* in; const char* out; } cases[] = {
      {"plain", "plain"}, {"", "\"\""}, {"a b", "\"a b\""}, {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"line\nend", "\"line\\nend\""}, {"\x01", "\"\\x01\""}};
  for (const auto& c : cases) EXPECT_EQ(QuoteLogValue(c.in), c.out) << c.in;
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  // The statement runs in a child process, so its exit does not end the test run; the text is
  // matched against stderr.
  EXPECT_EXIT(Fatal("Failed to open database: boom"), ::testing::ExitedWithCode(1),
              "Failed to open database: boom");
}

TEST(Channel, BoundedTrySendAndDeadline) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  EXPECT_FALSE(ch.try_send(3));
  EXPECT_EQ(ch.receive(), 1);
  // The deadline has already arrived, yet the queued 2 is still delivered.
  EXPECT_EQ(ch.receive_until(std::chrono::steady_clock::now()), 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.receive_until(start + std::chrono::milliseconds(20)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Channel, SendWaitsForRoomAndCloseWakesReceivers) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.try_send(1));
  // The single slot holds 1, so send(2) can finish only after the first receive frees it.
  std::thread producer([&] { EXPECT_TRUE(ch.send(2)); });
  EXPECT_EQ(ch.receive(), 1);
  EXPECT_EQ(ch.receive(), 2);
  producer.join();
  // Holds whether close runs before or after the consumer starts waiting.
  std::thread consumer([&] { EXPECT_EQ(ch.receive(), std::nullopt); });
  ch.close();
  consumer.join();
  // The channel is empty here, so the refusal comes from closing, not from lack of room.
  EXPECT_FALSE(ch.try_send(5));
  EXPECT_FALSE(ch.send(5));
}

}  // namespace
}  // namespace umbervault::util
