/*
 * Synthetic frames go into a camera feeder and the tests check the pictures a test sink receives
 * at the other end, along with the frame and route counts. The usual path is to set orientation or
 * crop, call start, add a route, push a frame and then sample points of the sink's latest picture.
 * The feeder holds on to the last frame, so one push is enough for several checks, until the time
 * given to its constructor has passed and the idle picture takes over. Later tests call the crop
 * arithmetic directly, without a pipeline, and count the processes that hold a file open.
 */
#include "tessaron/virtual_camera/camera_feeder.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <set>
#include <thread>

#include "tessaron/testing/async_test.h"
#include "tessaron/virtual_camera/device_readers.h"
#include "test_sink.h"

namespace {

using tessaron::testing::Picture;
using tessaron::testing::Rgb;
using tessaron::testing::TestSink;
using tessaron::virtual_camera::CameraFeeder;
using tessaron::virtual_camera::OutputFormat;
using tessaron::virtual_camera::RouteException;

// In reading order these are the quadrants of quadrantFrame: red and green above, blue and white
// below. The case with no turn and no flip relies on that layout, and the other expected colours
// follow from it.
const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
// The idle picture is told from video by two points: plain background near the top right, and the
// mark at mid-height about a tenth of the width from the left.
const Rgb kIdleBackground{0x11, 0x14, 0x18}, kIdleMark{0x3d, 0xdc, 0x84};

// The 16:9 shape matches the 160 x 90 test frames at exactly twice their size, so an upright frame
// fills the output without bars and its quadrants have their centres at x 80 or 240 and y 45 or
// 135.
OutputFormat smallFormat() { return OutputFormat{320, 180, 30, "YUY2"}; }

class CameraFeederTest : public ::testing::Test {
 protected:
  // GStreamer must be initialised before an element is made. The parameterised fixtures below
  // inherit this and run it again for their own suites, which does no harm because repeated
  // gst_init calls have no effect.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

// The expected corners come from turning first and flipping second. For 90 degrees the bottom-left
// blue moves to the top left and the top-left red to the top right; the flip then swaps left and
// right, giving red, blue above green, white.
struct OrientationCase {
  int rotation;
  bool mirror;
  // The colours at the top-left, top-right, bottom-left and bottom-right of the picture.
  Rgb topLeft, topRight, bottomLeft, bottomRight;
};

class CameraFeederOrientationTest : public CameraFeederTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(CameraFeederOrientationTest, FramesComeOutTurnedClockwiseThenMirrored) {
  const auto& c = GetParam();
  // The 30 seconds are how long a frame stays valid before the idle picture replaces it. That is
  // far longer than the test runs, so the single pushed frame is still on show when the sink is
  // read.
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.setOrientation(c.rotation, c.mirror);
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  feeder.pushFrame(tessaron::testing::quadrantFrame(160, 90));

  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 180);
  // Points well inside each quadrant of the picture, wherever it lies in the frame: a sideways
  // picture is pillar-boxed around the centre.
  const int dx = c.rotation % 180 == 0 ? 80 : 25;
  // A sideways frame is 90 x 160, scaled to the full height of 180 and about 101 wide, so it
  // covers x from about 109 to 211. An offset of 25 from the centre stays inside it, where 80
  // would land in a bar. The height is filled either way, so 45 suits both.
  const int dy = 45;
  EXPECT_TRUE(near(picture.at(160 - dx, 90 - dy), c.topLeft)) << describe(picture.at(160 - dx, 90 - dy));
  EXPECT_TRUE(near(picture.at(160 + dx, 90 - dy), c.topRight)) << describe(picture.at(160 + dx, 90 - dy));
  EXPECT_TRUE(near(picture.at(160 - dx, 90 + dy), c.bottomLeft)) << describe(picture.at(160 - dx, 90 + dy));
  EXPECT_TRUE(near(picture.at(160 + dx, 90 + dy), c.bottomRight)) << describe(picture.at(160 + dx, 90 + dy));
  if (c.rotation % 180 != 0) {
    EXPECT_TRUE(near(picture.at(10, 90), Rgb{0, 0, 0})) << "a sideways picture keeps its shape, with black bars";
  }
}

// The mirrored quarter turns are the cases that prove the order of the two steps: flipping before
// a 90 degree turn would put white at the top left instead of red. At 0 and 180 degrees either
// order gives the same picture.
INSTANTIATE_TEST_SUITE_P(Orientations, CameraFeederOrientationTest,
                         ::testing::Values(OrientationCase{0, false, kRed, kGreen, kBlue, kWhite},
                                           OrientationCase{90, false, kBlue, kRed, kWhite, kGreen},
                                           OrientationCase{180, false, kWhite, kBlue, kGreen, kRed},
                                           OrientationCase{270, false, kGreen, kWhite, kRed, kBlue},
                                           OrientationCase{0, true, kGreen, kRed, kWhite, kBlue},
                                           OrientationCase{90, true, kRed, kBlue, kGreen, kWhite},
                                           OrientationCase{180, true, kBlue, kWhite, kRed, kGreen},
                                           OrientationCase{270, true, kWhite, kGreen, kBlue, kRed},
                                           // Whole quarter turns only, the remainder dropped.
                                           OrientationCase{135, false, kBlue, kRed, kWhite, kGreen},
                                           OrientationCase{-90, false, kGreen, kWhite, kRed, kBlue}));

// Only one frame is pushed, so both later pictures show that a new orientation is applied to the
// frame already held, without waiting for the source to send another.
TEST_F(CameraFeederTest, OrientationChangesWhileRunning) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  feeder.pushFrame(tessaron::testing::quadrantFrame(160, 90));
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(80, 45), kRed));
  feeder.setOrientation(180, false);
  ASSERT_TRUE(sink.latest(picture, 10));
  EXPECT_TRUE(near(picture.at(80, 45), kWhite)) << describe(picture.at(80, 45));
  feeder.setOrientation(180, true);
  ASSERT_TRUE(sink.latest(picture, 10));
  EXPECT_TRUE(near(picture.at(80, 45), kBlue)) << describe(picture.at(80, 45));
}

