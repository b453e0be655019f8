// System error texts as the server's messages show them: lower-case first letter, so they read
// after a prefix ("could not listen on 0.0.0.0:2222: address already in use"). Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace umbervault::server {

// text with its first letter lower-cased, unless the first word is an acronym ("EOF").
std::string LowerFirst(std::string_view text);

// strerror(err) through LowerFirst.
std::string ErrnoText(int err);

}  // namespace umbervault::server
