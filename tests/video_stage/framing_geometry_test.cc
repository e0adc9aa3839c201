// Cover framing, panning, quarter turns and the part of the picture each framing shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utils/crop_viewport_geometry.h"
#include "core/utils/video_framing.h"

namespace tessaron {
namespace {

// The alignment runs from -1 at the left or top to 1 at the right or bottom. The offset is where
// the content's top left corner lies in the viewport, so it is zero or negative when the content
// sticks out.
struct CoverCase {
  const char* name;
  Size viewport;
  double aspect;
  Alignment alignment;
  Size content;
  Offset offset;
};

// Covering keeps the picture's shape and fills the viewport. A 4:3 picture in 800x450 becomes
// 800x600, 150 too high; the alignment spreads that excess, giving an offset of 0 at the top, -75
// centred and -150 at the bottom. Without a usable size or aspect the content is simply the
// viewport with no offset, whatever the alignment.
TEST(CropViewportGeometry, CoverPlacesTheContentByTheAlignment) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const CoverCase cases[] = {
      {"4:3 in 800x450, centred", {800, 450}, 4.0 / 3, {0, 0}, {800, 600}, {0, -75}},
      {"4:3 in 800x450, top", {800, 450}, 4.0 / 3, {0, -1}, {800, 600}, {0, 0}},
      {"4:3 in 800x450, bottom", {800, 450}, 4.0 / 3, {0, 1}, {800, 600}, {0, -150}},
      {"16:9 in 400x400, right", {400, 400}, 16.0 / 9, {1, 0}, {711.111111, 400}, {-311.111111, 0}},
      {"16:9 in 400x400, left", {400, 400}, 16.0 / 9, {-1, 0}, {711.111111, 400}, {0, 0}},
      {"alignment beyond the edge is clamped", {800, 450}, 4.0 / 3, {0, 5}, {800, 600}, {0, -150}},
      {"the viewport's own shape", {800, 450}, 800.0 / 450, {0.7, -0.3}, {800, 450}, {0, 0}},
      {"zero width", {0, 450}, 4.0 / 3, {1, 1}, {0, 450}, {0, 0}},
      {"zero height", {800, 0}, 4.0 / 3, {1, 1}, {800, 0}, {0, 0}},
      {"negative size", {-5, 10}, 4.0 / 3, {0, 0}, {-5, 10}, {0, 0}},
      {"no aspect", {800, 450}, 0, {1, 1}, {800, 450}, {0, 0}},
      {"aspect not a number", {800, 450}, nan, {1, 1}, {800, 450}, {0, 0}},
      {"infinite aspect", {800, 450}, infinity, {1, 1}, {800, 450}, {0, 0}},
  };
  // The tolerance is wide because the expected widths and offsets are written with six decimals
  // only.
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CropViewportGeometry g = CropViewportGeometry::cover(c.alignment, c.viewport, c.aspect);
    EXPECT_EQ(g.viewportSize, c.viewport);
    EXPECT_NEAR(g.contentSize.width, c.content.width, 1e-4);
    EXPECT_NEAR(g.contentSize.height, c.content.height, 1e-4);
    EXPECT_NEAR(g.contentOffset.dx, c.offset.dx, 1e-4);
    EXPECT_NEAR(g.contentOffset.dy, c.offset.dy, 1e-4);
  }
}

// At most one axis overflows, because the other is fitted exactly: 600 - 450 = 150 for the tall
// picture and 711.11 - 400 = 311.11 for the wide one.
TEST(CropViewportGeometry, OverflowIsHowMuchTheContentExceedsTheViewport) {
  const CropViewportGeometry tall = CropViewportGeometry::cover({0, 0}, {800, 450}, 4.0 / 3);
  EXPECT_DOUBLE_EQ(tall.horizontalOverflow(), 0);
  EXPECT_DOUBLE_EQ(tall.verticalOverflow(), 150);
  const CropViewportGeometry wide = CropViewportGeometry::cover({0, 0}, {400, 400}, 16.0 / 9);
  EXPECT_NEAR(wide.horizontalOverflow(), 311.111111, 1e-4);
  EXPECT_DOUBLE_EQ(wide.verticalOverflow(), 0);
}

// A drag by delta, starting at the alignment from, must end at the alignment to.
struct PanCase {
  const char* name;
  Size viewport;
  double aspect;
  Alignment from;
  Offset delta;
  Alignment to;
};

