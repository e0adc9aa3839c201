// Running outside programs: an argument vector, never a shell; the environment is inherited.
#pragma once

#include <string>
#include <vector>

#include "tessaron/platform/cancellation.h"
#include "tessaron/platform/future.h"

namespace tessaron {

struct ProcessResult {
  // The exit status, or 128 + the signal that ended the program.
  int exitCode = 0;
  // The signal that ended the program; 0 when it exited by itself.
  int signal = 0;
  std::string standardOutput;
  std::string standardError;
};

// Runs the program to its end and collects both outputs as text. A program that cannot be started
// fails with ProcessStartException; one that runs and exits non-zero completes normally with its
// exit code. Cancelling ends the child process and fails the wait with CancelledException.
Future<ProcessResult> runProcess(std::vector<std::string> argv, Cancellation cancellation = {});

}  // namespace tessaron
