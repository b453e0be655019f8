#include "store/db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/raw_lmdb_file.h"
#include "store/store_file_fixture.h"
#include "support/temp_dir.h"

namespace umbervault::store {
namespace {

using Dump = std::vector<std::pair<std::string, std::string>>;

class DBTest : public StoreFileTest {
 protected:

  void Reopen() {
    ASSERT_TRUE(db_->Close());
    db_ = OpenStore();
    ASSERT_NE(db_, nullptr);
  }

  std::vector<RunRecord> Top(int64_t limit) {
    auto runs = db_->TopRuns(limit);
    EXPECT_TRUE(runs) << runs.error().message;
    return runs ? *runs : std::vector<RunRecord>{};
  }

  std::unique_ptr<DB> db_ = OpenStore();
};

TEST_F(DBTest, FreshFileHasEmptyBucketsAndMode0600) {
  EXPECT_TRUE(Top(10).empty());
  EXPECT_FALSE(std::filesystem::exists(path_ + "/data.mdb"));  // one file, not a directory
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(db_->Close());

  auto buckets = testing::ListBuckets(path_);
  ASSERT_TRUE(buckets);
  EXPECT_NE(std::find(buckets->begin(), buckets->end(), "profiles"), buckets->end());
  EXPECT_NE(std::find(buckets->begin(), buckets->end(), "rankings"), buckets->end());
  // DumpBucket returns an optional, and an empty one does not equal Dump{}, so a failed mdb_dump
  // cannot pass for an empty bucket.
  EXPECT_EQ(testing::DumpBucket(path_, "profiles"), Dump{});
  EXPECT_EQ(testing::DumpBucket(path_, "rankings"), Dump{});
}

TEST_F(DBTest, RunsAreNumberedFromOneAndNumberingContinuesAfterRestart) {
  ASSERT_TRUE(db_->SaveRun("Adventurer", 3, 120));
  ASSERT_TRUE(db_->SaveRun("Mage", 7, 55));
  Reopen();
  ASSERT_TRUE(db_->SaveRun("Rogue", 1, 2));
  ASSERT_TRUE(db_->Close());

  // Outside view of the file: the exact keys and values.
  EXPECT_EQ(testing::DumpBucket(path_, "rankings"),
            (Dump{{"0000000001", R"({"player":"Adventurer","floor":3,"score":120})"},
                  {"0000000002", R"({"player":"Mage","floor":7,"score":55})"},
                  {"0000000003", R"({"player":"Rogue","floor":1,"score":2})"}}));
}

TEST_F(DBTest, TopRunsKeepsTheBestLimitRuns) {
  for (int64_t i = 1; i <= 3; ++i) ASSERT_TRUE(db_->SaveRun("p" + std::to_string(i), i, 0));
  EXPECT_EQ(Top(10).size(), 3u);
  // Floors run from 1 to 12 with equal scores, so these saves first fill the list of ten and then
  // push out p1 and p2, leaving p3 last.
  for (int64_t i = 4; i <= 12; ++i) ASSERT_TRUE(db_->SaveRun("p" + std::to_string(i), i, 0));
  const auto top = Top(10);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.front().Player, "p12");
  EXPECT_EQ(top.back().Player, "p3");
  EXPECT_EQ(Top(0).size(), 0u);
  EXPECT_EQ(Top(-1).size(), 0u);
  EXPECT_EQ(Top(2).size(), 2u);
  EXPECT_EQ(Top(100).size(), 12u);  // more than the first call kept
}

TEST_F(DBTest, RanksByFloorThenScoreBothDescending) {
  ASSERT_TRUE(db_->SaveRun("shallow-rich", 4, 500));
  ASSERT_TRUE(db_->SaveRun("deep-poor", 5, 10));
  ASSERT_TRUE(db_->SaveRun("shallow-poor", 4, 20));
  ASSERT_TRUE(db_->SaveRun("first-floor", 1, 9999));
  const std::vector<RunRecord> want = {
      {"deep-poor", 5, 10}, {"shallow-rich", 4, 500}, {"shallow-poor", 4, 20},
      {"first-floor", 1, 9999}};
  EXPECT_EQ(Top(10), want);
  // Runs saved after the first call are ranked in, at the top, middle and bottom.
  ASSERT_TRUE(db_->SaveRun("deepest", 20, 0));
  ASSERT_TRUE(db_->SaveRun("middle", 4, 100));
  ASSERT_TRUE(db_->SaveRun("last", 0, 0));
  const std::vector<RunRecord> after = {
      {"deepest", 20, 0},  {"deep-poor", 5, 10},     {"shallow-rich", 4, 500},
      {"middle", 4, 100},  {"shallow-poor", 4, 20}, {"first-floor", 1, 9999},
      {"last", 0, 0}};
  EXPECT_EQ(Top(10), after);
  EXPECT_EQ(Top(3), std::vector<RunRecord>(after.begin(), after.begin() + 3));
  Reopen();
  EXPECT_EQ(Top(10), after);  // the same from a fresh scan
}

// The in-memory ranking must answer exactly as a fresh scan of the file, whatever mix of limits
// and saves precedes the question.
TEST_F(DBTest, RankingAfterSavesMatchesAFreshScan) {
  // Each round adds 8 runs, so the totals go from 8 to 56. The Top call after Reopen builds the
  // ranking that the next round's saves meet: round 1 asks for 3 after 10, and round 3 asks for 25
  // after 0.
  std::vector<int64_t> limits = {10, 3, 0, 25, 10, 7, 60};
  for (size_t round = 0; round < limits.size(); ++round) {
    for (int64_t i = 0; i < 8; ++i) {
      // Floors 0 to 4 and scores 0 to 3 give only 20 pairs for 56 runs, so ties are certain. The
      // round in the name shows which tied run came first.
      ASSERT_TRUE(db_->SaveRun("r" + std::to_string(round), (i * 7 + round) % 5,
                               (i * 13 + round * 3) % 4));
    }
    const auto live = Top(limits[round]);
    Reopen();
    EXPECT_EQ(live, Top(limits[round])) << "round " << round;
  }
}

TEST_F(DBTest, ProfilesAreStoredAndReplaced) {
  const std::string fp = "SHA256:" + std::string(43, 'k');
  EXPECT_EQ(db_->GetProfile(fp).error().message, "profile not found");
  // LMDB refuses empty keys and, in its default build, keys over 511 bytes. Both lookups must
  // still report a missing profile, not a storage error.
  EXPECT_EQ(db_->GetProfile("").error().message, "profile not found");
  EXPECT_EQ(db_->GetProfile(std::string(5000, 'x')).error().message, "profile not found");
  ASSERT_TRUE(db_->SaveProfile(fp, "Adventurer"));
  ASSERT_TRUE(db_->SaveProfile(fp, "Zoë"));
  EXPECT_EQ(db_->GetProfile(fp).value(), "Zoë");
  EXPECT_EQ(db_->GetProfile("SHA256:other").error().message, "profile not found");
  Reopen();
  EXPECT_EQ(db_->GetProfile(fp).value(), "Zoë");
  EXPECT_FALSE(db_->SaveProfile("", "nobody"));  // an empty key cannot be stored
  ASSERT_TRUE(db_->Close());
  EXPECT_EQ(testing::DumpBucket(path_, "profiles"), (Dump{{fp, "Zoë"}}));
}

TEST_F(DBTest, NamesNeedingEscapesRoundTrip) {
  const std::vector<std::string> names = {"quote\"d", "<script>&", "back\\slash",
                                          "tab\tnew\nline", "sep\xE2\x80\xA8"};
  // Equal floors and scores leave the run number to decide, so the ranking returns the names in
  // the order they were saved.
  for (const auto& name : names) ASSERT_TRUE(db_->SaveRun(name, 1, 1));
  const auto top = Top(10);
  ASSERT_EQ(top.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(top[i].Player, names[i]);
  ASSERT_TRUE(db_->Close());
  auto dump = testing::DumpBucket(path_, "rankings");
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->at(0).second, R"({"player":"quote\"d","floor":1,"score":1})");
  EXPECT_EQ(dump->at(1).second, R"({"player":"\u003cscript\u003e\u0026","floor":1,"score":1})");
}

