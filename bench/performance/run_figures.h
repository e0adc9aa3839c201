// The figures of one run of one implementation (ours, the bare pipeline, or Chromium), as a run's
// process reports them to the runner: one line "figures <json>" on its standard output.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace tessaron::bench {

struct RunFigures {
  // -1 marks a figure the run does not have (for example no drawing on that path).
  double joinToFirstFrameMs = -1;
  double decodedMedianMs = -1;
  double decodedP95Ms = -1;
  double drawnMedianMs = -1;
  double drawnP95Ms = -1;
  double fps = -1;
  long framesLost = -1;
  double senderCpuPercent = -1;  // of one core
  double receiverCpuPercent = -1;
  double senderRssMiB = -1;
  double receiverRssMiB = -1;
  // Why a run has no figures, or what it measured differently.
  std::string note;
};

inline nlohmann::json toJson(const RunFigures& f) {
  return {{"joinToFirstFrameMs", f.joinToFirstFrameMs},
          {"decodedMedianMs", f.decodedMedianMs},
          {"decodedP95Ms", f.decodedP95Ms},
          {"drawnMedianMs", f.drawnMedianMs},
          {"drawnP95Ms", f.drawnP95Ms},
          {"fps", f.fps},
          {"framesLost", f.framesLost},
          {"senderCpuPercent", f.senderCpuPercent},
          {"receiverCpuPercent", f.receiverCpuPercent},
          {"senderRssMiB", f.senderRssMiB},
          {"receiverRssMiB", f.receiverRssMiB},
          {"note", f.note}};
}

inline RunFigures figuresFromJson(const nlohmann::json& j) {
  RunFigures f;
  f.joinToFirstFrameMs = j.value("joinToFirstFrameMs", -1.0);
  f.decodedMedianMs = j.value("decodedMedianMs", -1.0);
  f.decodedP95Ms = j.value("decodedP95Ms", -1.0);
  f.drawnMedianMs = j.value("drawnMedianMs", -1.0);
  f.drawnP95Ms = j.value("drawnP95Ms", -1.0);
  f.fps = j.value("fps", -1.0);
  f.framesLost = j.value("framesLost", -1L);
  f.senderCpuPercent = j.value("senderCpuPercent", -1.0);
  f.receiverCpuPercent = j.value("receiverCpuPercent", -1.0);
  f.senderRssMiB = j.value("senderRssMiB", -1.0);
  f.receiverRssMiB = j.value("receiverRssMiB", -1.0);
  f.note = j.value("note", std::string());
  return f;
}

// The line the runner looks for in a run's output.
inline constexpr const char* kFiguresPrefix = "figures ";

inline void reportFigures(const RunFigures& f) {
  std::printf("%s%s\n", kFiguresPrefix, toJson(f).dump().c_str());
  std::fflush(stdout);
}

}  // namespace tessaron::bench
