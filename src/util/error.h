// Error: the failure value carried by std::expected across the code base, holding the
// system's lower-case message text and what kind of failure it is, so a caller can tell an
// absent record from a failing engine without reading the text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace umbervault::util {

enum class ErrorKind {
  Other = 0,     // any failure not named below
  NotFound = 1,  // the thing asked for does not exist; nothing failed
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;

  bool IsNotFound() const { return kind == ErrorKind::NotFound; }
};

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

// A failure of the kind NotFound.
inline std::unexpected<Error> NotFound(std::string message) {
  return Fail(std::move(message), ErrorKind::NotFound);
}

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace umbervault::util
