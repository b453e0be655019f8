#include "tui/program.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

// What puts the terminal back: the pen reset, the cursor shown again and, for a program in
// the alternate screen, that screen cleared (a terminal without one is left clean) and left.
const std::string& RestoreAlt() {
  static const std::string bytes =
      fmt::format("{}{}{}{}", ansi::Reset, ansi::ClearScreen, ansi::ShowCursor, ansi::LeaveAltScreen);
  return bytes;
}
// The charset probe: the cursor to row 2, column 1; where is it; "é"; where is it now.
constexpr std::string_view kProbe = "\x1b[2;1H\x1b[6n\xc3\xa9\x1b[6n";

const std::string& RestorePlain() {
  static const std::string bytes = fmt::format("{}{}", ansi::Reset, ansi::ShowCursor);
  return bytes;
}

}  // namespace

// What a Sender holds: the program while it lives. Send holds mu across the program's Send, so
// the destructor, which clears program under mu, waits for a send in progress.
struct Sender::Link {
  util::Mutex mu;
  Program* program GUARDED_BY(mu) = nullptr;
};

bool Sender::Send(Msg msg) const {
  if (link_ == nullptr) return false;
  util::MutexLock lock(link_->mu);
  return link_->program != nullptr && link_->program->Send(std::move(msg));
}

Program::Program(std::unique_ptr<Model> model, ProgramOptions options)
    : model_(std::move(model)),
      link_(std::make_shared<Sender::Link>()),
      options_(options),
      renderer_(options.Width, options.Height, options.charset),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  {
    util::MutexLock lock(link_->mu);
    link_->program = this;
  }
  model_->Bind(Sender(link_));
}

Program::~Program() {
  {
    util::MutexLock lock(link_->mu);
    link_->program = nullptr;
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::string_view Program::RestoreSequence() { return RestoreAlt(); }

void Program::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) {
    // The write adds to the eventfd's counter, so several wakes before one Pump merge into a
    // single readable state that one read clears.
    [[maybe_unused]] const auto n = write(wake_fd_, &one, sizeof one);  // full counter: already readable
  }
}

bool Program::Send(Msg msg) {
  {
    util::MutexLock lock(mu_);
    if (closed_) return false;
    if (std::holds_alternative<WindowSizeMsg>(msg)) {
      // Never refused: one waits at most, the newest, behind every key queued before it.
      if (size_queued_) {
        const auto old = std::find_if(queue_.rbegin(), queue_.rend(), [](const Entry& e) {
          const auto* m = std::get_if<Msg>(&e);
          return m && std::holds_alternative<WindowSizeMsg>(*m);
        });
        // A reverse iterator's base() is the element after the one it refers to, hence the step
        // before converting; without it the wrong entry would be erased.
        if (old != queue_.rend()) queue_.erase(std::next(old).base());
      }
      queue_.emplace_back(std::move(msg));
      size_queued_ = true;
    } else {
      // With 4096 keys and one size waiting, queue_ holds 4097 entries but the count is 4096:
      // another key is refused, while another size would replace the old one.
      if (QueuedLocked() >= MaxQueued) return false;
      queue_.emplace_back(std::move(msg));
    }
  }
  Wake();
  return true;
}

size_t Program::QueuedLocked() const { return queue_.size() - (size_queued_ ? 1 : 0); }

void Program::Quit() {
  {
    util::MutexLock lock(mu_);
    if (closed_) return;
    queue_.emplace_back(QuitMarker{});
    closed_ = true;  // nothing sent after the quit would ever be handled
  }
  Wake();
}

void Program::Kill() {
  // Pump tests this flag between entries, so a kill cuts into a batch already taken from the
  // queue, which closed_ alone would not do.
  killed_.store(true);
  {
    util::MutexLock lock(mu_);
    closed_ = true;
  }
  Wake();
}

void Program::DrainWake() {
  uint64_t count = 0;
  if (wake_fd_ >= 0) [[maybe_unused]] const auto n = read(wake_fd_, &count, sizeof count);
}

