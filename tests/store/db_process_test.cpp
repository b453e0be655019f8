// Two processes on one store file: the second waits in Open, and a writer killed mid-stream
// loses nothing it reported as saved. Children are forked before this process opens anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "store/ranking.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace umbervault::store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

// Reads exactly n bytes before the deadline; false on timeout, EOF or error.
bool ReadFull(int fd, void* data, size_t n, Clock::time_point deadline) {
  auto* out = static_cast<char*>(data);
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const void* data, size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, in, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    in += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// True when /proc/locks shows pid waiting for a flock ("-> FLOCK ... WRITE <pid> ...").
bool WaitsForFlock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, arrow, kind, mode, access, owner;
    fields >> id >> arrow >> kind >> mode >> access >> owner;
    if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Log lines naming the wait for the file lock of path.
size_t WaitLines(const util::LogCapture& log, const std::string& path) {
  const std::string wanted = "waiting for another process's lock on " + path;
  const std::vector<std::string> lines = log.Lines();
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(wanted) != std::string::npos;
  }));
}

TEST(DBProcesses, SecondProcessWaitsInOpenUntilTheFirstCloses) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  Pipe go;      // parent -> child: the parent holds the file, start opening
  Pipe events;  // child -> parent: 'w' about to open, then 'o' + runs seen + wait lines logged
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    go.CloseWrite();
    events.CloseRead();
    char byte = 0;
    if (!ReadFull(go.read, &byte, 1, Clock::now() + kDeadline)) _exit(2);
    if (!WriteFull(events.write, "w", 1)) _exit(3);
    util::LogCapture log;
    auto db = Open(path);
    if (!db) _exit(4);
    auto top = (*db)->TopRuns(10);
    const char seen = top ? static_cast<char>('0' + top->size()) : 'x';
    const char message[3] = {'o', seen, static_cast<char>('0' + WaitLines(log, path))};
    if (!WriteFull(events.write, message, 3)) _exit(5);
    _exit((*db)->Close() ? 0 : 6);
  }
  go.CloseRead();
  events.CloseWrite();

  std::optional<util::LogCapture> log(std::in_place);
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(WaitLines(*log, path), 0u);  // nobody held the file: no wait, no line
  log.reset();
  ASSERT_TRUE((*db)->SaveRun("first", 1, 1));
  ASSERT_TRUE(WriteFull(go.write, "g", 1));
  const auto deadline = Clock::now() + kDeadline;
  char byte = 0;
  ASSERT_TRUE(ReadFull(events.read, &byte, 1, deadline));
  ASSERT_EQ(byte, 'w');
  // Observe the child blocked on the file lock (no guessing with sleeps).
  while (!WaitsForFlock(child) && Clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(WaitsForFlock(child)) << "child never blocked on the database lock";
  pollfd p{events.read, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "child opened the file while this process held it";
  ASSERT_TRUE((*db)->SaveRun("second", 2, 2));  // still ours alone
  ASSERT_TRUE((*db)->Close());

  char message[3] = {};
  ASSERT_TRUE(ReadFull(events.read, message, 3, Clock::now() + kDeadline));
  EXPECT_EQ(message[0], 'o');
  EXPECT_EQ(message[1], '2');  // it saw both runs: it opened only after Close
  EXPECT_EQ(message[2], '1');  // it logged its wait once
  const int status = WaitExit(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A child saves runs as fast as it can, reporting each success; it is killed at an arbitrary
// point. On reopen every reported run is there, the runs are numbered 1..n without gaps, and
// the next run gets n+1. Several rounds on one file.
TEST(DBProcesses, RunsSavedBeforeSigkillSurviveAndNumberingContinues) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  uint64_t stored = 0;  // runs in the file after the previous round
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Pipe reports;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      reports.CloseRead();
      auto db = Open(path);
      if (!db) _exit(2);
      for (uint64_t i = 1;; ++i) {
        if (!(*db)->SaveRun("run", static_cast<int64_t>(i % 20), static_cast<int64_t>(i))) _exit(3);
        if (!WriteFull(reports.write, &i, sizeof i)) _exit(4);
        if (i % 16 == 0 && !(*db)->TopRuns(10)) _exit(5);  // readers die mid-stream too
      }
    }
    reports.CloseWrite();
    // Kill after a round-dependent number of confirmed saves.
    const uint64_t killAfter = 40 + 37 * static_cast<uint64_t>(round);
    uint64_t confirmed = 0;
    const auto deadline = Clock::now() + kDeadline;
    while (confirmed < killAfter) {
      uint64_t i = 0;
      ASSERT_TRUE(ReadFull(reports.read, &i, sizeof i, deadline)) << "child stopped reporting";
      ASSERT_EQ(i, confirmed + 1);
      confirmed = i;
    }
    ASSERT_EQ(kill(child, SIGKILL), 0);
    const int status = WaitExit(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    uint64_t i = 0;
    while (ReadFull(reports.read, &i, sizeof i, Clock::now() + kDeadline)) confirmed = i;

    auto dump = testing::DumpBucket(path, "rankings");
    ASSERT_TRUE(dump) << "mdb_dump failed on the file left behind";
    const uint64_t total = dump->size();
    EXPECT_GE(total, stored + confirmed);
    EXPECT_LE(total, stored + confirmed + 1);  // at most one commit not yet reported
    for (uint64_t n = 0; n < total; ++n) {
      ASSERT_EQ((*dump)[n].first, RunKey(n + 1));
      if (n >= stored) {
        const uint64_t seq = n - stored + 1;
        EXPECT_EQ((*dump)[n].second, "{\"player\":\"run\",\"floor\":" + std::to_string(seq % 20) +
                                         ",\"score\":" + std::to_string(seq) + "}");
      }
    }

    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message;
    auto top = (*db)->TopRuns(1000000);
    ASSERT_TRUE(top) << top.error().message;
    EXPECT_EQ(top->size(), total);
    ASSERT_TRUE((*db)->SaveRun("after", 0, 0));
    ASSERT_TRUE((*db)->Close());
    dump = testing::DumpBucket(path, "rankings");
    ASSERT_TRUE(dump);
    ASSERT_EQ(dump->size(), total + 1);
    EXPECT_EQ(dump->back(), (std::pair<std::string, std::string>{
                                RunKey(total + 1), R"({"player":"after","floor":0,"score":0})"}));
    stored = total + 1;
  }
}

// Opens the file's LMDB environment directly (as a tool would, without the store's file lock)
// and, if `read`, a read transaction; reports 'r' and stays until `release` closes or the
// deadline passes. Runs in a child.
[[noreturn]] void HoldEnvironment(const std::string& path, bool read, Pipe& report, Pipe& release) {
  report.CloseRead();
  release.CloseWrite();
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, 8) != 0 ||
      mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0600) != 0) {
    _exit(2);
  }
  if (read && mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) _exit(3);
  if (!WriteFull(report.write, "r", 1)) _exit(4);
  char byte = 0;
  ReadFull(release.read, &byte, 1, Clock::now() + kDeadline);
  if (txn != nullptr) mdb_txn_abort(txn);
  mdb_env_close(env);
  _exit(0);
}

