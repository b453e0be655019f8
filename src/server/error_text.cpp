/*
 * Turns message texts into lower-case-first form by ASCII arithmetic.
 */
#include "server/error_text.h"

#include <cstring>

namespace umbervault::server {
namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string LowerFirst(std::string_view text) {
  std::string s(text);
  // "Address in use" becomes "address in use"; "EOF" stays because its second letter is
  // upper-case.
  if (!s.empty() && upper(s[0]) && !(s.size() > 1 && upper(s[1]))) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

}  // namespace umbervault::server