TEST_F(CameraFeederTest, OutputFormatNeverChangesWhenTheSourceDoes) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  Picture picture;
  // The sizes bring in a 4:3 shape, a portrait shape, a frame larger than the output and one with
  // odd sides, so scaling down, scaling up and adding bars must all end in the same 320 x 180.
  for (auto [w, h] : {std::pair{160, 90}, {640, 480}, {90, 160}, {1920, 1080}, {33, 17}}) {
    feeder.pushFrame(tessaron::testing::quadrantFrame(w, h));
    ASSERT_TRUE(sink.latest(picture, 4));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 180);
  }
  // A quarter turn swaps the picture's width and height, which must be absorbed by bars as well
  // and not reach the route as a new format.
  feeder.setOrientation(90, true);
  ASSERT_TRUE(sink.latest(picture, 4));

  auto formats = sink.formats();
  ASSERT_FALSE(formats.empty());
  // The set folds repeats together: being told the same format several times is fine, a second
  // distinct one fails.
  std::set<std::string> distinct(formats.begin(), formats.end());
  EXPECT_EQ(distinct.size(), 1u) << "the route was told of a format change";
  // Both caps are references this test owns and must release. They are compared as caps and not as
  // text, so the order in which fields are printed does not matter.
  GstCaps* expected = feeder.outputCaps();
  GstCaps* seen = gst_caps_from_string(formats.front().c_str());
  EXPECT_TRUE(gst_caps_is_equal(expected, seen)) << formats.front();
  gst_caps_unref(seen);
  gst_caps_unref(expected);
}

TEST_F(CameraFeederTest, FramesWithPaddedRowsAreReadRowByRow) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  // Each row takes 704 bytes, of which 640 are pixels. Reading the rows as if they were packed
  // would slip by 16 pixels per row and smear the quadrants into each other.
  feeder.pushFrame(tessaron::testing::quadrantFrame(160, 90, 160 * 4 + 64));
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(80, 45), kRed));
  EXPECT_TRUE(near(picture.at(240, 45), kGreen));
  EXPECT_TRUE(near(picture.at(80, 135), kBlue));
}