Program::Emptied::~Emptied() {
  // A few entries' room is kept for the next turn; a burst's is given back.
  constexpr size_t kKeep = 4;
  batch.clear();
  due.clear();
  if (batch.capacity() > kKeep) std::vector<Entry>().swap(batch);
  if (due.capacity() > kKeep) std::vector<MakeMsgFn>().swap(due);
}

void Program::Start(Clock::time_point now) {
  if (started_ || done_) return;
  started_ = true;
  if (options_.AltScreen) renderer_.Prefix(ansi::EnterAltScreen);
  renderer_.Prefix(ansi::HideCursor);
  if (wake_fd_ < 0) {
    Finish(util::Error{"could not create the wake-up descriptor"});
    return;
  }
  if (killed_.load()) {
    Finish(std::nullopt);
    return;
  }
  if (options_.probeCharset) {
    // Row 2: a late answer ("CSI 2 ; n R") is then no key either.
    renderer_.Prefix(kProbe);
    decoder_.ExpectReports(true);
    probing_ = true;
    probe_until_ = now + ProbeWait;
    return;
  }
  StartModel(now);
}

void Program::StartModel(Clock::time_point now) {
  Cmd cmd;
  try {
    cmd = model_->Init();
  } catch (const std::exception& e) {
    Finish(util::Error{fmt::format("model failed: {}", e.what())});
    return;
  }
  if (!RunCmd(std::move(cmd), now)) {
    Finish(std::nullopt);
    return;
  }
  Render();
}

bool Program::EndProbe(Clock::time_point now) {
  for (const CursorReport& r : decoder_.TakeReports()) probe_answers_.push_back(r);
  if (probe_answers_.size() < 2 && now < probe_until_) return false;
  probing_ = false;
  decoder_.ExpectReports(false);
  const bool moved_two = probe_answers_.size() >= 2 && probe_answers_[0].Row == probe_answers_[1].Row &&
                         probe_answers_[1].Column - probe_answers_[0].Column == 2;
  probe_answers_ = {};
  if (moved_two && options_.charset != Charset::CharsetAscii) {
    options_.charset = Charset::CharsetAscii;
    Renderer ascii(renderer_.Width(), renderer_.Height(), Charset::CharsetAscii);
    ascii.Prefix(renderer_.Take());  // whatever of the start is not out yet
    renderer_ = std::move(ascii);
  }
  StartModel(now);
  return !done_;
}

void Program::Feed(std::string_view bytes, Clock::time_point now) {
  if (done_) return;
  keys_.clear();
  Refill(now);
  decoder_.Feed(bytes, keys_, static_cast<size_t>(tokens_));  // keys past the rate: not even made
  if (decoder_.HoldsEscape()) {
    escape_at_ = now + EscapeWait;
  } else {
    escape_at_.reset();
  }
  QueueKeys(now);
}

void Program::Refill(Clock::time_point now) {
  if (!refilled_) refilled_ = now;
  if (now > *refilled_) {
    const double seconds = std::chrono::duration<double>(now - *refilled_).count();
    tokens_ = std::min(static_cast<double>(KeyBurst), tokens_ + seconds * static_cast<double>(KeysPerSecond));
    refilled_ = now;
  }
}

void Program::QueueKeys(Clock::time_point now) {
  if (keys_.empty()) return;
  Refill(now);
  util::MutexLock lock(mu_);
  if (closed_) return;
  for (auto& key : keys_) {
    // A flood of input: the excess is dropped.
    if (tokens_ < 1.0 || QueuedLocked() >= MaxQueued) break;
    tokens_ -= 1.0;
    queue_.emplace_back(Msg(std::move(key)));
    backlog_ = true;
  }
}

