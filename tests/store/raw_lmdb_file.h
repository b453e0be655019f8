// Test helpers that look at a closed store file from outside the DB type: raw LMDB access
// (to plant values the store itself would never write) and the mdb_dump view.
#pragma once

#include <lmdb.h>
#include <stdio.h>

#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace umbervault::store::testing {

// Writes key -> value into bucket of the (closed) store file at path; false on any failure.
inline bool PutRaw(const std::string& path, const std::string& bucket, const std::string& key,
                   const std::string& value) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return false;
  bool ok = false;
  mdb_env_set_maxdbs(env, 8);
  if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0600) == 0) {
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    if (mdb_txn_begin(env, nullptr, 0, &txn) == 0) {
      MDB_val k{key.size(), const_cast<char*>(key.data())};
      MDB_val v{value.size(), const_cast<char*>(value.data())};
      if (mdb_dbi_open(txn, bucket.c_str(), 0, &dbi) == 0 && mdb_put(txn, dbi, &k, &v, 0) == 0) {
        ok = mdb_txn_commit(txn) == 0;
      } else {
        mdb_txn_abort(txn);
      }
    }
  }
  mdb_env_close(env);
  return ok;
}

// Runs a shell command and returns its standard output, or nullopt if it did not exit 0.
inline std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline std::string DecodeHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The key/value pairs of one bucket as `mdb_dump -n -s bucket path` prints them (hex pairs
// between HEADER=END and DATA=END), in the tool's order; nullopt if the tool failed.
inline std::optional<std::vector<std::pair<std::string, std::string>>> DumpBucket(
    const std::string& path, const std::string& bucket) {
  auto out = RunCommand("mdb_dump -n -s '" + bucket + "' '" + path + "' 2>/dev/null");
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line) && line != "HEADER=END") {
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string key;
  while (std::getline(lines, line) && line != "DATA=END") {
    if (line.empty() || line[0] != ' ') return std::nullopt;
    if (key.empty()) {
      key = DecodeHex(line.substr(1));
    } else {
      pairs.emplace_back(std::move(key), DecodeHex(line.substr(1)));
      key.clear();
    }
  }
  if (line != "DATA=END") return std::nullopt;
  return pairs;
}

// The names of the named buckets as `mdb_dump -n -l path` lists them; nullopt if it failed.
inline std::optional<std::vector<std::string>> ListBuckets(const std::string& path) {
  auto out = RunCommand("mdb_dump -n -l '" + path + "' 2>/dev/null");
  if (!out) return std::nullopt;
  std::vector<std::string> names;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

// The process ids holding slots in the file's reader table, as `mdb_stat -n -r path` lists
// them; nullopt if the tool failed (it exits 1 even after listing, so its header decides).
inline std::optional<std::vector<long>> ReaderPids(const std::string& path) {
  auto out = RunCommand("mdb_stat -n -r '" + path + "' 2>/dev/null; true");
  if (!out || !out->starts_with("Reader Table Status\n")) return std::nullopt;
  std::vector<long> pids;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long pid = 0;
    if (fields >> pid) pids.push_back(pid);  // header and "(no active readers)" do not parse
  }
  return pids;
}

}  // namespace umbervault::store::testing
