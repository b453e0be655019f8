// uv_store_loop: what the store costs the other players of a loop. One thread plays an event
// loop (as server/event_loop does: wake-up descriptors in epoll, Pump, output taken) over a
// bystander's program in the lobby and LOAD further programs; the bystander's keys come from
// another thread at 20 a second, and each key's time to its frame is measured. Three windows:
// quiet; then all LOAD programs act at once: either new keys pressing Enter on the title (each
// stores a profile) or game screens seeing the end of their game (each saves a run). Every
// commit is slowed by the store's transaction hook (DELAY_MS, 50), or by a preloaded shim
// (bench/slow_fsync.c, DELAY_MS then 0).
//
//   uv_store_loop DIR profiles|runs LOAD [DELAY_MS] [sync]
//       the database lives in DIR (use a real disk); "sync" makes the loop write each profile
//       or run itself, on the loop thread, as the screens did before the store had its thread
//       (the reference). Prints "result" key=value lines: the bystander's key p50/p99/max in
//       each window, and how long until every load program had its answer.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/lobby.h"
#include "store/db.h"
#include "store/store_thread.h"
#include "tui/program.h"
#include "ui/model.h"

namespace uv = umbervault;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Keys for the loop, posted from other threads; the loop feeds them to their program.
struct Inbox {
  std::mutex mu;
  struct Key {
    size_t program;
    std::string bytes;
    Clock::time_point sent;
  };
  std::vector<Key> keys;
  bool stop = false;
  int wake = -1;  // an eventfd in the loop's epoll
};

