// The fake camera and microphone, the capture stamp and the constraint handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/video/video.h>

#include <algorithm>
#include <atomic>

#include "tessaron/platform/errors.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/webrtc/capture_stamp.h"
#include "tessaron/webrtc/media_devices.h"
#include "track_source.h"

namespace tessaron::testing {
namespace {

using engine::ValueMap;
using webrtc::MediaDevices;

class FakeDevicesTest : public ::testing::Test {
 protected:
  // The switch is static rather than part of the fixture, so it is set again before each test.
  void SetUp() override { MediaDevices::useFakeDevices(true, {1920, 1080, 30}); }
};

// The size and rate are given both directly and as mandatory minimums with equal values, so the
// request means the same whichever form is read.
ValueMap videoConstraints(int width, int height, int fps, bool audio = false) {
  return ValueMap{
      {"audio", audio},
      {"video", ValueMap{{"facingMode", "user"},
                         {"width", width},
                         {"height", height},
                         {"frameRate", fps},
                         {"mandatory", ValueMap{{"minWidth", width}, {"minHeight", height}, {"minFrameRate", fps}}}}}};
}

TEST_F(FakeDevicesTest, DeliversFramesOfTheRequestedSizeWithAFreshCaptureStamp) {
  auto stream = await(MediaDevices::getUserMedia(videoConstraints(1280, 720, 30)));
  auto track = stream->getVideoTracks().at(0);
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<std::int64_t> stamp{0};
  std::atomic<std::int64_t> seenAt{0};
  // The sink runs as samples arrive while the test waits in `runUntil`, so its results are handed
  // over through atomics.
  int sink = track->source()->addSink([&](GstSample* sample) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    width = GST_VIDEO_INFO_WIDTH(&info);
    height = GST_VIDEO_INFO_HEIGHT(&info);
    // Read the stamp back from the luma plane as a grey BGRx picture would show it.
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
    engine::VideoFrame grey;
    grey.width = width;
    grey.height = webrtc::kCaptureStampHeight;
    // Four bytes per pixel with no row padding, so a 1280 pixel row takes 5120 bytes.
    grey.stride = width * 4;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(grey.stride * grey.height);
    const auto* luma = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < grey.height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are found by the plane's own stride, which may be larger than the width.
        auto v = luma[y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) + x];
        for (int c = 0; c < 4; ++c) (*pixels)[y * grey.stride + x * 4 + c] = v;
      }
    }
    gst_video_frame_unmap(&frame);
    grey.pixels = pixels;
    // A frame without a readable stamp leaves `stamp` at zero, and the wait below goes on to a
    // later frame.
    if (auto value = webrtc::readCaptureStamp(grey)) {
      stamp = *value;
      seenAt = g_get_monotonic_time();
    }
  });
  ASSERT_TRUE(runUntil([&] { return stamp.load() != 0; }, std::chrono::seconds(5)));
  // The sink captures this test's locals by reference, so it is removed before they are read for
  // the last time and go out of scope.
  track->source()->removeSink(sink);
  EXPECT_EQ(width.load(), 1280);
  EXPECT_EQ(height.load(), 720);
  EXPECT_LE(stamp.load(), seenAt.load());
  // Both times are in microseconds on the monotonic clock: the stamp may not lie ahead of the
  // moment it was read, and must be less than one second old.
  EXPECT_GT(stamp.load(), seenAt.load() - 1'000'000);
  await(stream->dispose());
  EXPECT_EQ(track->readyState(), "ended");
}

TEST_F(FakeDevicesTest, TheStampRoundTripsThroughTheEnginePixelFormat) {
  const int width = 1280;
  std::vector<std::uint8_t> luma(width * webrtc::kCaptureStampHeight, 0);
  // The value needs 45 bits, so a stamp cut to 32 bits would not come back equal.
  const std::int64_t time = 0x123456789abcLL;
  // The luma rows are packed, so the width also serves as the stride.
  webrtc::writeCaptureStamp(luma.data(), width, width, webrtc::kCaptureStampHeight, time);
  engine::VideoFrame frame;
  frame.width = width;
  frame.height = webrtc::kCaptureStampHeight;
  frame.stride = width * 4;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(frame.stride * frame.height);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    // Grey means the same value in all four bytes of a pixel, so luma byte i fills pixel bytes i *
    // 4 to i * 4 + 3.
    for (int c = 0; c < 4; ++c) (*pixels)[i * 4 + c] = luma[i];
  }
  frame.pixels = pixels;
  EXPECT_EQ(webrtc::readCaptureStamp(frame), time);

  // The same picture in a GStreamer buffer, as a decoder hands it on; too short a buffer has none.
  gst_init(nullptr, nullptr);
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx,width=1280,height=16");
  GstBuffer* buffer = gst_buffer_new_memdup(pixels->data(), pixels->size());
  EXPECT_EQ(webrtc::readCaptureStamp(caps, buffer), time);
  // Half the bytes cannot hold the picture the caps describe, and the reader must answer with no
  // stamp rather than read past the end.
  GstBuffer* shortBuffer = gst_buffer_new_memdup(pixels->data(), pixels->size() / 2);
  EXPECT_EQ(webrtc::readCaptureStamp(caps, shortBuffer), std::nullopt);
  gst_buffer_unref(shortBuffer);
  gst_buffer_unref(buffer);
  gst_caps_unref(caps);

  // A picture without a stamp reads as none.
  std::fill(pixels->begin(), pixels->end(), 128);
  // The frame shares `pixels`, so the fill above changes what it shows; the GStreamer buffers held
  // copies of their own.
  EXPECT_EQ(webrtc::readCaptureStamp(frame), std::nullopt);
}

