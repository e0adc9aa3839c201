// The free crop overlay's arithmetic: corners within reach, moving and resizing from the drag's
// start, and rectangles the store may hold that a drag must still keep inside the area.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "presentation/screens/receiver/free_crop_editing.h"

namespace tessaron {
namespace {

// Feeds pixel points and drag offsets to the overlay's free functions and compares the answers,
// which are fractions of the area from 0 to 1. No widget or kept state is involved: a call gets
// the starting rectangle, the whole offset since the press and the area. Most tests run a table of
// named rows, so a failure tells which row broke. The area is twice as wide as high, so 100 px is
// 0.1 across but 0.2 down, and a mix-up of the axes shows.
const Size kArea{1000, 500};

// Compares with a tolerance because sums such as 0.5 - 0.08 need not be exact in binary.
void expectRect(const engine::PictureRegion& got, const engine::PictureRegion& want) {
  EXPECT_NEAR(got.left, want.left, 1e-9);
  EXPECT_NEAR(got.top, want.top, 1e-9);
  EXPECT_NEAR(got.right, want.right, 1e-9);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9);
}

// The limits are exact, without tolerance, so a result must be clamped and not merely come close.
// The last two checks reject a rectangle turned inside out.
void expectInsideTheArea(const engine::PictureRegion& r) {
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.right, 1);
  EXPECT_LE(r.bottom, 1);
  EXPECT_LE(r.left, r.right);
  EXPECT_LE(r.top, r.bottom);
}

TEST(FreeCropEditing, PointsBecomeFractionsPinnedToTheBorder) {
  EXPECT_EQ(normalizedPoint({250, 125}, kArea), (Point{0.25, 0.25}));
  EXPECT_EQ(normalizedPoint({-40, 900}, kArea), (Point{0, 1}));
  EXPECT_EQ(normalizedPoint({1200, -1}, kArea), (Point{1, 0}));
  // An area without a size would mean dividing by zero; the origin is expected instead.
  EXPECT_EQ(normalizedPoint({10, 10}, Size{0, 0}), (Point{0, 0}));
}

