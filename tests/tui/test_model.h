// A tiny model for driving a Program in tests: it shows the frame it was last given (through
// a Frame message, or "fired: <label>" after a tick), remembers every message, quits on the key "q" or a QuitAfter message,
// and can schedule ticks.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tui/program.h"

namespace umbervault::tui {

struct Frame {
  std::string text;
};
struct Schedule {  // asks for a tick that delivers Fired{label}
  std::chrono::milliseconds delay;
  std::string label;
};
struct Fired {
  std::string label;
};
struct Boom {};  // makes Update throw

struct TestModel : Model {
  std::string frame;
  std::vector<Msg> seen;
  int views = 0;
  bool initTick = false;

  Cmd Init() override {
    if (!initTick) return NoCmd();
    return Tick(std::chrono::milliseconds(50), [] { return MakeMsg(Fired{"init"}); });
  }

  Cmd Update(const Msg& msg) override {
    seen.push_back(msg);
    if (const auto* f = MsgAs<Frame>(msg)) frame = f->text;
    if (const auto* f = MsgAs<Fired>(msg)) frame = "fired: " + f->label;
    if (const auto* s = MsgAs<Schedule>(msg)) {
      std::string label = s->label;
      return Tick(s->delay, [label] { return MakeMsg(Fired{label}); });
    }
    if (MsgAs<Boom>(msg)) throw std::runtime_error("boom");
    if (const auto* k = std::get_if<KeyMsg>(&msg); k && k->Text == "q") return QuitCmd();
    return NoCmd();
  }

  std::string View() override {
    ++views;
    return frame;
  }

  std::vector<std::string> FiredLabels() const {
    std::vector<std::string> out;
    for (const auto& m : seen) {
      if (const auto* f = MsgAs<Fired>(m)) out.push_back(f->label);
    }
    return out;
  }
  std::vector<std::string> KeyTexts() const {
    std::vector<std::string> out;
    for (const auto& m : seen) {
      if (const auto* k = std::get_if<KeyMsg>(&m)) out.push_back(k->Text);
    }
    return out;
  }
};

// n lines "line 0" .. "line n-1", joined by "\n".
inline std::string NumberedLines(int n, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += prefix + std::to_string(i);
  }
  return out;
}

}  // namespace umbervault::tui
