/*
 * Defines the four capture profiles as static objects and answers lookups over them. The table in
 * all() holds pointers to those objects, and fromId(), index() and fallbackChain() work through
 * it, so its order decides both a profile's position and what it falls back to. Copying is
 * deleted, so an object's address serves as its identity.
 */
#include "domain/models/camera_quality.h"

#include <algorithm>
#include <utility>

namespace tessaron {

const CameraQualityProfile CameraQualityProfile::p720p30("720p30", "720p 30 FPS", 1280, 720, 30,
                                                         "1280\u00d7720 \u2022 Smooth and efficient");
const CameraQualityProfile CameraQualityProfile::p720p60("720p60", "720p 60 FPS", 1280, 720, 60,
                                                         "1280\u00d7720 \u2022 Fluid motion");
const CameraQualityProfile CameraQualityProfile::p1080p30("1080p30", "1080p 30 FPS", 1920, 1080, 30,
                                                          "1920\u00d71080 \u2022 Crisp Full HD");
const CameraQualityProfile CameraQualityProfile::p1080p60("1080p60", "1080p 60 FPS", 1920, 1080, 60,
                                                          "1920\u00d71080 \u2022 Full HD with fluid motion");

CameraQualityProfile::CameraQualityProfile(std::string id, std::string label, int width, int height, int fps,
                                           std::string description)
    : id(std::move(id)),
      label(std::move(label)),
      width(width),
      height(height),
      fps(fps),
      description(std::move(description)) {}

const std::vector<const CameraQualityProfile*>& CameraQualityProfile::all() {
  static const std::vector<const CameraQualityProfile*> profiles{&p720p30, &p720p60, &p1080p30, &p1080p60};
  return profiles;
}

const CameraQualityProfile& CameraQualityProfile::fromId(std::optional<std::string_view> id) {
  if (!id) return p1080p30;
  std::string_view mapped = *id;
  // Matching is case-sensitive, and the 4K ids have no entry in the table, so they share the
  // 1080p30 default with unknown ids.
  if (mapped == "720p") {
    mapped = "720p30";
  } else if (mapped == "1080p" || mapped == "4K" || mapped == "4k30" || mapped == "4k60") {
    mapped = "1080p30";
  }
  for (const CameraQualityProfile* profile : all()) {
    if (profile->id == mapped) return *profile;
  }
  return p1080p30;
}

std::size_t CameraQualityProfile::index() const {
  const auto& profiles = all();
  // The search compares addresses, not ids. A pointer outside the table would give 4, one past the
  // last valid position.
  return static_cast<std::size_t>(std::find(profiles.begin(), profiles.end(), this) - profiles.begin());
}

std::vector<const CameraQualityProfile*> CameraQualityProfile::fallbackChain() const {
  const auto& profiles = all();
  std::vector<const CameraQualityProfile*> chain;
  // The test decrements i before the body runs, so the unsigned counter reaches 0 without wrapping
  // inside the loop. For p1080p30, index() is 2, i starts at 3, and the body sees 2, 1, 0:
  // p1080p30, p720p60, p720p30.
  for (std::size_t i = index() + 1; i-- > 0;) chain.push_back(profiles[i]);
  return chain;
}

std::ostream& operator<<(std::ostream& out, const CameraQualityProfile& profile) { return out << profile.id; }

}  // namespace tessaron
