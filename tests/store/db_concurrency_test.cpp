// One DB handle used from many threads at once: saves get distinct run numbers, rankings are
// always whole snapshots, and the map grows under load without failing a call.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "store/ranking.h"
#include "store/run_json.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace umbervault::store {
namespace {

constexpr int kWriters = 6;
constexpr int kRunsPerWriter = 40;
constexpr int kReaders = 3;

bool Ranked(const std::vector<RunRecord>& runs) {
  for (size_t i = 1; i < runs.size(); ++i) {
    const auto& a = runs[i - 1];
    const auto& b = runs[i];
    if (a.Floor < b.Floor || (a.Floor == b.Floor && a.Score < b.Score)) return false;
  }
  return true;
}

// Writers save distinct runs, readers rank all the while, and profile readers and writers run
// alongside. `warm` builds the in-memory ranking before the writers start; otherwise its first
// scan races the saves.
void RunMixedLoad(bool warm, const OpenOptions& options) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  auto opened = Open(path, options);
  ASSERT_TRUE(opened) << opened.error().message;
  DB& db = **opened;
  if (warm) {
    ASSERT_TRUE(db.TopRuns(10));
  }

  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRunsPerWriter; ++i) {
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        if (!db.SaveRun(name + std::string(200, '.'), (w * 7 + i) % 21, i * 10 + w)) ++failures;
        if (i % 8 == 0 && !db.SaveProfile("SHA256:" + name, name)) ++failures;
      }
      --writersLeft;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      size_t lastSize = 0;
      while (writersLeft.load() > 0) {
        auto top = db.TopRuns(25);
        if (!top || !Ranked(*top) || top->size() < lastSize) ++failures;
        if (top) lastSize = top->size();
        auto profile = db.GetProfile("SHA256:w0-0");
        if (!profile && profile.error().message != "profile not found") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto live = db.TopRuns(kWriters * kRunsPerWriter);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->size(), size_t{kWriters * kRunsPerWriter});
  auto live10 = db.TopRuns(10);
  ASSERT_TRUE(db.Close());

  // Every run has its own number, 1..n, and a fresh scan ranks exactly as the live handle did.
  auto dump = testing::DumpBucket(path, "rankings");
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->size(), size_t{kWriters * kRunsPerWriter});
  std::set<std::string> values;
  for (size_t n = 0; n < dump->size(); ++n) {
    EXPECT_EQ((*dump)[n].first, RunKey(n + 1));
    values.insert((*dump)[n].second);
  }
  EXPECT_EQ(values.size(), dump->size());
  auto reopened = Open(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->TopRuns(10).value(), live10.value());
  EXPECT_EQ((*reopened)->GetProfile("SHA256:w5-32").value(), "w5-32");
}

TEST(DBConcurrency, SavesAndRankingsFromManyThreadsWithWarmRanking) {
  RunMixedLoad(true, {});
}

TEST(DBConcurrency, FirstRankingScanRacesSaves) { RunMixedLoad(false, {}); }

TEST(DBConcurrency, MapGrowsWhileThreadsReadAndWrite) {
  RunMixedLoad(true, OpenOptions{.mapSize = 64 << 10});
}

// Writers save while the engine fails every third write: failed runs wait in the queue and
// ride along with later saves, so after the close every run is stored exactly once, numbered
// 1..n. (Across threads the order is the order of the commits.)
TEST(DBConcurrency, RunsOfFailedSavesAreStoredOnceUnderLoad) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  std::atomic<int> writes{0};
  std::atomic<bool> failing{true};
  OpenOptions options;
  options.pendingRuns = kWriters * kRunsPerWriter;  // nothing dropped
  options.transactionHook = [&](std::string_view op) { return op == "save run" && failing && ++writes % 3 == 0 ? EIO : 0; };
  auto opened = Open(path, options);
  ASSERT_TRUE(opened) << opened.error().message;
  DB& db = **opened;
  ASSERT_TRUE(db.TopRuns(10));
  std::atomic<int> failed{0};
  {
    util::LogCapture quiet;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kRunsPerWriter; ++i) {
          if (!db.SaveRun("w" + std::to_string(w), i, w)) ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_GT(failed.load(), 0);
    failing = false;
    ASSERT_TRUE(db.Close());  // writes what still waits
  }
  auto dump = testing::DumpBucket(path, "rankings");
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->size(), size_t{kWriters * kRunsPerWriter});
  std::set<std::pair<int64_t, int64_t>> seen;  // (writer, run of that writer)
  for (size_t n = 0; n < dump->size(); ++n) {
    EXPECT_EQ((*dump)[n].first, RunKey(n + 1));
    const auto run = DecodeRunRecord((*dump)[n].second);
    ASSERT_TRUE(run);
    EXPECT_TRUE(seen.insert({run->Score, run->Floor}).second) << "stored twice: " << (*dump)[n].second;
  }
  EXPECT_EQ(seen.size(), size_t{kWriters * kRunsPerWriter});
}

}  // namespace
}  // namespace umbervault::store
