/*
 * Brackets the caller's keepRunning with CPU readings and with switching the frame logs on and
 * off, then derives the figures from both. The logs are filled by callbacks the caller has
 * installed beforehand, so keepRunning has to let those run for its whole duration.
 */
#include "measured_span.h"

#include <unistd.h>

#include "tessaron/bench/figures.h"
#include "tessaron/bench/process_usage.h"

namespace tessaron::bench {

void measureSpan(RunFigures& figures, FrameLog& decoded, FrameLog* drawn, pid_t sender, int nominalFps, double seconds,
                 const std::function<void(double seconds)>& keepRunning) {
  const ProcessUsage senderBefore = processUsage(sender);
  const double cpuBefore = cpuSeconds();
  const double start = monotonicSeconds();
  decoded.record(true);
  if (drawn) drawn->record(true);
  keepRunning(seconds);
  decoded.record(false);
  if (drawn) drawn->record(false);
  const double elapsed = monotonicSeconds() - start;
  const ProcessUsage senderAfter = processUsage(sender);
  // Divides by the time that really passed, not the time asked for: 3 CPU seconds in 10 s are 30
  // percent of one core.
  figures.receiverCpuPercent = 100 * (cpuSeconds() - cpuBefore) / elapsed;
  figures.senderCpuPercent = 100 * (senderAfter.cpuSeconds - senderBefore.cpuSeconds) / elapsed;
  figures.senderRssMiB = senderAfter.residentMiB;
  figures.receiverRssMiB = processUsage(getpid()).residentMiB;
  figures.decodedMedianMs = decoded.medianMs();
  figures.decodedP95Ms = decoded.p95Ms();
  if (drawn) {
    figures.drawnMedianMs = drawn->medianMs();
    figures.drawnP95Ms = drawn->p95Ms();
  }
  figures.fps = decoded.fps();
  figures.framesLost = decoded.lost(nominalFps);
  // Appends to a note already there, separated by "; ", and adds nothing for a count of zero.
  const auto addNote = [&figures](long count, const char* what) {
    if (count > 0) figures.note += (figures.note.empty() ? "" : "; ") + std::to_string(count) + what;
  };
  addNote(decoded.misread(), " capture stamps were misread (later than the next picture's) and passed over");
  addNote(decoded.unreadable(), " decoded pictures had no readable capture stamp and show among the frames lost");
}

}  // namespace tessaron::bench
