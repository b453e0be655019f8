// The process-wide pseudo-random generator: one mt19937_64 behind a mutex, seeded from
// std::random_device. Safe from any thread. Tests may install a ScriptedRandom for a scope to
// fix the values of the next draws exactly.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace umbervault::util {

// A uniform fraction in [0, 1).
double Float();

// Restarts the generator from seed: the draws that follow are the same in every run. For tests
// that need a reproducible game (a floor, a fight); the server never calls it.
void Reseed(uint64_t seed);

// A uniform integer in 0..n-1; 0 when n <= 0.
int64_t Intn(int64_t n);

// Fisher-Yates from the last element down: for i = n-1 .. 1, swap(i, Intn(i + 1)).
template <typename T>
void Shuffle(std::span<T> items) {
  for (int64_t i = static_cast<int64_t>(items.size()) - 1; i > 0; --i) {
    const int64_t j = Intn(i + 1);
    using std::swap;
    swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
  }
}
template <typename T>
void Shuffle(std::vector<T>& items) {
  Shuffle(std::span<T>(items));
}

// One scripted draw: a double answers the next Float(), an int64_t the next Intn(n).
using Draw = std::variant<double, int64_t>;

// While alive, every draw (from any thread) takes the next scripted value instead of the
// generator. A draw of the wrong kind, an Intn value outside 0..n-1 or a draw past the end of
// the script is recorded as a mismatch and answered by the real generator. Not nestable.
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
  // Number of draws that did not match the script (wrong kind, out of range, past the end).
  size_t Mismatches() const;
  // Total draws answered while installed, scripted or not.
  size_t Taken() const;
};

}  // namespace umbervault::util
