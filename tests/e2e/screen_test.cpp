// OpenSSH inside GNU screen started in the C locale, the window read back with `screen -X
// hardcopy`: a screen without UTF-8 (no -U) gets the ASCII forms (it would take the bytes
// 0x80-0x9f inside UTF-8 box characters for control codes), one with -U gets UTF-8, and
// quitting leaves the window clean either way.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pty_ssh.h"
#include "server/client_key.h"
#include "server/run_command.h"
#include "server/test_server.h"

namespace umbervault {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ClientKey;
using testing::RunCommand;
using testing::TestServer;

bool HaveScreen() { return RunCommand("command -v screen >/dev/null 2>&1").status == 0; }

// Words of a shell command line, each in single quotes.
std::string Quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += (out.empty() ? "" : " ") + q + "'";
  }
  return out;
}

// A detached screen session (80 x 24) running one shell command line in its window, in the C
// locale; its own socket directory. Quit and reaped when it goes away.
class ScreenSession {
 public:
  ScreenSession(const std::filesystem::path& dir, const std::string& command, bool utf8)
      : dir_(dir), sockets_((dir / "screens").string()), name_("uv" + std::to_string(::getpid())) {
    std::filesystem::create_directories(sockets_);
    ::chmod(sockets_.c_str(), 0700);
    const std::string script = (dir / "window.sh").string();
    std::ofstream(script) << command << "\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      ::setenv("SCREENDIR", sockets_.c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::setenv("LANG", "C", 1);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::unsetenv("STY");
      const std::string rc = (dir_ / "screenrc").string();
      std::ofstream(rc) << "startup_message off\n";
      std::vector<const char*> argv = {"screen", "-D", "-m", "-S", name_.c_str(), "-c", rc.c_str()};
      if (utf8) argv.push_back("-U");
      for (const char* a : {"sh", script.c_str()}) argv.push_back(a);
      argv.push_back(nullptr);
      ::execvp("screen", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
  }
  ~ScreenSession() {
    Command("quit");
    if (pid_ > 0) {
      const auto end = Clock::now() + 5s;
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  // Runs a screen command in the session ("stuff ...", "hardcopy FILE", "quit").
  int Command(const std::string& command) {
    return RunCommand("SCREENDIR=" + Quoted({sockets_}) + " screen -S " + name_ + " -X " + command + " 2>/dev/null")
        .status;
  }
  // Types into the window (screen's own escapes: "\\015" is Enter).
  void Type(const std::string& keys) { Command("stuff " + Quoted({keys})); }

  // The window's text as screen's hardcopy writes it, or "" when it could not.
  std::string Hardcopy() {
    const std::string file = (dir_ / ("hardcopy." + std::to_string(++copies_))).string();
    if (Command("hardcopy " + Quoted({file})) != 0) return {};
    // The session writes the file after the command returns; an empty one is not written yet.
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      if (!s.str().empty()) return s.str();
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  // Reads the window until done holds for its text, for at most limit; the last text read.
  std::string WaitFor(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 15s) {
    const auto end = Clock::now() + limit;
    std::string text;
    while (Clock::now() < end) {
      text = Hardcopy();
      if (done(text)) return text;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }

 private:
  std::filesystem::path dir_;
  std::string sockets_;
  std::string name_;
  pid_t pid_ = -1;
  int copies_ = 0;
};

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }
bool AllAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(Screen, InTheCLocaleGetsBordersItCanShowAndQuittingLeavesTheWindowClean) {
  if (!HaveScreen()) GTEST_SKIP() << "GNU screen is not installed (scripts/setup installs it)";
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "screen -U" : "screen without -U");
    TestServer server;
    ASSERT_TRUE(server.Listening());
    const ClientKey key(server.File("id"));
    const auto ssh = testing::OpenSshArgs(server.Port(), key.path, {"-o", "SendEnv=LANG"});
    ScreenSession screen(server.Root(), Quoted(ssh) + "; echo \"ssh ended $?\"; exec cat", utf8);

    // What the ASCII forms look like, and the text of each screen that shows it has arrived.
    const auto form = [&](std::string_view ascii, std::string_view words) {
      return utf8 ? std::string(words) : std::string(ascii);
    };
    struct Step {
      std::string name;
      std::vector<std::string> shows;
      std::string key;
    };
    const std::vector<Step> steps = {
        {"title", {"A Co-op Roguelike Adventure", form("##+", "[Enter] Start")}, "\\015"},
        {"lobby", {form("-- Lobby --", "Lobby"), form("+---", "[C] Create Room")}, "c"},
        {"class", {form("-- Choose Your Class --", "Choose Your Class")}, "\\015"},
        {"game", {form("-- Umbervault B1 --", "Umbervault B1"), form("+---", "Adventurer"), "Adventurer (Warrior)"}, "q"},
    };
    for (const Step& s : steps) {
      const std::string text = screen.WaitFor([&](const std::string& t) {
        return std::all_of(s.shows.begin(), s.shows.end(), [&](const std::string& w) { return Has(t, w); });
      });
      for (const auto& w : s.shows) EXPECT_TRUE(Has(text, w)) << s.name << " lacks \"" << w << "\":\n" << text;
      if (!utf8) {
        EXPECT_TRUE(AllAscii(text)) << s.name << ":\n" << text;
      } else {
        EXPECT_FALSE(Has(text, "-- Lobby --") || Has(text, "-- Umbervault B1 --")) << s.name << ":\n" << text;
      }
      screen.Type(s.key);
    }

    // The program restored the terminal and ended; the shell's line after it shows as written.
    const std::string after = screen.WaitFor([](const std::string& t) { return Has(t, "ssh ended"); });
    EXPECT_TRUE(Has(after, "ssh ended 0")) << after;
    for (const std::string_view left : {"Umbervault", "Adventurer", "Lobby", "+--", "|", "##"}) {
      EXPECT_FALSE(Has(after, left)) << "\"" << left << "\" left in the window:\n" << after;
    }
    EXPECT_TRUE(AllAscii(after)) << after;
  }
}

}  // namespace
}  // namespace umbervault
