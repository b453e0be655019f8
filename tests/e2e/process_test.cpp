// The real umbervault binary as a process: start-up log lines, exit status and files.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/server_process.h"
#include "store/db.h"
#include "support/temp_dir.h"

namespace umbervault {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Keeps the permission bits with setuid, setgid and sticky but drops the file type, so a
// directory's mode compares directly with 0755. When stat fails, st is still all zeros: the
// failure is recorded, 0 comes back and the calling test goes on.
unsigned modeOf(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Process, LeftoverPublicKeyStopsStartUpWithExitStatusOne) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / ".ssh");
  std::ofstream(dir.path() / ".ssh/umbervault_host_key.pub") << "ssh-ed25519 AAAA\n";
  testing::ServerProcess server(dir.path());
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_THAT(server.Messages(), ElementsAre("Umbervault server starting on :2222",
                                             "could not create server: ssh key "
                                             ".ssh/umbervault_host_key.pub already exists"));
  // The refusal comes before a private key is written but after the database is made, so a failed
  // start still leaves data/ behind.
  EXPECT_FALSE(fs::exists(dir.path() / ".ssh/umbervault_host_key"));
  EXPECT_TRUE(fs::exists(dir.path() / "data/umbervault.db"));
  EXPECT_EQ(modeOf(dir.path() / "data"), 0755u);
}

// The one variable the process reads: a list that does not parse stops it before it serves.
TEST(Process, PenaltyExemptListThatDoesNotParseStopsStartUpWithExitStatusOne) {
  testing::TempDir dir;
  ::setenv("UMBERVAULT_PENALTY_EXEMPT", "203.0.113.7, nat-gateway", 1);
  testing::ServerProcess server(dir.path());  // inherits the variable
  ::unsetenv("UMBERVAULT_PENALTY_EXEMPT");
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_THAT(server.Messages(), ElementsAre("Umbervault server starting on :2222",
                                             "UMBERVAULT_PENALTY_EXEMPT: nat-gateway is not an address or address prefix"));
}

TEST(Process, TakenPortGivesThreeLogLinesAndExitStatusOne) {
  // Hold 0.0.0.0:2222 (if something else already holds it, it is just as taken).
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(2222);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ::listen(holder, 1);

  testing::TempDir dir;
  testing::ServerProcess server(dir.path());
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_THAT(server.Messages(), ElementsAre("Umbervault server starting on :2222",
                                             "Starting SSH server on 0.0.0.0:2222",
                                             "could not listen on 0.0.0.0:2222: address already in use"));
  ::close(holder);
  // The first start made everything it needs before serving.
  EXPECT_EQ(modeOf(dir.path() / ".ssh"), 0700u);
  EXPECT_EQ(modeOf(dir.path() / ".ssh/umbervault_host_key"), 0600u);
  EXPECT_EQ(modeOf(dir.path() / ".ssh/umbervault_host_key.pub"), 0600u);
  EXPECT_TRUE(fs::exists(dir.path() / "data/umbervault.db"));
  // Every line has the plain logger's date and time.
  std::istringstream raw(server.RawLog());
  for (std::string line; std::getline(raw, line);) {
    EXPECT_THAT(line, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
  }
}

TEST(Process, SecondServerWaitsOnTheDatabaseAndNeverListens) {
  testing::TempDir dir;
  fs::create_directory(dir.path() / "data");
  // Opened in the test process before the server is started, so that the child finds the lock
  // taken.
  auto first = store::Open((dir.path() / "data/umbervault.db").string());  // the running server's handle
  ASSERT_TRUE(first);

  testing::ServerProcess second(dir.path());
  ASSERT_TRUE(second.WaitUntil([&] { return second.WaitingForLock(); })) << second.RawLog();
  EXPECT_TRUE(second.Running());
  const std::string waiting = "waiting for another process's lock on data/umbervault.db";
  // Polled separately, as the blocked lock and the log line are seen through different files. The
  // list must equal this one line, so the server has not yet logged that it is starting.
  EXPECT_TRUE(second.WaitUntil([&] { return second.Messages() == std::vector<std::string>{waiting}; }))
      << second.RawLog();
  EXPECT_FALSE(second.HasSocket());
  EXPECT_FALSE(fs::exists(dir.path() / ".ssh"));

  // Once the database is free it goes on with start-up.
  ASSERT_TRUE((*first)->Close());
  // Only the first two lines are compared, since start-up may add more while the log is polled;
  // the size check keeps m[1] in range.
  EXPECT_TRUE(second.WaitUntil([&] {
    const auto m = second.Messages();
    return m.size() >= 2 && m[0] == waiting && m[1] == "Umbervault server starting on :2222";
  }));
}

}  // namespace
}  // namespace umbervault
