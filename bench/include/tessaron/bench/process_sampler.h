// What an endurance benchmark watches of a process: resident memory, open file descriptors and
// threads, read from /proc, and how much they grew after the warm-up.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace tessaron::bench {

struct ProcessSample {
  double seconds = 0;  // since the run started
  long residentKiB = -1;
  int descriptors = -1;
  int threads = -1;
};

inline ProcessSample sampleProcess(pid_t pid, double seconds) {
  ProcessSample sample;
  sample.seconds = seconds;
  const std::string base = "/proc/" + std::to_string(pid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) sample.residentKiB = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) sample.threads = std::stoi(line.substr(8));
  }
  if (DIR* fds = opendir((base + "/fd").c_str())) {
    int count = 0;
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(fds);
    sample.descriptors = count - (pid == getpid() ? 1 : 0);  // our own look at the directory
  }
  return sample;
}

// The samples of one process and the growth from the first sample after the warm-up to the last.
class GrowthLog {
 public:
  explicit GrowthLog(std::string name) : name_(std::move(name)) {}

  void add(const ProcessSample& sample) {
    samples_.push_back(sample);
    std::printf("  %7.0f s  %-9s RSS %8ld KiB  fds %4d  threads %3d\n", sample.seconds, name_.c_str(),
                sample.residentKiB, sample.descriptors, sample.threads);
    std::fflush(stdout);
  }

  // Prints the growth after warmUpSeconds; false when there are not two samples after it.
  bool printGrowth(double warmUpSeconds) const {
    const ProcessSample* baseline = nullptr;
    for (const auto& s : samples_) {
      if (s.seconds >= warmUpSeconds) {
        baseline = &s;
        break;
      }
    }
    if (!baseline || baseline == &samples_.back()) {
      std::printf("%-9s too few samples after the warm-up of %.0f s\n", name_.c_str(), warmUpSeconds);
      return false;
    }
    const ProcessSample& last = samples_.back();
    long peak = 0;
    for (const auto& s : samples_) peak = std::max(peak, s.residentKiB);
    const double percent = 100.0 * static_cast<double>(last.residentKiB - baseline->residentKiB) /
                           static_cast<double>(baseline->residentKiB);
    std::printf(
        "%-9s growth from %.0f s to %.0f s: RSS %+ld KiB (%+.1f %%; %ld -> %ld KiB, peak %ld KiB), fds %+d (%d -> "
        "%d), threads %+d (%d -> %d)\n",
        name_.c_str(), baseline->seconds, last.seconds, last.residentKiB - baseline->residentKiB, percent,
        baseline->residentKiB, last.residentKiB, peak, last.descriptors - baseline->descriptors, baseline->descriptors,
        last.descriptors, last.threads - baseline->threads, baseline->threads, last.threads);
    return true;
  }

 private:
  std::string name_;
  std::vector<ProcessSample> samples_;
};

}  // namespace tessaron::bench
