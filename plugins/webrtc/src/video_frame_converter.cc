/*
 * Turns a GStreamer video sample into an engine frame of Cairo RGB24 pixels, shrunk to fit the
 * caller's box. convert() maps the input, picks the output size, takes a pixel buffer from the
 * pool and fills it by copying rows or through a GstVideoConverter kept between calls. The pool
 * and the converter have separate mutexes, so a running conversion does not block the choice of a
 * buffer. The frame shares ownership of its pixels, and a pooled buffer becomes reusable when its
 * last frame goes.
 */
#include "tessaron/webrtc/video_frame_converter.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tessaron::webrtc {

VideoFrameConverter::~VideoFrameConverter() {
  if (converter_) gst_video_converter_free(converter_);
}

std::shared_ptr<VideoFrameConverter::Pixels> VideoFrameConverter::takeBuffer(std::size_t size) {
  std::lock_guard lock(poolMutex_);
  // A count of one means only the pool holds it: no frame reads it any more, and only the pool can
  // hand it out again.
  for (const auto& buffer : pool_) {
    if (buffer.use_count() == 1 && buffer->size() == size) return buffer;
  }
  // Idle buffers of another size go, which makes room after a size change; those still being read
  // stay until a later call finds them idle.
  std::erase_if(pool_, [size](const auto& buffer) { return buffer.use_count() == 1 && buffer->size() != size; });
  auto fresh = std::make_shared<Pixels>(size);
  // When the pool is full of buffers in use, the new one stays outside it and is freed with its
  // last frame.
  if (pool_.size() < kRecycledBuffers) pool_.push_back(fresh);
  return fresh;
}

namespace {

// The largest size of the picture's shape that fits in the box, never larger than the picture.
engine::PictureSize fittedSize(int width, int height, std::optional<engine::PictureSize> box) {
  if (!box || box->width <= 0 || box->height <= 0 || (width <= box->width && height <= box->height))
    return {width, height};
  // The smaller ratio keeps both sides inside: 1920 x 1080 in a 900 x 900 box has ratios 0.469 and
  // 0.833, which gives 900 x 506.
  const double scale = std::min(static_cast<double>(box->width) / width, static_cast<double>(box->height) / height);
  // A long, thin picture could round to zero: 1920 x 400 in a 1 x 1 box has a height of 0.21,
  // raised to 1.
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

}  // namespace

engine::VideoFrame VideoFrameConverter::convert(GstSample* sample, std::optional<engine::PictureSize> fitWithin) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return {};
  GstVideoFrame in;
  if (!gst_video_frame_map(&in, &info, buffer, GST_MAP_READ)) return {};
  const int decodedWidth = GST_VIDEO_INFO_WIDTH(&info);
  const int decodedHeight = GST_VIDEO_INFO_HEIGHT(&info);
  const auto [width, height] = fittedSize(decodedWidth, decodedHeight, fitWithin);
  const bool scaled = width != decodedWidth || height != decodedHeight;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  auto pixels = takeBuffer(static_cast<std::size_t>(stride) * height);
  const auto format = GST_VIDEO_INFO_FORMAT(&info);
  if (!scaled && (format == GST_VIDEO_FORMAT_BGRx || format == GST_VIDEO_FORMAT_BGRA)) {
    const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&in, 0));
    const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&in, 0);
    // Row by row, because the decoder may pad its rows to another stride than Cairo's.
    for (int y = 0; y < height; ++y) {
      std::memcpy(pixels->data() + static_cast<std::size_t>(y) * stride, src + static_cast<std::size_t>(y) * srcStride,
                  static_cast<std::size_t>(width) * 4);
    }
  } else {
    GstVideoInfo outInfo;
    gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRx, width, height);
    // Cairo's stride replaces the default one, so rows land where the finished frame says they
    // are.
    outInfo.stride[0] = stride;
    // The converter refuses to change the frame rate.
    outInfo.fps_n = GST_VIDEO_INFO_FPS_N(&info);
    outInfo.fps_d = GST_VIDEO_INFO_FPS_D(&info);
    outInfo.par_n = GST_VIDEO_INFO_PAR_N(&info);
    outInfo.par_d = GST_VIDEO_INFO_PAR_D(&info);
    GstVideoFrame out{};
    // The buffer only borrows the pixels: it has no free function, and `pixels` outlives the unref
    // below.
    GstBuffer* outBuffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_NO_SHARE, pixels->data(), pixels->size(), 0,
                                                       pixels->size(), nullptr, nullptr);
    if (gst_video_frame_map(&out, &outInfo, outBuffer, GST_MAP_WRITE)) {
      // Held through the conversion too, as another call could replace the converter while it
      // runs.
      std::lock_guard lock(mutex_);
      if (!converter_ || !gst_video_info_is_equal(&converterIn_, &info) || converterOutWidth_ != width ||
          converterOutHeight_ != height) {
        if (converter_) gst_video_converter_free(converter_);
        converterIn_ = info;
        converterOutWidth_ = width;
        converterOutHeight_ = height;
        // Scaled nearest-neighbour, as the preview's fast filter drew it: 2.1 ms CPU for a 1080p
        // picture made 900 x 506, about what the full-size conversion cost (1.9); the default cubic
        // filter took 4.6.
        converter_ = gst_video_converter_new(
            &info, &outInfo,
            gst_structure_new("options", GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, 2u,
                              GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
                              GST_VIDEO_RESAMPLER_METHOD_NEAREST, nullptr));
      }
      if (converter_) gst_video_converter_frame(converter_, &in, &out);
      gst_video_frame_unmap(&out);
    }
    gst_buffer_unref(outBuffer);
  }
  gst_video_frame_unmap(&in);

  engine::VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = stride;
  frame.pixels = std::move(pixels);
  // The time of conversion, not the sample's own timestamp.
  frame.timestampUs = g_get_monotonic_time();
  if (scaled) {
    frame.decodedWidth = decodedWidth;
    frame.decodedHeight = decodedHeight;
  }
  return frame;
}

}  // namespace tessaron::webrtc
