// Error: the failure value carried by std::expected across the code base, holding the
// system's lower-case message text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace umbervault::util {

struct Error {
  std::string message;
};

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace umbervault::util
