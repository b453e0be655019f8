// Timed key presses on groups of open sessions, all groups in the same window: the time from
// each key to the next output, bytes received, and the server's CPU and memory meanwhile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "proc_stats.h"

namespace uvload {

struct Pacing {
  // Each press follows one of the server's own frames (a game's state poll, about every 200 ms),
  // so that the next output is the key's answer; a second press half-way to the next poll comes
  // with the probability that makes keysPerSecond at five polls a second. Without afterTick the
  // presses come at keysPerSecond with 10 % jitter.
  bool afterTick = false;
  double keysPerSecond = 2.5;
  std::string keys = "\t";  // pressed in turn
};

struct PressGroup {
  std::string label;
  std::vector<std::unique_ptr<Session>>* sessions = nullptr;  // used by one thread each
  Pacing pacing;
};

struct GroupResult {
  std::string label;
  size_t sessions = 0;
  std::vector<double> latenciesMs;  // key to next output, answered keys
  long unanswered = 0;              // no output within 1 s
  long ended = 0;                   // sessions whose game ended during the presses (they stop)
  long keysInWindow = 0;            // presses inside the CPU window
  double bytes = 0;                 // channel bytes received over the whole loop
  double sessionSeconds = 0;        // time the sessions spent in the loop
};

struct PressRun {
  std::vector<GroupResult> groups;
  double windowSeconds = 0;  // the middle of the run, where CPU is measured
  double cores = 0;          // server CPU seconds per second in the window
  double serverWait = 0;     // the server's threads' run-queue wait, seconds per second
  double clientCores = 0;    // this load process's CPU seconds per second in the window
  double clientWait = 0;     // its threads' run-queue wait, seconds per second
  ProcSample atEnd;
};

// Presses for seconds on every session of every group at once.
PressRun runPresses(int pid, const std::vector<PressGroup>& groups, int seconds);

// Prints one group: a human line and a "result" line (key=value) for the tables.
void report(const PressRun& run, const GroupResult& g, const std::string& scenario, long n);

}  // namespace uvload
