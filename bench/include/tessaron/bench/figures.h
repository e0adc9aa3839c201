// What the end-to-end benchmarks measure with: CPU time, a monotonic clock, percentiles.
#pragma once

#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tessaron/bench/process_usage.h"

namespace tessaron::bench {

// User plus system CPU time of this process so far, in seconds.
inline double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the Xvfb that this process started (its child), or 0 when there is none.
inline double xvfbCpuSeconds() { return childrenCpuSeconds("Xvfb"); }

inline double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// Nearest-rank percentile (p in 0..1); -1 when there are no samples, so an empty run stands out.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace tessaron::bench
