#include "store/db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <lmdb.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "store/pending_runs.h"
#include "store/ranking.h"
#include "store/run_json.h"
#include "store/store_thread.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace umbervault::store {
namespace {

// The internal bucket holding per-bucket sequence counters (key: bucket name, value: the last
// number handed out, as decimal text).
constexpr std::string_view kBucketSequences = "sequences";
constexpr unsigned kMaxBuckets = 4;
constexpr unsigned kMaxReaders = 1024;
constexpr size_t kDefaultTopCapacity = 10;
// The longest key LMDB stores in its default build (mdb_env_get_maxkeysize).
constexpr size_t kMaxKeyBytes = 511;
// Bytes reserved for LMDB's lock file: its header and one 64-byte slot per reader fit well
// inside (LMDB sizes the file to (readers - 1) * 64 + 192 bytes and keeps a larger one).
constexpr off_t kLockFileBytes = off_t{kMaxReaders} * 64 + 4096;

MDB_val Val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string_view View(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

util::Error EngineError(std::string_view what, int rc) {
  return util::Error{fmt::format("{}: {}", what, mdb_strerror(rc))};
}

bool ParseCounter(std::string_view text, uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Takes the exclusive flock on fd, logging once first when another process holds it.
util::Result<void> LockExclusive(int fd, const std::string& path) {
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) return {};
  if (errno != EWOULDBLOCK) return util::Fail(fmt::format("lock {}: {}", path, std::strerror(errno)));
  util::Logf("waiting for another process's lock on %s", path);
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return util::Fail(fmt::format("lock {}: {}", path, std::strerror(errno)));
  return {};
}

// LMDB maps its lock file and writes into it; a page of it that the filesystem cannot back
// (a full disk) would end the process with SIGBUS. Reserving its blocks first turns that into
// an error of Open.
util::Result<void> ReserveLockFile(const std::string& path) {
  const std::string lockPath = path + "-lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::Fail(fmt::format("open {}: {}", lockPath, std::strerror(errno)));
  int rc = 0;
  while ((rc = ::posix_fallocate(fd, 0, kLockFileBytes)) == EINTR) {
  }
  ::close(fd);
  if (rc != 0) return util::Fail(fmt::format("reserve {}: {}", lockPath, std::strerror(rc)));
  return {};
}

}  // namespace

struct DB::State {
  std::string path;
  int lockFd = -1;  // holds the exclusive flock on the database file

  // Shared by every transaction; exclusive while the map is resized or the engine closed.
  mutable util::SharedMutex envMu;
  MDB_env* env GUARDED_BY(envMu) = nullptr;
  MDB_dbi profiles = 0;
  MDB_dbi rankings = 0;
  MDB_dbi sequences = 0;
  std::unique_ptr<StoreThread> async;  // started by Open, stopped by Close
  std::function<int(std::string_view)> hook;  // OpenOptions::transactionHook; set before sharing
  std::atomic<bool> closed{false};

  // Held for a whole save of runs (waiting ones taken, written, put back on failure), so runs
  // that waited are numbered before any newer run. Taken before any other lock of the store.
  util::Mutex saveMu;
  // Runs whose save failed, waiting for the next SaveRun or the close.
  util::Mutex pendingMu;
  PendingRuns pending GUARDED_BY(pendingMu);

  // The best runs, built by one scan at the first TopRuns and kept current by every committed
  // SaveRun (this process holds the file exclusively, so nothing else adds runs). A run is
  // offered after its commit only if its number is above the scan's snapshot, so each run is
  // counted once whichever way a save and a scan interleave.
  mutable util::Mutex cacheMu;
  mutable bool cacheBuilt GUARDED_BY(cacheMu) = false;
  mutable uint64_t cacheSnapshotSeq GUARDED_BY(cacheMu) = 0;  // last run number in the scan
  mutable TopList cacheTop GUARDED_BY(cacheMu);

  ~State() { CloseEngine(); }

