// The runner's table: for one case, each figure of ours beside the baseline's, their ratio and
// whether it meets the goal; the browser camera's beside ours with their ratio; Chromium receiving
// and the Chromium pair where they were measured. Over Wi-Fi a second table puts each pair's join
// → first frame against the Chromium pair's, the anchor. Where ours also ran with every picture left
// to the frame clock (the way before it painted on arrival), a third table sets both against the
// baseline. Written as Markdown.
#pragma once

#include <optional>
#include <string>

#include "run_figures.h"

namespace tessaron::bench {

struct CaseFigures {
  std::string title;  // "Wi-Fi 1080p30"
  std::optional<RunFigures> ours;
  std::optional<RunFigures> baseline;
  std::optional<RunFigures> browserCamera;   // Chromium with our camera page -> our receiver
  std::optional<RunFigures> chromium;        // our camera -> Chromium
  std::optional<RunFigures> chromiumPair;    // Chromium -> Chromium
  std::optional<RunFigures> oursFrameClock;  // ours with every picture left to the frame clock
  // The load average as each of those runs started.
  std::string oursLoad;
  std::string baselineLoad;
  std::string oursFrameClockLoad;
  bool drawnGoalApplies = false;  // the 1080p30 capture -> drawn median goal
};

std::string sideBySideTable(const CaseFigures& figures);

}  // namespace tessaron::bench
