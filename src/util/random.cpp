#include "util/random.h"

#include <random>

#include "util/mutex.h"

namespace umbervault::util {
namespace {

struct Generator {
  Mutex mu;
  std::mt19937_64 gen GUARDED_BY(mu){[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  RandomSource source GUARDED_BY(mu);
};

Generator& generator() {
  static Generator g;
  return g;
}

}  // namespace

double Float() {
  Generator& g = generator();
  MutexLock lock(g.mu);
  if (g.source.Float) return g.source.Float();
  return std::uniform_real_distribution<double>(0.0, 1.0)(g.gen);
}

int64_t Intn(int64_t n) {
  if (n <= 0) return 0;
  Generator& g = generator();
  MutexLock lock(g.mu);
  if (g.source.Intn) return g.source.Intn(n);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(g.gen);
}

RandomSource UseRandomSource(RandomSource source) {
  Generator& g = generator();
  MutexLock lock(g.mu);
  if (!source.Float || !source.Intn) source = {};
  std::swap(g.source, source);
  return source;
}

}  // namespace umbervault::util
