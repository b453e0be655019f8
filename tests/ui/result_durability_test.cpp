// A run whose result screen listed the rankings survives kill -9: a child process keeps 200
// result screens saving runs round after round and reports each run once its screen has the
// store's answer; the child is killed mid-stream, and every reported run is in the file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "screen_driver.h"
#include "store/db.h"
#include "support/log_capture.h"
#include "store/raw_lmdb_file.h"
#include "store/run_json.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace umbervault::ui_test {
namespace {

constexpr int kScreens = 200;
constexpr size_t kReportsBeforeKill = 500;  // in the third round of saves

// The child: 200 screens on game-over snapshots; each round every screen ends its game again
// under a new name, and each name is written to out once its screen shows the answered
// rankings. Never returns.
[[noreturn]] void SaveRoundsForever(const std::string& path, int out) {
  util::LogCapture quiet;
  auto db = store::Open(path);
  if (!db) _exit(2);
  std::vector<std::unique_ptr<ScreenDriver>> screens;
  for (int i = 0; i < kScreens; ++i) {
    auto m = ui::NewModel(100, 60, "", nullptr, db->get());
    m->gameState = FixtureGame(game::GamePhase::PhaseExploring, 1, 0);
    m->gameState.GameOver = true;
    m->gameState.PartyAtEnd = 1;
    m->heroID = 0;
    screens.push_back(std::make_unique<ScreenDriver>(std::move(m), 100, 60));
  }
  for (int round = 0;; ++round) {
    for (int i = 0; i < kScreens; ++i) {
      ui::Model& m = screens[static_cast<size_t>(i)]->model();
      m.playerName = "r" + std::to_string(round) + "-" + std::to_string(i);
      m.screen = ui::screen::screenGame;
      screens[static_cast<size_t>(i)]->Type("x");  // the game screen sees the end: save, result
    }
    for (auto& screen : screens) {
      if (!screen->WaitForRankings(std::chrono::seconds(60))) _exit(3);
      const std::string line = screen->model().playerName + "\n";
      if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    }
  }
}

// Reads what the child reports until want names came or the pipe ends or time runs out.
void ReadReports(int fd, std::string& buffer, std::set<std::string>& names, size_t want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (names.size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      names.insert(buffer.substr(0, nl));
    }
  }
}

TEST(ResultDurability, EveryRunWhoseRankingsWereShownSurvivesKill9) {
  umbervault::testing::TempDir dir;
  const std::string path = dir.file("umbervault.db");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    SaveRoundsForever(path, fds[1]);
  }
  close(fds[1]);
  std::string buffer;
  std::set<std::string> reported;
  ReadReports(fds[0], buffer, reported, kReportsBeforeKill);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
  ReadReports(fds[0], buffer, reported, SIZE_MAX);  // what it wrote before it died
  close(fds[0]);
  ASSERT_GE(reported.size(), kReportsBeforeKill);

  const auto dump = store::testing::DumpBucket(path, "rankings");
  ASSERT_TRUE(dump);
  std::set<std::string> stored;
  for (const auto& [key, value] : *dump) {
    auto run = store::DecodeRunRecord(value);
    ASSERT_TRUE(run) << key;
    EXPECT_TRUE(stored.insert(run->Player).second) << "stored twice: " << run->Player;
  }
  for (const std::string& name : reported) EXPECT_TRUE(stored.count(name)) << name << " was shown but is lost";
  EXPECT_GE(stored.size(), reported.size());
}

}  // namespace
}  // namespace umbervault::ui_test
