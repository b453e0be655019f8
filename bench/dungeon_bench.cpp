// Floor generation and map rendering. The map is rebuilt on every screen refresh of every
// player, so RenderFloor is compared with a plain copy of as many bytes as it produces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "dungeon/fov.h"
#include "dungeon/generator.h"
#include "dungeon/render.h"

namespace {

using namespace umbervault::dungeon;

// Floors part-way explored: the party in room 2, rooms 0 to 2 visited. Floors are random, so a
// fixed set of them is rendered in turn to steady the figures; every benchmark of the run uses
// the same set, so their output sizes match.
constexpr size_t kFloors = 32;

const std::vector<Floor>& ExploredFloors() {
  static const std::vector<Floor> floors = [] {
    std::vector<Floor> all;
    for (size_t k = 0; k < kFloors; ++k) {
      Floor f = GenerateFloor(5);
      for (int64_t i = 0; i <= 2; ++i) {
        f.CurrentRoom = i;
        UpdateVisibility(f);
      }
      all.push_back(std::move(f));
    }
    return all;
  }();
  return floors;
}

const Floor& ExploredFloor() { return ExploredFloors().front(); }

// Renders the set in turn; reports the mean output size.
void RenderSet(benchmark::State& state, bool showFog) {
  const std::vector<Floor>& floors = ExploredFloors();
  size_t bytes = 0, k = 0;
  for (auto _ : state) {
    const Floor& f = floors[k++ % kFloors];
    std::string map = RenderFloor(f, f.CurrentRoom, showFog);
    bytes += map.size();
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_GenerateFloor(benchmark::State& state) {
  for (auto _ : state) {
    Floor f = GenerateFloor(1);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_GenerateFloor);

void BM_RenderFloorFog(benchmark::State& state) { RenderSet(state, true); }
BENCHMARK(BM_RenderFloorFog);

void BM_RenderFloorNoFog(benchmark::State& state) { RenderSet(state, false); }
BENCHMARK(BM_RenderFloorNoFog);

// The peer: new strings holding copies of the fog maps' bytes (one allocation and a memcpy).
void BM_CopyOfFogOutput(benchmark::State& state) {
  std::vector<std::string> sources;
  for (const Floor& f : ExploredFloors()) sources.push_back(RenderFloor(f, f.CurrentRoom, true));
  size_t bytes = 0, k = 0;
  for (auto _ : state) {
    std::string copy(sources[k++ % kFloors]);
    bytes += copy.size();
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CopyOfFogOutput);

// Another peer: the same bytes appended one at a time to a buffer reserved once.
void BM_BytewiseCopyOfFogOutput(benchmark::State& state) {
  const std::string source = RenderFloor(ExploredFloor(), ExploredFloor().CurrentRoom, true);
  for (auto _ : state) {
    std::string copy;
    copy.reserve(source.size());
    for (char c : source) {
      benchmark::DoNotOptimize(c);
      copy.push_back(c);
    }
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(source.size() * state.iterations()));
}
BENCHMARK(BM_BytewiseCopyOfFogOutput);

// The snapshot cost the game session pays per GetState: one floor copy.
void BM_CopyFloor(benchmark::State& state) {
  const Floor& f = ExploredFloor();
  for (auto _ : state) {
    Floor copy = f;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyFloor);

}  // namespace
