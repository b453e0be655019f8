// Connection limits of the front door, in the manner of sshd's MaxStartups and
// PerSourceMaxStartups. A connection is unauthenticated from accept to its login, then logged
// in until its shell (or command) is granted, then in a session. Unauthenticated connections
// are admitted freely up to startupsBegin, refused at random from there (startupsRate percent,
// rising linearly to all at startupsFull). Connections not yet playing (unauthenticated or
// logged in) are at most pendingFull, and at most perSource of them come from one address.
// Open sessions have a ceiling. FitLimits sizes all of these from the process's descriptor
// limit and its memory, so that an admitted connection never fails for want of a descriptor,
// with a share of the descriptors kept for connections not yet playing. An address that keeps
// failing before login is refused for a while (penalty_book.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/penalty_book.h"
#include "util/mutex.h"

namespace umbervault::server {

struct Limits {
  int64_t startupsBegin = 32;
  int64_t startupsRate = 30;  // percent
  int64_t startupsFull = 128;
  int64_t pendingFull = 256;  // connections not yet playing
  int64_t perSource = 10;     // connections not yet playing from one address
  int64_t sessions = 0;       // the open-session ceiling; 0: sized by FitLimits
};

// What the process may use, read from its limits and the system.
struct ProcessLimits {
  int64_t files = 0;    // RLIMIT_NOFILE (soft)
  int64_t memory = 0;   // bytes: the least of RLIMIT_AS and the physical memory
};

// Descriptors one connection holds at most: its socket twice (libssh's and the registry's)
// and its program's wake-up descriptor.
inline constexpr int64_t descriptorsPerConnection = 3;
// Descriptors kept free for the store, the listener, the loops, the log and the library's own
// use (27 with eight loops, as measured): a quarter of the limit, between these bounds.
inline constexpr int64_t descriptorReserveMin = 48;
inline constexpr int64_t descriptorReserveMax = 64;
// Of the connections the descriptors allow, at most one in this many is not yet playing.
inline constexpr int64_t pendingShareDivisor = 4;
// The memory budget of one open session (its program, screens and libssh state, and its share
// of a running game): about ten times what a fighting player was measured to hold (~100 KB).
inline constexpr int64_t bytesPerSession = int64_t{1} << 20;

ProcessLimits ReadProcessLimits();

// requested fitted to the process: the counts of connections not yet playing lowered in
// proportion where the descriptors' share for them is smaller, and the session ceiling (when
// requested.sessions is 0) the rest of the descriptors, or half the memory if that is less;
// at least 1 of each.
Limits FitLimits(const ProcessLimits& process, const Limits& requested);

// Where an admitted connection is.
enum class Stage : uint8_t { StageUnauthenticated, StageLoggedIn, StageInSession };

// Why a connection was refused at accept.
struct Refusal {
  std::string reason;  // for the log line "connection from %s refused: %s"
  bool quiet = false;  // its address is penalised: the penalty's own line said it once
  std::optional<std::string> penalty;  // this refusal started a penalty: its line
};

// The admission counters and the penalty book of one server. Safe from any thread; takes its
// own lock only, and logs nothing while holding it.
class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Admission(Limits limits, PenaltyBook penalties = PenaltyBook(),
                     std::function<Clock::time_point()> clock = Clock::now);

  // Admits a new connection from source (as unauthenticated), or says why not.
  std::optional<Refusal> Admit(const std::string& source) EXCLUDES(mu_);
  // An unauthenticated connection logged in: it keeps its address's place.
  void LoggedIn(const std::string& source) EXCLUDES(mu_);
  // A connection failed before its login; the line to log when that started a penalty.
  std::optional<std::string> FailedBeforeLogin(const std::string& source, Failure failure) EXCLUDES(mu_);
  // An admitted connection (at stage from) opens its session: false (nothing changes) at the
  // ceiling.
  bool OpenSession(const std::string& source, Stage from) EXCLUDES(mu_);
  // An admitted connection ended at stage.
  void Release(const std::string& source, Stage stage) EXCLUDES(mu_);

  int64_t Startups() EXCLUDES(mu_);  // unauthenticated
  int64_t LoggedInWithoutSession() EXCLUDES(mu_);
  int64_t Sessions() EXCLUDES(mu_);
  // How long source is still refused, if it is penalised.
  std::optional<Clock::duration> Penalised(const std::string& source) EXCLUDES(mu_);
  const Limits& limits() const { return limits_; }

 private:
  struct Places {
    int64_t unauthenticated = 0;
    int64_t loggedIn = 0;
  };

  void leavePending(const std::string& source, Stage stage) REQUIRES(mu_);

  const Limits limits_;
  const std::function<Clock::time_point()> clock_;
  util::Mutex mu_;
  int64_t startups_ GUARDED_BY(mu_) = 0;
  int64_t loggedIn_ GUARDED_BY(mu_) = 0;
  int64_t sessions_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, Places> perSource_ GUARDED_BY(mu_);  // not yet playing, by address
  PenaltyBook penalties_ GUARDED_BY(mu_);
};

// One admitted connection's place in the counters, moved along as it logs in and opens its
// session and given back when it goes away. Owned by the connection, on its event loop's
// thread.
class AdmissionTicket {
 public:
  AdmissionTicket(Admission& admission, std::string source) : admission_(&admission), source_(std::move(source)) {}
  ~AdmissionTicket() { admission_->Release(source_, stage_); }
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;

  void LoggedIn();
  // The connection ends before its login; logs the penalty this starts, if any. Once.
  void FailedBeforeLogin(Failure failure);
  bool OpenSession();
  Stage stage() const { return stage_; }

 private:
  Admission* admission_;
  std::string source_;
  Stage stage_ = Stage::StageUnauthenticated;
  bool failed_ = false;
};

}  // namespace umbervault::server
