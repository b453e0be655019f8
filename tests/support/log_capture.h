// LogCapture: while alive, the process's standard error goes to a memory file instead of the
// terminal, so a test can read back the logger's lines. Lines() returns the lines in the logger's
// form (date, time, message, with their line end) in the order written; anything else written to
// standard error meanwhile (a library's or a child process's text, a sanitizer's report) is
// passed on to the real standard error when the capture ends. One at a time; not nestable.
#pragma once

#include <string>
#include <vector>

namespace umbervault::util {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;

 private:
  // Every complete line written since the capture began.
  std::vector<std::string> allLines() const;

  int saved_ = -1;  // the real standard error
  int file_ = -1;   // the memory file standing in for it
};

}  // namespace umbervault::util