  // Writes the waiting runs, closes the engine and drops the file lock; returns the first
  // failure of the close.
  util::Result<void> CloseEngine() EXCLUDES(saveMu, envMu, pendingMu, cacheMu) {
    FlushPending();
    closed = true;
    util::WriterLock lock(envMu);
    if (env != nullptr) {
      mdb_env_close(env);
      env = nullptr;
    }
    if (lockFd >= 0) {
      const int rc = ::close(lockFd);
      lockFd = -1;
      if (rc != 0) return util::Fail(fmt::format("close {}: {}", path, std::strerror(errno)));
    }
    return {};
  }

  // Doubles the map if it is still `seen` bytes (another writer may have grown it already).
  util::Result<void> GrowMap(size_t seen) {
    util::WriterLock lock(envMu);
    if (env == nullptr) return util::Fail("database is closed");
    MDB_envinfo info;
    mdb_env_info(env, &info);
    if (info.me_mapsize > seen) return {};
    const int rc = mdb_env_set_mapsize(env, info.me_mapsize * 2);
    if (rc != 0) return std::unexpected(EngineError("resize database map", rc));
    return {};
  }

  // Adopts a map size grown by another process.
  util::Result<void> AdoptMap() const {
    util::WriterLock lock(envMu);
    if (env == nullptr) return util::Fail("database is closed");
    const int rc = mdb_env_set_mapsize(env, 0);
    if (rc != 0) return std::unexpected(EngineError("resize database map", rc));
    return {};
  }

  // Runs body(txn) -> LMDB status in one read-write transaction, committed (and synced) when
  // body returns 0, rolled back otherwise. A full map is grown and the whole write retried.
  template <typename Body>
  util::Result<void> Update(std::string_view what, Body&& body) {
    for (;;) {
      int rc = 0;
      size_t mapSize = 0;
      {
        util::ReaderLock lock(envMu);
        if (env == nullptr) return util::Fail("database is closed");
        MDB_txn* txn = nullptr;
        rc = mdb_txn_begin(env, nullptr, 0, &txn);
        if (rc == 0) {
          rc = body(txn);
          if (rc == 0 && hook) rc = hook(what);
          if (rc == 0) {
            rc = mdb_txn_commit(txn);
          } else {
            mdb_txn_abort(txn);
          }
        }
        if (rc == MDB_MAP_FULL) {
          MDB_envinfo info;
          mdb_env_info(env, &info);
          mapSize = info.me_mapsize;
        }
      }
      if (rc == 0) return {};
      if (rc == MDB_MAP_FULL) {
        if (auto grown = GrowMap(mapSize); !grown) return grown;
        continue;
      }
      if (rc == MDB_MAP_RESIZED) {
        if (auto adopted = AdoptMap(); !adopted) return adopted;
        continue;
      }
      return std::unexpected(EngineError(what, rc));
    }
  }

  // Runs body(txn) -> util::Result<void> in one read-only transaction.
  template <typename Body>
  util::Result<void> Read(std::string_view what, Body&& body) const {
    for (;;) {
      int rc = 0;
      {
        util::ReaderLock lock(envMu);
        if (env == nullptr) return util::Fail("database is closed");
        MDB_txn* txn = nullptr;
        rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
        if (rc == 0 && hook) {
          if (const int failed = hook(what); failed != 0) {
            mdb_txn_abort(txn);
            return std::unexpected(EngineError(what, failed));
          }
        }
        if (rc == 0) {
          util::Result<void> result = body(txn);
          mdb_txn_abort(txn);
          return result;
        }
      }
      if (rc == MDB_MAP_RESIZED) {
        if (auto adopted = AdoptMap(); !adopted) return adopted;
        continue;
      }
      return std::unexpected(EngineError(what, rc));
    }
  }