// The whole overflow corresponds to an alignment range of 2, and dragging down reveals more of the
// top, so the sign flips: 30 px of 150 give -2 * 30 / 150 = -0.4. Results stop at -1 and 1. An
// axis with no overflow has nothing to move and returns to 0, even if its alignment was off centre
// before.
TEST(CropViewportGeometry, PanningMovesTheContentWithThePointer) {
  const PanCase cases[] = {
      {"30 px down from the centre", {800, 450}, 4.0 / 3, {0, 0}, {0, 30}, {0, -0.4}},
      {"30 px up from the centre", {800, 450}, 4.0 / 3, {0, 0}, {0, -30}, {0, 0.4}},
      {"stops at the top edge", {800, 450}, 4.0 / 3, {0, -0.9}, {0, 500}, {0, -1}},
      {"stops at the bottom edge", {800, 450}, 4.0 / 3, {0, 0.9}, {0, -500}, {0, 1}},
      {"an axis without overflow returns to the centre", {800, 450}, 4.0 / 3, {0.6, 0.2}, {40, 0}, {0, 0.2}},
      {"sideways on a wide picture", {400, 400}, 16.0 / 9, {0, 0.5}, {-311.111111 / 2, 10}, {1, 0}},
      {"equal shapes: every pan centres", {800, 450}, 16.0 / 9, {0.3, -0.8}, {25, -13}, {0, 0}},
      {"zero viewport", {0, 0}, 16.0 / 9, {0.5, 0.5}, {10, 10}, {0, 0}},
  };
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CropViewportGeometry g = CropViewportGeometry::cover(c.from, c.viewport, c.aspect);
    const Alignment next = g.alignmentAfterPan(c.from, c.delta);
    EXPECT_NEAR(next.x, c.to.x, 1e-9);
    EXPECT_NEAR(next.y, c.to.y, 1e-9);
  }
}

// Checks that panning and covering are inverse to each other. The offset starts at -75; the pan
// gives the alignment -0.4, and covering with it puts the offset at -0.6 / 2 * 150 = -45, exactly
// 30 further down.
TEST(CropViewportGeometry, APanOfThirtyPixelsMovesTheImageThirtyPixels) {
  const CropViewportGeometry before = CropViewportGeometry::cover({0, 0}, {800, 450}, 4.0 / 3);
  const Alignment next = before.alignmentAfterPan({0, 0}, {0, 30});
  const CropViewportGeometry after = CropViewportGeometry::cover(next, {800, 450}, 4.0 / 3);
  EXPECT_NEAR(after.contentOffset.dy, -45, 1e-9);
  EXPECT_NEAR(after.contentOffset.dy - before.contentOffset.dy, 30, 1e-9);
}

// The two angles are added, cut down to whole quarter turns and wrapped into 0 to 3: 270 + 180 =
// 450 gives 1, and 135 gives 1 as well. Negative sums wrap upwards, so -90 and -450 both give 3.
TEST(VideoFraming, QuarterTurnsOfTheSourceAndTheUsersRotation) {
  const struct {
    int source, manual, turns;
  } cases[] = {{0, 0, 0},   {270, 180, 1}, {90, 270, 0}, {90, 0, 1},  {180, 0, 2},
               {0, 270, 3}, {45, 0, 0},    {135, 0, 1},  {-90, 0, 3}, {0, -450, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(framingQuarterTurns(c.source, c.manual), c.turns) << c.source << " + " << c.manual;
  }
}

// An odd number of turns swaps width and height. If either side is unknown, 16:9 is assumed before
// turning, which is why three turns of an unknown size give 9:16.
TEST(VideoFraming, AspectOfTheTurnedVideo) {
  EXPECT_DOUBLE_EQ(framingAspect(1280, 720, 0), 1280.0 / 720);
  EXPECT_DOUBLE_EQ(framingAspect(1280, 720, 1), 720.0 / 1280);
  EXPECT_DOUBLE_EQ(framingAspect(1280, 720, 2), 1280.0 / 720);
  EXPECT_DOUBLE_EQ(framingAspect(0, 720, 0), 16.0 / 9);
  EXPECT_DOUBLE_EQ(framingAspect(1280, 0, 0), 16.0 / 9);
  EXPECT_DOUBLE_EQ(framingAspect(0, 0, 3), 9.0 / 16);
}

// Regions are fractions of the picture from 0 to 1. Failures are reported at these lines, so
// callers name the case with SCOPED_TRACE.
void expectRegion(const engine::PictureRegion& got, const engine::PictureRegion& want) {
  EXPECT_NEAR(got.left, want.left, 1e-9);
  EXPECT_NEAR(got.top, want.top, 1e-9);
  EXPECT_NEAR(got.right, want.right, 1e-9);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9);
}

