// Test sources for the process's generator (util::UseRandomSource), installed for a scope and
// replaced by the one before on the way out, so they nest:
//   ScriptedRandom  answers the next draws with values written in the test, exactly;
//   SeededRandom    a generator restarted from a seed: the same floors, monsters and rolls on
//                   every run, so a seed a failure names repeats it.
// Draws from every thread (a turn task's too) take them while installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <variant>
#include <vector>

#include "util/mutex.h"
#include "util/random.h"

namespace umbervault::util {

// One scripted draw: a double answers the next Float(), an int64_t the next Intn(n).
using Draw = std::variant<double, int64_t>;

// A draw of the wrong kind, an Intn value outside 0..n-1 or a draw past the end of the script
// is counted as a mismatch and answered by a generator of its own.
class ScriptedRandom {
 public:
  explicit ScriptedRandom(std::vector<Draw> script);
  ~ScriptedRandom();
  ScriptedRandom(const ScriptedRandom&) = delete;
  ScriptedRandom& operator=(const ScriptedRandom&) = delete;

  // Appends further draws to the script.
  void Push(std::vector<Draw> more);
  // Draws of the script not yet taken.
  size_t Remaining() const;
  // Draws that did not match the script (wrong kind, out of range, past the end).
  size_t Mismatches() const;
  // Total draws answered while installed, scripted or not.
  size_t Taken() const;

 private:
  struct State {
    mutable Mutex mu;
    std::deque<Draw> script GUARDED_BY(mu);
    size_t mismatches GUARDED_BY(mu) = 0;
    size_t taken GUARDED_BY(mu) = 0;
    std::mt19937_64 fallback GUARDED_BY(mu){std::random_device{}()};
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  RandomSource before_;
};

class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed);
  ~SeededRandom();
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;

 private:
  RandomSource before_;
};

}  // namespace umbervault::util
