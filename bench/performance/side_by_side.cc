#include "side_by_side.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace tessaron::bench {
namespace {

// Within 1.2 times the baseline; for the frame rate, no less than the baseline over 1.2.
constexpr double kGoalRatio = 1.2;
// Resident memory: an application with a window against a bare pipeline, within 1.3 times.
constexpr double kMemoryGoalRatio = 1.3;
constexpr double kDrawnGoalMs = 20;

// How a figure of ours is judged: against the baseline's (at most, or for a rate at least, within
// the ratio), or on its own (none at all).
enum class Goal { atMostRatio, atLeastRatio, none };

struct Row {
  const char* name;
  std::function<double(const RunFigures&)> value;
  Goal goal = Goal::atMostRatio;
  const char* format = "%.1f";
  double goalRatio = kGoalRatio;
};

// A run that is absent and a figure that a run lacks read differently. Zero counts as a real value
// and is printed.
std::string cell(const std::optional<RunFigures>& f, const Row& row) {
  if (!f) return "not run";
  const double v = row.value(*f);
  if (v < 0) return "—";
  char text[32];
  std::snprintf(text, sizeof text, row.format, v);
  return text;
}

std::string verdict(const CaseFigures& c, const Row& row) {
  if (row.goal == Goal::none) {
    if (!c.ours || row.value(*c.ours) < 0) return "";
    return row.value(*c.ours) == 0 ? "none lost ✓" : "✗";
  }
  if (!c.ours || !c.baseline) return "";
  const double ours = row.value(*c.ours);
  const double base = row.value(*c.baseline);
  if (ours < 0 || base <= 0) return "";
  const double ratio = ours / base;
  const bool met = row.goal == Goal::atLeastRatio ? ratio >= 1 / row.goalRatio : ratio <= row.goalRatio;
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %s", ratio, met ? "✓" : "✗");
  return text;
}

// One side's figure over another's, marked as met when within goal times it (for a rate, no lower
// than it over goal); empty when either is missing or the figure has no ratio.
std::string ratioCell(const std::optional<RunFigures>& of, const std::optional<RunFigures>& to, const Row& row,
                      double goal) {
  if (!of || !to) return "";
  const double a = row.value(*of);
  const double b = row.value(*to);
  if (a < 0 || b <= 0 || row.goal == Goal::none) return "";
  // Judged as printed: 30.0 against 30.0 frames/s is no worse, whatever the digits after.
  const double ratio = std::round(a / b * 100) / 100;
  const bool met = row.goal == Goal::atLeastRatio ? ratio >= std::round(100 / goal) / 100 : ratio <= goal;
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %s", ratio, met ? "✓" : "✗");
  return text;
}

// Join -> first frame of every pair over the Chromium pair's: ours no slower than libwebrtc on
// both ends.
std::string joinTable(const CaseFigures& c) {
  const Row join{"join", [](const RunFigures& f) { return f.joinToFirstFrameMs; }, Goal::atMostRatio, "%.0f"};
  const std::pair<const char*, const std::optional<RunFigures>*> pairs[] = {
      {"our camera → our receiver", &c.ours},
      {"Chromium with our camera page → our receiver", &c.browserCamera},
      {"bare webrtcbin → bare webrtcbin", &c.baseline},
      {"our camera → Chromium", &c.chromium},
      {"Chromium → Chromium (anchor)", &c.chromiumPair},
  };
  std::string out =
      "\nJoin → first frame against libwebrtc on both ends:\n\n| Pair | join → first frame (ms) | / anchor "
      "|\n|---|---|---|\n";
  for (const auto& [name, side] : pairs) {
    out += "| " + std::string(name) + " | " + cell(*side, join) + " | " + ratioCell(*side, c.chromiumPair, join, 1.0) +
           " |\n";
  }
  return out;
}

// Ours painting on arrival (after) and ours waiting for the frame clock (before), each against the
// baseline, with the load as each run started.
std::string paintingTable(const CaseFigures& c) {
  const Row rows[] = {
      {"capture → decoded, median (ms)", [](const RunFigures& f) { return f.decodedMedianMs; }},
      {"capture → drawn, median (ms)", [](const RunFigures& f) { return f.drawnMedianMs; }},
      {"capture → drawn, p95 (ms)", [](const RunFigures& f) { return f.drawnP95Ms; }},
      {"delivered frames/s", [](const RunFigures& f) { return f.fps; }, Goal::atLeastRatio},
      {"receiver CPU (% of a core)", [](const RunFigures& f) { return f.receiverCpuPercent; }},
      {"frames lost", [](const RunFigures& f) { return static_cast<double>(f.framesLost); }, Goal::none, "%.0f"},
  };
  std::string out =
      "\nPainting each picture as it arrives (after) against waiting for the frame clock's tick (before); ✓ "
      "within 1.3 × the baseline:\n\n"
      "| Figure | Before | After | Baseline | Before / baseline | After / baseline |\n|---|---|---|---|---|---|\n";
  for (const Row& row : rows) {
    out += "| " + std::string(row.name) + " | " + cell(c.oursFrameClock, row) + " | " + cell(c.ours, row) + " | " +
           cell(c.baseline, row) + " | " + ratioCell(c.oursFrameClock, c.baseline, row, 1.3) + " | " +
           ratioCell(c.ours, c.baseline, row, 1.3) + " |\n";
  }
  out += "\nLoad average as each run started: before " + c.oursFrameClockLoad + ", after " + c.oursLoad +
         ", baseline " + c.baselineLoad + ".\n";
  return out;
}

}  // namespace

