// Terminal runtime figures: bytes and time per frame for a game-screen-like 46-line frame:
// repainted in full (after a resize), with every line changed, with one line (the turn timer)
// changed and unchanged; the allocations per frame and the heap bytes a renderer and a whole
// program hold once a frame went out (an idle session); the styling and key decoding costs
// behind them. The heap is counted by replacing operator new and delete in this executable.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tui/keys.h"
#include "tui/program.h"
#include "tui/renderer.h"
#include "tui/style.h"
#include "tui/text.h"

namespace {

// Heap blocks handed out through operator new and the bytes they span (malloc_usable_size).
std::atomic<int64_t> gAllocations{0};
std::atomic<int64_t> gLiveBytes{0};

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void Release(void* p) {
  if (!p) return;
  gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace umbervault::tui {
namespace {

constexpr int64_t kWidth = 100;
constexpr int64_t kHeight = 50;

// Heap blocks allocated per iteration of state's loop, from allocations counted before it.
void CountAllocations(benchmark::State& state, int64_t before) {
  state.counters["allocs_per_frame"] =
      static_cast<double>(gAllocations.load() - before) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

// 46 lines: a 26-line map, a bordered panel with coloured HP bars and the timer, a log.
std::string GameFrame(int64_t seconds) {
  std::vector<std::string> blocks;
  std::string map;
  for (int row = 0; row < 26; ++row) {
    if (row) map += '\n';
    for (int col = 0; col < 60; ++col) map += (row * 7 + col * 3) % 11 == 0 ? "\x1b[38;5;46m#\x1b[0m" : ".";
  }
  blocks.push_back(map);
  std::string panel = "Floor 3   Turn 12   Time left: " + std::to_string(seconds) + "s\n";
  for (int i = 0; i < 4; ++i) {
    panel += "Hero" + std::to_string(i) + "  \x1b[38;5;196m" + std::string(3 * 10, '#') + "\x1b[0m" +
             std::string(10, '-') + "  30/40 HP\n";
  }
  for (int i = 0; i < 6; ++i) panel += "  Goblin " + std::to_string(i) + "  12/20 HP\n";
  panel += "[1] Attack [2] Defend [3] Skill [4] Item [5] Flee";
  blocks.push_back(Style().NormalBorder().Padding(0, 1).Render(panel));
  std::string log;
  for (int i = 0; i < 5; ++i) log += "  > The goblin hits Hero" + std::to_string(i % 4) + " for 4 damage.\n";
  blocks.push_back(Style().Foreground(228).PaddingLeft(1).Render(log));
  return JoinVertical(Left, blocks);
}

// Times step(renderer) followed by taking the bytes, once an iteration; reports the bytes of the
// last frame and the allocations per frame.
template <typename Step>
void TimeFrames(benchmark::State& state, Renderer& renderer, Step step) {
  size_t bytes = 0;
  const int64_t allocations = gAllocations.load();
  for (auto _ : state) {
    step(renderer);
    bytes = renderer.Take().size();
    benchmark::DoNotOptimize(bytes);
  }
  CountAllocations(state, allocations);
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

void BM_FullRepaint(benchmark::State& state) {
  Renderer renderer(kWidth, kHeight);
  const std::string frame = GameFrame(5);
  TimeFrames(state, renderer, [&](Renderer& r) {
    r.Resize(kWidth, kHeight);
    r.Render(frame);
  });
  state.counters["lines"] = static_cast<double>(Height(frame));
}
BENCHMARK(BM_FullRepaint);

// A repaint at a new size (alternately one column narrower): every line drawn again.
void BM_RepaintNewSize(benchmark::State& state) {
  Renderer renderer(kWidth, kHeight);
  const std::string frame = GameFrame(5);
  int64_t narrower = 0;
  TimeFrames(state, renderer, [&](Renderer& r) {
    r.Resize(kWidth - (narrower ^= 1), kHeight);
    r.Render(frame);
  });
}
BENCHMARK(BM_RepaintNewSize);

// Every line different from the frame before (each starts with another letter, eight frames
// in turn): every line is laid out again.
void BM_EveryLineChanged(benchmark::State& state) {
  Renderer renderer(kWidth, kHeight);
  std::string frames[8];
  for (int f = 0; f < 8; ++f) {
    ForEachLine(GameFrame(5), [&](std::string_view line) {
      if (!frames[f].empty()) frames[f] += '\n';
      frames[f] += static_cast<char>('A' + f);
      frames[f] += line;
    });
  }
  renderer.Render(frames[7]);
  renderer.Take();
  size_t i = 0;
  TimeFrames(state, renderer, [&](Renderer& r) {
    r.Render(frames[i++ % 8]);
  });
}
BENCHMARK(BM_EveryLineChanged);

// One line changed a frame; moved: each frame a fresh string moved into the renderer.
void oneLineChange(benchmark::State& state, bool moved) {
  Renderer renderer(kWidth, kHeight);
  const std::string frames[2] = {GameFrame(4), GameFrame(3)};
  renderer.Render(frames[1]);
  renderer.Take();
  int i = 0;
  TimeFrames(state, renderer, [&](Renderer& r) {
    if (moved) {
      r.Render(std::string(frames[i ^= 1]));
    } else {
      r.Render(frames[i ^= 1]);
    }
  });
}

void BM_OneLineChange(benchmark::State& state) { oneLineChange(state, false); }
BENCHMARK(BM_OneLineChange);

// The program's way: each frame a fresh string (as View returns it) moved into the renderer.
// BM_FrameCopy is what making that string costs the bench, to subtract.
void BM_OneLineChangeMoved(benchmark::State& state) { oneLineChange(state, true); }
BENCHMARK(BM_OneLineChangeMoved);

void BM_FullRepaintMoved(benchmark::State& state) {
  Renderer renderer(kWidth, kHeight);
  const std::string frame = GameFrame(5);
  TimeFrames(state, renderer, [&](Renderer& r) {
    r.Resize(kWidth, kHeight);
    r.Render(std::string(frame));
  });
}
BENCHMARK(BM_FullRepaintMoved);

void BM_FrameCopy(benchmark::State& state) {
  const std::string frame = GameFrame(5);
  for (auto _ : state) {
    std::string copy(frame);
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_FrameCopy);

// The same frame again: nothing changed, nothing to send.
void BM_IdenticalFrame(benchmark::State& state) {
  Renderer renderer(kWidth, kHeight);
  const std::string frame = GameFrame(5);
  renderer.Render(frame);
  renderer.Take();
  TimeFrames(state, renderer, [&](Renderer& r) {
    r.Render(frame);
  });
}
BENCHMARK(BM_IdenticalFrame);

// Through the whole program: a timer message, Update, View (building the frame with the
// styling layer) and the one-line diff.
struct TimerModel : Model {
  int64_t seconds = 5;
  Cmd Init() override { return NoCmd(); }
  Cmd Update(const Msg& msg) override {
    if (const auto* s = MsgAs<int64_t>(msg)) seconds = *s;
    return NoCmd();
  }
  std::string View() override { return GameFrame(seconds); }
};

void BM_ProgramTimerFrame(benchmark::State& state) {
  Program program(std::make_unique<TimerModel>(), ProgramOptions{kWidth, kHeight});
  program.Start();
  program.TakeOutput();
  int64_t s = 0;
  size_t bytes = 0;
  const int64_t allocations = gAllocations.load();
  for (auto _ : state) {
    program.Send(MakeMsg(int64_t{s ^= 1}));
    program.Pump();
    bytes = program.TakeOutput().size();
    benchmark::DoNotOptimize(bytes);
  }
  CountAllocations(state, allocations);
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProgramTimerFrame);

// Heap bytes held once frames went out: by a renderer that showed the game frame and then
// a few one-line changes, and by a whole program (renderer, queues, timers, its model's
// allocation) in the same state. Program itself (sizeof) is counted apart: where it lives is
// its owner's choice.
void BM_IdleRendererHeld(benchmark::State& state) {
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = gLiveBytes.load();
    {
      Renderer renderer(kWidth, kHeight);
      renderer.Render(GameFrame(5));
      renderer.Take();
      for (int64_t s = 4; s >= 1; --s) {
        renderer.Render(GameFrame(s));
        renderer.Take();
      }
      held = gLiveBytes.load() - before;
      benchmark::DoNotOptimize(renderer.Width());
    }
  }
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["frame_bytes"] = static_cast<double>(GameFrame(5).size());
}
BENCHMARK(BM_IdleRendererHeld);

void BM_IdleProgramHeld(benchmark::State& state) {
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = gLiveBytes.load();
    {
      Program program(std::make_unique<TimerModel>(), ProgramOptions{kWidth, kHeight});
      program.Start();
      program.TakeOutput();
      for (int64_t s = 4; s >= 1; --s) {
        program.Send(MakeMsg(int64_t{s}));
        program.Pump();
        program.TakeOutput();
      }
      held = gLiveBytes.load() - before;
      benchmark::DoNotOptimize(program.Done());
    }
  }
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["object_bytes"] = static_cast<double>(sizeof(Program));
}
BENCHMARK(BM_IdleProgramHeld);

void BM_StyleBox(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "Hero" + std::to_string(i) + "  \x1b[38;5;196m##########\x1b[0m  30/40 HP\n";
  for (auto _ : state) benchmark::DoNotOptimize(Style().NormalBorder().Padding(0, 1).Center().Render(text));
}
BENCHMARK(BM_StyleBox);

void BM_DecodeKeys(benchmark::State& state) {
  const std::string input = "abc\x1b[A\x1b[B\r\n123\t\x7f" "é€\x1bOA\x1b[1;5Cq";
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  for (auto _ : state) {
    keys.clear();
    decoder.Feed(input, keys);
    benchmark::DoNotOptimize(keys.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace
}  // namespace umbervault::tui
