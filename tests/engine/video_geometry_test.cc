// The engine's picture geometry: the one region type every stage hands on, and where a frame lands
// in a widget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tessaron/engine/picture_region.h"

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

}  // namespace
}  // namespace tessaron::engine
