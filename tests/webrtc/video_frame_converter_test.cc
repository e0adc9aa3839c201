// The one sample-to-frame conversion: the pixels come out in Cairo's layout, and a buffer is written
// again only once no frame holds it.
#include "tessaron/webrtc/video_frame_converter.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tessaron::webrtc {
namespace {

// A sample of one colour; I420 goes through the GStreamer converter, BGRx is copied.
GstSample* solidSample(const char* format, int width, int height, guint8 y, guint8 u, guint8 v) {
  gst_init(nullptr, nullptr);
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(format), width, height);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
  if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
    const guint8 values[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane) {
      auto* data = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
      const int rows = plane == 0 ? height : (height + 1) / 2;
      std::fill(data, data + static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) * rows,
                values[plane]);
    }
  } else {
    auto* data = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int row = 0; row < height; ++row) {
      guint8* line = data + static_cast<std::size_t>(row) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      for (int x = 0; x < width; ++x) {
        line[x * 4] = y;      // B
        line[x * 4 + 1] = u;  // G
        line[x * 4 + 2] = v;  // R
        line[x * 4 + 3] = 0;
      }
    }
  }
  gst_video_frame_unmap(&frame);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  return sample;
}

engine::VideoFrame convertOnce(VideoFrameConverter& converter, GstSample* sample) {
  engine::VideoFrame frame = converter.convert(sample);
  gst_sample_unref(sample);
  return frame;
}

TEST(VideoFrameConverter, BothPathsGiveCairosLayout) {
  VideoFrameConverter converter;
  // Mid grey in I420 comes out grey; a BGRx sample is copied as it is.
  const auto grey = convertOnce(converter, solidSample("I420", 64, 36, 128, 128, 128));
  ASSERT_TRUE(grey.isValid());
  EXPECT_EQ(grey.width, 64);
  EXPECT_EQ(grey.height, 36);
  EXPECT_GE(grey.stride, 64 * 4);
  const std::uint8_t* p = grey.pixels->data() + 10 * grey.stride + 20 * 4;
  for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(p[channel], 128, 12) << channel;

  const auto red = convertOnce(converter, solidSample("BGRx", 64, 36, 0, 0, 255));
  const std::uint8_t* q = red.pixels->data() + 35 * red.stride + 63 * 4;
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 255);
}

TEST(VideoFrameConverter, ABufferIsWrittenAgainOnlyWhenNoFrameHoldsIt) {
  VideoFrameConverter converter;
  auto first = convertOnce(converter, solidSample("BGRx", 32, 16, 0, 0, 255));
  const auto* firstPixels = first.pixels.get();

  // Held: the next frame must not overwrite it.
  auto second = convertOnce(converter, solidSample("BGRx", 32, 16, 255, 0, 0));
  EXPECT_NE(second.pixels.get(), firstPixels);
  EXPECT_EQ((*first.pixels)[2], 255) << "the held frame was overwritten";

  // Let go: its buffer is used again, with the new picture in it.
  first = {};
  auto third = convertOnce(converter, solidSample("BGRx", 32, 16, 0, 255, 0));
  EXPECT_EQ(third.pixels.get(), firstPixels);
  EXPECT_EQ((*third.pixels)[1], 255);
  EXPECT_EQ((*second.pixels)[0], 255) << "a held frame was overwritten";

  // A new size never gets a buffer of the old one.
  third = {};
  auto larger = convertOnce(converter, solidSample("BGRx", 64, 16, 0, 255, 0));
  EXPECT_EQ(larger.pixels->size(), static_cast<std::size_t>(larger.stride) * 16);
}

// A size to fit in scales a larger picture down, its shape kept and its colour unchanged, from
// either path; a picture that fits already, or no size, leaves it as decoded.
TEST(VideoFrameConverter, ScalesDownToTheSizeAskedForAndNeverUp) {
  struct Case {
    const char* format;
    int width, height;
    std::optional<engine::PictureSize> fitWithin;
    int wantWidth, wantHeight;
  };
  const Case cases[] = {
      {"I420", 1920, 1080, engine::PictureSize{640, 640}, 640, 360},
      {"I420", 1920, 1080, engine::PictureSize{400, 180}, 320, 180},
      {"BGRx", 1280, 720, engine::PictureSize{361, 203}, 361, 203},
      {"I420", 640, 360, engine::PictureSize{1920, 1080}, 640, 360},
      {"BGRx", 640, 360, std::nullopt, 640, 360},
      {"I420", 1920, 1080, engine::PictureSize{1, 1}, 1, 1},
  };
  VideoFrameConverter converter;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.format << " " << c.width << "x" << c.height << " in "
                                      << (c.fitWithin ? c.fitWithin->width : 0) << "x"
                                      << (c.fitWithin ? c.fitWithin->height : 0));
    GstSample* sample = solidSample(c.format, c.width, c.height, 128, 128, 128);
    const auto frame = converter.convert(sample, c.fitWithin);
    gst_sample_unref(sample);
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.width, c.wantWidth);
    EXPECT_EQ(frame.height, c.wantHeight);
    EXPECT_EQ(frame.fullWidth(), c.width);
    EXPECT_EQ(frame.fullHeight(), c.height);
    EXPECT_GE(frame.stride, frame.width * 4);
    const std::uint8_t* middle = frame.pixels->data() + (frame.height / 2) * frame.stride + (frame.width / 2) * 4;
    for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(middle[channel], 128, 12) << channel;
  }
}

}  // namespace
}  // namespace tessaron::webrtc