void WakeUp(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(fd, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: uv_store_loop DIR profiles|runs LOAD [DELAY_MS] [sync]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string kind = argv[2];
  const int load = std::atoi(argv[3]);
  const int delayMs = argc > 4 ? std::atoi(argv[4]) : 50;
  const bool sync = argc > 5 && std::string(argv[5]) == "sync";
  if ((kind != "profiles" && kind != "runs") || load <= 0) return 2;

  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  uv::store::OpenOptions options;
  if (delayMs > 0) {
    options.transactionHook = [delayMs](std::string_view op) {
      if (!op.starts_with("read")) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      return 0;
    };
  }
  auto db = uv::store::Open(dir + "/umbervault.db", options);
  if (!db) {
    std::fprintf(stderr, "store: %s\n", db.error().message.c_str());
    return 1;
  }
  auto lobby = uv::game::NewLobby();

  // Program 0: the bystander in the lobby. Then the load programs.
  std::vector<std::unique_ptr<uv::tui::Program>> programs;
  std::vector<uv::ui::Model*> models;
  auto add = [&](std::unique_ptr<uv::ui::Model> m) {
    models.push_back(m.get());
    programs.push_back(std::make_unique<uv::tui::Program>(std::move(m)));
  };
  {
    auto m = uv::ui::NewModel(100, 30, "", lobby.get(), db->get());
    m->playerName = "Bystander";
    m->screen = uv::ui::screen::screenLobby;
    add(std::move(m));
  }
  for (int i = 0; i < load; ++i) {
    auto m = uv::ui::NewModel(100, 30, "SHA256:bench-" + std::to_string(i), lobby.get(), db->get());
    if (kind == "runs") {
      m->playerName = "p" + std::to_string(i);
      m->screen = uv::ui::screen::screenGame;
      m->gameState.GameOver = true;
      m->gameState.FloorNum = 1 + i % 20;
      m->gameState.PartyAtEnd = 1;
      m->heroID = 0;
    }
    add(std::move(m));
  }

  Inbox inbox;
  inbox.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{EPOLLIN, {.u64 = UINT64_MAX}};
  epoll_ctl(ep, EPOLL_CTL_ADD, inbox.wake, &ev);
  for (size_t i = 0; i < programs.size(); ++i) {
    epoll_event pe{EPOLLIN, {.u64 = i}};
    epoll_ctl(ep, EPOLL_CTL_ADD, programs[i]->WakeFd(), &pe);
    programs[i]->Start();
    (void)programs[i]->TakeOutput();
  }

  std::vector<double> latencies;        // the bystander's, of the current window
  std::atomic<int> answered{0};         // load programs whose answer came
  std::atomic<Clock::rep> lastAnswer{0};  // when the last of them came
  std::vector<bool> done(programs.size(), false);
  std::atomic<bool> loopReady{false};
  std::thread loop([&] {
    std::vector<epoll_event> events(256);
    loopReady = true;
    for (;;) {
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
      std::vector<Inbox::Key> keys;
      {
        std::scoped_lock lock(inbox.mu);
        if (inbox.stop) return;
        keys.swap(inbox.keys);
      }
      for (int e = 0; e < n; ++e) {
        const uint64_t tag = events[static_cast<size_t>(e)].data.u64;
        if (tag == UINT64_MAX) {
          uint64_t drained = 0;
          [[maybe_unused]] auto r = read(inbox.wake, &drained, sizeof drained);
          continue;
        }
        programs[tag]->Pump();
        (void)programs[tag]->TakeOutput();
      }
      std::vector<Clock::time_point> bystanderKeys;  // fed this turn, answered by its frame
      for (auto& [index, bytes, sent] : keys) {
        if (sync && index > 0) {
          // The reference: the store written on the loop thread, as the screens once did.
          uv::ui::Model& m = *models[index];
          if (kind == "runs") {
            (void)(*db)->SaveRun(m.playerName, m.gameState.FloorNum, 0);
          } else {
            (void)(*db)->SaveProfile(m.fingerprint, "Adventurer");
          }
          if (++answered == load) lastAnswer = Clock::now().time_since_epoch().count();
          done[index] = true;
          continue;
        }
        programs[index]->Feed(bytes);
        if (index == 0) {
          bystanderKeys.push_back(sent);
          continue;
        }
        programs[index]->Pump();
        (void)programs[index]->TakeOutput();
      }
      if (!bystanderKeys.empty()) {
        // Keys queued behind a stuck turn arrive together and may leave the frame as it was:
        // each counts as answered when the turn that handled it has drawn.
        programs[0]->Pump();
        (void)programs[0]->TakeOutput();
        const auto now = Clock::now();
        std::scoped_lock lock(inbox.mu);
        for (const auto sent : bystanderKeys) latencies.push_back(ms(now - sent));
      }
      if (!sync) {
        for (size_t i = 1; i < programs.size(); ++i) {
          if (done[i]) continue;
          const uv::ui::Model& m = *models[i];
          const bool finished = kind == "runs" ? m.screen == uv::ui::screen::screenResult && m.rankingsPending == nullptr
                                               : m.screen == uv::ui::screen::screenLobby;
          if (!finished) continue;
          done[i] = true;
          if (++answered < load) continue;
          if (kind == "runs") {
            lastAnswer = Clock::now().time_since_epoch().count();
          } else {
            // The lobby shows at once; the profiles are stored when a read posted after them
            // is answered.
            (*db)->Async().PostTopRuns(0, [&lastAnswer](auto) { lastAnswer = Clock::now().time_since_epoch().count(); });
          }
        }
      }
    }
  });
  while (!loopReady) std::this_thread::yield();

  auto post = [&](size_t index, std::string bytes) {
    {
      std::scoped_lock lock(inbox.mu);
      inbox.keys.push_back(Inbox::Key{index, std::move(bytes), Clock::now()});
    }
    WakeUp(inbox.wake);
  };
  // The bystander's presses for `seconds`, 20 a second: "j" opens the code entry, Esc closes it
  // (each a redraw). Returns the window's latencies.
  auto presses = [&](double seconds, const std::function<void()>& atStart) {
    {
      std::scoped_lock lock(inbox.mu);
      latencies.clear();
    }
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool open = false;
    bool started = false;
    size_t posted = 0;
    while (Clock::now() < end) {
      ++posted;
      post(0, open ? "\x1b" : "j");
      open = !open;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!started && atStart) {
        atStart();
        started = true;
      }
    }
    // Every key of the window answered (a loop stuck in the store answers them late).
    const auto limit = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      {
        std::scoped_lock lock(inbox.mu);
        if (latencies.size() >= posted || Clock::now() > limit) return latencies;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };

  const auto quiet = presses(10, nullptr);
  Clock::time_point loadStart{};
  const auto loaded = presses(10, [&] {
    loadStart = Clock::now();
    {
      std::scoped_lock lock(inbox.mu);
      for (size_t i = 1; i < programs.size(); ++i) {
        inbox.keys.push_back(Inbox::Key{i, kind == "runs" ? "x" : "\r", Clock::now()});
      }
    }
    WakeUp(inbox.wake);
  });
  const auto allDeadline = Clock::now() + std::chrono::seconds(120);
  while (answered < load && Clock::now() < allDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while (lastAnswer == 0 && Clock::now() < allDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double allMs = ms(Clock::time_point(Clock::duration(lastAnswer.load())) - loadStart);
  {
    std::scoped_lock lock(inbox.mu);
    inbox.stop = true;
  }
  WakeUp(inbox.wake);
  loop.join();
  const auto top = (*db)->TopRuns(1000000);
  (void)(*db)->Close();

  const char* path = sync ? "loop" : "store-thread";
  std::printf("result what=%s path=%s load=%d delay_ms=%d window=quiet keys=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
              kind.c_str(), path, load, delayMs, quiet.size(), percentile(quiet, 0.5), percentile(quiet, 0.99),
              percentile(quiet, 1.0));
  std::printf("result what=%s path=%s load=%d delay_ms=%d window=loaded keys=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
              kind.c_str(), path, load, delayMs, loaded.size(), percentile(loaded, 0.5), percentile(loaded, 0.99),
              percentile(loaded, 1.0));
  std::printf("result what=%s path=%s load=%d answered=%d all_answered_ms=%.1f runs_stored=%zu\n", kind.c_str(), path,
              load, answered.load(), allMs, top ? top->size() : 0);
  return answered == load ? 0 : 1;
}
