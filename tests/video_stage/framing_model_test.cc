// The receiver's framing model: what follows from each mode, what a restore takes as stored, and
// when the virtual camera is told a new crop.
#include <gtest/gtest.h>

#include "application/framing.h"

namespace tessaron {
namespace {

TEST(Framing, ModesSetWhatFollowsFromThemAndRestoresTakeWhatWasStored) {
  Framing f;
  f.setOrientationMode(OrientationMode::reverseLandscape);
  EXPECT_EQ(f.manualRotation(), 270);
  EXPECT_TRUE(f.setSourceRotation(-450));
  EXPECT_EQ(f.sourceRotation(), 270);
  EXPECT_FALSE(f.setSourceRotation(630));
  EXPECT_EQ(f.appliedRotation(), 180);
  f.restoreOrientation(OrientationMode::portrait, 90);
  EXPECT_EQ(f.orientationMode(), OrientationMode::portrait);
  EXPECT_EQ(f.manualRotation(), 90);

  f.setCropMode(CropMode::free);
  EXPECT_TRUE(f.fillScreen());
  f.setCropMode(CropMode::fit);
  EXPECT_FALSE(f.fillScreen());
  f.restoreCrop(CropMode::free, false);
  EXPECT_EQ(f.cropMode(), CropMode::free);
  EXPECT_FALSE(f.fillScreen());

  f.setCropPosition({-3, 0.5});
  EXPECT_EQ(f.cropPosition(), (CropPosition{-1, 0.5}));
  f.restoreCropPosition({-3, 0.5});
  EXPECT_EQ(f.cropPosition(), (CropPosition{-3, 0.5}));
}

TEST(Framing, TheVirtualCameraIsToldACropOnlyWhenItChanges) {
  const engine::PictureRegion whole{0, 0, 1, 1};
  Framing f;
  EXPECT_EQ(f.changedCrop(1440, 1080), whole);
  EXPECT_EQ(f.changedCrop(1440, 1080), std::nullopt);
  // Fit shows everything whatever the viewport.
  f.setPreviewViewport({800, 450});
  EXPECT_EQ(f.changedCrop(1440, 1080), std::nullopt);
  f.setCropMode(CropMode::fill);
  EXPECT_EQ(f.changedCrop(1440, 1080), (engine::PictureRegion{0, 0.125, 1, 0.875}));
  EXPECT_EQ(f.changedCrop(1440, 1080), std::nullopt);
  // Turned a quarter, the 4:3 picture is 3:4: the 16:9 viewport covers less of its height.
  EXPECT_TRUE(f.setSourceRotation(90));
  const std::optional<engine::PictureRegion> turned = f.changedCrop(1440, 1080);
  ASSERT_TRUE(turned.has_value());
  EXPECT_DOUBLE_EQ(turned->bottom - turned->top, 450 / (800 / 0.75));
  f.setCropMode(CropMode::fit);
  EXPECT_EQ(f.changedCrop(1440, 1080), whole);
}

}  // namespace
}  // namespace tessaron