// A process killed inside a read transaction leaves its slot in the reader table while another
// process keeps the environment open (so LMDB does not reset the table); Open clears it.
TEST(DBProcesses, OpenClearsReaderSlotsOfKilledProcesses) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  {
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE((*db)->SaveRun("before", 1, 1));
    ASSERT_TRUE((*db)->Close());
  }
  Pipe holderReport, holderRelease, readerReport, readerRelease;
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) HoldEnvironment(path, false, holderReport, holderRelease);
  holderRelease.CloseRead();
  char byte = 0;
  ASSERT_TRUE(ReadFull(holderReport.read, &byte, 1, Clock::now() + kDeadline));
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) HoldEnvironment(path, true, readerReport, readerRelease);
  ASSERT_TRUE(ReadFull(readerReport.read, &byte, 1, Clock::now() + kDeadline));
  ASSERT_EQ(kill(reader, SIGKILL), 0);
  const int status = WaitExit(reader);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  const auto has = [](const std::vector<long>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), static_cast<long>(pid)) != pids.end();
  };
  auto before = testing::ReaderPids(path);
  ASSERT_TRUE(before) << "mdb_stat failed";
  ASSERT_TRUE(has(*before, reader)) << "the killed reader left no slot to clear";

  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto after = testing::ReaderPids(path);
  ASSERT_TRUE(after) << "mdb_stat failed";
  EXPECT_FALSE(has(*after, reader)) << "stale reader slot survived Open";
  auto top = (*db)->TopRuns(10);
  ASSERT_TRUE(top) << top.error().message;
  EXPECT_EQ(top->size(), 1u);
  ASSERT_TRUE((*db)->Close());

  holderRelease.CloseWrite();
  const int held = WaitExit(holder);
  EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == 0) << held;
}

}  // namespace
}  // namespace umbervault::store