TEST_F(CameraFeederTest, BrokenFramesAreIgnored) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  // A good red frame goes first so that ignoring the next two has a visible result: red stays. Had
  // the broken one been taken, blue would show.
  feeder.pushFrame(tessaron::testing::solidFrame(64, 36, kRed));
  auto broken = tessaron::testing::solidFrame(64, 36, kBlue);
  broken.height = 360;  // more rows than the pixels hold
  feeder.pushFrame(broken);
  feeder.pushFrame(tessaron::engine::VideoFrame{});
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(160, 90), kRed));
}

TEST_F(CameraFeederTest, IdlePictureKeepsFlowingWhenTheSourceStops) {
  CameraFeeder feeder(smallFormat(), std::chrono::milliseconds(300));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  Picture picture;
  // Nothing has arrived yet: the idle picture from the start.
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(288, 18), kIdleBackground, 12)) << describe(picture.at(288, 18));

  feeder.pushFrame(tessaron::testing::solidFrame(320, 180, kRed));
  ASSERT_TRUE(sink.latest(picture, 3));
  EXPECT_TRUE(near(picture.at(288, 18), kRed));

  // The count is taken before a pause of twice the 300 ms limit, so the growth checked below comes
  // from a time in which no source frame arrived.
  const auto before = feeder.framesProduced();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(sink.latest(picture, 3));
  EXPECT_GT(feeder.framesProduced(), before + 5) << "the stream stalled when the source stopped";
  EXPECT_TRUE(near(picture.at(288, 18), kIdleBackground, 12)) << describe(picture.at(288, 18));
  EXPECT_TRUE(near(picture.at(33, 90), kIdleMark, 24)) << describe(picture.at(33, 90));
}

class CameraFeederIdleOrientationTest : public CameraFeederTest,
                                        public ::testing::WithParamInterface<std::pair<int, bool>> {};

// No frame is pushed, so the idle picture is what the sink gets from the start. The mark is off
// centre on purpose: a flip or a half turn would move it to x 287, and a quarter turn would move
// it off the left side, so one fixed set of points serves for all eight cases.
TEST_P(CameraFeederIdleOrientationTest, IdlePictureStaysUprightWhateverTheTurnAndFlip) {
  CameraFeeder feeder(smallFormat(), std::chrono::milliseconds(100));
  TestSink sink;
  feeder.setOrientation(GetParam().first, GetParam().second);
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  // The mark sits left of the centre line; its mirror image on the right is background.
  EXPECT_TRUE(near(picture.at(33, 90), kIdleMark, 24)) << describe(picture.at(33, 90));
  EXPECT_TRUE(near(picture.at(320 - 33, 90), kIdleBackground, 12)) << describe(picture.at(287, 90));
  EXPECT_TRUE(near(picture.at(33, 20), kIdleBackground, 12)) << describe(picture.at(33, 20));
}

INSTANTIATE_TEST_SUITE_P(Orientations, CameraFeederIdleOrientationTest,
                         ::testing::Values(std::pair{0, false}, std::pair{90, false}, std::pair{180, false},
                                           std::pair{270, false}, std::pair{0, true}, std::pair{90, true},
                                           std::pair{180, true}, std::pair{270, true}));

TEST_F(CameraFeederTest, EveryRouteGetsTheSamePictureAndOneCanLeave) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink first, second;
  feeder.start();
  int a = feeder.addRoute(first.bin(), nullptr);
  int b = feeder.addRoute(second.bin(), nullptr);
  EXPECT_EQ(feeder.routeCount(), 2);
  feeder.pushFrame(tessaron::testing::solidFrame(320, 180, kGreen));
  Picture p1, p2;
  ASSERT_TRUE(first.latest(p1));
  ASSERT_TRUE(second.latest(p2));
  EXPECT_TRUE(near(p1.at(160, 90), kGreen));
  EXPECT_TRUE(near(p2.at(160, 90), kGreen));
  // Removing one route must leave the other running, which is why the second sink is read once
  // more at the end.
  feeder.removeRoute(a);
  EXPECT_FALSE(feeder.hasRoute(a));
  EXPECT_TRUE(feeder.hasRoute(b));
  ASSERT_TRUE(second.latest(p2));
}

