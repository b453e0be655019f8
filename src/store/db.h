// DB: the store of player profiles (fingerprint -> name) and finished runs, kept in one LMDB
// file. One handle is opened by main and shared by reference with every connection; every
// operation may be called from any thread at once. A write waits for its durable commit and the
// first TopRuns scans every run, so a thread that must not wait (a connection's loop) posts
// those to Async(), whose thread also reads the rankings once at start; GetProfile reads mapped
// pages and never waits for a writer. The handle holds an exclusive lock
// on the file until Close (or destruction): a second process blocks in Open until it is
// released. Opening the same file twice inside one process blocks forever; don't.
//
// A run whose save fails (a full or failing disk) is logged and kept in a small queue in the
// handle; the queue is written, oldest first and ahead of the new run, with every later SaveRun
// and once more when the handle is closed, so the runs are stored, oldest first and numbered
// without gaps, as soon as the disk takes them. When the queue is full the oldest waiting run is dropped with a
// log line. Runs still waiting when the handle closes, or saved after it closed, are lost, with
// a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace umbervault::store {

// Names of the two buckets (LMDB named databases) in the file.
inline constexpr std::string_view bucketProfiles = "profiles";
inline constexpr std::string_view bucketRankings = "rankings";

// One finished run as stored in "rankings" ({"player":...,"floor":...,"score":...}).
struct RunRecord {
  std::string Player;
  int64_t Floor = 0;
  int64_t Score = 0;

  bool operator==(const RunRecord&) const = default;
};

// Runs kept for a later attempt when their save fails.
inline constexpr size_t kPendingRunCapacity = 64;

// Tuning for Open; the defaults are what the server uses.
struct OpenOptions {
  // Initial LMDB map size in bytes; the map doubles whenever a write finds it full.
  int64_t mapSize = int64_t{1} << 30;
  // Runs kept for a later attempt when their save fails; beyond it the oldest is dropped.
  size_t pendingRuns = kPendingRunCapacity;
  // Injected transaction hook, for a slow or failing disk: when set, called with the operation's
  // name ("read profile", "save profile", "save run", "save" for a batch of both, "read
  // rankings") as its transaction is about to commit (a read: has begun); a nonzero errno or
  // LMDB status fails that transaction with it as the engine would. Called from any thread
  // inside the transaction; it must be thread-safe and not call the store.
  std::function<int(std::string_view operation)> transactionHook = nullptr;
};

// Writes that go in one durable transaction: the profiles put in order (a later one for the
// same fingerprint wins), then the runs appended under the next run numbers, in order.
struct WriteBatch {
  struct Profile {
    std::string fingerprint;
    std::string name;
  };
  std::vector<Profile> profiles;
  std::vector<RunRecord> runs;
};

// True when key can be stored as a profile's key (not empty, not longer than the engine takes).
bool StorableKey(std::string_view key);

class StoreThread;

class DB {
 public:
  struct State;  // engine handles and the ranking cache, defined in db.cpp

  explicit DB(std::unique_ptr<State> state);
  ~DB();  // as Close, if Close was not called
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Answers every request posted to Async(), writes the waiting runs (if any), closes the
  // engine and releases the file lock. Call once no other call is in flight; operations after
  // Close fail with "database is closed".
  util::Result<void> Close();

  // The store's own thread, for callers that must not wait (store/store_thread.h).
  StoreThread& Async();

  // The stored name for fingerprint, or "profile not found" of the kind NotFound (also for the
  // empty fingerprint); any other failure is an engine failure.
  util::Result<std::string> GetProfile(std::string_view fingerprint) const;

  // Stores fingerprint -> name, replacing any earlier name. One durable transaction; a failure
  // is logged and returned.
  util::Result<void> SaveProfile(std::string_view fingerprint, std::string_view name);

  // Appends the waiting runs and then this one under the next run numbers, in one durable
  // transaction. On failure neither the file nor the run numbering changes, the failure is
  // logged and returned, and the runs wait for the next SaveRun or the closing of the handle.
  util::Result<void> SaveRun(std::string_view player, int64_t floor, int64_t score);

  // The batch in one durable transaction, the waiting runs first (as SaveRun): all of it is
  // stored, or none of it and the runs wait. Every key must be StorableKey. A failure is
  // logged and returned.
  util::Result<void> Write(const WriteBatch& batch);

  // The best `limit` runs: higher Floor first, then higher Score, then the earlier run. Fails
  // with the decoding error while any stored value is not a run record. A negative limit is 0.
  util::Result<std::vector<RunRecord>> TopRuns(int64_t limit) const;

 private:
  std::unique_ptr<State> state_;
};

// Opens (creating with mode 0600 if missing) the database file at path and its buckets.
// Blocks while another process holds the file, after logging that it waits. LMDB's lock file
// (path + "-lock") has its blocks reserved before the engine maps it, so a full filesystem
// fails Open instead of faulting the process.
util::Result<std::unique_ptr<DB>> Open(const std::string& path, const OpenOptions& options = {});

}  // namespace umbervault::store
