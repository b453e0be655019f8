/*
 * Thins out repeated log lines by comparing each event's time with the previous one's.
 */
#include "server/burst_log.h"

#include "util/log.h"

namespace umbervault::server {

void BurstLog::Log(const std::string& line, Clock::time_point now) {
  if (logged_ && now - last_ < quietGap) {
    ++quiet_;
    // Silenced events move last_ too, so a steady flood stays quiet however long it lasts.
    last_ = now;
    return;
  }
  if (quiet_ > 0) {
    util::Logf("%s (and %d more like it before)", line, quiet_);
  } else {
    util::Log(line);
  }
  logged_ = true;
  quiet_ = 0;
  last_ = now;
}

}  // namespace umbervault::server
