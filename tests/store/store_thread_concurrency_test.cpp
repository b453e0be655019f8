// The store's own thread: requests waiting together are committed in one transaction and
// numbered in the order they were posted; every reply comes on the store thread, after its
// commit; closing the handle answers everything queued; a request after the close is refused
// at once and a run refused so is logged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/db.h"
#include "support/log_capture.h"
#include "store/raw_lmdb_file.h"
#include "store/ranking.h"
#include "store/run_json.h"
#include "store/store_file_fixture.h"
#include "store/store_thread.h"
#include "support/commit_gate.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace umbervault::store {
namespace {

using namespace std::chrono_literals;
using Dump = std::vector<std::pair<std::string, std::string>>;

using umbervault::testing::CommitGate;

// Counts replies and remembers what each said; waits for all of them.
struct Replies {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<RunSaved> runs;
  std::vector<std::thread::id> threads;

  RunReply Run() {
    return [this](RunSaved saved) {
      std::scoped_lock lock(mu);
      runs.push_back(std::move(saved));
      threads.push_back(std::this_thread::get_id());
      changed.notify_all();
    };
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 30s, [&] { return runs.size() >= n; });
  }
};

using StoreThreadTest = StoreFileTest;

// While the first commit is held, 50 runs and 3 profiles queue up: they are stored by one more
// commit, the runs numbered in the order posted.
TEST_F(StoreThreadTest, RequestsWaitingTogetherShareOneCommitNumberedInPostOrder) {
  CommitGate gate;
  auto db = OpenStore(OpenOptions{.transactionHook = [&gate](std::string_view op) { return gate.Hook(op); }});
  ASSERT_NE(db, nullptr);
  Replies replies;
  db->Async().PostSaveRun(RunRecord{"first", 1, 1}, 10, replies.Run());
  ASSERT_TRUE(gate.WaitReached(1));
  constexpr int kQueued = 50;
  for (int i = 0; i < kQueued; ++i) {
    db->Async().PostSaveRun(RunRecord{"p" + std::to_string(i), i % 7, i}, 10, replies.Run());
    if (i % 20 == 0) db->Async().PostSaveProfile("SHA256:k" + std::to_string(i), "N" + std::to_string(i));
  }
  gate.Open();
  ASSERT_TRUE(replies.WaitFor(kQueued + 1));
  ASSERT_TRUE(db->Close());

  EXPECT_EQ(gate.commits, (std::vector<std::string>{"save run", "save"})) << "one commit for the queued group";
  const Dump dump = Rankings();
  ASSERT_EQ(dump.size(), size_t{kQueued + 1});
  EXPECT_EQ(dump[0].second, R"({"player":"first","floor":1,"score":1})");
  for (int i = 0; i < kQueued; ++i) {
    EXPECT_EQ(dump[static_cast<size_t>(i + 1)].first, RunKey(static_cast<uint64_t>(i + 2)));
    EXPECT_EQ(DecodeRunRecord(dump[static_cast<size_t>(i + 1)].second).value().Player, "p" + std::to_string(i));
  }
  EXPECT_EQ(testing::DumpBucket(path_, "profiles"),
            (Dump{{"SHA256:k0", "N0"}, {"SHA256:k20", "N20"}, {"SHA256:k40", "N40"}}));
  EXPECT_EQ(testing::DumpBucket(path_, "sequences"), (Dump{{"rankings", std::to_string(kQueued + 1)}}));
}

// Replies come on the store's thread once the run is on disk, with the rankings read after
// its commit; reads queued behind a write see it.
TEST_F(StoreThreadTest, RepliesComeFromTheStoreThreadAfterTheCommit) {
  auto db = OpenStore();
  ASSERT_NE(db, nullptr);
  Replies replies;
  std::atomic<int> onDisk{-1};
  db->Async().PostSaveRun(RunRecord{"deep", 9, 5}, 10, [&](RunSaved saved) {
    // The file, read by a separate engine handle, holds the run as the reply is made.
    onDisk = static_cast<int>(testing::DumpBucket(path_, "rankings").value_or(Dump{}).size());
    replies.Run()(std::move(saved));
  });
  db->Async().PostSaveRun(RunRecord{"shallow", 2, 900}, 1, replies.Run());
  std::vector<RunRecord> read;
  std::atomic<bool> readDone{false};
  db->Async().PostTopRuns(10, [&](util::Result<std::vector<RunRecord>> top) {
    read = top.value_or(std::vector<RunRecord>{});
    readDone = true;
  });
  ASSERT_TRUE(replies.WaitFor(2));
  EXPECT_GE(onDisk.load(), 1);
  std::scoped_lock lock(replies.mu);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(replies.threads[i], std::this_thread::get_id());
    ASSERT_TRUE(replies.runs[i].saved) << replies.runs[i].saved.error().message;
    ASSERT_TRUE(replies.runs[i].top);
  }
  EXPECT_EQ(replies.runs[0].top->front(), (RunRecord{"deep", 9, 5}));
  EXPECT_EQ(*replies.runs[1].top, (std::vector<RunRecord>{{"deep", 9, 5}})) << "cut to its own limit";
  ASSERT_TRUE(db->Close());  // answers the read too
  EXPECT_TRUE(readDone);
  EXPECT_EQ(read, (std::vector<RunRecord>{{"deep", 9, 5}, {"shallow", 2, 900}}));
}

