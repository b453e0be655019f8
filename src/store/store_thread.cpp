#include "store/store_thread.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "util/log.h"

namespace umbervault::store {
namespace {

// The rankings read at start so that a first TopRuns from anywhere finds them built.
constexpr int64_t kWarmRankings = 10;

std::vector<RunRecord> FirstOf(const std::vector<RunRecord>& runs, int64_t limit) {
  const size_t n = std::min(runs.size(), static_cast<size_t>(std::max<int64_t>(limit, 0)));
  return {runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

util::Error ClosedError() { return util::Error{"database is closed"}; }

StoreThread::StoreThread(DB& db) : db_(db) {
  // The thread takes no signals: it may start before the process has chosen who takes them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StoreThread::~StoreThread() { Stop(); }

void StoreThread::PostSaveRun(RunRecord run, int64_t topLimit, RunReply reply) {
  Request req;
  req.kind = Request::Kind::SaveRun;
  req.run = std::move(run);
  req.limit = topLimit;
  req.runReply = std::move(reply);
  Post(std::move(req));
}

void StoreThread::PostSaveProfile(std::string fingerprint, std::string name, DoneReply reply) {
  Request req;
  req.kind = Request::Kind::SaveProfile;
  req.fingerprint = std::move(fingerprint);
  req.name = std::move(name);
  req.doneReply = std::move(reply);
  Post(std::move(req));
}

void StoreThread::PostTopRuns(int64_t limit, TopReply reply) {
  Request req;
  req.kind = Request::Kind::TopRuns;
  req.limit = limit;
  req.topReply = std::move(reply);
  Post(std::move(req));
}

void StoreThread::Post(Request req) {
  {
    util::MutexLock lock(mu_);
    if (!stopping_) {
      queue_.push_back(std::move(req));
      wake_.Signal();
      return;
    }
  }
  switch (req.kind) {
    case Request::Kind::SaveRun:
      util::Logf("store: could not save a run (floor %d, score %d): %s; the run is lost", req.run.Floor,
                 req.run.Score, ClosedError().message);
      if (req.runReply) req.runReply(RunSaved{std::unexpected(ClosedError()), std::unexpected(ClosedError())});
      break;
    case Request::Kind::SaveProfile:
      util::Logf("store: could not save a profile: %s", ClosedError().message);
      if (req.doneReply) req.doneReply(std::unexpected(ClosedError()));
      break;
    case Request::Kind::TopRuns:
      if (req.topReply) req.topReply(std::unexpected(ClosedError()));
      break;
  }
}

void StoreThread::Stop() {
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
    wake_.Signal();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StoreThread::Loop() {
  (void)db_.TopRuns(kWarmRankings);
  std::vector<Request> group;
  for (;;) {
    {
      util::MutexLock lock(mu_);
      while (!stopping_ && queue_.empty()) wake_.Wait(mu_);
      if (queue_.empty()) return;  // stopping, and everything is answered
      const size_t n = std::min(queue_.size(), kMaxGroup);
      group.assign(std::make_move_iterator(queue_.begin()),
                   std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    Serve(group);
    group.clear();
  }
}

void StoreThread::Serve(std::vector<Request>& group) {
  WriteBatch batch;
  std::vector<size_t> batched;  // the group's requests that went in the batch
  std::vector<util::Result<void>> alone(group.size());  // profiles that cannot share a batch
  int64_t topLimit = -1;
  for (size_t i = 0; i < group.size(); ++i) {
    Request& req = group[i];
    switch (req.kind) {
      case Request::Kind::SaveRun:
        batch.runs.push_back(req.run);
        batched.push_back(i);
        topLimit = std::max(topLimit, req.limit);
        break;
      case Request::Kind::SaveProfile:
        if (StorableKey(req.fingerprint)) {
          batch.profiles.push_back({req.fingerprint, req.name});
          batched.push_back(i);
        } else {
          alone[i] = db_.SaveProfile(req.fingerprint, req.name);  // refused by the engine at once
        }
        break;
      case Request::Kind::TopRuns:
        topLimit = std::max(topLimit, req.limit);
        break;
    }
  }
  util::Result<void> written;
  if (!batch.runs.empty() || !batch.profiles.empty()) written = db_.Write(batch);
  util::Result<std::vector<RunRecord>> top = std::vector<RunRecord>{};
  if (topLimit >= 0) top = db_.TopRuns(topLimit);
  const auto topFor = [&top](int64_t limit) -> util::Result<std::vector<RunRecord>> {
    if (!top) return std::unexpected(top.error());
    return FirstOf(*top, limit);
  };
  size_t next = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    Request& req = group[i];
    const bool inBatch = next < batched.size() && batched[next] == i;
    if (inBatch) ++next;
    switch (req.kind) {
      case Request::Kind::SaveRun:
        if (req.runReply) req.runReply(RunSaved{written, topFor(req.limit)});
        break;
      case Request::Kind::SaveProfile:
        if (req.doneReply) req.doneReply(inBatch ? written : alone[i]);
        break;
      case Request::Kind::TopRuns:
        if (req.topReply) req.topReply(topFor(req.limit));
        break;
    }
  }
}

}  // namespace umbervault::store