TEST_F(CameraFeederTest, RouteThatCannotStartThrowsAndLeavesTheOthers) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  // The element can be made without a device, so the failure comes only when the route is started.
  // This needs the GStreamer plugin that provides v4l2sink to be installed; without it the next
  // check stops the test.
  GstElement* device = gst_element_factory_make("v4l2sink", nullptr);
  ASSERT_NE(device, nullptr);
  g_object_set(device, "device", "/nonexistent/video42", nullptr);
  EXPECT_THROW(feeder.addRoute(device, nullptr), RouteException);
  EXPECT_EQ(feeder.routeCount(), 1);
  Picture picture;
  EXPECT_TRUE(sink.latest(picture));
}

TEST_F(CameraFeederTest, RouteFailingWhileRunningIsReportedOnTheMainLoopAndRemoved) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink failing, healthy;
  feeder.start();
  int failingId = 0;
  bool reported = false;
  bool busy = false;
  // The callback compares its id with failingId, which is assigned only when addRoute returns.
  // That works because the error is posted later and reported from the main loop, which runUntil
  // runs below.
  failingId = feeder.addRoute(failing.bin(), [&](int id, const RouteException& error) {
    reported = id == failingId;
    busy = error.busy();
  });
  feeder.addRoute(healthy.bin(), nullptr);
  // The error is injected by hand, in place of a real device failing. Its BUSY code is what
  // error.busy() has to recognise. The message keeps its own copy of the error, so the original is
  // freed here.
  GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, "Device is busy");
  gst_element_post_message(failing.bin(), gst_message_new_error(GST_OBJECT(failing.bin()), error, "test"));
  g_error_free(error);
  ASSERT_TRUE(tessaron::testing::runUntil([&] { return reported; }, std::chrono::seconds(10)));
  EXPECT_TRUE(busy);
  EXPECT_FALSE(feeder.hasRoute(failingId));
  EXPECT_EQ(feeder.routeCount(), 1);
  Picture picture;
  EXPECT_TRUE(healthy.latest(picture));
}

TEST_F(CameraFeederTest, StopEndsEveryRouteAndStartRunsAgain) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  // Stopping drops the routes for good: starting again does not bring them back, so the caller has
  // to add them anew. The same sink bin is used twice, so stop must also have let go of it.
  feeder.stop();
  EXPECT_FALSE(feeder.isRunning());
  EXPECT_EQ(feeder.routeCount(), 0);
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  feeder.pushFrame(tessaron::testing::solidFrame(320, 180, kBlue));
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(160, 90), kBlue));
}

// Part turns are dropped and the result wraps into 0 to 3: 89 gives 0, 359 gives 3, 450 is a full
// turn plus 90 and gives 1, and -90 counts as 270 and gives 3.
TEST(CameraFeederQuarterTurnsTest, DegreesBecomeWholeClockwiseQuarterTurns) {
  using tessaron::virtual_camera::quarterTurnsFor;
  EXPECT_EQ(quarterTurnsFor(0), 0);
  EXPECT_EQ(quarterTurnsFor(89), 0);
  EXPECT_EQ(quarterTurnsFor(90), 1);
  EXPECT_EQ(quarterTurnsFor(359), 3);
  EXPECT_EQ(quarterTurnsFor(450), 1);
  EXPECT_EQ(quarterTurnsFor(-90), 3);
}

}  // namespace

namespace {

using tessaron::engine::PictureRegion;
using tessaron::virtual_camera::cropFrame;
using tessaron::virtual_camera::regionInSource;

// The edges are fractions worked out in floating point, for example 1 - 0.1, so they are compared
// within a tiny margin and not for equality.
void expectRegion(const PictureRegion& got, const PictureRegion& want) {
  EXPECT_NEAR(got.left, want.left, 1e-9);
  EXPECT_NEAR(got.top, want.top, 1e-9);
  EXPECT_NEAR(got.right, want.right, 1e-9);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-9);
}

