#include "support/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace umbervault::util {
namespace {

// "YYYY/MM/DD hh:mm:ss " and a message: the logger's line.
bool isLogLine(const std::string& line) {
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() <= shape.size() || line.back() != '\n') return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::abort();
}

}  // namespace

LogCapture::LogCapture() {
  std::fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  check(saved_ >= 0, "log capture: dup");
  file_ = memfd_create("log-capture", MFD_CLOEXEC);
  check(file_ >= 0, "log capture: memfd_create");
  check(dup2(file_, STDERR_FILENO) >= 0, "log capture: dup2");
}

LogCapture::~LogCapture() {
  std::fflush(stderr);
  const std::vector<std::string> lines = allLines();
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(file_);
  for (const std::string& line : lines) {
    if (!isLogLine(line)) std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
}

std::vector<std::string> LogCapture::allLines() const {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start + 1));
  }
  return lines;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines = allLines();
  std::erase_if(lines, [](const std::string& line) { return !isLogLine(line); });
  return lines;
}

}  // namespace umbervault::util
