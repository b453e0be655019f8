// The process-wide pseudo-random generator: one mt19937_64 behind a lock, seeded from
// std::random_device. Safe from any thread. Every draw of the game goes through Float and Intn,
// so a caller that must fix them (a test replaying a fight) hands in a RandomSource.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace umbervault::util {

// A uniform fraction in [0, 1).
double Float();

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

// Where the draws come from instead of the generator. Float answers a fraction in [0, 1), Intn(n)
// (n > 0) a value in 0..n-1. Called one draw at a time under the generator's lock, from any
// thread, so it must not draw through Float or Intn itself.
struct RandomSource {
  std::function<double()> Float;
  std::function<int64_t(int64_t n)> Intn;
};

// Sends every later draw to source (one with an empty member: back to the generator) and
// returns the source it replaces, so that a scope can put it back.
RandomSource UseRandomSource(RandomSource source);

}  // namespace umbervault::util
