/*
 * Works out how many sessions the process can hold and counts connections against the limits.
 * Admit counts a connection in startups_ and under its source in perSource_, OpenSession moves it
 * to sessions_, and Release takes it out of whichever count it is in. One mutex guards all of
 * these counters, so each check and its update are one step.
 */
#include "server/admission.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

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

// With 1024 files and the default limits, (1024 - 64) / 3 - 128 gives 192; 1 GiB of memory gives
// 512, so the ceiling is 192.
int64_t SessionCeiling(const ProcessLimits& process, const Limits& limits) {
  // Descriptors: every connection, in a session or not, must find its three.
  const int64_t byFiles = process.files == unlimited
                              ? unlimited
                              : (process.files - descriptorReserve) / descriptorsPerConnection - limits.startupsFull;
  // Memory: half of it for sessions.
  const int64_t byMemory = process.memory == unlimited ? unlimited : process.memory / 2 / bytesPerSession;
  // Few descriptors can make byFiles negative: 256 files give 64 - 128 = -64, raised here to 1.
  return std::max<int64_t>(1, std::min(byFiles, byMemory));
}

Admission::Admission(Limits limits) : limits_(limits) {}

std::optional<std::string> Admission::Admit(const std::string& source) {
  util::MutexLock lock(mu_);
  if (startups_ >= limits_.startupsFull) {
    return fmt::format("too many unauthenticated connections ({})", startups_);
  }
  // operator[] makes a zero entry for a new address; the refusals below erase it, so refused
  // addresses do not pile up in the map.
  auto& fromSource = perSource_[source];
  if (fromSource >= limits_.perSource) {
    if (fromSource == 0) perSource_.erase(source);
    return fmt::format("too many unauthenticated connections from this address ({})", limits_.perSource);
  }
  if (startups_ >= limits_.startupsBegin) {
    const int64_t span = std::max<int64_t>(1, limits_.startupsFull - limits_.startupsBegin);
    // With the defaults and 80 startups: 30 + 70 * 48 / 96 = 65 percent.
    const int64_t percent = limits_.startupsRate + (100 - limits_.startupsRate) * (startups_ - limits_.startupsBegin) / span;
    if (util::Intn(100) < percent) {
      if (fromSource == 0) perSource_.erase(source);
      return fmt::format("random early refusal ({} unauthenticated connections)", startups_);
    }
  }
  ++fromSource;
  ++startups_;
  return std::nullopt;
}

bool Admission::OpenSession(const std::string& source) {
  util::MutexLock lock(mu_);
  if (sessions_ >= limits_.sessions) return false;
  ++sessions_;
  --startups_;
  if (auto it = perSource_.find(source); it != perSource_.end() && --it->second <= 0) perSource_.erase(it);
  return true;
}

void Admission::Release(const std::string& source, bool inSession) {
  util::MutexLock lock(mu_);
  // OpenSession has already given back the startup and source counts of such a connection.
  if (inSession) {
    --sessions_;
    return;
  }
  --startups_;
  if (auto it = perSource_.find(source); it != perSource_.end() && --it->second <= 0) perSource_.erase(it);
}

int64_t Admission::Startups() {
  util::MutexLock lock(mu_);
  return startups_;
}

int64_t Admission::Sessions() {
  util::MutexLock lock(mu_);
  return sessions_;
}

}  // namespace umbervault::server
