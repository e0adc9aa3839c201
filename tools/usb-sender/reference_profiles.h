// What the reference USB sender streams for each quality: picture size, frame rate and the H.264
// bit rate. The performance benchmark's bare USB pipeline encodes with the same settings.
#pragma once

#include <string_view>

namespace tessaron::usbvideo {

struct ReferenceProfile {
  const char* id;
  int width;
  int height;
  int fps;
  int kbps;
};

inline constexpr ReferenceProfile kReferenceProfiles[] = {
    {"720p30", 1280, 720, 30, 4000},
    {"720p60", 1280, 720, 60, 6000},
    {"1080p30", 1920, 1080, 30, 8000},
    {"1080p60", 1920, 1080, 60, 12000},
};

// The profile with that id, or nullptr.
inline const ReferenceProfile* referenceProfile(std::string_view id) {
  for (const auto& profile : kReferenceProfiles) {
    if (id == profile.id) return &profile;
  }
  return nullptr;
}

}  // namespace tessaron::usbvideo
