// Store benchmarks: TopRuns(10) over 1,000 / 100,000 / 1,000,000 stored runs — the naive form
// (decode and sort everything), the first call of a fresh handle (one bounded scan) and later
// calls (served from the in-memory top list) — and SaveRun throughput (each a synced commit).
// The files are built once per size, directly through LMDB in one write transaction.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/ranking.h"
#include "store/run_json.h"

namespace umbervault::store {
namespace {

// A scratch directory for the benchmark files, removed at exit.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbervault-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

ScratchDir& Scratch() {
  static ScratchDir dir;
  return dir;
}

bool Check(int rc, const char* what) {
  if (rc != 0) std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
  return rc == 0;
}

// Creates a store with `count` runs (varied floors and scores) at path.
void BuildFile(const std::string& path, int64_t count) {
  {
    auto db = Open(path);  // buckets and layout as the server makes them
    if (!db || !(*db)->Close()) std::abort();
  }
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi rankings = 0;
  MDB_dbi sequences = 0;
  bool ok = Check(mdb_env_create(&env), "create") && Check(mdb_env_set_maxdbs(env, 4), "maxdbs") &&
            Check(mdb_env_set_mapsize(env, size_t{4} << 30), "mapsize") &&
            Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0600), "open") &&
            Check(mdb_txn_begin(env, nullptr, 0, &txn), "begin") &&
            Check(mdb_dbi_open(txn, "rankings", 0, &rankings), "rankings") &&
            Check(mdb_dbi_open(txn, "sequences", 0, &sequences), "sequences");
  uint64_t state = 88172645463325252ull;
  for (int64_t id = 1; ok && id <= count; ++id) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const RunRecord record{"Adventurer", static_cast<int64_t>(state % 21),
                           static_cast<int64_t>((state >> 8) % 5000)};
    const std::string key = RunKey(static_cast<uint64_t>(id));
    const std::string value = EncodeRunRecord(record);
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<char*>(value.data())};
    ok = Check(mdb_put(txn, rankings, &k, &v, MDB_APPEND), "put");
  }
  const std::string seqKey = "rankings";
  const std::string seq = std::to_string(count);
  MDB_val k{seqKey.size(), const_cast<char*>(seqKey.data())};
  MDB_val v{seq.size(), const_cast<char*>(seq.data())};
  ok = ok && Check(mdb_put(txn, sequences, &k, &v, 0), "put sequence") &&
       Check(mdb_txn_commit(txn), "commit");
  mdb_env_close(env);
  if (!ok) std::abort();
}

// The file holding `count` runs, built on first use.
const std::string& FileWithRuns(int64_t count) {
  static std::map<int64_t, std::string> files;
  auto [it, added] = files.emplace(count, "");
  if (added) {
    it->second = (Scratch().path / ("runs-" + std::to_string(count) + ".db")).string();
    BuildFile(it->second, count);
  }
  return it->second;
}

std::unique_ptr<DB> OpenOrDie(const std::string& path) {
  auto db = Open(path);
  if (!db) std::abort();
  return std::move(*db);
}

// The naive ranking: decode every run, sort the whole list, keep 10.
void BM_TopRunsNaive(benchmark::State& state) {
  const std::string& path = FileWithRuns(state.range(0));
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi rankings = 0;
  if (!Check(mdb_env_create(&env), "create") || !Check(mdb_env_set_maxdbs(env, 4), "maxdbs") ||
      !Check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0600), "open") ||
      !Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "begin") ||
      !Check(mdb_dbi_open(txn, "rankings", 0, &rankings), "rankings") ||
      !Check(mdb_txn_commit(txn), "commit")) {  // keeps the bucket handle
    std::abort();
  }
  for (auto _ : state) {
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    MDB_cursor* cursor = nullptr;
    mdb_cursor_open(txn, rankings, &cursor);
    std::vector<RunRecord> all;
    MDB_val k;
    MDB_val v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      all.push_back(*DecodeRunRecord({static_cast<const char*>(v.mv_data), v.mv_size}));
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    std::stable_sort(all.begin(), all.end(), [](const RunRecord& a, const RunRecord& b) {
      return a.Floor != b.Floor ? a.Floor > b.Floor : a.Score > b.Score;
    });
    all.resize(std::min<size_t>(all.size(), 10));
    if (all.size() != 10) std::abort();
    benchmark::DoNotOptimize(all);
  }
  mdb_env_close(env);
}

// The first TopRuns(10) of a freshly opened handle: one scan with bounded top-k selection.
void BM_TopRunsFirstCall(benchmark::State& state) {
  const std::string& path = FileWithRuns(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto db = OpenOrDie(path);
    state.ResumeTiming();
    auto top = db->TopRuns(10);
    if (!top || top->size() != 10) std::abort();
    benchmark::DoNotOptimize(top);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

// Later calls with no run added since: served from the top list.
void BM_TopRunsLaterCalls(benchmark::State& state) {
  auto db = OpenOrDie(FileWithRuns(state.range(0)));
  if (!db->TopRuns(10)) std::abort();
  for (auto _ : state) {
    auto top = db->TopRuns(10);
    benchmark::DoNotOptimize(top);
  }
}

// SaveRun on a file that already holds range(0) runs, with the top list built (so each save
// also ranks the run in). Every save is its own synced commit. The file is a copy per run.
void BM_SaveRun(benchmark::State& state) {
  const std::string copy = (Scratch().path / "save.db").string();
  std::filesystem::remove(copy);
  std::filesystem::remove(copy + "-lock");
  if (state.range(0) > 0) {
    std::filesystem::copy_file(FileWithRuns(state.range(0)), copy);
  }
  auto db = OpenOrDie(copy);
  if (!db->TopRuns(10)) std::abort();
  int64_t i = 0;
  for (auto _ : state) {
    if (!db->SaveRun("Adventurer", i % 21, i)) std::abort();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

// A profile read, as the title screen does once per connection; threads share one handle.
void BM_GetProfile(benchmark::State& state) {
  static DB* const db = [] {
    static auto handle = OpenOrDie((Scratch().path / "profiles.db").string());
    if (!handle->SaveProfile("SHA256:" + std::string(43, 'q'), "Adventurer")) std::abort();
    return handle.get();
  }();
  const std::string fp = "SHA256:" + std::string(43, 'q');
  for (auto _ : state) {
    auto name = db->GetProfile(fp);
    benchmark::DoNotOptimize(name);
  }
}

BENCHMARK(BM_TopRunsNaive)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopRunsFirstCall)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopRunsLaterCalls)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_SaveRun)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetProfile)->ThreadRange(1, 8);

}  // namespace
}  // namespace umbervault::store
