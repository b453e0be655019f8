#include "server/burst_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "util/log.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;

TEST(BurstLog, OneLinePerBurstThenTheCountOfTheRest) {
  util::LogCapture log;
  BurstLog b;
  const auto t0 = BurstLog::Clock::time_point{} + 100s;
  // Events every 100 ms: one burst, however long it lasts.
  for (int i = 0; i < 30; ++i) b.Log("refused " + std::to_string(i), t0 + i * 100ms);
  // A quiet second, then the next burst.
  b.Log("refused again", t0 + 2900ms + 1s);
  b.Log("refused again", t0 + 2900ms + 1100ms);
  b.Log("later", t0 + 10s);
  std::vector<std::string> messages;
  for (const auto& line : log.Lines()) messages.push_back(line.substr(20, line.size() - 21));
  EXPECT_EQ(messages, (std::vector<std::string>{"refused 0", "refused again (and 29 more like it before)",
                                                "later (and 1 more like it before)"}));
}

}  // namespace
}  // namespace umbervault::server
