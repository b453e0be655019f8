/*
 * Pins how the start of an error text is lower-cased, for plain strings and errno values.
 */
#include "server/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace umbervault::server {
namespace {

// A capital followed by another capital stays, as in EOF; a lone X has no second letter and
// becomes x.
TEST(ErrorText, LowersTheFirstLetterExceptOfAnAcronym) {
  const std::pair<std::string, std::string> cases[] = {
      {"Address already in use", "address already in use"},
      {"EOF reached", "EOF reached"},
      {"already lower", "already lower"},
      {"", ""},
      {"X", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerFirst(in), want) << in;
  EXPECT_EQ(ErrnoText(EADDRINUSE), "address already in use");
  EXPECT_EQ(ErrnoText(EMFILE), "too many open files");
}

}  // namespace
}  // namespace umbervault::server
