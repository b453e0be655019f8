// StoreThread: the store's own thread, so that no caller waits on the disk. Callers (the
// connections' loop threads) post a request and return at once; the thread answers by calling
// the request's reply, on the store thread, once the work is done. Writes that are waiting when
// the thread takes its next turn go in one durable transaction (group commit): runs are
// numbered in the order they were posted, and a run's reply comes only after its commit is on
// disk. Reads (the rankings) are served after the writes of the same turn, so they see them.
//
// One StoreThread per DB, started by Open and stopped by DB::Close, which answers everything
// still queued before the engine closes. A request posted after that is answered at once, on
// the caller's thread, with "database is closed" (a run is logged as lost). Thread-safe; a
// reply must not block and must not post to the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "store/db.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace umbervault::store {

// Most requests one turn of the thread takes: one transaction, then their replies.
inline constexpr size_t kMaxGroup = 1024;

// The answer to a saved run: whether it is stored, and the best runs read after the commit
// that carried it (what the result screen lists).
struct RunSaved {
  util::Result<void> saved;
  util::Result<std::vector<RunRecord>> top;
};

using RunReply = std::function<void(RunSaved)>;
using DoneReply = std::function<void(util::Result<void>)>;
using TopReply = std::function<void(util::Result<std::vector<RunRecord>>)>;

class StoreThread {
 public:
  // Starts the thread over db, which must outlive Stop.
  explicit StoreThread(DB& db);
  ~StoreThread();  // as Stop
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Stores the run (as DB::SaveRun) and then reads TopRuns(topLimit) for the reply.
  void PostSaveRun(RunRecord run, int64_t topLimit, RunReply reply);
  // Stores fingerprint -> name (as DB::SaveProfile); reply may be empty.
  void PostSaveProfile(std::string fingerprint, std::string name, DoneReply reply = nullptr);
  // Reads TopRuns(limit) for the reply.
  void PostTopRuns(int64_t limit, TopReply reply);

  // Answers every queued request, then ends the thread. Idempotent; later posts are refused.
  void Stop() EXCLUDES(mu_);

 private:
  struct Request {
    enum class Kind : int64_t { SaveRun = 0, SaveProfile = 1, TopRuns = 2 };
    Kind kind = Kind::SaveRun;
    RunRecord run;
    std::string fingerprint;
    std::string name;
    int64_t limit = 0;
    RunReply runReply;
    DoneReply doneReply;
    TopReply topReply;
  };

  // Queues req, or answers it at once when the thread has stopped.
  void Post(Request req) EXCLUDES(mu_);
  void Loop() EXCLUDES(mu_);
  // One turn: the writes in one transaction, then every reply.
  void Serve(std::vector<Request>& group);

  DB& db_;
  util::Mutex mu_;
  util::CondVar wake_;     // waited on with mu_: a request or the stop
  std::deque<Request> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// The answer given to every request refused because the store has stopped.
util::Error ClosedError();

}  // namespace umbervault::store
