// How the receiver frames the received picture: the user's orientation, crop mode and position,
// free rectangle and mirror, the phone's own rotation, and the display's viewport. From these follow
// the rotation and the part of the picture that the virtual camera is given.
#pragma once

#include <cstdint>
#include <optional>

#include "application/settings.h"
#include "core/utils/video_framing.h"
#include "domain/models/framing_mode.h"

namespace tessaron {

// Where the fill crop window sits inside the video: each of dx, dy in -1..1.
struct CropPosition {
  double dx = 0;
  double dy = 0;
  bool operator==(const CropPosition&) const = default;
};

class Framing {
 public:
  OrientationMode orientationMode() const { return orientationMode_; }
  int manualRotation() const { return manualRotation_; }
  int sourceRotation() const { return sourceRotation_; }
  bool mirror() const { return mirror_; }
  CropMode cropMode() const { return cropMode_; }
  bool fillScreen() const { return fillScreen_; }
  const CropPosition& cropPosition() const { return cropPosition_; }
  const engine::PictureRegion& freeCropRect() const { return freeCropRect_; }

  // The rotation handed to the virtual camera: source plus manual rotation, in 0..359.
  int appliedRotation() const;

  // The mode and the rotation it implies.
  void setOrientationMode(OrientationMode mode);
  // As stored: the rotation is taken as it is, not recomputed from the mode.
  void restoreOrientation(OrientationMode mode, int manualRotation);
  // The mode, and fillScreen as any mode but fit.
  void setCropMode(CropMode mode);
  // As stored: fillScreen is taken as it is, not recomputed from the mode.
  void restoreCrop(CropMode mode, bool fillScreen);
  void setMirror(bool mirror) { mirror_ = mirror; }
  // Clamped to -1..1 each way.
  void setCropPosition(CropPosition position);
  // As stored, without clamping.
  void restoreCropPosition(CropPosition position) { cropPosition_ = position; }
  // Clamped into 0..1 with right >= left and bottom >= top.
  void setFreeCropRect(engine::PictureRegion rect);
  // As stored, without clamping.
  void restoreFreeCropRect(engine::PictureRegion rect) { freeCropRect_ = rect; }
  // Normalised to 0..359; false when that is the rotation already in use.
  bool setSourceRotation(std::int64_t degrees);
  void setPreviewViewport(Size viewport) { previewViewport_ = viewport; }

  // The part of a picture of this size that the framing shows, when it differs from the part given
  // last; what the virtual camera is told.
  std::optional<engine::PictureRegion> changedCrop(double videoWidth, double videoHeight);

 private:
  OrientationMode orientationMode_ = settings::orientationMode.defaultValue;
  int manualRotation_ = static_cast<int>(settings::rotation.defaultValue);
  int sourceRotation_ = 0;
  bool mirror_ = settings::mirrorPreview.defaultValue;
  CropMode cropMode_ = settings::cropMode.defaultValue;
  bool fillScreen_ = settings::fillScreen.defaultValue;
  CropPosition cropPosition_{settings::cropPositionX.defaultValue, settings::cropPositionY.defaultValue};
  engine::PictureRegion freeCropRect_{settings::freeCropX.defaultValue, settings::freeCropY.defaultValue,
                                      settings::freeCropX.defaultValue + settings::freeCropWidth.defaultValue,
                                      settings::freeCropY.defaultValue + settings::freeCropHeight.defaultValue};
  std::optional<Size> previewViewport_;
  std::optional<engine::PictureRegion> givenCrop_;
};

}  // namespace tessaron
