// The engine's picture geometry: the one region type every stage hands on, and where a frame lands
// in a widget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessaron/engine/picture_region.h"
#include "tessaron/engine/video_painting.h"

namespace tessaron::engine {
namespace {

TEST(PictureRegionTest, SanitizingKeepsTheRegionInsideThePictureAndTheRightWayRound) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    PictureRegion given;
    PictureRegion want;
  } cases[] = {
      {"a region inside is kept", {0.1, 0.2, 0.6, 0.9}, {0.1, 0.2, 0.6, 0.9}},
      {"sides outside are clamped", {-0.5, -1, 1.5, 3}, {0, 0, 1, 1}},
      {"swapped sides are put back", {0.8, 0.9, 0.2, 0.1}, {0.2, 0.1, 0.8, 0.9}},
      {"swapped and outside", {1.4, 0.9, -0.2, 0.1}, {0, 0.1, 1, 0.9}},
      {"an empty region stays empty", {0.3, 0.3, 0.3, 0.6}, {0.3, 0.3, 0.3, 0.6}},
      // A side that is not a number takes the whole picture's, never a clamp of NaN.
      {"non-finite sides", {nan, inf, -inf, nan}, {0, 0, 1, 1}},
      {"a non-finite side with a finite one", {0.9, nan, nan, 0.5}, {0.9, 0, 1, 0.5}},
      {"a non-finite side after a swap", {nan, 0.7, 0.4, 0.2}, {0, 0.2, 0.4, 0.7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureRegion got = sanitizedRegion(c.given);
    EXPECT_DOUBLE_EQ(got.left, c.want.left);
    EXPECT_DOUBLE_EQ(got.top, c.want.top);
    EXPECT_DOUBLE_EQ(got.right, c.want.right);
    EXPECT_DOUBLE_EQ(got.bottom, c.want.bottom);
  }
}

TEST(PictureRegionTest, OnlyARegionReachingEveryEdgeIsWhole) {
  EXPECT_TRUE(PictureRegion{}.isWhole());
  EXPECT_TRUE((PictureRegion{-0.1, 0, 1, 1.2}.isWhole()));
  EXPECT_FALSE((PictureRegion{0.01, 0, 1, 1}.isWhole()));
  EXPECT_FALSE((PictureRegion{0, 0.01, 1, 1}.isWhole()));
  EXPECT_FALSE((PictureRegion{0, 0, 0.99, 1}.isWhole()));
  EXPECT_FALSE((PictureRegion{0, 0, 1, 0.99}.isWhole()));
}

TEST(VideoPlacementTest, FitsCoversAndMirrors) {
  struct Case {
    int frameWidth, frameHeight;
    double areaWidth, areaHeight;
    VideoFit fit;
    bool mirror;
    VideoPlacement want;
    int turns = 0;
  };
  const Case cases[] = {
      // Letterboxed above and below, then left and right.
      {1920, 1080, 640, 480, VideoFit::contain, false, {0, 60, 640, 360, 1.0 / 3, false}},
      {1280, 720, 360, 360, VideoFit::contain, true, {0, 78.75, 360, 202.5, 0.28125, true}},
      {720, 1280, 640, 360, VideoFit::contain, false, {218.75, 0, 202.5, 360, 0.28125, false}},
      // Cover fills the area and overflows equally on both sides.
      {1920, 1080, 640, 480, VideoFit::cover, false, {-106.6666667, 0, 853.3333333, 480, 0.4444444, false}},
      {720, 1280, 640, 360, VideoFit::cover, true, {0, -388.8888889, 640, 1137.7777778, 0.8888889, true}},
      // Exact fit.
      {320, 180, 320, 180, VideoFit::cover, false, {0, 0, 320, 180, 1, false}},
      // Nothing to place.
      {0, 0, 320, 180, VideoFit::contain, false, {0, 0, 0, 0, 0, false}},
      {320, 180, 0, 180, VideoFit::contain, false, {0, 0, 0, 0, 0, false}},
      // A quarter turn lays out the frame's height across: the box takes the turned shape.
      {1920, 1080, 640, 480, VideoFit::contain, false, {185, 0, 270, 480, 0.25, false, 1}, 1},
      {1920, 1080, 640, 480, VideoFit::cover, true, {0, -328.8888889, 640, 1137.7777778, 0.5925926, true, 3}, -1},
      {1920, 1080, 640, 480, VideoFit::contain, false, {0, 60, 640, 360, 1.0 / 3, false, 2}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frameWidth << "x" << c.frameHeight << " in " << c.areaWidth << "x"
                                      << c.areaHeight << (c.fit == VideoFit::cover ? " cover" : " contain"));
    const VideoPlacement at =
        placeVideo(c.frameWidth, c.frameHeight, c.areaWidth, c.areaHeight, c.fit, c.turns, c.mirror);
    EXPECT_NEAR(at.x, c.want.x, 1e-4);
    EXPECT_NEAR(at.y, c.want.y, 1e-4);
    EXPECT_NEAR(at.width, c.want.width, 1e-4);
    EXPECT_NEAR(at.height, c.want.height, 1e-4);
    EXPECT_NEAR(at.scale, c.want.scale, 1e-6);
    EXPECT_EQ(at.mirrored, c.want.mirrored);
    EXPECT_EQ(at.quarterTurns, c.want.quarterTurns);
  }
}

}  // namespace
}  // namespace tessaron::engine
