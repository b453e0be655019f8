// One fighting player's screen as its connection drives it, through the real Program and game
// screen on a 120 x 45 terminal: a solo hero against three monsters, an open turn window, a
// full log. A simulated second is what the load bots do: about 8.3 Tab presses (each moves
// the target: a redraw), five state polls (the timer counts down by 0.2 s each), and every
// five seconds a resolved turn (the hero's HP, one monster's HP and two log lines change).
// Reported per key: bytes sent, heap allocations (operator new is counted in this
// executable) and time; and bytes per player-second. Nothing but the UI and terminal runtime
// runs here: the game's snapshot (GetState) is not part of it.
//
// UV_FRAME_DUMP=1 prints every key's and poll's bytes (ESC as "\e"); UV_ALLOC_TRACE=1 prints
// the call stack of every allocation of one key after warm-up (addresses: resolve them with
// addr2line -f -C -e frame_bench).
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "dungeon/generator.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "game/session.h"
#include "tui/program.h"
#include "ui/model.h"

namespace {

std::atomic<int64_t> gAllocations{0};
std::atomic<bool> gTrace{false};

void* Allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (gTrace.load()) {
    gTrace = false;
    void* frames[12];
    const int n = backtrace(frames, 12);
    std::fprintf(stderr, "--- alloc %zu\n", size);
    backtrace_symbols_fd(frames, n, 2);
    gTrace = true;
  }
  return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace umbervault;

struct Fight {
  ui::Model* model = nullptr;
  std::unique_ptr<tui::Program> program;
  tui::Clock::time_point clock = tui::Clock::now();
  int64_t turnLeftMs = 5000;
  int64_t turns = 0;
  std::string out;  // the connection's frame buffer, handed back each time as the server does
};

std::unique_ptr<Fight> NewFight(tui::Charset charset = tui::Charset::CharsetUtf8) {
  auto fight = std::make_unique<Fight>();
  auto m = ui::NewModel(120, 45, "", nullptr, nullptr);
  m->screen = ui::screen::screenGame;
  auto& st = m->gameState;
  st.Phase = game::GamePhase::PhaseCombat;
  st.Floor = dungeon::GenerateFloor(3);
  st.Floor.Rooms[0].Visited = true;
  st.FloorNum = 3;
  st.Players.push_back(std::make_shared<entity::Player>(entity::NewPlayer("Adventurer", entity::Class::ClassWarrior)));
  for (auto type : {entity::MonsterType::MonsterSlime, entity::MonsterType::MonsterSkeleton, entity::MonsterType::MonsterOrc}) {
    st.Monsters.push_back(std::make_shared<entity::Monster>(entity::NewMonster(type, 3)));
  }
  for (int i = 0; i < 5; ++i) st.CombatLog.push_back("Slime attacks Adventurer for 4 dmg");
  st.TurnDeadline = game::Clock::now() + std::chrono::seconds(5);
  fight->model = m.get();
  fight->program = std::make_unique<tui::Program>(std::move(m), tui::ProgramOptions{120, 45, true, charset});
  fight->program->Start(fight->clock);
  fight->program->TakeOutput();
  return fight;
}

// The timer shows what is left from the real clock: the deadline is set from it.
void SetTimer(Fight& f) { f.model->gameState.TurnDeadline = game::Clock::now() + std::chrono::milliseconds(f.turnLeftMs); }

void Dump(const char* what, const std::string& s) {
  if (!std::getenv("UV_FRAME_DUMP")) return;
  std::string o;
  for (unsigned char c : s) o += c == 27 ? std::string("\\e") : std::string(1, static_cast<char>(c));
  std::fprintf(stderr, "%s %zu: %s\n", what, s.size(), o.c_str());
}

size_t Key(Fight& f) {
  f.program->Feed("\t");
  f.program->Pump(f.clock);
  f.program->TakeOutputInto(f.out);
  Dump("key", f.out);
  return f.out.size();
}

// A state poll: the timer moves on, and at the end of the window the turn resolves.
size_t Poll(Fight& f) {
  f.turnLeftMs -= 200;
  auto& st = f.model->gameState;
  if (f.turnLeftMs <= 0) {
    f.turnLeftMs = 5000;
    ++f.turns;
    auto hero = std::make_shared<entity::Player>(*st.Players[0]);
    hero->HP = hero->MaxHP - (f.turns % 7) * 3;
    st.Players.clear();
    st.Players.push_back(std::move(hero));
    auto mon = std::make_shared<entity::Monster>(*st.Monsters[0]);
    mon->HP = std::max<int64_t>(1, mon->MaxHP - (f.turns % 5) * 2);
    auto rest = st.Monsters;
    st.Monsters.clear();
    st.Monsters.push_back(std::move(mon));
    for (size_t i = 1; i < rest.size(); ++i) st.Monsters.push_back(rest[i]);
    for (int i = 0; i < 2; ++i) {
      auto& log = st.CombatLog.edit();
      log.erase(log.begin());
      log.push_back("Orc attacks Adventurer for " + std::to_string(f.turns % 9 + i) + " dmg");
    }
  }
  SetTimer(f);
  f.clock += std::chrono::milliseconds(200);
  f.program->Pump(f.clock);  // the poll's tick is due
  f.program->TakeOutputInto(f.out);
  Dump("poll", f.out);
  return f.out.size();
}

// One key press on a screen that only the key changes (the timer standing still).
void BM_FightKey(benchmark::State& state) {
  auto f = NewFight();
  SetTimer(*f);
  for (int i = 0; i < 100; ++i) Key(*f);  // warm-up: buffers at their working size
  size_t bytes = 0;
  if (std::getenv("UV_ALLOC_TRACE")) {
    gTrace = true;
    Key(*f);
    gTrace = false;
  }
  const int64_t before = gAllocations.load();
  for (auto _ : state) bytes += Key(*f);
  state.counters["allocs_per_key"] = static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FightKey);

// The same with a fresh snapshot of the game before each key, as the screen takes one from the
// session (GetState) on every message: the panel's and log's checks then compare copies. The
// snapshot's own allocation is counted apart.
void BM_FightKeyFreshSnapshot(benchmark::State& state) {
  auto f = NewFight();
  SetTimer(*f);
  const game::GameState live = f->model->gameState;
  for (int i = 0; i < 100; ++i) {
    f->model->gameState = game::Snapshot(live);
    Key(*f);
  }
  size_t bytes = 0;
  int64_t snapshotAllocs = 0;
  const int64_t before = gAllocations.load();
  for (auto _ : state) {
    const int64_t a = gAllocations.load();
    f->model->gameState = game::Snapshot(live);
    snapshotAllocs += gAllocations.load() - a;
    bytes += Key(*f);
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["allocs_per_key"] = static_cast<double>(gAllocations.load() - before - snapshotAllocs) / it;
  state.counters["snapshot_allocs"] = static_cast<double>(snapshotAllocs) / it;
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / it;
}
BENCHMARK(BM_FightKeyFreshSnapshot);

// Simulated player-seconds: 8.3 keys and 5 polls each, a turn every 5 s.
void BM_FightSecond(benchmark::State& state) {
  auto f = NewFight();
  SetTimer(*f);
  for (int i = 0; i < 50; ++i) {
    Key(*f);
    Poll(*f);
  }
  size_t bytes = 0, keys = 0, keyBytes = 0, polls = 0;
  int64_t keyAllocs = 0;
  double carry = 0;
  for (auto _ : state) {
    for (int p = 0; p < 5; ++p) {
      bytes += Poll(*f);
      ++polls;
      carry += 8.3 / 5;
      for (; carry >= 1; carry -= 1) {
        const int64_t a = gAllocations.load();
        const size_t n = Key(*f);
        keyAllocs += gAllocations.load() - a;
        bytes += n;
        keyBytes += n;
        ++keys;
      }
    }
  }
  const auto it = static_cast<double>(state.iterations());
  state.counters["bytes_per_player_s"] = static_cast<double>(bytes) / it;
  state.counters["bytes_per_key"] = static_cast<double>(keyBytes) / static_cast<double>(keys);
  state.counters["allocs_per_key"] = static_cast<double>(keyAllocs) / static_cast<double>(keys);
  state.counters["polls"] = static_cast<double>(polls) / it;
}
BENCHMARK(BM_FightSecond);

}  // namespace
