// The framing modes' text forms, which stored settings and the signalling socket carry, and the
// rotations the orientation modes stand for.
#include <gtest/gtest.h>

#include "domain/models/framing_mode.h"

namespace tessaron {
namespace {

// Checks both directions, since a text written by toString must be readable by cropModeNamed.
TEST(FramingMode, CropModesKeepTheirNames) {
  const struct {
    CropMode mode;
    const char* name;
  } cases[] = {{CropMode::fit, "fit"}, {CropMode::fill, "fill"}, {CropMode::free, "free"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toString(c.mode), c.name);
    EXPECT_EQ(cropModeNamed(c.name), c.mode);
  }
}

TEST(FramingMode, OrientationModesKeepTheirNamesAndRotations) {
  // The next modes form a ring through 0, 90, 180 and 270 degrees and back to portrait. Automatic
  // shares portrait's rotation of 0 and also steps to landscape, but no mode leads back to it.
  const struct {
    OrientationMode mode;
    const char* name;
    int rotation;
    OrientationMode next;
  } cases[] = {
      {OrientationMode::automatic, "auto", 0, OrientationMode::landscape},
      {OrientationMode::portrait, "portrait", 0, OrientationMode::landscape},
      {OrientationMode::landscape, "landscape", 90, OrientationMode::reversePortrait},
      {OrientationMode::reversePortrait, "reversePortrait", 180, OrientationMode::reverseLandscape},
      {OrientationMode::reverseLandscape, "reverseLandscape", 270, OrientationMode::portrait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toString(c.mode), c.name);
    EXPECT_EQ(orientationModeNamed(c.name), c.mode);
    EXPECT_EQ(rotationOf(c.mode), c.rotation);
    EXPECT_EQ(nextRotation(c.mode), c.next);
  }
}

// Matching is exact in case and spacing. "automatic" is the enumerator, whose text is "auto", and
// "90" is a rotation, so neither is accepted; unknown text gives no value and no exception.
TEST(FramingMode, OtherTextNamesNoMode) {
  for (const char* text : {"", "Fit", "fit ", "automatic", "Portrait", "reverse_landscape", "90"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cropModeNamed(text), std::nullopt);
    EXPECT_EQ(orientationModeNamed(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tessaron