// Regions are given as the viewer sees them and must be traced back by undoing the flip and then
// the turn. With one clockwise turn the viewer's top-left quarter was the frame's bottom-left one,
// {0, 0.5, 0.5, 1}; with a flip as well it was the frame's top-left one.
TEST(FrameCropTest, ThePictureRegionIsFoundInTheUnturnedFrame) {
  // The top-left quarter of what the viewer sees, for each turn and flip; a thin strip along the
  // picture's top edge shows which frame edge it came from.
  const struct {
    int turns;
    bool mirror;
    PictureRegion quarter;
    // A quarter is as wide as it is high in fractions, so it cannot show whether the axes were
    // swapped. The strip can: with an odd number of turns, 1 x 0.1 must become 0.1 x 1.
    PictureRegion topStrip;
  } cases[] = {
      {0, false, {0, 0, 0.5, 0.5}, {0, 0, 1, 0.1}}, {1, false, {0, 0.5, 0.5, 1}, {0, 0, 0.1, 1}},
      {2, false, {0.5, 0.5, 1, 1}, {0, 0.9, 1, 1}}, {3, false, {0.5, 0, 1, 0.5}, {0.9, 0, 1, 1}},
      {0, true, {0.5, 0, 1, 0.5}, {0, 0, 1, 0.1}},  {1, true, {0, 0, 0.5, 0.5}, {0, 0, 0.1, 1}},
      {2, true, {0, 0.5, 0.5, 1}, {0, 0.9, 1, 1}},  {3, true, {0.5, 0.5, 1, 1}, {0.9, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.turns << " turns" << (c.mirror ? ", mirrored" : ""));
    expectRegion(regionInSource({0, 0, 0.5, 0.5}, c.turns, c.mirror), c.quarter);
    expectRegion(regionInSource({0, 0, 1, 0.1}, c.turns, c.mirror), c.topStrip);
  }
}

TEST(FrameCropTest, CuttingKeepsThePixelsOfTheRegionAndAtLeastOnePixel) {
  // The input rows are padded by 32 bytes, while the cut frame must come out packed, with a stride
  // of exactly 80 * 4. The loop below relies on that when it steps through the pixels without
  // regard to rows.
  const auto frame = tessaron::testing::quadrantFrame(160, 90, 160 * 4 + 32);
  const auto topRight = cropFrame(frame, {0.5, 0, 1, 0.5});
  ASSERT_EQ(topRight.width, 80);
  ASSERT_EQ(topRight.height, 45);
  EXPECT_EQ(topRight.stride, 80 * 4);
  for (int i = 0; i < 80 * 45; ++i) {
    const auto* p = &(*topRight.pixels)[static_cast<std::size_t>(i) * 4];
    // Pixels are stored blue, green, red, so the indices are reversed to compare in red, green,
    // blue order. Cutting copies pixels without scaling or converting them, so the match is exact
    // and no green edge may pick up a neighbour's colour.
    ASSERT_EQ((std::array<int, 3>{p[2], p[1], p[0]}), (std::array<int, 3>{0, 255, 0})) << "pixel " << i;
  }
  // An empty region on the right edge still gives one pixel inside the frame, so later steps never
  // meet a frame without size.
  const auto line = cropFrame(frame, {1, 0.2, 1, 0.2});
  EXPECT_EQ(line.width, 1);
  EXPECT_EQ(line.height, 1);
  // Unusable edges still give a valid cut. The width of 144 is 0.9 * 160, the span between 0.9 and
  // a right edge of -3 held to 0, taken in order. The height of 90 is the full one, with the NaN
  // counting as 0 and the 7 held to 1.
  const auto odd = cropFrame(frame, {0.9, std::nan(""), -3, 7});
  EXPECT_EQ(odd.width, 144);
  EXPECT_EQ(odd.height, 90);
}

TEST_F(CameraFeederTest, TheCroppedPartFillsTheOutputWithItsShapeKept) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  // Half a turn and a flip: the viewer sees blue, white / red, green.
  feeder.setOrientation(180, true);
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  feeder.pushFrame(tessaron::testing::quadrantFrame(160, 90));
  Picture picture;

  // The viewer's top-left quarter has the output's own shape: it fills the whole output.
  feeder.setCrop({0, 0, 0.5, 0.5});
  ASSERT_TRUE(sink.latest(picture, 10));
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 180);
  // Four of these points lie 4 pixels from the corners, where a bar or a strip of a neighbouring
  // quadrant would show first. The 80 x 45 cut is scaled by four to fill 320 x 180.
  for (auto [x, y] : {std::pair{4, 4}, {316, 4}, {4, 176}, {316, 176}, {160, 90}}) {
    EXPECT_TRUE(near(picture.at(x, y), kBlue)) << x << "," << y << " " << describe(picture.at(x, y));
  }

  // The left half is narrower than the output: pillar-boxed, blue over red.
  feeder.setCrop({0, 0, 0.5, 1});
  // The left half is 80 x 90 pixels, scaled by two to 160 x 180, and so covers x from 80 to 240.
  // The points at x 20 and 300 must therefore be black.
  ASSERT_TRUE(sink.latest(picture, 10));
  EXPECT_TRUE(near(picture.at(160, 45), kBlue)) << describe(picture.at(160, 45));
  EXPECT_TRUE(near(picture.at(160, 135), kRed)) << describe(picture.at(160, 135));
  EXPECT_TRUE(near(picture.at(20, 90), Rgb{0, 0, 0})) << describe(picture.at(20, 90));
  EXPECT_TRUE(near(picture.at(300, 90), Rgb{0, 0, 0})) << describe(picture.at(300, 90));

  // The whole picture again.
  feeder.setCrop({0, 0, 1, 1});
  ASSERT_TRUE(sink.latest(picture, 10));
  EXPECT_TRUE(near(picture.at(80, 45), kBlue));
  EXPECT_TRUE(near(picture.at(240, 45), kWhite));
  EXPECT_TRUE(near(picture.at(80, 135), kRed));
  EXPECT_TRUE(near(picture.at(240, 135), kGreen));
}