  // Puts the profiles and appends runs, in order, under the next run numbers in one
  // transaction, then offers the runs to the ranking cache.
  util::Result<void> AppendRuns(const std::vector<RunRecord>& runs,
                                const std::vector<WriteBatch::Profile>& names = {})
      EXCLUDES(envMu, cacheMu) {
    std::vector<RankedRun> ranked;
    std::vector<std::string> json;
    ranked.reserve(runs.size());
    json.reserve(runs.size());
    for (const RunRecord& run : runs) {
      json.push_back(EncodeRunRecord(run));
      RankedRun r{0, run};
      // The ranking must hold what a scan of the file reads back (invalid UTF-8 became U+FFFD).
      if (!ReadCanonicalRunRecord(json.back())) {
        if (auto stored = DecodeRunRecord(json.back())) r.record = std::move(*stored);
      }
      ranked.push_back(std::move(r));
    }
    const std::string_view what = names.empty() ? "save run" : runs.empty() ? "save profile" : "save";
    auto saved = Update(what, [&](MDB_txn* txn) {
      MDB_val seqKey = Val(bucketRankings);
      MDB_val value;
      int rc = 0;
      for (const WriteBatch::Profile& profile : names) {
        MDB_val key = Val(profile.fingerprint);
        value = Val(profile.name);
        if ((rc = mdb_put(txn, profiles, &key, &value, 0)) != 0) return rc;
      }
      if (runs.empty()) return 0;
      uint64_t last = 0;
      rc = mdb_get(txn, sequences, &seqKey, &value);
      if (rc == 0 && !ParseCounter(View(value), last)) return MDB_CORRUPTED;
      if (rc != 0 && rc != MDB_NOTFOUND) return rc;
      for (size_t i = 0; i < ranked.size(); ++i) {
        ranked[i].id = last + 1 + i;
        const std::string key = RunKey(ranked[i].id);
        MDB_val runKey = Val(key);
        value = Val(json[i]);
        if ((rc = mdb_put(txn, rankings, &runKey, &value, 0)) != 0) return rc;
      }
      const std::string counter = std::to_string(last + ranked.size());
      value = Val(counter);
      return mdb_put(txn, sequences, &seqKey, &value, 0);
    });
    if (!saved) return saved;
    util::MutexLock lock(cacheMu);
    for (RankedRun& run : ranked)
      if (cacheBuilt && run.id > cacheSnapshotSeq) Offer(cacheTop, std::move(run));
    return {};
  }

  // Writes the waiting runs once more, as the handle closes; whatever fails now is lost.
  void FlushPending() EXCLUDES(saveMu, envMu, pendingMu, cacheMu) {
    util::MutexLock save(saveMu);
    std::vector<RunRecord> runs;
    {
      util::MutexLock lock(pendingMu);
      runs = TakeAll(pending);
    }
    if (runs.empty()) return;
    if (auto saved = AppendRuns(runs); saved) {
      util::Logf("store: saved %d waiting runs at close", runs.size());
    } else {
      util::Logf("store: %d waiting runs lost at close: %s", runs.size(), saved.error().message);
    }
  }