TEST(FreeCropEditing, CornersWithinReachInTheirOrder) {
  const engine::PictureRegion rect{0.2, 0.2, 0.6, 0.8};  // pixels: 200..600 x 100..400
  struct {
    const char* name;
    Point press;
    std::optional<CropHandle> handle;
  } cases[] = {
      {"exactly 18 px right of the top-left corner", {218, 100}, CropHandle::topLeft},
      {"18.5 px away moves the rectangle", {218.5, 100}, std::nullopt},
      {"diagonally within reach", {212, 112}, CropHandle::topLeft},
      {"diagonally out of reach (13, 13)", {213, 113}, std::nullopt},
      {"top-right", {600, 90}, CropHandle::topRight},
      {"bottom-left", {190, 410}, CropHandle::bottomLeft},
      {"bottom-right, outside the rectangle", {615, 405}, CropHandle::bottomRight},
      {"the middle", {400, 250}, std::nullopt},
      {"far outside", {900, 480}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The reach is a straight-line distance of 18 px, not a limit per axis: (12, 12) is 16.97 px
    // away and hits, (13, 13) is 18.38 px away and misses.
    EXPECT_EQ(handleAt(c.press, rect, kArea), c.handle) << c.name;
  }
}

TEST(FreeCropEditing, OnANarrowRectangleTheEarlierCornerWins) {
  // 20 px wide: a press on the middle of its top edge is 10 px from both top corners.
  const engine::PictureRegion narrow{0.5, 0.2, 0.52, 0.8};
  // The top corners lie at x = 500 and x = 520, an exact tie, so the order in which corners are
  // tried decides.
  EXPECT_EQ(handleAt({510, 100}, narrow, kArea), CropHandle::topLeft);
  EXPECT_EQ(handleAt({510, 400}, narrow, kArea), CropHandle::bottomLeft);
}

TEST(FreeCropEditing, ResizingMovesTheTwoEdgesOfTheCornerWithinTheirLimits) {
  const engine::PictureRegion start{0.2, 0.2, 0.5, 0.5};
  struct {
    const char* name;
    CropHandle handle;
    Offset delta;
    engine::PictureRegion want;
  } cases[] = {
      {"top-left inwards stops 0.08 before the opposite edges",
       CropHandle::topLeft,
       {400, 200},
       {0.42, 0.42, 0.5, 0.5}},
      {"top-left outwards stops at the border", CropHandle::topLeft, {-900, -900}, {0, 0, 0.5, 0.5}},
      {"top-right", CropHandle::topRight, {100, -50}, {0.2, 0.1, 0.6, 0.5}},
      {"top-right inwards", CropHandle::topRight, {-1000, 1000}, {0.2, 0.42, 0.28, 0.5}},
      {"bottom-left", CropHandle::bottomLeft, {-100, 100}, {0.1, 0.2, 0.5, 0.7}},
      {"bottom-right beyond the border", CropHandle::bottomRight, {5000, 5000}, {0.2, 0.2, 1, 1}},
      {"bottom-right inwards", CropHandle::bottomRight, {-1000, -1000}, {0.2, 0.2, 0.28, 0.28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first row 400 px is 0.4, which would take the left edge from 0.2 to 0.6; it stops at
    // 0.5 - 0.08 = 0.42.
    expectRect(resizeRect(start, c.handle, c.delta, kArea), c.want);
  }
}

TEST(FreeCropEditing, MovingKeepsTheSizeAndStopsAtTheBorder) {
  struct {
    const char* name;
    engine::PictureRegion start;
    Offset delta;
    engine::PictureRegion want;
  } cases[] = {
      {"stops at the right border", {0.6, 0.1, 0.9, 0.4}, {300, 0}, {0.7, 0.1, 1.0, 0.4}},
      {"stops at the top-left", {0.6, 0.1, 0.9, 0.4}, {-2000, -2000}, {0, 0, 0.3, 0.3}},
      {"moves freely inside", {0.2, 0.2, 0.4, 0.4}, {100, 50}, {0.3, 0.3, 0.5, 0.5}},
      {"the whole area cannot move", {0, 0, 1, 1}, {120, -80}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first row the left edge would go to 0.9, but a width of 0.3 allows at most 0.7.
    expectRect(moveRect(c.start, c.delta, kArea), c.want);
  }
}

TEST(FreeCropEditing, TheWholeAreasCornersCanBeDraggedInwards) {
  const engine::PictureRegion whole{0, 0, 1, 1};
  EXPECT_EQ(handleAt({0, 0}, whole, kArea), CropHandle::topLeft);
  expectRect(resizeRect(whole, CropHandle::topLeft, {100, 50}, kArea), {0.1, 0.1, 1, 1});
  expectRect(resizeRect(whole, CropHandle::bottomRight, {-100, -50}, kArea), {0, 0, 0.9, 0.9});
}

TEST(FreeCropEditing, AStoredRectangleTooSmallOrOddStillGivesARectangleInsideTheArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    const char* name;
    engine::PictureRegion stored;
    engine::PictureRegion draggable;
  } cases[] = {
      {"narrower than the minimum", {0.5, 0.2, 0.52, 0.8}, {0.47, 0.2, 0.55, 0.8}},
      {"a line at the right border", {1, 0.2, 1, 0.8}, {0.92, 0.2, 1, 0.8}},
      {"inside out", {0.7, 0.6, 0.3, 0.2}, {0.3, 0.2, 0.7, 0.6}},
      {"beyond the area", {-0.5, -0.2, 1.7, 1.3}, {0, 0, 1, 1}},
      {"not a number", {nan, 0.2, 0.6, nan}, {0, 0.2, 0.6, 1}},
  };
  // 5000 px is five widths or ten heights, enough to hit the limits from anywhere. The zero drag
  // shows that an odd rectangle is already repaired without movement.
  const Offset drags[] = {{0, 0}, {5000, 5000}, {-5000, -5000}, {5000, -5000}, {-37, 81}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The narrow row is widened around its centre, 0.51 plus and minus 0.04. The line at the right
    // border would reach 1.04 that way, so it is shifted back to 0.92..1.
    expectRect(draggableRect(c.stored), c.draggable);
    for (const Offset& drag : drags) {
      expectInsideTheArea(moveRect(c.stored, drag, kArea));
      for (CropHandle handle :
           {CropHandle::topLeft, CropHandle::topRight, CropHandle::bottomLeft, CropHandle::bottomRight}) {
        const engine::PictureRegion resized = resizeRect(c.stored, handle, drag, kArea);
        expectInsideTheArea(resized);
        // Resizing must keep the minimum of 0.08 on both axes, with an allowance for rounding.
        EXPECT_GE(resized.right - resized.left, 0.08 - 1e-9);
        EXPECT_GE(resized.bottom - resized.top, 0.08 - 1e-9);
      }
    }
  }
}

}  // namespace
}  // namespace tessaron
