#include "util/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/mutex.h"

namespace umbervault::util {
namespace {

// Lines from several threads go out whole and one at a time.
Mutex& writeLock() {
  static Mutex mu;
  return mu;
}

void writeLine(const std::string& line) {
  MutexLock lock(writeLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string LogTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

void Log(std::string_view message) {
  std::string line = LogTimestamp();
  line += ' ';
  line += message;
  line += '\n';
  writeLine(line);
}

void Fatal(std::string_view message) {
  Log(message);
  // std::exit runs static destructors and atexit handlers, but not the destructors of locals on
  // the calling stack.
  std::exit(1);
}

std::string QuoteLogValue(std::string_view value) {
  // An empty value needs quotes, so it shows as "" after the equals sign.
  bool needs = value.empty();
  // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and pass the
  // test against a blank.
  for (const unsigned char c : value) {
    if (c <= ' ' || c == '=' || c == '"' || c == '\\' || c == 0x7f) needs = true;
  }
  if (!needs) return std::string(value);
  std::string out = "\"";
  for (const unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < ' ' || c == 0x7f) {
          out += fmt::sprintf("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void LogError(std::string_view message, std::string_view key, std::string_view value) {
  const bool colour = isatty(STDERR_FILENO) == 1;
  std::string line = LogTimestamp();
  line += colour ? " \x1b[1;38;5;204mERRO\x1b[0m " : " ERRO ";
  line += message;
  line += ' ';
  line += key;
  line += '=';
  line += QuoteLogValue(value);
  line += '\n';
  writeLine(line);
}

}  // namespace umbervault::util