TEST_F(DBTest, InvalidUtf8NameIsStoredWithReplacementCharacters) {
  ASSERT_TRUE(Top(10).empty());  // the in-memory ranking exists before the save
  // Each of the two bad bytes becomes one U+FFFD. The ranking in memory must hold the replaced
  // name too, or its answer would change after a restart.
  ASSERT_TRUE(db_->SaveRun("bad\xff\xfe!", 2, 3));
  const std::vector<RunRecord> want = {{"bad\xEF\xBF\xBD\xEF\xBF\xBD!", 2, 3}};
  EXPECT_EQ(Top(10), want);
  Reopen();
  EXPECT_EQ(Top(10), want);
}

TEST_F(DBTest, RecordWithOnlyAPlayerReadsAsFloorAndScoreZero) {
  ASSERT_TRUE(db_->SaveRun("real", 1, 5));
  ASSERT_TRUE(db_->Close());
  ASSERT_TRUE(testing::PutRaw(path_, "rankings", "0000000002", R"({"player":"Solo","x":1})"));
  db_ = OpenStore();
  EXPECT_EQ(Top(10), (std::vector<RunRecord>{{"real", 1, 5}, {"Solo", 0, 0}}));
}

TEST_F(DBTest, UndecodableValueFailsEveryCallWhileItRemains) {
  ASSERT_TRUE(db_->SaveRun("good", 1, 1));
  ASSERT_TRUE(Top(10).size() == 1u);
  ASSERT_TRUE(db_->Close());
  ASSERT_TRUE(testing::PutRaw(path_, "rankings", "0000000050", "not json"));
  db_ = OpenStore();
  for (int64_t limit : {10, 10, 0, 1}) {
    auto top = db_->TopRuns(limit);
    ASSERT_FALSE(top) << "limit " << limit;
    EXPECT_NE(top.error().message.find("0000000050"), std::string::npos) << top.error().message;
  }
  // Saving still works and numbers on from the counter, but the ranking keeps failing.
  ASSERT_TRUE(db_->SaveRun("later", 9, 9));
  EXPECT_FALSE(db_->TopRuns(10));
  ASSERT_TRUE(db_->Close());
  auto dump = testing::DumpBucket(path_, "rankings");
  ASSERT_TRUE(dump);
  ASSERT_EQ(dump->size(), 3u);
  EXPECT_EQ(dump->at(1), (std::pair<std::string, std::string>{
                             "0000000002", R"({"player":"later","floor":9,"score":9})"}));
}

