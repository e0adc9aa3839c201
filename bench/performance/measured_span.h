// The measured part of a run, once the stream has settled: the frame logs record while
// `keepRunning(seconds)` keeps the process going; then the figures get the logs' latencies, rate
// and losses, and the CPU and memory of this process (the receiver) and of the sender's.
#pragma once

#include <sys/types.h>

#include <functional>

#include "frame_log.h"
#include "run_figures.h"

namespace tessaron::bench {

// `drawn` may be null where nothing is drawn.
void measureSpan(RunFigures& figures, FrameLog& decoded, FrameLog* drawn, pid_t sender, int nominalFps, double seconds,
                 const std::function<void(double seconds)>& keepRunning);

}  // namespace tessaron::bench