void Program::Pump(Clock::time_point now) {
  if (done_) return;
  if (!started_) Start(now);
  DrainWake();
  if (done_) return;
  if (killed_.load()) {
    Finish(std::nullopt);
    return;
  }
  if (probing_ && !EndProbe(now)) return;
  if (done_) return;
  if (escape_at_ && now >= *escape_at_) {
    escape_at_.reset();
    keys_.clear();
    decoder_.Flush(keys_);
    QueueKeys(now);
  }
  pumped_at_ = now;
  {
    util::MutexLock lock(mu_);
    const size_t n = std::min(queue_.size(), MaxPerPump);
    for (size_t i = 0; i < n; ++i) {
      const auto* m = std::get_if<Msg>(&queue_.front());
      if (m != nullptr && std::holds_alternative<WindowSizeMsg>(*m)) size_queued_ = false;
      batch_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    backlog_ = !queue_.empty();
  }
  const Emptied emptied{batch_, due_};
  bool handled = false;
  for (auto& entry : batch_) {
    if (killed_.load() || std::holds_alternative<QuitMarker>(entry)) {
      Finish(std::nullopt);
      return;
    }
    handled = true;
    if (!Handle(std::get<Msg>(entry), now)) {
      Finish(std::nullopt);
      return;
    }
  }
  // Ticks due by now, oldest first; ticks they schedule wait for a later turn.
  while (auto timer = timers_.PopDue(now)) due_.push_back(std::move(timer->value));
  for (auto& make : due_) {
    if (killed_.load()) {
      Finish(std::nullopt);
      return;
    }
    Msg msg;
    try {
      msg = make();
    } catch (const std::exception& e) {
      Finish(util::Error{fmt::format("model failed: {}", e.what())});
      return;
    }
    handled = true;
    if (!Handle(msg, now)) {
      Finish(std::nullopt);
      return;
    }
  }
  if (handled && !done_) Render();
}

bool Program::Handle(const Msg& msg, Clock::time_point now) {
  if (done_) return false;
  // Resized before Update, so the next view is drawn at the size the model is being told about.
  if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) renderer_.Resize(size->Width, size->Height);
  Cmd cmd;
  try {
    cmd = model_->Update(msg);
  } catch (const std::exception& e) {
    // The caller calls Finish again without an error when it sees false; that second call does
    // nothing, so this error stays.
    Finish(util::Error{fmt::format("model failed: {}", e.what())});
    return false;
  }
  return RunCmd(std::move(cmd), now);
}

bool Program::RunCmd(Cmd cmd, Clock::time_point now) {
  switch (cmd.kind) {
    case Cmd::Kind::CmdQuit:
      return false;
    case Cmd::Kind::CmdTick:
      if (cmd.Make) timers_.Add(now + cmd.Delay, std::move(cmd.Make));
      return true;
    case Cmd::Kind::CmdNone:
      return true;
  }
  return true;
}

void Program::Render() {
  std::string scratch;
  std::string_view view;
  try {
    view = model_->ViewText(scratch);
  } catch (const std::exception& e) {
    Finish(util::Error{fmt::format("model failed: {}", e.what())});
    return;
  }
  if (view.data() == scratch.data() && view.size() == scratch.size()) {
    renderer_.Render(std::move(scratch));
  } else {
    renderer_.Render(view);
  }
}

void Program::Finish(std::optional<util::Error> error) {
  if (done_) return;
  done_ = true;
  if (error) error_ = std::move(error);
  {
    util::MutexLock lock(mu_);
    closed_ = true;
    queue_.clear();
    size_queued_ = false;
  }
  backlog_ = false;
  probing_ = false;
  escape_at_.reset();
  timers_.Clear();
  if (started_) renderer_.Suffix(options_.AltScreen ? RestoreAlt() : RestorePlain());
}

void Program::Close(std::optional<util::Error> broken) { Finish(std::move(broken)); }

std::optional<Clock::time_point> Program::NextDeadline() const {
  if (done_) return std::nullopt;
  if (probing_) return probe_until_;  // nothing else runs before the probe's end
  if (backlog_) return pumped_at_;
  const std::optional<Clock::time_point> tick = timers_.Next();
  if (!escape_at_) return tick;
  if (!tick) return escape_at_;
  return std::min(*escape_at_, *tick);
}

std::string Program::TakeOutput() { return renderer_.Take(); }

void Program::TakeOutputInto(std::string& out) { renderer_.TakeInto(out); }

void Program::DropOutput() { renderer_.Drop(); }

util::Result<void> Program::Outcome() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace umbervault::tui