std::string sideBySideTable(const CaseFigures& c) {
  const std::vector<Row> rows = {
      {"capture → decoded, median (ms)", [](const RunFigures& f) { return f.decodedMedianMs; }},
      {"capture → decoded, p95 (ms)", [](const RunFigures& f) { return f.decodedP95Ms; }},
      {"capture → drawn, median (ms)", [](const RunFigures& f) { return f.drawnMedianMs; }},
      {"capture → drawn, p95 (ms)", [](const RunFigures& f) { return f.drawnP95Ms; }},
      {"join → first frame (ms)", [](const RunFigures& f) { return f.joinToFirstFrameMs; }, Goal::atMostRatio, "%.0f"},
      {"delivered frames/s", [](const RunFigures& f) { return f.fps; }, Goal::atLeastRatio},
      {"camera CPU (% of a core)", [](const RunFigures& f) { return f.senderCpuPercent; }},
      {"receiver CPU (% of a core)", [](const RunFigures& f) { return f.receiverCpuPercent; }},
      {"camera RSS (MiB)", [](const RunFigures& f) { return f.senderRssMiB; }, Goal::atMostRatio, "%.0f",
       kMemoryGoalRatio},
      {"receiver RSS (MiB)", [](const RunFigures& f) { return f.receiverRssMiB; }, Goal::atMostRatio, "%.0f",
       kMemoryGoalRatio},
      {"frames lost", [](const RunFigures& f) { return static_cast<double>(f.framesLost); }, Goal::none, "%.0f"},
  };
  const bool wifi = c.browserCamera || c.chromium || c.chromiumPair;
  std::string out = "### " + c.title + "\n\n| Figure | Ours | Baseline | Ours / baseline |";
  out += wifi ? " Browser camera | Browser / ours | Chromium receiving | Chromium → Chromium "
                "|\n|---|---|---|---|---|---|---|---|\n"
              : "\n|---|---|---|---|\n";
  for (const Row& row : rows) {
    out += "| " + std::string(row.name) + " | " + cell(c.ours, row) + " | " + cell(c.baseline, row) + " | " +
           verdict(c, row) + " |";
    if (wifi) {
      // The browser camera is held to the desktop camera's figures.
      out += " " + cell(c.browserCamera, row) + " | " + ratioCell(c.browserCamera, c.ours, row, 1.0) + " | " +
             cell(c.chromium, row) + " | " + cell(c.chromiumPair, row) + " |";
    }
    out += "\n";
  }
  if (wifi) out += joinTable(c);
  if (c.oursFrameClock) out += paintingTable(c);
  if (c.drawnGoalApplies && c.ours && c.ours->drawnMedianMs >= 0) {
    char text[128];
    std::snprintf(text, sizeof text, "\nCapture → drawn median %.1f ms against the goal of under %.0f ms: %s.\n",
                  c.ours->drawnMedianMs, kDrawnGoalMs, c.ours->drawnMedianMs < kDrawnGoalMs ? "met" : "not met");
    out += text;
  }
  const std::pair<const char*, const std::optional<RunFigures>*> sides[] = {{"Ours", &c.ours},
                                                                            {"Baseline", &c.baseline},
                                                                            {"Browser camera", &c.browserCamera},
                                                                            {"Chromium receiving", &c.chromium},
                                                                            {"Chromium → Chromium", &c.chromiumPair}};
  for (const auto& [who, side] : sides) {
    if (*side && !(*side)->note.empty()) out += "\n" + std::string(who) + ": " + (*side)->note + ".\n";
  }
  return out + "\n";
}

}  // namespace tessaron::bench
