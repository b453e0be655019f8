// Floor generation and map rendering. The map is rebuilt on every screen refresh of every
// player, so RenderFloor is compared with a plain copy of as many bytes as it produces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "dungeon/fov.h"
#include "dungeon/generator.h"
#include "dungeon/render.h"

namespace {

using namespace umbervault::dungeon;

// A floor part-way explored: the party in room 2, rooms 0 to 2 visited. One floor for every
// benchmark of the run, so their output sizes are the same.
const Floor& ExploredFloor() {
  static const Floor floor = [] {
    Floor f = GenerateFloor(5);
    for (int64_t i = 0; i <= 2; ++i) {
      f.CurrentRoom = i;
      UpdateVisibility(f);
    }
    return f;
  }();
  return floor;
}

void BM_GenerateFloor(benchmark::State& state) {
  for (auto _ : state) {
    Floor f = GenerateFloor(1);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_GenerateFloor);

void BM_RenderFloorFog(benchmark::State& state) {
  const Floor& f = ExploredFloor();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string map = RenderFloor(f, f.CurrentRoom, true);
    bytes = map.size();
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFloorFog);

void BM_RenderFloorNoFog(benchmark::State& state) {
  const Floor& f = ExploredFloor();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string map = RenderFloor(f, f.CurrentRoom, false);
    bytes = map.size();
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFloorNoFog);

// The peer: a new string holding a copy of the fog map's bytes (one allocation and a memcpy).
void BM_CopyOfFogOutput(benchmark::State& state) {
  const Floor& f = ExploredFloor();
  const std::string source = RenderFloor(f, f.CurrentRoom, true);
  for (auto _ : state) {
    std::string copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(source.size() * state.iterations()));
  state.counters["output_bytes"] = static_cast<double>(source.size());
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