  // One pass over "rankings" keeping the best `capacity` runs. Fails with the first value that
  // does not decode.
  util::Result<void> BuildCache(size_t capacity) const REQUIRES(cacheMu) {
    cacheBuilt = false;
    TopSelector selector(capacity);
    uint64_t seq = 0;
    auto scanned = Read("read rankings", [&](MDB_txn* txn) -> util::Result<void> {
      MDB_val key = Val(bucketRankings);
      MDB_val value;
      int rc = mdb_get(txn, sequences, &key, &value);
      if (rc == 0 && !ParseCounter(View(value), seq)) {
        return util::Fail("invalid rankings sequence");
      }
      if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(EngineError("read sequence", rc));
      MDB_cursor* cursor = nullptr;
      rc = mdb_cursor_open(txn, rankings, &cursor);
      if (rc != 0) return std::unexpected(EngineError("read rankings", rc));
      util::Result<void> result;
      for (rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
           rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
        uint64_t id = 0;
        ParseCounter(View(key), id);  // a key that is no number ties as run 0
        if (auto fast = ReadCanonicalRunRecord(View(value))) {
          selector.Add(id, fast->Player, fast->Floor, fast->Score);
          continue;
        }
        auto record = DecodeRunRecord(View(value));
        if (!record) {
          result = util::Fail(
              fmt::format("invalid run record {}: {}", View(key), record.error().message));
          break;
        }
        selector.Add(id, record->Player, record->Floor, record->Score);
      }
      mdb_cursor_close(cursor);
      if (result && rc != MDB_NOTFOUND) return std::unexpected(EngineError("read rankings", rc));
      return result;
    });
    if (!scanned) return scanned;
    cacheTop = std::move(selector).Finish();
    cacheSnapshotSeq = seq;
    cacheBuilt = true;
    return {};
  }
};

// The store thread starts here; its first read waits for Open to release the engine.
DB::DB(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->async = std::make_unique<StoreThread>(*this);
}
DB::~DB() { (void)Close(); }

util::Result<void> DB::Close() {
  if (state_->async) state_->async->Stop();
  return state_->CloseEngine();
}

StoreThread& DB::Async() { return *state_->async; }

bool StorableKey(std::string_view key) { return !key.empty() && key.size() <= kMaxKeyBytes; }

util::Result<std::string> DB::GetProfile(std::string_view fingerprint) const {
  std::string name;
  bool found = false;
  auto read = state_->Read("read profile", [&](MDB_txn* txn) -> util::Result<void> {
    if (fingerprint.empty() ||
        fingerprint.size() > static_cast<size_t>(mdb_env_get_maxkeysize(mdb_txn_env(txn)))) {
      return {};  // no such key can be stored
    }
    MDB_val key = Val(fingerprint);
    MDB_val value;
    const int rc = mdb_get(txn, state_->profiles, &key, &value);
    if (rc == MDB_NOTFOUND) return {};
    if (rc != 0) return std::unexpected(EngineError("read profile", rc));
    name.assign(View(value));
    found = true;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!found) return util::NotFound("profile not found");
  return name;
}

util::Result<void> DB::SaveProfile(std::string_view fingerprint, std::string_view name) {
  auto saved = state_->Update("save profile", [&](MDB_txn* txn) {
    MDB_val key = Val(fingerprint);
    MDB_val value = Val(name);
    return mdb_put(txn, state_->profiles, &key, &value, 0);
  });
  if (!saved) util::Logf("store: could not save a profile: %s", saved.error().message);
  return saved;
}

util::Result<void> DB::SaveRun(std::string_view player, int64_t floor, int64_t score) {
  WriteBatch batch;
  batch.runs.push_back(RunRecord{std::string(player), floor, score});
  return Write(batch);
}

util::Result<void> DB::Write(const WriteBatch& batch) {
  if (batch.runs.empty() && batch.profiles.empty()) return {};
  util::MutexLock save(state_->saveMu);
  std::vector<RunRecord> runs;
  if (!batch.runs.empty()) {
    util::MutexLock lock(state_->pendingMu);
    runs = TakeAll(state_->pending);
  }
  const size_t waited = runs.size();
  runs.insert(runs.end(), batch.runs.begin(), batch.runs.end());
  auto saved = state_->AppendRuns(runs, batch.profiles);
  if (saved) {
    if (waited > 0) util::Logf("store: saved %d runs that were waiting", waited);
    return {};
  }
  const std::string& why = saved.error().message;
  if (batch.profiles.size() == 1) {
    util::Logf("store: could not save a profile: %s", why);
  } else if (!batch.profiles.empty()) {
    util::Logf("store: could not save %d profiles: %s", batch.profiles.size(), why);
  }
  if (batch.runs.empty()) return saved;
  if (state_->closed) {
    // Nothing writes the runs any more.
    for (const RunRecord& run : runs) {
      util::Logf("store: could not save a run (floor %d, score %d): %s; the run is lost", run.Floor,
                 run.Score, why);
    }
    return saved;
  }
  std::vector<RunRecord> dropped;
  size_t waiting = 0;
  {
    util::MutexLock lock(state_->pendingMu);
    dropped = PutBack(state_->pending, std::move(runs));
    waiting = state_->pending.runs.size();
  }
  if (batch.runs.size() == 1) {
    util::Logf("store: could not save a run (floor %d, score %d): %s; %d runs waiting for the next save",
               batch.runs.front().Floor, batch.runs.front().Score, why, waiting);
  } else {
    util::Logf("store: could not save %d runs: %s; %d runs waiting for the next save", batch.runs.size(),
               why, waiting);
  }
  for (const RunRecord& run : dropped) {
    util::Logf("store: run queue full, dropped the oldest waiting run (floor %d, score %d)", run.Floor,
               run.Score);
  }
  return saved;
}

util::Result<std::vector<RunRecord>> DB::TopRuns(int64_t limit) const {
  const size_t wanted = limit > 0 ? static_cast<size_t>(limit) : 0;
  if (state_->closed) return util::Fail("database is closed");
  util::MutexLock lock(state_->cacheMu);
  TopList& top = state_->cacheTop;
  if (!state_->cacheBuilt || (wanted > top.capacity && !top.complete)) {
    const size_t capacity = std::max({wanted, top.capacity, kDefaultTopCapacity});
    if (auto built = state_->BuildCache(capacity); !built) return std::unexpected(built.error());
  }
  std::vector<RunRecord> out;
  const size_t count = std::min(wanted, top.runs.size());
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(top.runs[i].record);
  return out;
}

util::Result<std::unique_ptr<DB>> Open(const std::string& path, const OpenOptions& options) {
  auto state = std::make_unique<DB::State>();
  state->path = path;
  state->hook = options.transactionHook;
  {
    util::MutexLock lock(state->pendingMu);
    state->pending.capacity = options.pendingRuns;
  }
  state->lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state->lockFd < 0) return util::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (auto locked = LockExclusive(state->lockFd, path); !locked) return std::unexpected(locked.error());
  if (auto reserved = ReserveLockFile(path); !reserved) return std::unexpected(reserved.error());
  int rc = 0;

  util::WriterLock lock(state->envMu);
  MDB_env* env = nullptr;
  rc = mdb_env_create(&env);
  if (rc != 0) return std::unexpected(EngineError("open " + path, rc));
  state->env = env;
  if ((rc = mdb_env_set_maxdbs(env, kMaxBuckets)) != 0 ||
      (rc = mdb_env_set_maxreaders(env, kMaxReaders)) != 0 ||
      (rc = mdb_env_set_mapsize(env, static_cast<size_t>(std::max<int64_t>(options.mapSize, 1 << 16)))) != 0 ||
      (rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600)) != 0) {
    return std::unexpected(EngineError("open " + path, rc));
  }
  int stale = 0;
  if ((rc = mdb_reader_check(env, &stale)) != 0) {
    return std::unexpected(EngineError("check readers of " + path, rc));
  }

  MDB_txn* txn = nullptr;
  if ((rc = mdb_txn_begin(env, nullptr, 0, &txn)) != 0) {
    return std::unexpected(EngineError("create buckets", rc));
  }
  const std::pair<std::string_view, MDB_dbi*> buckets[] = {
      {bucketProfiles, &state->profiles},
      {bucketRankings, &state->rankings},
      {kBucketSequences, &state->sequences},
  };
  for (const auto& [name, dbi] : buckets) {
    const std::string cname(name);
    if ((rc = mdb_dbi_open(txn, cname.c_str(), MDB_CREATE, dbi)) != 0) {
      mdb_txn_abort(txn);
      return std::unexpected(EngineError(fmt::format("create bucket {}", name), rc));
    }
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return std::unexpected(EngineError("create buckets", rc));
  return std::make_unique<DB>(std::move(state));
}

}  // namespace umbervault::store
