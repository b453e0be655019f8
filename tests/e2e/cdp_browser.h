// CdpBrowser: the system's headless Chromium, driven over its DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on its descriptor 3, replies and events on 4, each a JSON
// text ended by a NUL byte), with a profile folder of the test's choosing. Tests open a page,
// evaluate script in it, type into it and resize its window. Every wait has a deadline; the
// browser is killed when the object goes away. One thread at a time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace umbervault::testing {

class CdpBrowser {
 public:
  using Clock = std::chrono::steady_clock;
  using Json = nlohmann::json;

  CdpBrowser(const std::filesystem::path& profile, int width, int height) {
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Descriptors 3 and 4 are the protocol's; everything else the child needs is inherited.
      const int in = ::dup(toBrowser[0]);
      const int out = ::dup(fromBrowser[1]);
      if (::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) _exit(126);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      const std::string dataDir = "--user-data-dir=" + profile.string();
      const std::string size = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
      std::vector<const char*> argv{"chromium",
                                    "--headless",
                                    "--disable-gpu",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--remote-debugging-pipe",
                                    dataDir.c_str(),
                                    size.c_str()};
      if (::geteuid() == 0) argv.push_back("--no-sandbox");  // the sandbox refuses to run as root
      argv.push_back("about:blank");
      argv.push_back(nullptr);
      ::execvp("chromium", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
  }

  ~CdpBrowser() {
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  CdpBrowser(const CdpBrowser&) = delete;
  CdpBrowser& operator=(const CdpBrowser&) = delete;

  // A protocol command's result (nullopt on an error reply, the end of the pipe or the limit).
  std::optional<Json> Call(const std::string& method, Json params = Json::object(), const std::string& session = "",
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const int64_t id = ++lastId_;
    Json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::write(out_, text.data() + sent, text.size() - sent);
      if (n <= 0) return std::nullopt;
      sent += static_cast<size_t>(n);
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
      auto reply = next(deadline);
      if (!reply) return std::nullopt;
      if (reply->contains("id") && (*reply)["id"] == id) {
        if (reply->contains("error")) {
          lastError_ = (*reply)["error"].dump();
          return std::nullopt;
        }
        return (*reply)["result"];
      }
    }
  }

  // A new tab attached in flat mode; its session id ("" on failure).
  std::string OpenPage() {
    const auto target = Call("Target.createTarget", {{"url", "about:blank"}});
    if (!target) return "";
    const auto attached = Call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    if (!attached) return "";
    const std::string session = (*attached)["sessionId"];
    Call("Page.enable", Json::object(), session);
    Call("Runtime.enable", Json::object(), session);
    return session;
  }

  bool Navigate(const std::string& session, const std::string& url) {
    return Call("Page.navigate", {{"url", url}}, session).has_value();
  }

  // The value of expression in the page (promises awaited); nullopt when it threw.
  std::optional<Json> Eval(const std::string& session, const std::string& expression) {
    const auto result = Call("Runtime.evaluate",
                             {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
    if (!result || result->contains("exceptionDetails")) return std::nullopt;
    const auto& value = (*result)["result"];
    return value.contains("value") ? value["value"] : Json();
  }

  // Evaluates predicate (a boolean expression) every few milliseconds until it is true.
  bool WaitTrue(const std::string& session, const std::string& predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const auto v = Eval(session, predicate);
      if (v && v->is_boolean() && v->get<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the page's next frames
    }
    return false;
  }

  // Types printable text as keystrokes into the focused element.
  bool Type(const std::string& session, const std::string& text) {
    for (const char c : text) {
      const std::string s(1, c);
      if (!Call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", s}, {"text", s}}, session) ||
          !Call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", s}}, session)) {
        return false;
      }
    }
    return true;
  }
  bool PressEnter(const std::string& session) {
    return Call("Input.dispatchKeyEvent",
                {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}},
                session) &&
           Call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}},
                session);
  }

  // The page's viewport becomes width × height CSS pixels (a window resize for the page).
  bool Resize(const std::string& session, int width, int height) {
    return Call("Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}, session)
        .has_value();
  }

  const std::string& LastError() const { return lastError_; }

 private:
  std::optional<Json> next(Clock::time_point deadline) {
    for (;;) {
      const size_t end = buf_.find('\0');
      if (end != std::string::npos) {
        auto message = Json::parse(buf_.substr(0, end), nullptr, false);
        buf_.erase(0, end + 1);
        if (!message.is_discarded()) return message;
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int64_t lastId_ = 0;
  std::string buf_;
  std::string lastError_;
};

}  // namespace umbervault::testing
