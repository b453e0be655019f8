// A preloaded shim for the benchmarks: every fsync and fdatasync takes UV_FSYNC_DELAY_MS (50)
// milliseconds longer, as on a slow disk, then makes the real call.
//   LD_PRELOAD=BUILD/bench/libuv_slow_fsync.so uv_bench_server ...
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

void slow() {
  const char* env = std::getenv("UV_FSYNC_DELAY_MS");
  const long ms = env != nullptr ? std::atol(env) : 50;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  slow();
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  slow();
  return next(fd);
}
