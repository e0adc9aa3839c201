// The picture size and rate of a measured case.
#pragma once

#include <string>

namespace tessaron::bench {

struct Quality {
  std::string id;  // "720p30", "1080p30", "1080p60"
  int width = 0;
  int height = 0;
  int fps = 0;
};

// Nothing (width 0) for an unknown id.
inline Quality qualityOf(const std::string& id) {
  if (id == "720p30") return {id, 1280, 720, 30};
  if (id == "1080p30") return {id, 1920, 1080, 30};
  if (id == "1080p60") return {id, 1920, 1080, 60};
  return {};
}

}  // namespace tessaron::bench
