// The store when the engine fails: failed runs wait in the handle's queue and are stored, in
// order and numbered without gaps, by the next save or the close; the queue's bound; the log
// lines; and the kind of a GetProfile failure. Failures come from the store's transaction hook.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "support/log_capture.h"
#include "store/store_file_fixture.h"
#include "store/store_thread.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace umbervault::store {
namespace {

using Dump = std::vector<std::pair<std::string, std::string>>;

// The player name goes in verbatim, so it must need no JSON escaping. Json("r3", 3, 3) gives
// {"player":"r3","floor":3,"score":3}, and key order matters because the dumps are compared as
// plain text.
std::string Json(const std::string& player, int64_t floor, int64_t score) {
  return R"({"player":")" + player + R"(","floor":)" + std::to_string(floor) + R"(,"score":)" +
         std::to_string(score) + "}";
}

// Number of captured log lines containing text.
size_t CountLines(const util::LogCapture& log, const std::string& text) {
  size_t n = 0;
  // The comparison adds 0 or 1, so a line counts once even if it holds the text twice.
  for (const std::string& line : log.Lines()) n += line.find(text) != std::string::npos;
  return n;
}

// A store whose operations fail with `failure` (an errno value) while their name is in `failing`.
class FaultyStore : public StoreFileTest {
 protected:
  std::unique_ptr<DB> OpenWith(size_t pendingRuns = kPendingRunCapacity) {
    OpenOptions options;
    options.pendingRuns = pendingRuns;
    options.transactionHook = [this](std::string_view op) {
      if (op == "save run" && failRuns_) return ENOSPC;
      if (op == "save profile" && failProfiles_) return ENOSPC;
      if (op == "read profile" && failReads_) return EIO;
      return 0;
    };
    return OpenStore(options);
  }

  std::atomic<bool> failRuns_{false}, failProfiles_{false}, failReads_{false};
  util::LogCapture log_;
};

TEST_F(FaultyStore, FailedRunsAreStoredInOrderByTheNextSaveOnceWritesSucceed) {
  auto db = OpenWith();
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->SaveRun("before", 1, 1));
  failRuns_ = true;
  // Each failed run joins the queue before its log line is written, so the line for floor 2 counts
  // 1 waiting run and the line for floor 4 counts 3.
  for (int i = 2; i <= 4; ++i) {
    const auto saved = db->SaveRun("lost" + std::to_string(i), i, i * 10);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "save run: No space left on device");
  }
  EXPECT_EQ(CountLines(log_, "store: could not save a run (floor 2, score 20): save run: No space left "
                             "on device; 1 runs waiting for the next save"),
            1u);
  EXPECT_EQ(CountLines(log_, "store: could not save a run (floor 4, score 40)"), 1u);
  EXPECT_EQ(CountLines(log_, "3 runs waiting"), 1u);
  EXPECT_EQ(db->TopRuns(10).value().size(), 1u);  // nothing ranked that is not stored

  failRuns_ = false;
  // This save commits the three waiting runs ahead of its own, which is why "after" gets number 5
  // and not 2.
  ASSERT_TRUE(db->SaveRun("after", 5, 50));
  EXPECT_EQ(CountLines(log_, "store: saved 3 runs that were waiting"), 1u);
  // Ranking puts the highest floor first, so this list is the reverse of the save order checked in
  // the dump below.
  EXPECT_EQ(db->TopRuns(10).value(),
            (std::vector<RunRecord>{{"after", 5, 50}, {"lost4", 4, 40}, {"lost3", 3, 30}, {"lost2", 2, 20},
                                    {"before", 1, 1}}));
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(Rankings(), (Dump{{"0000000001", Json("before", 1, 1)},
                              {"0000000002", Json("lost2", 2, 20)},
                              {"0000000003", Json("lost3", 3, 30)},
                              {"0000000004", Json("lost4", 4, 40)},
                              {"0000000005", Json("after", 5, 50)}}));
  // The stored sequence equals the last number given out. Failed attempts used up none, or it
  // would be above 5.
  EXPECT_EQ(testing::DumpBucket(path_, "sequences"), (Dump{{"rankings", "5"}}));
}

