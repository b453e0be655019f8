// Connection limits of the front door, in the manner of sshd's MaxStartups and
// PerSourceMaxStartups: connections that have not yet opened their shell are admitted freely
// up to startupsBegin, refused at random from there (startupsRate percent, rising linearly to
// all at startupsFull), and at most perSource of them come from one address. Open sessions
// have a ceiling sized from the process's descriptor limit and its memory, so that a session
// that got in never fails for want of a descriptor. Neither a connection nor a fight has a
// thread of its own (event loops serve connections, a shared scheduler runs fights): the
// thread count is a constant, so the thread limits bound no session, and pre-authentication
// costs descriptors and memory only; the startups limits bound those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/mutex.h"

namespace umbervault::server {

struct Limits {
  int64_t startupsBegin = 32;
  int64_t startupsRate = 30;  // percent
  int64_t startupsFull = 128;
  int64_t perSource = 10;
  int64_t sessions = 0;  // the open-session ceiling; 0: sized by SessionCeiling
};

// What the process may use, read from its limits and the system.
struct ProcessLimits {
  int64_t files = 0;    // RLIMIT_NOFILE (soft)
  int64_t memory = 0;   // bytes: the least of RLIMIT_AS and the physical memory
};

// Descriptors one connection holds at most: its socket twice (libssh's and the registry's)
// and its program's wake-up descriptor.
inline constexpr int64_t descriptorsPerConnection = 3;
// Descriptors kept free for the store, the listener, the log and the library's own use.
inline constexpr int64_t descriptorReserve = 64;
// The memory budget of one open session (its program, screens and libssh state, and its share
// of a running game): about ten times what a fighting player was measured to hold (~100 KB).
inline constexpr int64_t bytesPerSession = int64_t{1} << 20;

ProcessLimits ReadProcessLimits();

// The open-session ceiling that fits limits, with room left for limits.startupsFull
// connections still in their handshake; at least 1.
int64_t SessionCeiling(const ProcessLimits& process, const Limits& limits);

// The admission counters of one server. Safe from any thread; takes its own lock only.
class Admission {
 public:
  explicit Admission(Limits limits);

  // Admits a new connection from source (counted as not yet in a session), or says why not.
  std::optional<std::string> Admit(const std::string& source) EXCLUDES(mu_);
  // An admitted connection opens its session: false (nothing changes) at the ceiling.
  bool OpenSession(const std::string& source) EXCLUDES(mu_);
  // An admitted connection ended (inSession: after a successful OpenSession).
  void Release(const std::string& source, bool inSession) EXCLUDES(mu_);

  int64_t Startups() EXCLUDES(mu_);
  int64_t Sessions() EXCLUDES(mu_);
  const Limits& limits() const { return limits_; }

 private:
  const Limits limits_;
  util::Mutex mu_;
  int64_t startups_ GUARDED_BY(mu_) = 0;
  int64_t sessions_ GUARDED_BY(mu_) = 0;
  std::unordered_map<std::string, int64_t> perSource_ GUARDED_BY(mu_);  // startups by address
};

// One admitted connection's place in the counters, given back when it goes away. Owned by
// the connection, on its event loop's thread.
class AdmissionTicket {
 public:
  AdmissionTicket(Admission& admission, std::string source) : admission_(&admission), source_(std::move(source)) {}
  ~AdmissionTicket() { admission_->Release(source_, inSession_); }
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;

  bool OpenSession() {
    if (!inSession_) inSession_ = admission_->OpenSession(source_);
    return inSession_;
  }

 private:
  Admission* admission_;
  std::string source_;
  bool inSession_ = false;
};

}  // namespace umbervault::server