// Close answers every request still queued (writes stored) before the engine closes; requests
// after it are answered at once with the closed error, and a run refused so is logged.
TEST_F(StoreThreadTest, CloseDrainsTheQueueAndLaterRequestsAreRefusedAtOnce) {
  CommitGate gate;
  auto db = OpenStore(OpenOptions{.transactionHook = [&gate](std::string_view op) { return gate.Hook(op); }});
  ASSERT_NE(db, nullptr);
  Replies replies;
  constexpr int kRuns = 1500;  // more than one group's worth behind the held commit
  db->Async().PostSaveRun(RunRecord{"held", 1, 1}, 10, replies.Run());
  ASSERT_TRUE(gate.WaitReached(1));
  for (int i = 0; i < kRuns; ++i) db->Async().PostSaveRun(RunRecord{"q" + std::to_string(i), 1, i}, 10, replies.Run());
  std::thread closer([&] { EXPECT_TRUE(db->Close()); });
  gate.Open();
  closer.join();
  {
    std::scoped_lock lock(replies.mu);
    ASSERT_EQ(replies.runs.size(), size_t{kRuns + 1});
    for (const RunSaved& r : replies.runs) EXPECT_TRUE(r.saved);
  }
  EXPECT_EQ(Rankings().size(), size_t{kRuns + 1});

  util::LogCapture log;
  std::optional<util::Result<void>> profile;
  std::optional<RunSaved> run;
  std::optional<std::string> top;  // the read's error
  db->Async().PostSaveProfile("SHA256:late", "x", [&](util::Result<void> r) { profile = r; });
  db->Async().PostSaveRun(RunRecord{"late", 3, 4}, 10, [&](RunSaved r) { run = std::move(r); });
  db->Async().PostTopRuns(10, [&](util::Result<std::vector<RunRecord>> r) { top = r ? "" : r.error().message; });
  ASSERT_TRUE(profile && run && top) << "answered before the post returned";
  EXPECT_EQ(profile->error().message, "database is closed");
  EXPECT_EQ(run->saved.error().message, "database is closed");
  EXPECT_EQ(*top, "database is closed");
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("store: could not save a run (floor 3, score 4): database is closed; the run is lost") !=
                     std::string::npos;
            }),
            1);
}

// A profile whose key the engine cannot store fails alone; the group it came with is stored.
TEST_F(StoreThreadTest, AnUnstorableProfileFailsAloneInItsGroup) {
  CommitGate gate;
  auto db = OpenStore(OpenOptions{.transactionHook = [&gate](std::string_view op) { return gate.Hook(op); }});
  ASSERT_NE(db, nullptr);
  Replies replies;
  db->Async().PostSaveRun(RunRecord{"held", 1, 1}, 10, replies.Run());
  ASSERT_TRUE(gate.WaitReached(1));
  std::vector<std::optional<util::Result<void>>> answers(3);
  const std::string keys[] = {"", std::string(600, 'k'), "SHA256:good"};
  {
    util::LogCapture quiet;
    for (size_t i = 0; i < 3; ++i) {
      db->Async().PostSaveProfile(keys[i], "Name", [&answers, i](util::Result<void> r) { answers[i] = r; });
    }
    db->Async().PostSaveRun(RunRecord{"after", 2, 2}, 10, replies.Run());
    gate.Open();
    ASSERT_TRUE(replies.WaitFor(2));
    ASSERT_TRUE(db->Close());
  }
  ASSERT_TRUE(answers[0] && answers[1] && answers[2]);
  EXPECT_FALSE(*answers[0]);
  EXPECT_FALSE(*answers[1]);
  EXPECT_TRUE(*answers[2]);
  EXPECT_EQ(testing::DumpBucket(path_, "profiles"), (Dump{{"SHA256:good", "Name"}}));
  EXPECT_EQ(Rankings().size(), 2u);
}

}  // namespace
}  // namespace umbervault::store
