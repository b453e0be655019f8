// The handshake pool: key exchanges and logins run on the handshake threads (they go through
// while the play loop is held up), a logged-in connection moves to a play loop with its channel,
// and a player stays served while a flood of handshakes comes and goes.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "server/penalty_book.h"
#include "server/ssh_test_client.h"
#include "server/test_model.h"
#include "server/test_server.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using testing::SshTestClient;

// This process's threads of the given name.
int64_t threadsNamed(const std::string& name) {
  int64_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) ++n;
  }
  return n;
}

std::string currentThreadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

StartOptions openLimits(StartOptions o) {
  o.limits.startupsBegin = 1000;
  o.limits.startupsFull = 1000;
  o.limits.perSource = 1000;
  // The floods come from loopback and some leave before logging in: no penalty for them.
  o.penaltyExempt = *ParseAddressList("127.0.0.0/8");
  return o;
}

bool playerShell(SshTestClient& c) {
  return c.Connect() && c.PasswordLogin("pw") == SSH_AUTH_SUCCESS && c.OpenSession() && c.RequestPty(80, 24) &&
         c.Shell() && c.ReadContains("TEST MODEL", 20s);
}

TEST(HandshakePool, ThreadsAreSizedAsAskedAndEverySessionRunsOnAPlayLoop) {
  testing::Recorder r;
  std::mutex mu;
  std::vector<std::string> builtOn;  // the thread each model was built (and its program run) on
  StartOptions o = openLimits(testing::WithModels(r));
  const auto models = o.newModel;
  o.newModel = [&](const ClientInfo& client) {
    std::scoped_lock lock(mu);
    builtOn.push_back(currentThreadName());
    return models(client);
  };
  o.loops = 2;
  o.handshakeLoops = 1;
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());
  EXPECT_EQ(threadsNamed("uv-handshake"), 1);
  EXPECT_EQ(threadsNamed("uv-play"), 2);

  constexpr int logins = 12;
  for (int i = 0; i < logins; ++i) {
    SshTestClient c(server.Port());
    ASSERT_TRUE(playerShell(c)) << i;
    ASSERT_TRUE(c.Write("k"));  // the session is served where it went
    ASSERT_TRUE(c.ReadContains("keys=[k]", 20s)) << i;
  }
  {
    std::scoped_lock lock(mu);
    ASSERT_EQ(builtOn.size(), static_cast<size_t>(logins));
    for (const auto& name : builtOn) EXPECT_EQ(name, "uv-play");
  }
  EXPECT_EQ(threadsNamed("uv-handshake"), 1);
}

// A gate that a model's Update waits at (with a deadline, so a failing test cannot hang).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};

// Holds its play loop inside Update on the key "w" until the gate opens.
class StallingModel final : public tui::Model {
 public:
  explicit StallingModel(Gate& gate) : gate_(gate) {}
  tui::Cmd Init() override { return tui::NoCmd(); }
  tui::Cmd Update(const tui::Msg& msg) override {
    const auto* key = std::get_if<tui::KeyMsg>(&msg);
    if (key == nullptr || key->Text != "w") return tui::NoCmd();
    std::unique_lock lock(gate_.mu);
    gate_.entered = true;
    gate_.cv.notify_all();
    gate_.cv.wait_for(lock, 60s, [&] { return gate_.open; });
    return tui::NoCmd();
  }
  std::string View() override { return "STALLING MODEL"; }

 private:
  Gate& gate_;
};

// With the only play loop held up, a new client still gets through its key exchange and its
// login: neither runs on a thread that serves players.
TEST(HandshakePool, AKeyExchangeAndALoginNeedNoPlayLoop) {
  Gate gate;
  StartOptions o;
  o.newModel = [&gate](const ClientInfo&) { return std::unique_ptr<tui::Model>(std::make_unique<StallingModel>(gate)); };
  o.loops = 1;
  o.handshakeLoops = 1;
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());
  SshTestClient player(server.Port());
  ASSERT_TRUE(player.Connect() && player.PasswordLogin("pw") == SSH_AUTH_SUCCESS && player.OpenSession() &&
              player.RequestPty(80, 24) && player.Shell() && player.ReadContains("STALLING MODEL", 20s));
  ASSERT_TRUE(player.Write("w"));
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lock, 20s, [&] { return gate.entered; }));
  }
  SshTestClient late(server.Port());
  EXPECT_TRUE(late.Connect());
  EXPECT_EQ(late.PasswordLogin("pw"), SSH_AUTH_SUCCESS);
  {
    std::scoped_lock lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  // The play loop goes on, and the late client's session starts there.
  ASSERT_TRUE(late.OpenSession() && late.RequestPty(80, 24) && late.Shell());
  EXPECT_TRUE(late.ReadContains("STALLING MODEL", 20s));
}

TEST(HandshakePool, APlayerStaysServedDuringAHandshakeFlood) {
  testing::Recorder r;
  StartOptions o = openLimits(testing::WithModels(r));
  o.loops = 1;
  o.handshakeLoops = 1;
  testing::TestServer server(o);
  ASSERT_TRUE(server.Listening());
  SshTestClient player(server.Port());
  ASSERT_TRUE(playerShell(player));

  // Clients that log in and leave again and again, some of them stopping after the key
  // exchange, until the player has typed its keys.
  std::atomic<bool> done{false};
  std::atomic<int> logins{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t) {
    flood.emplace_back([&, t] {
      while (!done.load()) {
        SshTestClient c(server.Port());
        if (!c.Connect()) {
          ++failures;
          continue;
        }
        if (t % 4 == 0) continue;  // key exchange only
        if (c.PasswordLogin("pw") == SSH_AUTH_SUCCESS) {
          ++logins;
        } else {
          ++failures;
        }
      }
    });
  }
  const std::string keys = "abcdfghijklmnoprsuvw";  // none the test model acts on
  std::string typed;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each key goes in while the flood is at work: after a few more of its logins.
    const int from = logins.load();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (logins.load() < from + 8 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    typed += keys[i];
    ASSERT_TRUE(player.Write(std::string(1, typed.back())));
    // Frames carry only what changed: the new key and the bracket after it.
    EXPECT_TRUE(player.ReadContains(typed.substr(typed.size() - 1) + "]", 30s)) << i;
  }
  done = true;
  for (auto& t : flood) t.join();
  EXPECT_GE(logins.load(), 8 * static_cast<int>(keys.size()));
  EXPECT_EQ(failures.load(), 0);
  // Still served after the flood, and the flood's connections all ended.
  ASSERT_TRUE(player.Write("z"));
  EXPECT_TRUE(player.ReadContains("z]", 20s));
}

}  // namespace
}  // namespace umbervault::server
