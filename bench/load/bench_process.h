// What the load tool's servers share: the store in the working directory's "data" (as the real
// server keeps it) and a life that ends by itself after a number of seconds.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include "store/db.h"

namespace uvbench {

// The store at data/umbervault.db; null (with a line on stderr) when it cannot be opened.
inline std::unique_ptr<umbervault::store::DB> OpenBenchStore() {
  std::error_code ignored;
  std::filesystem::create_directories("data", ignored);
  auto store = umbervault::store::Open("data/umbervault.db");
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().message.c_str());
    return nullptr;
  }
  return std::move(*store);
}

// stop is requested once seconds have passed (or when the lifetime ends first).
struct Lifetime {
  std::stop_source stop;
  std::jthread watchdog;

  explicit Lifetime(int seconds)
      : watchdog([this, seconds](std::stop_token cancelled) {
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
          while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          stop.request_stop();
        }) {}
};

}  // namespace uvbench
