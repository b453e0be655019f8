// What a paste costs the loop that decodes it: Program::Feed of 4 KB reads (libssh hands over
// about that much at a time) of letters, and of text with Enters and arrows, once the key rate
// drops everything (the steady state of a long paste) and while keys still get in.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tui/program.h"

namespace umbervault::tui {
namespace {

struct Quiet : Model {
  Cmd Init() override { return NoCmd(); }
  Cmd Update(const Msg&) override { return NoCmd(); }
  std::string View() override { return "x"; }
};

std::string Read(bool mixed) {
  std::string read;
  while (read.size() < 4096) read += mixed ? "some pasted words\r\n\x1b[A\x1b[B" : "xxxxxxxxxxxxxxxx";
  read.resize(4096);
  return read;
}

void BM_FeedPasteDropped(benchmark::State& state) {
  Program program(std::make_unique<Quiet>());
  const auto now = Clock::now();
  program.Start(now);
  const std::string read = Read(state.range(0) != 0);
  for (int i = 0; i < 8; ++i) program.Feed(read, now);  // the bucket is empty from here on
  for (auto _ : state) program.Feed(read, now);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * read.size()));
}
BENCHMARK(BM_FeedPasteDropped)->Arg(0)->Arg(1);

void BM_FeedAndPumpTyping(benchmark::State& state) {
  Program program(std::make_unique<Quiet>());
  auto now = Clock::now();
  program.Start(now);
  for (auto _ : state) {
    now += std::chrono::milliseconds(100);  // well inside the key rate
    program.Feed("k", now);
    program.Pump(now);
    benchmark::DoNotOptimize(program.TakeOutput());
  }
}
BENCHMARK(BM_FeedAndPumpTyping);

}  // namespace
}  // namespace umbervault::tui
