// The one conversion from a decoded GStreamer video sample to the engine's frame (Cairo's RGB24
// layout: BGRx in memory). A peer's video track and the USB receiver's decoder both use it.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tessaron/engine/video_frame.h"
#include "tessaron/engine/video_source.h"

namespace tessaron::webrtc {

class VideoFrameConverter {
 public:
  VideoFrameConverter() = default;
  ~VideoFrameConverter();
  VideoFrameConverter(const VideoFrameConverter&) = delete;
  VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

  // Any thread. BGRx and BGRA samples are copied row by row, any other format goes through a
  // GStreamer converter kept for the next sample of the same format. The frame is stamped with the
  // monotonic clock; it is invalid when the sample cannot be read. Pixel buffers that no frame
  // holds any more are written again rather than allocated and cleared anew (a 1080p frame is 8 MB).
  // Given a size, a larger picture is scaled down to fit in it (its shape kept, never enlarged) and
  // the frame carries the decoded size beside its own.
  engine::VideoFrame convert(GstSample* sample, std::optional<engine::PictureSize> fitWithin = std::nullopt);

 private:
  using Pixels = std::vector<std::uint8_t>;
  std::shared_ptr<Pixels> takeBuffer(std::size_t size);

  // Enough for the frame being drawn, the one a virtual camera keeps and the one being made.
  static constexpr std::size_t kRecycledBuffers = 4;
  std::mutex poolMutex_;
  std::vector<std::shared_ptr<Pixels>> pool_;
  std::mutex mutex_;
  GstVideoConverter* converter_ = nullptr;
  GstVideoInfo converterIn_{};
  int converterOutWidth_ = 0;
  int converterOutHeight_ = 0;
};

}  // namespace tessaron::webrtc
