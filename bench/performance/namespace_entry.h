// Moving a single-threaded process into a named network namespace (one that `ip netns` made).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace tessaron::bench {

// False when the namespace cannot be entered. Call it before any thread is started.
inline bool enterNetworkNamespace(const std::string& name) {
  const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

}  // namespace tessaron::bench
