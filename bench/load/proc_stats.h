// What a server's process tree costs, read from /proc for a pid and all its descendants:
// CPU time, threads, open descriptors and memory. Reads only; any thread may call these.
#pragma once

#include <string>
#include <vector>

namespace uvload {

// pid and its descendants, pid first.
std::vector<int> processTree(int root);

// User and system CPU seconds of the tree, with what its reaped children used.
double cpuSeconds(int root);

long privateDirtyKiB(int root);

// Seconds the threads of pid (0: this process) have waited on a run queue, runnable but not
// running (schedstat's second field, summed over the threads alive now).
double runQueueSeconds(int pid);

// The same for the calling thread alone.
double threadRunQueueSeconds();

// User and system CPU seconds of this process (all its threads).
double ownCpuSeconds();

// One look at the tree.
struct ProcSample {
  long threads = 0;      // status Threads, summed
  long fds = 0;          // entries of fd/
  long privateKiB = 0;   // smaps_rollup Private_Clean + Private_Dirty
  long privateDirtyKiB = 0;
  long rssKiB = 0;       // status VmRSS
};

ProcSample sample(int root);

// "threads 3, fds 12, private 4,120 KiB (dirty 3,900), RSS 9,876 KiB".
std::string describe(const ProcSample& s);

}  // namespace uvload
