// Rounding of scaled game numbers: to the nearest integer, halves away from zero.
#pragma once

#include <cmath>
#include <cstdint>

namespace umbervault::util {

inline int64_t Round(double x) { return static_cast<int64_t>(std::llround(x)); }

}  // namespace umbervault::util