TEST_F(DBTest, WrongShapeValueFailsTopRuns) {
  ASSERT_TRUE(db_->Close());
  ASSERT_TRUE(testing::PutRaw(path_, "rankings", "0000000001", R"({"player":"A","floor":"high"})"));
  db_ = OpenStore();
  EXPECT_FALSE(db_->TopRuns(10));
}

TEST_F(DBTest, MapGrowsWhenFullAndSavesKeepSucceeding) {
  ASSERT_TRUE(db_->Close());
  db_ = OpenStore(OpenOptions{.mapSize = 64 << 10});  // a few pages: fills almost at once
  ASSERT_NE(db_, nullptr);
  const std::string longName(400, 'n');
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(db_->SaveRun(longName, i % 20, i)) << "run " << i + 1;
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(db_->SaveProfile("SHA256:" + std::to_string(i), longName));
  }
  const auto top = Top(10);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.front(), (RunRecord{longName, 19, 1999}));
  Reopen();
  EXPECT_EQ(Top(10), top);
  EXPECT_EQ(db_->GetProfile("SHA256:199").value(), longName);
}

// Caps the size of files this process writes for a scope; writes past the cap fail with EFBIG
// (SIGXFSZ is ignored meanwhile), like a full disk.
class FileSizeCap {
 public:
  // The signal is ignored before the limit drops, since SIGXFSZ ends the process by default. The
  // destructor undoes the two in reverse order for the same reason.
  explicit FileSizeCap(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction_);
    getrlimit(RLIMIT_FSIZE, &oldLimit_);
    // Only the soft limit is lowered, because a process without privileges can raise that again
    // but could not restore a lowered hard limit.
    const rlimit capped{bytes, oldLimit_.rlim_max};
    ok_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &oldLimit_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  bool ok() const { return ok_; }