TEST_F(FaultyStore, AFullQueueDropsItsOldestRunWithALogLine) {
  auto db = OpenWith(2);
  ASSERT_NE(db, nullptr);
  failRuns_ = true;
  // With room for two, r1 and r2 fill the queue, r3 pushes out r1 and r4 pushes out r2. That
  // leaves r3 and r4 to be stored before r5, and the dropped runs leave no gap in the numbers.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(db->SaveRun("r" + std::to_string(i), i, i));
  EXPECT_EQ(CountLines(log_, "store: run queue full, dropped the oldest waiting run (floor 1, score 1)"), 1u);
  EXPECT_EQ(CountLines(log_, "store: run queue full, dropped the oldest waiting run (floor 2, score 2)"), 1u);
  EXPECT_EQ(CountLines(log_, "run queue full"), 2u);
  failRuns_ = false;
  ASSERT_TRUE(db->SaveRun("r5", 5, 5));
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(Rankings(), (Dump{{"0000000001", Json("r3", 3, 3)},
                              {"0000000002", Json("r4", 4, 4)},
                              {"0000000003", Json("r5", 5, 5)}}));
}

TEST_F(FaultyStore, WaitingRunsAreWrittenWhenTheHandleCloses) {
  // Both rounds share one file and one log, so the second handle continues at number 3 and the
  // closing line is expected twice.
  for (const bool byDestructor : {false, true}) {
    SCOPED_TRACE(byDestructor ? "destructor" : "Close");
    auto db = OpenWith();
    ASSERT_NE(db, nullptr);
    failRuns_ = true;
    EXPECT_FALSE(db->SaveRun("a", 1, 1));
    EXPECT_FALSE(db->SaveRun("b", 2, 2));
    // Writes must succeed again before the handle goes away, since closing makes the last attempt
    // to store the queue.
    failRuns_ = false;
    if (byDestructor) {
      db.reset();
    } else {
      ASSERT_TRUE(db->Close());
    }
  }
  EXPECT_EQ(CountLines(log_, "store: saved 2 waiting runs at close"), 2u);
  EXPECT_EQ(Rankings(), (Dump{{"0000000001", Json("a", 1, 1)},
                              {"0000000002", Json("b", 2, 2)},
                              {"0000000003", Json("a", 1, 1)},
                              {"0000000004", Json("b", 2, 2)}}));
}

TEST_F(FaultyStore, RunsStillFailingAtCloseAreLostWithALogLine) {
  auto db = OpenWith();
  ASSERT_NE(db, nullptr);
  failRuns_ = true;
  EXPECT_FALSE(db->SaveRun("a", 1, 1));
  ASSERT_TRUE(db->Close());
  EXPECT_EQ(CountLines(log_, "store: 1 waiting runs lost at close: save run: No space left on device"), 1u);
  EXPECT_EQ(Rankings(), Dump{});
  EXPECT_FALSE(db->SaveRun("late", 2, 3));  // a closed handle queues nothing, and says so
  EXPECT_EQ(CountLines(log_, "store: could not save a run (floor 2, score 3): database is closed; the run is lost"),
            1u);
  db->Async().PostSaveRun(RunRecord{"later", 4, 5}, 10, nullptr);
  EXPECT_EQ(CountLines(log_, "store: could not save a run (floor 4, score 5): database is closed; the run is lost"),
            1u);
}

TEST_F(FaultyStore, AFailedProfileIsLoggedAndNotKept) {
  auto db = OpenWith();
  ASSERT_NE(db, nullptr);
  failProfiles_ = true;
  EXPECT_FALSE(db->SaveProfile("SHA256:x", "Name"));
  EXPECT_EQ(CountLines(log_, "store: could not save a profile: save profile: No space left on device"), 1u);
  failProfiles_ = false;
  // A successful save would carry waiting runs along with it. The profile is still missing
  // afterwards, which shows that failed profiles are not queued.
  ASSERT_TRUE(db->SaveRun("r", 1, 1));
  EXPECT_FALSE(db->GetProfile("SHA256:x"));
}

TEST_F(FaultyStore, GetProfileTellsAMissingProfileFromAFailingEngine) {
  auto db = OpenWith();
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->SaveProfile("SHA256:known", "Known"));
  struct Case {
    const char* fingerprint;
    bool failReads;
    bool wantNotFound;
    std::string wantMessage;
  };
  // The last row asks for a missing profile while reads fail: the engine error must win, because
  // reporting "not found" would claim something the store could not check.
  const Case cases[] = {
      {"SHA256:missing", false, true, "profile not found"},
      {"", false, true, "profile not found"},
      {"SHA256:known", true, false, "read profile: Input/output error"},
      {"SHA256:missing", true, false, "read profile: Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fingerprint << " failReads=" << c.failReads);
    failReads_ = c.failReads;
    const auto name = db->GetProfile(c.fingerprint);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().IsNotFound(), c.wantNotFound);
    EXPECT_EQ(name.error().message, c.wantMessage);
  }
  // The same handle finds the profile again, so a failed read leaves no lasting error behind.
  failReads_ = false;
  EXPECT_EQ(db->GetProfile("SHA256:known").value(), "Known");
}

}  // namespace
}  // namespace umbervault::store
