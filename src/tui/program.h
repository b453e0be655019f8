// The terminal program: one model-update-view program per connection.
//
// A Program owns its Model and a Renderer. It has no threads of its own: the connection's loop
// thread drives it step by step (Start, Feed, Pump, TakeOutput, NextDeadline), with the time
// handed in. Send, Quit and Kill may be called from any thread; they queue under the program's
// own lock and make WakeFd readable so the loop wakes up.
//
// Input is fair to the other connections of the loop: one Pump handles at most MaxPerPump
// messages, and keys beyond a per-connection rate are dropped as they are decoded, so a client
// that pastes megabytes costs its loop the decoding and a bounded amount of model work.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tui/charset.h"
#include "tui/keys.h"
#include "tui/renderer.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/timer_heap.h"

namespace umbervault::tui {

using Clock = std::chrono::steady_clock;

// The terminal window changed (columns, rows). The program repaints fully on every one.
struct WindowSizeMsg {
  int64_t Width = 0;
  int64_t Height = 0;
};

// A message the model defines itself (for example the game screen's tickMsg). Build it with
// MakeMsg(value) and read it back with MsgAs<T>(msg).
struct AppMsg {
  std::any Value;
};

using Msg = std::variant<KeyMsg, WindowSizeMsg, AppMsg>;

template <typename T>
Msg MakeMsg(T value) {
  return Msg(AppMsg{std::any(std::move(value))});
}

// The model-defined message of type T held by msg, or nullptr.
template <typename T>
const T* MsgAs(const Msg& msg) {
  const auto* app = std::get_if<AppMsg>(&msg);
  return app ? std::any_cast<T>(&app->Value) : nullptr;
}

// What Update asks the runtime to do next: nothing, end the program, or deliver the message
// that Make returns once Delay has passed.
struct Cmd {
  enum class Kind : int64_t { CmdNone = 0, CmdQuit = 1, CmdTick = 2 };
  Kind kind = Kind::CmdNone;
  Clock::duration Delay{};
  std::function<Msg()> Make;
};

inline Cmd NoCmd() { return Cmd{}; }
inline Cmd QuitCmd() { return Cmd{Cmd::Kind::CmdQuit, {}, {}}; }
inline Cmd Tick(Clock::duration delay, std::function<Msg()> make) {
  return Cmd{Cmd::Kind::CmdTick, delay, std::move(make)};
}

class Program;

// A handle through which any thread sends messages to one program, for answers that come back
// from other threads (the store's). Copyable; safe to use after the program has ended or been
// destroyed: Send then returns false. An empty handle (default) refuses every message.
class Sender {
 public:
  Sender() = default;
  bool Send(Msg msg) const;

 private:
  friend class Program;
  struct Link;
  explicit Sender(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  std::shared_ptr<Link> link_;
};

// The model a program runs. Init is called once at start, Update for every message (one at a
// time, from the loop thread), View once after each turn of the loop that handled messages;
// View returns the whole screen, lines separated by "\n". Bind is called once, when the program
// is made, with a sender for that program (models that expect no answers ignore it).
struct Model {
  virtual ~Model() = default;
  virtual void Bind(Sender /*self*/) {}
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() = 0;
  // The same screen as text valid until the next call into the model; scratch may hold it. A
  // model that keeps its last frame returns it without a copy.
  virtual std::string_view ViewText(std::string& scratch) {
    scratch = View();
    return scratch;
  }
};

struct ProgramOptions {
  int64_t Width = 80;   // terminal size until the first WindowSizeMsg
  int64_t Height = 24;
  bool AltScreen = true;  // draw in the alternate screen
  Charset charset = Charset::CharsetUtf8;  // what the client's terminal can show
  // Before the first frame, ask the terminal whether it shows UTF-8 (ProbesCharset in
  // charset.h says for which clients): charset becomes ASCII when it does not.
  bool probeCharset = false;
};

class Program {
 public:
  // Maximum number of messages waiting in the queue; Send refuses more. A window size is never
  // refused: it takes the place of one still waiting (the newest size wins) and does not count.
  static constexpr size_t MaxQueued = 4096;
  // Most messages (keys and others, in the order they came) one Pump handles; the rest wait for
  // the next Pump, which NextDeadline then asks for at once.
  static constexpr size_t MaxPerPump = 64;
  // Keys beyond this rate are dropped as they are decoded: a bucket of KeyBurst keys, full at
  // start, refilled at KeysPerSecond. A fast typist (about 15 keys a second), a held key's
  // repeat (at most about 50) and a paste of a dozen 80-column lines never reach it.
  static constexpr int64_t KeyBurst = 1024;
  static constexpr int64_t KeysPerSecond = 256;
  // A lone ESC at the end of a read waits this long for the rest of its sequence before it is
  // the Esc key.
  static constexpr Clock::duration EscapeWait = std::chrono::milliseconds(40);
  // The charset probe's wait for the terminal's answers; without both, UTF-8 stays.
  static constexpr Clock::duration ProbeWait = std::chrono::milliseconds(150);

