/*
 * Checks how runs are ordered and cut to the best few, and how run numbers become keys.
 * RanksBefore is tested on fixed examples first, then serves as the sort order that gives the
 * expected result for random runs. TopSelector and Offer must both reproduce the start of that
 * sort. Comparing run numbers is enough, because each run in a list has its own.
 */
#include "store/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace umbervault::store {
namespace {

std::vector<RankedRun> RandomRuns(std::mt19937_64& rng, size_t count) {
  // Few distinct floors and scores, so ties (broken by run number) are common.
  std::uniform_int_distribution<int64_t> floor(0, 4);
  std::uniform_int_distribution<int64_t> score(0, 6);
  std::vector<RankedRun> runs;
  for (size_t i = 0; i < count; ++i) {
    runs.push_back({i + 1, RunRecord{"p" + std::to_string(i), floor(rng), score(rng)}});
  }
  // Without the shuffle, runs would arrive in number order, and a list that broke ties by arrival
  // would pass.
  std::shuffle(runs.begin(), runs.end(), rng);
  return runs;
}

std::vector<uint64_t> Ids(const std::vector<RankedRun>& runs) {
  std::vector<uint64_t> ids;
  for (const auto& run : runs) ids.push_back(run.id);
  return ids;
}

TEST(RanksBefore, OrdersByFloorThenScoreThenRunNumber) {
  const RankedRun deep{9, {"a", 5, 10}};
  const RankedRun rich{1, {"b", 4, 500}};
  const RankedRun poor{2, {"c", 4, 20}};
  const RankedRun poorLater{3, {"d", 4, 20}};
  EXPECT_TRUE(RanksBefore(deep, rich));
  EXPECT_FALSE(RanksBefore(rich, deep));
  EXPECT_TRUE(RanksBefore(rich, poor));
  EXPECT_TRUE(RanksBefore(poor, poorLater));
  EXPECT_FALSE(RanksBefore(poorLater, poor));
  // A run must not rank before itself, since std::sort needs a strict ordering.
  EXPECT_FALSE(RanksBefore(poor, poor));
}

// Both the one-pass selector and incremental Offer must give exactly the first `capacity` runs
// of a full sort, for every capacity from 0 past the number of runs.
TEST(TopList, MatchesAFullSortForEveryCapacity) {
  std::mt19937_64 rng(7);
  for (size_t count : {0u, 1u, 5u, 40u}) {
    const auto runs = RandomRuns(rng, count);
    auto sorted = runs;
    std::sort(sorted.begin(), sorted.end(), RanksBefore);
    for (size_t capacity = 0; capacity <= count + 2; ++capacity) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " capacity " << capacity);
      const std::vector<RankedRun> want(sorted.begin(),
                                        sorted.begin() + std::min(capacity, count));
      TopSelector selector(capacity);
      for (const auto& run : runs) {
        selector.Add(run.id, run.record.Player, run.record.Floor, run.record.Score);
      }
      const TopList selected = std::move(selector).Finish();
      EXPECT_EQ(Ids(selected.runs), Ids(want));
      // The flag tells whether every run fitted: with 5 runs it is false at capacity 4 and true
      // from 5 on.
      EXPECT_EQ(selected.complete, count <= capacity);

      // Starts as complete because an empty list has dropped nothing yet; the flag must turn false
      // once a run does not fit.
      TopList offered{capacity, {}, true};
      for (const auto& run : runs) Offer(offered, run);
      EXPECT_EQ(Ids(offered.runs), Ids(want));
      EXPECT_EQ(offered.complete, count <= capacity);
    }
  }
}

TEST(RunKey, PadsToTenDigitsAndWritesLongerNumbersInFull) {
  EXPECT_EQ(RunKey(1), "0000000001");
  EXPECT_EQ(RunKey(1234567890), "1234567890");
  EXPECT_EQ(RunKey(12345678901), "12345678901");
}

}  // namespace
}  // namespace umbervault::store