 private:
  struct sigaction oldAction_ {};
  rlimit oldLimit_{};
  bool ok_ = false;
};

TEST_F(DBTest, FailedWritesLeaveTheFileUnchangedAndTheRunWaitsForTheNextSave) {
  const std::string fp = "SHA256:" + std::string(43, 'w');
  ASSERT_TRUE(db_->SaveRun("first", 1, 1));
  ASSERT_TRUE(db_->SaveProfile(fp, "Old"));
  ASSERT_EQ(Top(10).size(), 1u);  // the in-memory ranking is built
  const std::string huge(4 << 20, 'h');  // needs pages far beyond the file's end
  // The results are kept and checked after the scope, because the cap covers the whole process,
  // including test output written to a file.
  bool runSaved = true;
  bool profileSaved = true;
  {
    // With the cap at the current size, existing pages can still be rewritten, but a write that
    // has to extend the file fails.
    FileSizeCap cap(std::filesystem::file_size(path_));
    ASSERT_TRUE(cap.ok());
    runSaved = db_->SaveRun(huge, 99, 99).has_value();
    profileSaved = db_->SaveProfile(fp, huge).has_value();
  }
  EXPECT_FALSE(runSaved);
  EXPECT_FALSE(profileSaved);
  EXPECT_EQ(Top(10), (std::vector<RunRecord>{{"first", 1, 1}}));  // the failed run is not ranked yet
  EXPECT_EQ(db_->GetProfile(fp).value(), "Old");
  // The next save writes the waiting run first, under the number the failed save did not use.
  ASSERT_TRUE(db_->SaveRun("second", 2, 2));
  const auto top = Top(10);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_TRUE(top[0] == (RunRecord{huge, 99, 99}));
  EXPECT_EQ(top[1], (RunRecord{"second", 2, 2}));
  ASSERT_TRUE(db_->Close());
  const auto runs = testing::DumpBucket(path_, "rankings");
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0], (std::pair<std::string, std::string>{"0000000001", R"({"player":"first","floor":1,"score":1})"}));
  EXPECT_EQ((*runs)[1].first, "0000000002");
  EXPECT_TRUE((*runs)[1].second == R"({"player":")" + huge + R"(","floor":99,"score":99})");
  EXPECT_EQ((*runs)[2], (std::pair<std::string, std::string>{"0000000003", R"({"player":"second","floor":2,"score":2})"}));
  // The counter holds the last number used, as text: the waiting run took 2 and "second" took 3.
  EXPECT_EQ(testing::DumpBucket(path_, "sequences"), (Dump{{"rankings", "3"}}));
  // Unlike the failed run, the failed profile is not kept for later: the next save leaves "Old" in
  // place.
  EXPECT_EQ(testing::DumpBucket(path_, "profiles"), (Dump{{fp, "Old"}}));
}

TEST_F(DBTest, OperationsAfterCloseFail) {
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(db_->Close());  // closing again is harmless
  EXPECT_EQ(db_->SaveRun("x", 1, 1).error().message, "database is closed");
  EXPECT_EQ(db_->TopRuns(10).error().message, "database is closed");
  EXPECT_EQ(db_->GetProfile("fp").error().message, "database is closed");
  EXPECT_EQ(db_->SaveProfile("fp", "x").error().message, "database is closed");
}

TEST(DBOpen, FailsOnAFileThatIsNotADatabase) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("junk.db");
  {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // This writes 50,000 bytes; LMDB would take an empty file for a new database and open it.
    for (int i = 0; i < 2000; ++i) fputs("this is not an lmdb file\n", f);
    fclose(f);
  }
  auto db = Open(path);
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().message.empty());
  EXPECT_FALSE(Open(dir.file("missing-dir/umbervault.db")));
}

}  // namespace
}  // namespace umbervault::store