// The crop spans about x 29 to 35 and y 81 to 99 of the output, right around the mark. If it were
// applied to the idle picture, the corner at (4, 4) would be green instead of background.
TEST_F(CameraFeederTest, TheIdlePictureIsNeverCropped) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  // Cropped, the output would be the green mark alone.
  feeder.setCrop({0.09, 0.45, 0.11, 0.55});
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr);
  Picture picture;
  ASSERT_TRUE(sink.latest(picture));
  EXPECT_TRUE(near(picture.at(4, 4), kIdleBackground)) << describe(picture.at(4, 4));
  EXPECT_TRUE(near(picture.at(33, 90), kIdleMark)) << describe(picture.at(33, 90));
}

using tessaron::testing::runFor;
using tessaron::testing::runUntil;
using tessaron::virtual_camera::DeviceReaders;
using tessaron::virtual_camera::RouteDemand;

// A route with a demand object is fed only while it is wanted, apart from a first frame sent
// regardless. With no other route to feed, the feeder stops making frames altogether, and set()
// wakes it or lets it rest again.
TEST_F(CameraFeederTest, RouteThatNobodyReadsGetsOneFrameAndTheStreamRests) {
  CameraFeeder feeder(smallFormat(), std::chrono::seconds(30));
  TestSink sink;
  auto wanted = std::make_shared<RouteDemand>();
  feeder.start();
  feeder.addRoute(sink.bin(), nullptr, wanted);
  Picture picture;
  // The first frame gives the sink its format (a loopback device then offers itself as a camera).
  ASSERT_TRUE(sink.latest(picture, 0));
  EXPECT_TRUE(near(picture.at(288, 18), kIdleBackground, 12)) << describe(picture.at(288, 18));
  ASSERT_TRUE(runUntil([&] { return !feeder.isProducing(); }, std::chrono::seconds(10)));

  // The count is read only after isProducing() has turned false; read earlier, a frame still on
  // its way would make the equality below fail.
  const auto resting = feeder.framesProduced();
  runFor(std::chrono::milliseconds(500));
  EXPECT_EQ(feeder.framesProduced(), resting) << "frames were made while nobody read the route";

  wanted->set(true);
  ASSERT_TRUE(runUntil([&] { return feeder.framesProduced() > resting + 5; }, std::chrono::seconds(10)));
  wanted->set(false);
  ASSERT_TRUE(runUntil([&] { return !feeder.isProducing(); }, std::chrono::seconds(10)));
}

