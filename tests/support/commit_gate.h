// A gate for the store's transaction hook (OpenOptions::transactionHook): every commit waits at
// it until the test opens it, then takes `delay` longer, as on a slow disk; reads pass. The test
// thereby knows what is queued behind a commit in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace umbervault::testing {

struct CommitGate {
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int reached = 0;                   // commits that came to the gate
  std::vector<std::string> commits;  // their operation names, in commit order
  std::chrono::milliseconds delay{0};

  int Hook(std::string_view op) {
    if (op.starts_with("read")) return 0;
    std::unique_lock lock(mu);
    commits.emplace_back(op);
    ++reached;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    lock.unlock();
    std::this_thread::sleep_for(delay);
    return 0;
  }
  bool WaitReached(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return reached >= n; });
  }
  void Open() {
    std::scoped_lock lock(mu);
    open = true;
    changed.notify_all();
  }
};

}  // namespace umbervault::testing
