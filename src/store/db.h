// DB: the store of player profiles (fingerprint -> name) and finished runs, kept in one LMDB
// file. One handle is opened by main and shared by reference with every connection; every
// operation may be called from any thread at once. The handle holds an exclusive lock on the
// file until Close (or destruction): a second process blocks in Open until it is released.
// Opening the same file twice inside one process blocks forever; don't.
#pragma once

#include <cstdint>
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

// Tuning for Open; the defaults are what the server uses.
struct OpenOptions {
  // Initial LMDB map size in bytes; the map doubles whenever a write finds it full.
  int64_t mapSize = int64_t{1} << 30;
};

class DB {
 public:
  struct State;  // engine handles and the ranking cache, defined in db.cpp

  explicit DB(std::unique_ptr<State> state);
  ~DB();  // closes the file if Close was not called
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the engine and releases the file lock. Call once no other call is in flight;
  // operations after Close fail with "database is closed".
  util::Result<void> Close();

  // The stored name for fingerprint, or "profile not found" (also for the empty fingerprint).
  util::Result<std::string> GetProfile(std::string_view fingerprint) const;

  // Stores fingerprint -> name, replacing any earlier name. One durable transaction.
  util::Result<void> SaveProfile(std::string_view fingerprint, std::string_view name);

  // Appends a run under the next run number. One durable transaction; on failure neither the
  // file nor the run numbering changes.
  util::Result<void> SaveRun(std::string_view player, int64_t floor, int64_t score);

  // The best `limit` runs: higher Floor first, then higher Score, then the earlier run. Fails
  // with the decoding error while any stored value is not a run record. A negative limit is 0.
  util::Result<std::vector<RunRecord>> TopRuns(int64_t limit) const;

 private:
  std::unique_ptr<State> state_;
};

// Opens (creating with mode 0600 if missing) the database file at path and its buckets.
// Blocks while another process holds the file.
util::Result<std::unique_ptr<DB>> Open(const std::string& path, const OpenOptions& options = {});

}  // namespace umbervault::store
