#include "support/scripted_random.h"

#include <utility>

namespace umbervault::util {

ScriptedRandom::ScriptedRandom(std::vector<Draw> script) {
  {
    MutexLock lock(state_->mu);
    state_->script.assign(script.begin(), script.end());
  }
  // The source holds the state by shared reference: a draw in flight on another thread while
  // this scope ends still finds it.
  before_ = UseRandomSource(RandomSource{
      .Float =
          [s = state_] {
            MutexLock lock(s->mu);
            ++s->taken;
            if (!s->script.empty()) {
              const Draw d = s->script.front();
              s->script.pop_front();
              if (const double* v = std::get_if<double>(&d); v && *v >= 0.0 && *v < 1.0) return *v;
            }
            ++s->mismatches;
            return std::uniform_real_distribution<double>(0.0, 1.0)(s->fallback);
          },
      .Intn =
          [s = state_](int64_t n) {
            MutexLock lock(s->mu);
            ++s->taken;
            if (!s->script.empty()) {
              const Draw d = s->script.front();
              s->script.pop_front();
              if (const int64_t* v = std::get_if<int64_t>(&d); v && *v >= 0 && *v < n) return *v;
            }
            ++s->mismatches;
            return std::uniform_int_distribution<int64_t>(0, n - 1)(s->fallback);
          },
  });
}

ScriptedRandom::~ScriptedRandom() { UseRandomSource(std::move(before_)); }

void ScriptedRandom::Push(std::vector<Draw> more) {
  MutexLock lock(state_->mu);
  state_->script.insert(state_->script.end(), more.begin(), more.end());
}

size_t ScriptedRandom::Remaining() const {
  MutexLock lock(state_->mu);
  return state_->script.size();
}

size_t ScriptedRandom::Mismatches() const {
  MutexLock lock(state_->mu);
  return state_->mismatches;
}

size_t ScriptedRandom::Taken() const {
  MutexLock lock(state_->mu);
  return state_->taken;
}

SeededRandom::SeededRandom(uint64_t seed) {
  // Called under the process generator's lock, one draw at a time: no lock of its own.
  auto gen = std::make_shared<std::mt19937_64>(seed);
  before_ = UseRandomSource(RandomSource{
      .Float = [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); },
      .Intn = [gen](int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(*gen); },
  });
}

SeededRandom::~SeededRandom() { UseRandomSource(std::move(before_)); }

}  // namespace umbervault::util
