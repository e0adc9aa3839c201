// What the end-to-end benchmarks measure with: CPU time, a monotonic clock, percentiles.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessaron::bench {

// User plus system CPU time of this process so far, in seconds.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the Xvfb that this process started (its child), or 0 when there is none.
inline double xvfbCpuSeconds() {
  const long ticks = sysconf(_SC_CLK_TCK);
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  double total = 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != "Xvfb") continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long ppid = 0;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 4) ppid = std::atol(field.c_str());
      if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
      if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (ppid == getpid()) total += static_cast<double>(utime + stime) / static_cast<double>(ticks);
  }
  closedir(proc);
  return total;
}

inline double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// Nearest-rank percentile (p in 0..1); -1 when there are no samples, so an empty run stands out.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace tessaron::bench