TEST_F(CameraFeederTest, RouteFedWhileVideoArrivesRestsOnceItStops) {
  CameraFeeder feeder(smallFormat(), std::chrono::milliseconds(300));
  TestSink sink;
  feeder.start();
  // Nobody reads this route, but the second flag has it fed for as long as video arrives.
  feeder.addRoute(sink.bin(), nullptr, std::make_shared<RouteDemand>(false, true));
  Picture picture;
  ASSERT_TRUE(sink.latest(picture, 0));
  // The stream has to be at rest before the push, or the next wait would be met by the start-up
  // frame and would not prove that pushFrame wakes it.
  ASSERT_TRUE(runUntil([&] { return !feeder.isProducing(); }, std::chrono::seconds(10)));

  feeder.pushFrame(tessaron::testing::solidFrame(320, 180, kRed));
  ASSERT_TRUE(runUntil([&] { return feeder.isProducing(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(sink.latest(picture, 1));
  EXPECT_TRUE(near(picture.at(288, 18), kRed)) << describe(picture.at(288, 18));
  // No more video: the idle picture goes out once the video is stale, then the stream rests.
  ASSERT_TRUE(runUntil([&] { return !feeder.isProducing(); }, std::chrono::seconds(10)));
}

// An ordinary temporary file takes the place of the device node, and child processes that hold it
// open take the place of programs reading the camera.
class DeviceReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running at the same time from counting each
    // other's holders.
    path_ = std::string(g_get_tmp_dir()) + "/tessaron-readers-" + std::to_string(getpid());
    g_file_set_contents(path_.c_str(), "", 0, nullptr);
  }
  void TearDown() override {
    // Some holders may already have been ended by a test. Forcing a finished process to exit does
    // nothing and waiting for it returns at once, so the list needs no pruning.
    for (GSubprocess* p : holders_) {
      g_subprocess_force_exit(p);
      g_subprocess_wait(p, nullptr, nullptr);
      g_object_unref(p);
    }
    g_unlink(path_.c_str());
  }
  // Another process that holds the file open (as its standard input) until it is ended.
  GSubprocess* holdOpen() {
    // With sh -c the first extra argument becomes $0, which passes the path without quoting it
    // into the script. The exec turns the shell itself into sleep, so one process holds the file
    // and ending it closes the file; a separate child could outlive the shell.
    GSubprocess* p = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "sh", "-c", "exec sleep 60 < \"$0\"",
                                      path_.c_str(), nullptr);
    holders_.push_back(p);
    return p;
  }
  // This ends and reaps the process but keeps the reference, which TearDown drops. Dropping it
  // here as well would release the object twice.
  static void end(GSubprocess* p) {
    g_subprocess_force_exit(p);
    g_subprocess_wait(p, nullptr, nullptr);
  }
  std::string path_;
  // Owns one reference to each process started by holdOpen.
  std::vector<GSubprocess*> holders_;
};

TEST_F(DeviceReadersTest, CountsOtherProcessesThatHoldTheNodeButNotThisOne) {
  // The file is opened before the watcher exists, so the very first count already has this
  // process's own descriptor to leave out.
  const int own = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  int reported = -1;
  DeviceReaders readers(path_, [&](int others) { reported = others; });
  ASSERT_TRUE(readers.watching());
  EXPECT_EQ(readers.others(), 0) << "this program's own opening counted as a reader";

  GSubprocess* first = holdOpen();
  ASSERT_TRUE(runUntil([&] { return reported == 1; }, std::chrono::seconds(10)));
  GSubprocess* second = holdOpen();
  ASSERT_TRUE(runUntil([&] { return reported == 2; }, std::chrono::seconds(10)));
  // Both leave at once: the kernel merges the two notifications, the count is still right.
  end(first);
  end(second);
  ASSERT_TRUE(runUntil([&] { return reported == 0; }, std::chrono::seconds(10))) << readers.others();
  ::close(own);
}

TEST_F(DeviceReadersTest, ReaderThatWasThereFirstIsCounted) {
  holdOpen();
  // The shell opens the file just after it starts.
  ASSERT_TRUE(runUntil(
      [&] {
        // A new watcher is made on each try because the test is about the count taken at
        // construction. A try made before the shell has opened the file sees 0; a later one must
        // find the reader without any notification.
        DeviceReaders probe(path_, [](int) {});
        return probe.others() == 1;
      },
      std::chrono::seconds(10)));
}

TEST_F(DeviceReadersTest, NodeThatCannotBeWatchedSaysSo) {
  // A missing path does not make the constructor throw. The caller has to ask watching() to learn
  // that no counts will come.
  DeviceReaders readers(path_ + "-missing", [](int) {});
  EXPECT_FALSE(readers.watching());
}

}  // namespace
