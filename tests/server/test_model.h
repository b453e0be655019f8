// A small terminal model for server tests: it records what the server gave it (size,
// fingerprint, every message) into a Recorder the test thread can wait on, draws one line per
// state, quits on "q", fails on "e" (a std::exception), throws a non-standard value on "E"
// and, on "t", redraws a growing counter every millisecond; "B" makes every frame fill the
// terminal.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/connection.h"
#include "server/ssh_server.h"
#include "tui/program.h"

namespace umbervault::testing {

class Recorder {
 public:
  struct Built {
    int64_t width = 0;
    int64_t height = 0;
    std::string fingerprint;
    std::string user;
    tui::Charset charset = tui::Charset::CharsetUtf8;
  };

  void AddBuilt(Built b) {
    std::scoped_lock lock(mu_);
    built_.push_back(std::move(b));
    cv_.notify_all();
  }
  void AddEvent(std::string e) {
    std::scoped_lock lock(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::vector<Built> BuiltModels() {
    std::scoped_lock lock(mu_);
    return built_;
  }
  std::vector<std::string> Events() {
    std::scoped_lock lock(mu_);
    return events_;
  }
  // Waits until pred(events) holds; false after the limit.
  template <typename Pred>
  bool WaitEvents(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(events_); });
  }
  bool WaitEvent(const std::string& e, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return WaitEvents([&](const std::vector<std::string>& ev) { return std::find(ev.begin(), ev.end(), e) != ev.end(); },
                      limit);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Built> built_;
  std::vector<std::string> events_;
};

struct Counter {};

class TestModel final : public tui::Model {
 public:
  explicit TestModel(Recorder& r) : r_(r) {}
  ~TestModel() override { r_.AddEvent("destroyed"); }

  tui::Cmd Init() override { return tui::NoCmd(); }

  tui::Cmd Update(const tui::Msg& msg) override {
    if (const auto* size = std::get_if<tui::WindowSizeMsg>(&msg)) {
      r_.AddEvent(fmt::format("size {}x{}", size->Width, size->Height));
      return tui::NoCmd();
    }
    if (tui::MsgAs<Counter>(msg) != nullptr) {
      ++counter_;
      return tick();
    }
    const auto* key = std::get_if<tui::KeyMsg>(&msg);
    if (key == nullptr) return tui::NoCmd();
    r_.AddEvent("key " + key->Text);
    keys_ += key->Text;
    if (key->Text == "q") return tui::QuitCmd();
    if (key->Text == "e") throw std::runtime_error("boom");
    if (key->Text == "E") throw 42;  // not a std::exception: nothing in the program catches it
    if (key->Text == "t") return tick();
    if (key->Text == "B") big_ = true;
    return tui::NoCmd();
  }

  std::string View() override {
    std::string view = fmt::format("TEST MODEL keys=[{}] counter={} END", keys_, counter_);
    // A big screen makes a client that stops reading fill its window quickly.
    if (big_) {
      for (int i = 0; i < 60; ++i) view += fmt::format("\n{:03} {}", i, std::string(200, 'A' + i % 26));
    }
    if (counter_ > 0) {
      for (int i = 0; i < 20; ++i) view += fmt::format("\nline {} {}", i, std::string(60, 'a' + (counter_ + i) % 26));
    }
    return view;
  }

 private:
  tui::Cmd tick() {
    return tui::Tick(std::chrono::milliseconds(1), [] { return tui::MakeMsg(Counter{}); });
  }

  Recorder& r_;
  std::string keys_;
  int64_t counter_ = 0;
  bool big_ = false;
};

inline server::ModelFactory TestModels(Recorder& r) {
  return [&r](const server::ClientInfo& client) {
    r.AddBuilt({client.Width, client.Height, client.Fingerprint, client.User, client.charset});
    return std::unique_ptr<tui::Model>(std::make_unique<TestModel>(r));
  };
}

// Server options whose connections run TestModels(r).
inline server::StartOptions WithModels(Recorder& r) {
  server::StartOptions o;
  o.newModel = TestModels(r);
  return o;
}

}  // namespace umbervault::testing
