/*
 * Keeps the framing choices and derives the applied rotation and the visible region from them. The
 * set methods normalise or derive values, while the restore methods take stored ones unchanged.
 */
#include "application/framing.h"

#include <algorithm>

namespace tessaron {

// Adding 360 before the last modulo keeps negative sums in range: 270 + 180 gives 90, and 0 - 90
// gives 270.
int Framing::appliedRotation() const { return ((sourceRotation_ + manualRotation_) % 360 + 360) % 360; }

void Framing::setOrientationMode(OrientationMode mode) { restoreOrientation(mode, rotationOf(mode)); }

void Framing::restoreOrientation(OrientationMode mode, int manualRotation) {
  orientationMode_ = mode;
  manualRotation_ = manualRotation;
}

void Framing::setCropMode(CropMode mode) { restoreCrop(mode, mode != CropMode::fit); }

void Framing::restoreCrop(CropMode mode, bool fillScreen) {
  cropMode_ = mode;
  fillScreen_ = fillScreen;
}

void Framing::setCropPosition(CropPosition position) {
  cropPosition_ = CropPosition{std::clamp(position.dx, -1.0, 1.0), std::clamp(position.dy, -1.0, 1.0)};
}

// right is clamped against the clamped left, so left 0.6 with right 0.4 gives an empty width at
// 0.6, never a negative one.
void Framing::setFreeCropRect(engine::PictureRegion rect) {
  const double left = std::clamp(rect.left, 0.0, 1.0);
  const double top = std::clamp(rect.top, 0.0, 1.0);
  freeCropRect_ =
      engine::PictureRegion{left, top, std::clamp(rect.right, left, 1.0), std::clamp(rect.bottom, top, 1.0)};
}

bool Framing::setSourceRotation(std::int64_t degrees) {
  const int normalized = static_cast<int>(((degrees % 360) + 360) % 360);
  if (normalized == sourceRotation_) return false;
  sourceRotation_ = normalized;
  return true;
}

std::optional<engine::PictureRegion> Framing::changedCrop(double videoWidth, double videoHeight) {
  const engine::PictureRegion region =
      framedRegion(cropMode_, Alignment{cropPosition_.dx, cropPosition_.dy}, freeCropRect_, previewViewport_,
                   framingAspect(videoWidth, videoHeight, framingQuarterTurns(sourceRotation_, manualRotation_)));
  // A returned region counts as given, so a caller that drops it is not offered it again.
  if (givenCrop_ == region) return std::nullopt;
  givenCrop_ = region;
  return region;
}

}  // namespace tessaron
