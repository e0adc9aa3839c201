// A decoded picture in the engine's one pixel format: Cairo's ARGB32 (BGRA in memory on
// little-endian machines), premultiplied, opaque for video.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaron::engine {

struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  // Shared so a frame can be handed to several consumers without copying.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  // Monotonic capture or arrival time in microseconds (g_get_monotonic_time's clock).
  std::int64_t timestampUs = 0;
  // The decoded picture's size when the producer scaled it down for sinks that draw it smaller;
  // 0 when width and height are that size.
  int decodedWidth = 0;
  int decodedHeight = 0;

  int fullWidth() const { return decodedWidth > 0 ? decodedWidth : width; }
  int fullHeight() const { return decodedHeight > 0 ? decodedHeight : height; }

  bool isValid() const { return width > 0 && height > 0 && pixels; }
};

}  // namespace tessaron::engine
