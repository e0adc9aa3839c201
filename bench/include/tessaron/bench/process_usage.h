// CPU time and resident memory of another process, of a process and all its descendants (a
// browser and its helpers), or of this process's children of one name, read from /proc.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tessaron::bench {

struct ProcessUsage {
  double cpuSeconds = 0;  // user plus system
  double residentMiB = 0;
};

namespace detail {

struct ProcessStat {
  std::string command;
  pid_t parent = 0;
  ProcessUsage usage;
};

inline bool readProcessStat(pid_t pid, ProcessStat& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  // The command name may hold spaces and parentheses; the fields start after the last ')'.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.command = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  std::string field;
  while (rest >> field) fields.push_back(field);
  // fields[0] is field 3 of proc(5): state; ppid is 4, utime 14, stime 15, rss (pages) 24.
  if (fields.size() < 22) return false;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  out.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
  out.usage.cpuSeconds = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                             std::strtoull(fields[12].c_str(), nullptr, 10)) /
                         ticks;
  out.usage.residentMiB = static_cast<double>(std::atol(fields[21].c_str())) *
                          static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
  return true;
}

// Every process that can be read now, by process id.
inline std::map<pid_t, ProcessStat> allProcesses() {
  std::map<pid_t, ProcessStat> all;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      const auto pid = static_cast<pid_t>(std::atol(entry->d_name));
      ProcessStat stat;
      if (readProcessStat(pid, stat)) all[pid] = stat;
    }
    closedir(proc);
  }
  return all;
}

}  // namespace detail

inline ProcessUsage processUsage(pid_t pid) {
  detail::ProcessStat stat;
  return detail::readProcessStat(pid, stat) ? stat.usage : ProcessUsage{};
}

// Proportional set size in MiB: shared pages split between the processes sharing them, so the
// memory of a family of processes adds up.
inline double proportionalMiB(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
  }
  return 0;
}

// The process and every living descendant, summed (memory as proportional set size). Helpers that
// ended meanwhile are not counted.
inline ProcessUsage processTreeUsage(pid_t root) {
  const auto all = detail::allProcesses();
  ProcessUsage total;
  for (const auto& [pid, stat] : all) {
    for (pid_t at = pid; at > 1;) {
      if (at == root) {
        total.cpuSeconds += stat.usage.cpuSeconds;
        total.residentMiB += proportionalMiB(pid);
        break;
      }
      const auto up = all.find(at);
      if (up == all.end()) break;
      at = up->second.parent;
    }
  }
  return total;
}

// CPU seconds of this process's children with that command name (the Xvfb it started), or 0.
inline double childrenCpuSeconds(const std::string& command) {
  double total = 0;
  for (const auto& [pid, stat] : detail::allProcesses()) {
    if (stat.parent == getpid() && stat.command == command) total += stat.usage.cpuSeconds;
  }
  return total;
}

}  // namespace tessaron::bench
