/*
 * Answers random draws from one shared Source, locked for the whole draw. Without a script a draw
 * goes straight to the generator; with one it takes the front value if kind and range fit, and
 * otherwise counts a mismatch and falls back to the generator. ScriptedRandom holds no data
 * itself: its constructor, methods and destructor work on that Source.
 */
#include "util/random.h"

#include <deque>
#include <mutex>
#include <random>

namespace umbervault::util {
namespace {

struct Source {
  std::mutex mu;
  std::mt19937_64 gen{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }()};
  bool scripted = false;
  std::deque<Draw> script;
  size_t mismatches = 0;
  size_t taken = 0;
};

Source& source() {
  static Source s;
  return s;
}

// The caller must hold s.mu, because drawing changes the generator's state.
double realFloat(Source& s) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(s.gen);
}

int64_t realIntn(Source& s, int64_t n) {
  return std::uniform_int_distribution<int64_t>(0, n - 1)(s.gen);
}

}  // namespace

void Reseed(uint64_t seed) {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  s.gen.seed(seed);
}

double Float() {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  if (s.scripted) {
    ++s.taken;
    if (!s.script.empty() && std::holds_alternative<double>(s.script.front())) {
      const double v = std::get<double>(s.script.front());
      s.script.pop_front();
      if (v >= 0.0 && v < 1.0) return v;
    } else if (!s.script.empty()) {
      // A value of the wrong kind is used up as well. With the script {int64_t 3, 0.5}, a first
      // Float() drops the 3 and counts a mismatch, and a second one returns 0.5.
      s.script.pop_front();
    }
    ++s.mismatches;
  }
  return realFloat(s);
}

int64_t Intn(int64_t n) {
  // Returns before the script is touched, so such a call uses up no scripted value and is not
  // counted as taken.
  if (n <= 0) return 0;
  Source& s = source();
  std::scoped_lock lock(s.mu);
  if (s.scripted) {
    ++s.taken;
    if (!s.script.empty() && std::holds_alternative<int64_t>(s.script.front())) {
      const int64_t v = std::get<int64_t>(s.script.front());
      s.script.pop_front();
      if (v >= 0 && v < n) return v;
    } else if (!s.script.empty()) {
      s.script.pop_front();
    }
    ++s.mismatches;
  }
  return realIntn(s, n);
}

ScriptedRandom::ScriptedRandom(std::vector<Draw> script) {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  s.scripted = true;
  s.script.assign(script.begin(), script.end());
  s.mismatches = 0;
  s.taken = 0;
}

ScriptedRandom::~ScriptedRandom() {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  // The generator was not reset, so later draws continue from where it stood.
  s.scripted = false;
  s.script.clear();
}

void ScriptedRandom::Push(std::vector<Draw> more) {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  s.script.insert(s.script.end(), more.begin(), more.end());
}

size_t ScriptedRandom::Remaining() const {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  return s.script.size();
}

size_t ScriptedRandom::Mismatches() const {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  return s.mismatches;
}

size_t ScriptedRandom::Taken() const {
  Source& s = source();
  std::scoped_lock lock(s.mu);
  return s.taken;
}

}  // namespace umbervault::util