TEST(VideoFraming, TheRegionEachFramingShows) {
  const engine::PictureRegion whole{0, 0, 1, 1};
  const engine::PictureRegion quarter{0.5, 0.5, 1, 1};
  const Size stage{800, 450};
  struct {
    const char* name;
    CropMode mode;
    Alignment alignment;
    engine::PictureRegion free;
    std::optional<Size> viewport;
    double aspect;
    engine::PictureRegion want;
  } cases[] = {
      {"fit shows everything", CropMode::fit, {1, 1}, quarter, stage, 4.0 / 3, whole},
      {"fill, 4:3 in 16:9, centred", CropMode::fill, {0, 0}, whole, stage, 4.0 / 3, {0, 0.125, 1, 0.875}},
      {"fill, 4:3 in 16:9, top", CropMode::fill, {0, -1}, whole, stage, 4.0 / 3, {0, 0, 1, 0.75}},
      {"fill, 4:3 in 16:9, bottom", CropMode::fill, {0, 1}, whole, stage, 4.0 / 3, {0, 0.25, 1, 1}},
      {"fill, same shape", CropMode::fill, {0.5, 0.5}, whole, stage, 16.0 / 9, whole},
      {"fill, portrait in a square, left", CropMode::fill, {-1, 0}, whole, Size{400, 400}, 2.0, {0, 0, 0.5, 1}},
      {"fill without a viewport", CropMode::fill, {0, -1}, whole, std::nullopt, 4.0 / 3, whole},
      {"free, same shape", CropMode::free, {0, 0}, quarter, stage, 16.0 / 9, quarter},
      {"free inside the covered part", CropMode::free, {0, -1}, {0, 0, 0.5, 0.5}, stage, 4.0 / 3, {0, 0, 0.5, 0.375}},
      {"free, an odd stored rectangle",
       CropMode::free,
       {0, 0},
       {1.4, 0.9, -0.2, 0.1},
       stage,
       16.0 / 9,
       {0, 0.1, 1, 0.9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRegion(framedRegion(c.mode, c.alignment, c.free, c.viewport, c.aspect), c.want);
  }
}

// The content is the whole picture, scaled until the region just fits the area, and the offset is
// the centring margin minus the region's own start. For the lower-right quarter the picture
// becomes 1600x900 and moves by -0.5 * 1600 = -800. For the whole 4:3 picture the margin is (800 -
// 600) / 2 = 100. A region without width offers no scale, so the content falls back to the area
// itself.
TEST(VideoFraming, ARegionFittedWholeAndCentredWithBarsWhereTheShapesDiffer) {
  struct {
    const char* name;
    engine::PictureRegion region;
    Size area;
    double aspect;
    Size content;
    Offset offset;
  } cases[] = {
      {"the whole picture, same shape", {0, 0, 1, 1}, {800, 450}, 16.0 / 9, {800, 450}, {0, 0}},
      {"the whole 4:3 picture in 16:9: bars left and right", {0, 0, 1, 1}, {800, 450}, 4.0 / 3, {600, 450}, {100, 0}},
      // The left half of a 16:9 picture is 8:9: as tall as the area, 400 wide, centred.
      {"a tall half: bars beside it", {0, 0, 0.5, 1}, {800, 450}, 16.0 / 9, {800, 450}, {200, 0}},
      // The top quarter strip of a 16:9 picture is 64:9: as wide as the area, 112.5 high, centred.
      {"a wide strip: bars above and below", {0, 0, 1, 0.25}, {800, 450}, 16.0 / 9, {800, 450}, {0, 168.75}},
      // The lower-right quarter of 16:9 is 16:9 again: it fills the area, the picture twice as big.
      {"a quarter fills the area", {0.5, 0.5, 1, 1}, {800, 450}, 16.0 / 9, {1600, 900}, {-800, -450}},
      {"an empty region shows the area", {0.3, 0.3, 0.3, 0.6}, {800, 450}, 16.0 / 9, {800, 450}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CropViewportGeometry g = regionFitted(c.region, c.area, c.aspect);
    EXPECT_NEAR(g.contentSize.width, c.content.width, 1e-9);
    EXPECT_NEAR(g.contentSize.height, c.content.height, 1e-9);
    EXPECT_NEAR(g.contentOffset.dx, c.offset.dx, 1e-9);
    EXPECT_NEAR(g.contentOffset.dy, c.offset.dy, 1e-9);
  }
}

}  // namespace
}  // namespace tessaron