// Over a saturated colour the stamp's bright cells decode dimmer than the reader's threshold unless
// the colour beneath them is made neutral; it must read back whatever the picture shows there.
TEST_F(FakeDevicesTest, TheStampReadsBackOverAnyColour) {
  gst_init(nullptr, nullptr);
  const std::int64_t time = 0x0badcafe1234LL;
  GstVideoInfo in;
  // In I420 the chroma planes have half the width and height, here 640 by 16 beneath 1280 by 32 of
  // luma.
  gst_video_info_set_format(&in, GST_VIDEO_FORMAT_I420, 1280, 32);
  GstVideoInfo out;
  gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, 1280, 32);
  GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
  // 16 and 240 are the ends of the video chroma range, the most saturated colours, and 128 is
  // neutral grey as the plain case.
  for (const std::uint8_t chroma : {16, 128, 240}) {
    SCOPED_TRACE(::testing::Message() << "chroma " << static_cast<int>(chroma));
    GstBuffer* i420 = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
    GstVideoFrame picture;
    ASSERT_TRUE(gst_video_frame_map(&picture, &in, i420, GST_MAP_WRITE));
    for (int plane = 0; plane < 3; ++plane) {
      auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&picture, plane));
      const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&picture, plane);
      // Fills whole strides, padding included, with a mid-dark luma of 80 and the chosen value in
      // both chroma planes.
      std::fill(data, data + GST_VIDEO_FRAME_PLANE_STRIDE(&picture, plane) * rows, plane == 0 ? 80 : chroma);
    }
    // This form takes the whole frame rather than a luma pointer, so it can reach the chroma
    // planes too. It must come after the fill, which would otherwise overwrite the stamp.
    webrtc::writeCaptureStamp(&picture, time);
    GstBuffer* bgrx = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&out), nullptr);
    GstVideoFrame decoded;
    ASSERT_TRUE(gst_video_frame_map(&decoded, &out, bgrx, GST_MAP_WRITE));
    gst_video_converter_frame(converter, &picture, &decoded);
    // The converted picture is unmapped first, because the reader is given the buffer itself.
    gst_video_frame_unmap(&decoded);
    gst_video_frame_unmap(&picture);
    GstCaps* caps = gst_video_info_to_caps(&out);
    EXPECT_EQ(webrtc::readCaptureStamp(caps, bgrx), time);
    gst_caps_unref(caps);
    gst_buffer_unref(bgrx);
    gst_buffer_unref(i420);
  }
  gst_video_converter_free(converter);
}

TEST_F(FakeDevicesTest, DisabledAudioTurnsIntoSilence) {
  auto stream = await(MediaDevices::getUserMedia(ValueMap{{"audio", true}, {"video", false}}));
  ASSERT_EQ(stream->getVideoTracks().size(), 0u);
  auto track = stream->getAudioTracks().at(0);
  // Disabled before the sink is attached, so not one loud buffer may reach it.
  track->setEnabled(false);
  std::atomic<int> silent{0};
  std::atomic<int> loud{0};
  int sink = track->source()->addSink([&](GstSample* sample) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // A single nonzero byte makes a buffer loud. A disabled track must keep delivering buffers of
    // zeros; if it merely stopped, the first wait would time out.
    bool allZero = std::all_of(map.data, map.data + map.size, [](std::uint8_t b) { return b == 0; });
    gst_buffer_unmap(buffer, &map);
    (allZero ? silent : loud)++;
  });
  ASSERT_TRUE(runUntil([&] { return silent.load() >= 5; }, std::chrono::seconds(5)));
  // Checked before the track is enabled again, as loud buffers are expected from then on.
  EXPECT_EQ(loud.load(), 0);
  track->setEnabled(true);
  ASSERT_TRUE(runUntil([&] { return loud.load() >= 5; }, std::chrono::seconds(5)));
  track->source()->removeSink(sink);
  await(stream->dispose());
}

TEST_F(FakeDevicesTest, SwitchingTheCameraKeepsTheTrackDelivering) {
  auto stream = await(MediaDevices::getUserMedia(videoConstraints(640, 360, 30)));
  auto track = stream->getVideoTracks().at(0);
  EXPECT_TRUE(await(MediaDevices::switchCamera(track)));
  // The count is taken after the switch, so only later samples satisfy the wait: from 10 it needs
  // 16, about a fifth of a second at 30 frames.
  auto before = track->source()->samplesDelivered();
  ASSERT_TRUE(runUntil([&] { return track->source()->samplesDelivered() > before + 5; }, std::chrono::seconds(5)));
  await(stream->dispose());
}

TEST(FakeCameraMode, ParsesTheSwitchValue) {
  auto mode = webrtc::FakeCameraMode::parse("1280x720@30");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->width, 1280);
  EXPECT_EQ(mode->height, 720);
  EXPECT_EQ(mode->frameRate, 30);
  // In turn: empty, no rate, no width, a rate of zero and a wrong separator. Each must be refused
  // whole, with no default filled in.
  for (const char* bad : {"", "1280x720", "x720@30", "1280x720@0", "1280*720@30"}) {
    EXPECT_EQ(webrtc::FakeCameraMode::parse(bad), std::nullopt) << bad;
  }
}

TEST(GetUserMedia, NeedsAudioOrVideo) {
  // The call and the await sit in one expression, so the error may be thrown at once or delivered
  // through the result.
  EXPECT_THROW(await(MediaDevices::getUserMedia(ValueMap{{"audio", false}, {"video", false}})), TypeError);
}

}  // namespace
}  // namespace tessaron::testing
