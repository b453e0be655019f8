/*
 * Plays new sessions forward by sending keys and waiting for the text of the next screen.
 * openFighters() and openWaiting() spread the sessions over threads with inParallel(), where each
 * index has its own slot in a vector of fixed size, so the slots need no lock. Slots that stayed
 * empty are erased after the threads have joined, so callers may get fewer sessions than they
 * asked for. enterFight() finds its way by parsing the room list with nearbyRooms().
 */
#include "fight_setup.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace uvload {
namespace {

struct NearbyRoom {
  int index = 0;
  std::string type;
};

// The "Nearby rooms: [n]Type ..." list of the latest game screen in text (escapes removed).
std::vector<NearbyRoom> nearbyRooms(const std::string& text) {
  std::vector<NearbyRoom> rooms;
  // The buffer can hold several redraws of the screen; the last one shows the current rooms.
  const size_t at = text.rfind("Nearby rooms:");
  if (at == std::string::npos) return rooms;
  const size_t end = text.find("Enter room number", at);
  const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  for (size_t i = line.find('['); i != std::string::npos; i = line.find('[', i + 1)) {
    const size_t close = line.find(']', i);
    // An empty "[]" ends the scan here, so std::stoi below never gets an empty string.
    if (close == std::string::npos || close == i + 1) break;
    const std::string digits = line.substr(i + 1, close - i - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    size_t w = close + 1;
    while (w < line.size() && std::isalpha(static_cast<unsigned char>(line[w]))) ++w;
    // The type is the run of letters right after the bracket: "[2]Combat [3]Event" gives {2,
    // "Combat"} and {3, "Event"}.
    rooms.push_back({std::stoi(digits), line.substr(close + 1, w - close - 1)});
  }
  return rooms;
}

// Runs make(i) for i in [0, count) on parallel threads.
template <typename F>
void inParallel(int count, int parallel, F make) {
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) {
    // Thread t takes every parallel-th index from t on, so each index is made exactly once: with
    // count 10 and parallel 4, thread 1 makes 1, 5 and 9. Capturing by reference holds because the
    // threads are joined before the function returns.
    threads.emplace_back([&, t] {
      for (int i = t; i < count; i += parallel) make(i);
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

// SetupFailed means the session broke or an expected early screen never came; SetupRetry means
// that this room's layout led to no suitable fight. The buffer is cleared before each key, so that
// a match can come only from output read after it.
Setup enterFight(Session& x) {
  std::string got;
  if (!readUntil(x, titleText, &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "\r", 1) != 1 || !readUntil(x, lobbyText, &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "c", 1) != 1 || !readUntil(x, "Choose Your Class", &got)) return Setup::SetupFailed;
  got.clear();
  if (ssh_channel_write(x.ch, "\r", 1) != 1 || !readUntil(x, "Enter room number", &got)) return Setup::SetupFailed;
  for (int move = 0; move < 8; ++move) {
    // The prompt may arrive before the rest of the frame, so read on until 20 ms pass without
    // output before parsing the list.
    drainQuiet(x, 20, 500, &got);
    const auto rooms = nearbyRooms(stripEscapes(got));
    std::optional<NearbyRoom> pick;
    for (const auto& r : rooms) {
      // A room is chosen with a single digit key, so numbers above 9 are out of reach. The last
      // matching room wins.
      if (r.index <= 9 && r.type == "Combat") pick = r;
    }
    if (!pick) {  // walk on through a room that holds nothing in the way
      for (const auto& r : rooms) {
        if (r.index <= 9 && (r.type == "Cleared" || r.type == "Empty" || r.type == "Treasure" || r.type == "Event")) {
          pick = r;
        }
      }
    }
    if (!pick) return Setup::SetupRetry;
    got.clear();
    const char key = static_cast<char>('0' + pick->index);
    if (ssh_channel_write(x.ch, &key, 1) != 1) return Setup::SetupFailed;
    if (pick->type != "Combat") {
      // Walking on needs the next room's prompt; without it in 2 s this run is given up as a
      // retry, not a failure.
      if (!readUntil(x, "Enter room number", &got, milliseconds(2000))) return Setup::SetupRetry;
      continue;
    }
    if (!readUntil(x, "[1]Attack", &got, milliseconds(2000))) return Setup::SetupRetry;
    drainQuiet(x, 20, 500, &got);
    // The search below wants a space after the bracket, which "[1]Attack" and room entries such as
    // "[1]Combat" don't have.
    const std::string text = stripEscapes(got);
    // Tab redraws only when it can move the target: a second monster ("[1] Name").
    return text.find("[1] ") != std::string::npos ? Setup::SetupFight : Setup::SetupRetry;
  }
  return Setup::SetupRetry;
}

std::vector<std::unique_ptr<Session>> openFighters(int port, int players, int parallel) {
  std::vector<std::unique_ptr<Session>> all(static_cast<size_t>(players));
  std::atomic<int> retries{0};
  std::atomic<int> failed{0};
  const auto t0 = Clock::now();
  inParallel(players, parallel, [&](int i) {
    // Every attempt opens a new session, and the previous one is closed as x goes out of scope.
    // Any unsuccessful attempt counts as a retry, a failed login included, so a player who uses up
    // all 12 adds 12 retries and 1 failure.
    for (int attempt = 0; attempt < 12; ++attempt) {
      auto x = open(port, 120, 45);
      if (x && enterFight(*x) == Setup::SetupFight) {
        all[static_cast<size_t>(i)] = std::move(x);
        return;
      }
      ++retries;  // this player's room stays behind, its hero waiting out its fight
    }
    ++failed;
  });
  std::erase_if(all, [](const auto& x) { return x == nullptr; });
  fmt::print("combat: {} players in fights ({} failed, {} retried rooms) after {:.1f} s\n", all.size(), failed.load(),
             retries.load(), std::chrono::duration<double>(Clock::now() - t0).count());
  return all;
}

std::vector<std::unique_ptr<Session>> openWaiting(int port, int sessions, bool lobby, int parallel,
                                                  std::vector<double>* entryMs) {
  std::vector<std::unique_ptr<Session>> all(static_cast<size_t>(sessions));
  std::mutex mu;
  inParallel(sessions, parallel, [&](int i) {
    auto x = open(port);
    bool ok = x && readUntil(*x, titleText);
    // In the lobby's code entry a typed letter and Backspace each redraw the entry line.
    if (ok && lobby) {
      // The clock starts just before Enter is sent and stops once the lobby's last line has been
      // read, so login and title screen are not in the figure.
      const auto t = Clock::now();
      ok = ssh_channel_write(x->ch, "\r", 1) == 1 && readUntil(*x, lobbyText);
      if (ok && entryMs != nullptr) {
        // Unlike the slots, entryMs is one vector that grows from all threads, so it needs the
        // lock. Its order is that of arrival, not of i.
        std::scoped_lock lock(mu);
        entryMs->push_back(msSince(t));
      }
    }
    // A session that fails at this step is dropped, though its entry time stays in entryMs; the
    // two counts can differ.
    if (ok && lobby) ok = ssh_channel_write(x->ch, "j", 1) == 1 && readUntil(*x, "Enter room code");
    if (ok) all[static_cast<size_t>(i)] = std::move(x);
  });
  std::erase_if(all, [](const auto& x) { return x == nullptr; });
  return all;
}

}  // namespace uvload
