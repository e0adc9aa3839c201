// The fixed table of camera capture profiles.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// Profiles are compared by identity: every profile in use is one of the four constants, held and
// passed as references or pointers to them.
class CameraQualityProfile {
 public:
  static const CameraQualityProfile p720p30;
  static const CameraQualityProfile p720p60;
  static const CameraQualityProfile p1080p30;
  static const CameraQualityProfile p1080p60;

  // The four profiles in table order (menu order, capability bit order, fallback basis).
  static const std::vector<const CameraQualityProfile*>& all();

  // Maps the legacy ids, then the first profile with that id; "1080p30" for unknown or absent ids.
  static const CameraQualityProfile& fromId(std::optional<std::string_view> id);

  const std::string id;
  const std::string label;
  const int width;
  const int height;
  const int fps;
  const std::string description;

  // Position in the table.
  std::size_t index() const;

  // This profile, then every profile before it in the table, nearest first.
  std::vector<const CameraQualityProfile*> fallbackChain() const;

  CameraQualityProfile(const CameraQualityProfile&) = delete;
  CameraQualityProfile& operator=(const CameraQualityProfile&) = delete;

  bool operator==(const CameraQualityProfile& other) const { return this == &other; }

 private:
  CameraQualityProfile(std::string id, std::string label, int width, int height, int fps, std::string description);
};

std::ostream& operator<<(std::ostream& out, const CameraQualityProfile& profile);

}  // namespace tessaron
