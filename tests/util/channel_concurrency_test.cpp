/*
 * Stresses the channel and the random functions with eight worker threads apiece. The main thread
 * is the channel's sole receiver; in the random test it reads the workers' shared tally only after
 * joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "util/channel.h"
#include "util/random.h"

namespace umbervault::util {
namespace {

TEST(ChannelConcurrency, ManyProducersOneConsumerLoseNothing) {
  Channel<int> ch(4);
  constexpr int kProducers = 8, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Values are unique across producers: p = 2, i = 5 sends 4005, and the largest, 15999, is
      // the last index of seen.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.send(p * kEach + i));
    });
  }
  std::vector<bool> seen(kProducers * kEach, false);
  // Must drain before joining, because producers block once 4 values are queued.
  for (int n = 0; n < kProducers * kEach; ++n) {
    const auto v = ch.receive();
    ASSERT_TRUE(v.has_value());
    ASSERT_FALSE(seen[static_cast<size_t>(*v)]);
    seen[static_cast<size_t>(*v)] = true;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(ch.size(), 0u);
}

TEST(RandomConcurrency, DrawsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int64_t> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        const double f = Float();
        const int64_t n = Intn(7);
        if (f < 0 || f >= 1 || n < 0 || n >= 7) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace umbervault::util
