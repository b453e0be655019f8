#include "proc_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace uvload {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fields of /proc/PID/stat after the command name (field 3 first).
std::vector<std::string> statFields(int pid) {
  const std::string all = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold spaces and parentheses, as in "7 (a) b) S 1", so the last ")"
  // is the one that ends it.
  const size_t close = all.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos || close + 2 > all.size()) return fields;
  std::istringstream f(all.substr(close + 2));
  for (std::string field; f >> field;) fields.push_back(field);
  return fields;
}

// The number after "Key:" in a /proc key-value file, summed over matching lines.
long keyedKiB(const std::string& path, std::string_view key) {
  std::ifstream in(path);
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    // The colon must follow at once, so a longer key that merely begins with this one does not
    // match.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      // atol skips the padding and stops at the unit: "VmRSS:   9876 kB" gives 9876. A line
      // without a unit, such as Threads, gives its plain count.
      total += std::atol(line.c_str() + key.size() + 1);
    }
  }
  return total;
}

long countEntries(const std::string& dir) {
  long n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace

double runQueueSeconds(int pid) {
  const std::string dir = pid == 0 ? std::string("/proc/self/task") : "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::istringstream f(readAll(dir + "/" + e->d_name + "/schedstat"));
      double running = 0, waiting = 0;
      if (f >> running >> waiting) total += waiting / 1e9;
    }
    closedir(d);
  }
  return total;
}

double threadRunQueueSeconds() {
  std::istringstream f(readAll("/proc/thread-self/schedstat"));
  double running = 0, waiting = 0;
  return f >> running >> waiting ? waiting / 1e9 : 0;
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<int> processTree(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const auto fields = statFields(pid);
      // Index 1 is field 4 of the stat file, the parent's pid.
      if (fields.size() >= 2) children[std::atoi(fields[1].c_str())].push_back(pid);
    }
    closedir(d);
  }
  std::vector<int> tree{root};
  // Goes by index because tree grows inside the loop, which would invalidate iterators; children
  // found here are visited in turn, so grandchildren follow.
  for (size_t i = 0; i < tree.size(); ++i) {
    for (int c : children[tree[i]]) tree.push_back(c);
  }
  return tree;
}

double cpuSeconds(int root) {
  long ticks = 0;
  for (int pid : processTree(root)) {
    const auto fields = statFields(pid);
    // Index 11 is field 14. The children's times cover only those already waited for, so live
    // descendants, which add their own, are not counted twice.
    for (size_t i = 11; i <= 14 && i < fields.size(); ++i) ticks += std::stol(fields[i]);  // utime..cstime
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long privateDirtyKiB(int root) {
  long total = 0;
  for (int pid : processTree(root)) total += keyedKiB("/proc/" + std::to_string(pid) + "/smaps_rollup", "Private_Dirty");
  return total;
}

ProcSample sample(int root) {
  ProcSample s;
  for (int pid : processTree(root)) {
    const std::string base = "/proc/" + std::to_string(pid);
    s.threads += keyedKiB(base + "/status", "Threads");
    s.rssKiB += keyedKiB(base + "/status", "VmRSS");
    s.fds += countEntries(base + "/fd");
    // Read once and used for both sums, so the dirty part never exceeds the private total. RSS, by
    // contrast, counts a page shared by two processes in each of them.
    const long dirty = keyedKiB(base + "/smaps_rollup", "Private_Dirty");
    s.privateDirtyKiB += dirty;
    s.privateKiB += dirty + keyedKiB(base + "/smaps_rollup", "Private_Clean");
  }
  return s;
}

std::string describe(const ProcSample& s) {
  return fmt::format("threads {}, fds {}, private {} KiB (dirty {}), RSS {} KiB", s.threads, s.fds, s.privateKiB,
                     s.privateDirtyKiB, s.rssKiB);
}

}  // namespace uvload
