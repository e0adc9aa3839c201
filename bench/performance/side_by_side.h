// The runner's table: for one case, each figure of ours beside the baseline's, their ratio and
// whether it meets the goal, and Chromium's where it was measured. Written as Markdown.
#pragma once

#include <optional>
#include <string>

#include "run_figures.h"

namespace tessaron::bench {

struct CaseFigures {
  std::string title;  // "Wi-Fi 1080p30"
  std::optional<RunFigures> ours;
  std::optional<RunFigures> baseline;
  std::optional<RunFigures> chromium;
  bool drawnGoalApplies = false;  // the 1080p30 capture -> drawn median goal
};

std::string sideBySideTable(const CaseFigures& figures);

}  // namespace tessaron::bench
