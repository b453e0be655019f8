#include "server/admission.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "util/log.h"
#include "util/random.h"

namespace umbervault::server {
namespace {

constexpr int64_t unlimited = std::numeric_limits<int64_t>::max();

// A failed getrlimit counts as unlimited, so it never lowers a ceiling.
int64_t rlimitOf(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(unlimited)));
}

Refusal refusal(std::string reason) {
  Refusal r;
  r.reason = std::move(reason);
  return r;
}

// n scaled by part / whole (part < whole), at least 1.
int64_t scaled(int64_t n, int64_t part, int64_t whole) { return std::max<int64_t>(1, n * part / whole); }

}  // namespace

ProcessLimits ReadProcessLimits() {
  ProcessLimits p;
  p.files = rlimitOf(RLIMIT_NOFILE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const int64_t physical = pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize : unlimited;
  p.memory = std::min(rlimitOf(RLIMIT_AS), physical);
  return p;
}

Limits FitLimits(const ProcessLimits& process, const Limits& requested) {
  Limits fit = requested;
  fit.startupsFull = std::max<int64_t>(1, std::min(fit.startupsFull, fit.pendingFull));
  int64_t bySessionFiles = unlimited;
  if (process.files != unlimited) {
    // Every connection, playing or not, must find its descriptors.
    const int64_t reserve = std::clamp(process.files / 4, descriptorReserveMin, descriptorReserveMax);
    const int64_t connections = std::max<int64_t>(0, process.files - reserve) / descriptorsPerConnection;
    const int64_t share = std::max<int64_t>(1, connections / pendingShareDivisor);
    if (share < fit.pendingFull) {
      fit.startupsFull = scaled(fit.startupsFull, share, fit.pendingFull);
      fit.startupsBegin = std::min(fit.startupsFull, scaled(fit.startupsBegin, share, fit.pendingFull));
      fit.pendingFull = share;
    }
    fit.perSource = std::max<int64_t>(1, std::min(fit.perSource, fit.pendingFull));
    bySessionFiles = connections - fit.pendingFull;
  }
  if (fit.sessions <= 0) {
    // Memory: half of it for sessions.
    const int64_t byMemory = process.memory == unlimited ? unlimited : process.memory / 2 / bytesPerSession;
    fit.sessions = std::max<int64_t>(1, std::min(bySessionFiles, byMemory));
  }
  return fit;
}

Admission::Admission(Limits limits, PenaltyBook penalties, std::function<Clock::time_point()> clock)
    : limits_(limits), clock_(std::move(clock)), penalties_(std::move(penalties)) {}

std::optional<Refusal> Admission::Admit(const std::string& source) {
  const auto now = clock_();
  util::MutexLock lock(mu_);
  if (auto left = penalties_.Refused(source, now)) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*left).count();
    Refusal r = refusal(fmt::format("address penalised ({}s left)", seconds));
    r.quiet = true;
    return r;
  }
  if (startups_ >= limits_.startupsFull) {
    return refusal(fmt::format("too many unauthenticated connections ({})", startups_));
  }
  if (startups_ + loggedIn_ >= limits_.pendingFull) {
    return refusal(fmt::format("too many connections not yet playing ({}: {} unauthenticated, {} logged in)",
                               startups_ + loggedIn_, startups_, loggedIn_));
  }
  const auto found = perSource_.find(source);
  const Places mine = found != perSource_.end() ? found->second : Places{};
  if (mine.unauthenticated + mine.loggedIn >= limits_.perSource) {
    Refusal r = refusal(fmt::format("too many connections from this address not yet playing ({}: {} unauthenticated, {} logged in)",
                          limits_.perSource, mine.unauthenticated, mine.loggedIn));
    r.penalty = penalties_.Fail(source, Failure::FailureRefused, now);
    return r;
  }
  if (startups_ >= limits_.startupsBegin) {
    const int64_t span = std::max<int64_t>(1, limits_.startupsFull - limits_.startupsBegin);
    const int64_t percent = limits_.startupsRate + (100 - limits_.startupsRate) * (startups_ - limits_.startupsBegin) / span;
    if (util::Intn(100) < percent) {
      return refusal(fmt::format("random early refusal ({} unauthenticated connections)", startups_));
    }
  }
  ++perSource_[source].unauthenticated;
  ++startups_;
  return std::nullopt;
}

void Admission::LoggedIn(const std::string& source) {
  util::MutexLock lock(mu_);
  --startups_;
  ++loggedIn_;
  if (auto it = perSource_.find(source); it != perSource_.end()) {
    --it->second.unauthenticated;
    ++it->second.loggedIn;
  }
  penalties_.LoggedIn(source);
}

std::optional<std::string> Admission::FailedBeforeLogin(const std::string& source, Failure failure) {
  const auto now = clock_();
  util::MutexLock lock(mu_);
  return penalties_.Fail(source, failure, now);
}

bool Admission::OpenSession(const std::string& source, Stage from) {
  util::MutexLock lock(mu_);
  if (from == Stage::StageInSession || sessions_ >= limits_.sessions) return false;
  ++sessions_;
  leavePending(source, from);
  return true;
}

void Admission::Release(const std::string& source, Stage stage) {
  util::MutexLock lock(mu_);
  if (stage == Stage::StageInSession) {
    --sessions_;
    return;
  }
  leavePending(source, stage);
}

void Admission::leavePending(const std::string& source, Stage stage) {
  const bool unauthenticated = stage == Stage::StageUnauthenticated;
  --(unauthenticated ? startups_ : loggedIn_);
  if (auto it = perSource_.find(source); it != perSource_.end()) {
    --(unauthenticated ? it->second.unauthenticated : it->second.loggedIn);
    if (it->second.unauthenticated <= 0 && it->second.loggedIn <= 0) perSource_.erase(it);
  }
}

int64_t Admission::Startups() {
  util::MutexLock lock(mu_);
  return startups_;
}

int64_t Admission::LoggedInWithoutSession() {
  util::MutexLock lock(mu_);
  return loggedIn_;
}

int64_t Admission::Sessions() {
  util::MutexLock lock(mu_);
  return sessions_;
}

std::optional<Admission::Clock::duration> Admission::Penalised(const std::string& source) {
  const auto now = clock_();
  util::MutexLock lock(mu_);
  return penalties_.Refused(source, now);
}

void AdmissionTicket::LoggedIn() {
  if (stage_ != Stage::StageUnauthenticated) return;
  admission_->LoggedIn(source_);
  stage_ = Stage::StageLoggedIn;
}

void AdmissionTicket::FailedBeforeLogin(Failure failure) {
  if (stage_ != Stage::StageUnauthenticated || failed_) return;
  failed_ = true;
  if (auto line = admission_->FailedBeforeLogin(source_, failure)) util::Log(*line);
}

bool AdmissionTicket::OpenSession() {
  if (stage_ != Stage::StageInSession && admission_->OpenSession(source_, stage_)) stage_ = Stage::StageInSession;
  return stage_ == Stage::StageInSession;
}

}  // namespace umbervault::server
