// The store on a real full filesystem: a small tmpfs mounted in a private mount namespace of a
// child process (skipped where mount namespaces are not permitted). Opening on a full
// filesystem fails instead of faulting, and runs that could not be written are stored, in
// order and numbered without gaps, once space returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/raw_lmdb_file.h"
#include "store/ranking.h"
#include "support/temp_dir.h"

namespace umbervault::store {
namespace {

constexpr int kNotPermitted = 77;

// Runs body in a child process with a tmpfs of `bytes` mounted on dir in a mount namespace of
// its own; returns the child's wait status.
int InSmallFilesystem(const std::string& dir, size_t bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) {
      _exit(kNotPermitted);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Fills the filesystem holding path with one file; true once a write fails for want of space.
bool Fill(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOSPC;
  const std::string block(4096, 'f');
  bool full = false;
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n < 0) {
      full = errno == ENOSPC;
      break;
    }
  }
  close(fd);
  return full;
}

// Prints why and returns code; for the child's checks.
int Failed(int code, const std::string& why) {
  std::fprintf(stderr, "check %d failed: %s\n", code, why.c_str());
  return code;
}

void ExpectCleanExit(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPermitted) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the check named on standard error";
}

TEST(StoreOnAFullFilesystem, OpenFailsWithAnErrorInsteadOfASignal) {
  umbervault::testing::TempDir dir;
  const std::string root = dir.path().string();
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing database" : "new database");
    const int status = InSmallFilesystem(root, 256 << 10, [&] {
      const std::string path = root + "/umbervault.db";
      if (existing) {
        auto db = Open(path);
        if (!db) return Failed(1, db.error().message);
        if (!(*db)->SaveRun("r", 1, 1)) return Failed(2, "save before filling");
        if (!(*db)->Close()) return Failed(3, "close");
        if (unlink((path + "-lock").c_str()) != 0) return Failed(4, "remove lock file");
      }
      if (!Fill(root + "/filler")) return Failed(5, "filesystem did not fill");
      auto db = Open(path);
      if (db) return Failed(6, "opened on a full filesystem");
      if (db.error().message.find("No space left on device") == std::string::npos) {
        return Failed(7, db.error().message);
      }
      return 0;
    });
    ExpectCleanExit(status);
  }
}

TEST(StoreOnAFullFilesystem, RunsThatCouldNotBeWrittenAreStoredOnceSpaceReturns) {
  umbervault::testing::TempDir dir;
  const std::string root = dir.path().string();
  const int status = InSmallFilesystem(root, 1 << 20, [&] {
    const std::string path = root + "/umbervault.db";
    auto opened = Open(path);
    if (!opened) return Failed(1, opened.error().message);
    DB& db = **opened;
    const std::string name(3000, 'n');  // a run of its own pages
    if (!db.SaveRun(name, 1, 0)) return Failed(2, "first save");
    if (!Fill(root + "/filler")) return Failed(3, "filesystem did not fill");
    // Free pages may take a few more runs; keep saving until three in a row failed.
    int64_t floor = 2;
    for (int failedInARow = 0; failedInARow < 3 && floor < 200; ++floor) {
      failedInARow = db.SaveRun(name, floor, 0) ? 0 : failedInARow + 1;
    }
    if (floor >= 200) return Failed(4, "saves kept succeeding on a full filesystem");
    const int64_t last = floor - 1;
    if (unlink((root + "/filler").c_str()) != 0) return Failed(5, "remove filler");
    if (!db.SaveRun(name, last + 1, 0)) return Failed(6, "save after space returned");
    if (!db.Close()) return Failed(7, "close");
    // Every run is stored, in save order, under the numbers 1, 2, ...
    const auto runs = testing::DumpBucket(path, "rankings");
    if (!runs) return Failed(8, "dump");
    if (static_cast<int64_t>(runs->size()) != last + 1) {
      return Failed(9, std::to_string(runs->size()) + " runs stored of " + std::to_string(last + 1));
    }
    for (int64_t i = 0; i <= last; ++i) {
      const std::string key = RunKey(static_cast<uint64_t>(i + 1));
      const std::string want = R"({"player":")" + name + R"(","floor":)" + std::to_string(i + 1) + R"(,"score":0})";
      if ((*runs)[i].first != key || (*runs)[i].second != want) return Failed(10, "run " + key);
    }
    return 0;
  });
  ExpectCleanExit(status);
}

}  // namespace
}  // namespace umbervault::store