  explicit Program(std::unique_ptr<Model> model, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // --- Any thread ---
  // Queues a message; false when the program has ended or the queue is full (never for a
  // WindowSizeMsg while the program runs).
  bool Send(Msg msg);
  // Ends the program as if the model had returned the quit command: messages queued before
  // it are still handled.
  void Quit();
  // Ends the program at once: no further Update or View.
  void Kill();
  // An eventfd that is readable whenever Send, Quit or Kill queued something. Pump drains it.
  int WakeFd() const { return wake_fd_; }

  // --- Loop thread ---
  // Enters the alternate screen, hides the cursor, calls Init, runs its command and renders
  // the first frame into the pending output. With probeCharset it writes the probe instead:
  // the cursor on row 2, a cursor position request, "é", another request; Init and the first
  // frame wait until both answers came or ProbeWait passed (an answer moved two columns: the
  // terminal is not UTF-8). The answers never reach the model as keys.
  void Start(Clock::time_point now = Clock::now());
  // Decodes input bytes (read at now) into key messages and queues them, up to the key rate
  // and MaxQueued; the rest is dropped. Handled by the next Pump.
  void Feed(std::string_view bytes, Clock::time_point now = Clock::now());
  // Handles up to MaxPerPump queued messages, then the ticks due by now, then calls View once
  // (if anything was handled) and renders the changed lines into the pending output. A lone
  // ESC held for EscapeWait becomes the Esc key here.
  void Pump(Clock::time_point now = Clock::now());
  // When Pump must run next at the latest: at once (a time already past) while messages wait
  // beyond the last Pump's share, else the earliest tick, the end of the probe's or a lone
  // ESC's wait; none: the loop may wait without a time-out.
  std::optional<Clock::time_point> NextDeadline() const;
  // The bytes to write now, in one write; once the program is done they end with the restore
  // sequence (shown exactly once, whatever the way out).
  std::string TakeOutput();
  // The same into out, trading buffers with the renderer (no allocation per frame).
  void TakeOutputInto(std::string& out);
  // The last output taken could not be delivered: forget it; the next frame repaints fully.
  void DropOutput();
  // Ends the program because the connection ended (no further Update or View); the restore
  // sequence is queued as output in case the terminal can still be written to. With an error
  // (the connection broke), Outcome reports it.
  void Close(std::optional<util::Error> broken = std::nullopt);
  // True once the program has ended (safe from any thread).
  bool Done() const { return done_.load(); }
  // The end result: an error when the model failed or the connection broke, otherwise none.
  util::Result<void> Outcome() const;

  // Reset the pen, clear the screen, show the cursor and leave the alternate screen.
  static std::string_view RestoreSequence();

  Model& model() { return *model_; }

 private:
  struct QuitMarker {};
  using Entry = std::variant<Msg, QuitMarker>;
  using MakeMsgFn = std::function<Msg()>;  // a tick's message maker

  void Wake();
  void DrainWake();
  // Messages waiting, the window size not counted.
  size_t QueuedLocked() const REQUIRES(mu_);
  // Runs one Update and its command; false when the program must end.
  bool Handle(const Msg& msg, Clock::time_point now);
  bool RunCmd(Cmd cmd, Clock::time_point now);
  // Init, its command and the first frame.
  void StartModel(Clock::time_point now);
  // Ends the probe once it has its answers or its time is up; false while it still waits.
  bool EndProbe(Clock::time_point now);
  // Refills the key rate's bucket for the time since the last refill.
  void Refill(Clock::time_point now);
  // Queues keys_ as far as the key rate and the queue allow.
  void QueueKeys(Clock::time_point now);
  void Finish(std::optional<util::Error> error);
  void Render();

  std::unique_ptr<Model> model_;
  std::shared_ptr<Sender::Link> link_;  // cleared first thing on destruction
  ProgramOptions options_;
  Renderer renderer_;
  KeyDecoder decoder_;
  std::vector<KeyMsg> keys_;  // scratch for Feed
  // The key rate's bucket: keys that may still be queued, and when it was last refilled.
  double tokens_ = static_cast<double>(KeyBurst);
  std::optional<Clock::time_point> refilled_;
  std::optional<Clock::time_point> escape_at_;  // when a held lone ESC becomes Esc
  bool backlog_ = false;          // messages wait beyond the last Pump's share
  Clock::time_point pumped_at_{};  // the time of the last Pump
  bool probing_ = false;
  Clock::time_point probe_until_{};
  std::vector<CursorReport> probe_answers_;
  util::TimerHeap<MakeMsgFn, Clock> timers_;  // pending ticks; equal deadlines in the order added
  // Loop thread: the messages and ticks one Pump handles, emptied on every way out of it.
  std::vector<Entry> batch_;
  std::vector<MakeMsgFn> due_;
  struct Emptied {
    std::vector<Entry>& batch;
    std::vector<MakeMsgFn>& due;
    ~Emptied();
  };
  bool started_ = false;
  std::atomic<bool> done_{false};
  std::optional<util::Error> error_;

  int wake_fd_ = -1;
  std::atomic<bool> killed_{false};
  mutable util::Mutex mu_;
  std::deque<Entry> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  bool size_queued_ GUARDED_BY(mu_) = false;  // queue_ holds a WindowSizeMsg
};

}  // namespace umbervault::tui
