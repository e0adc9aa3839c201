/*
 * Cuts a region chosen in the viewer's picture out of the unturned source frame: regionInSource()
 * maps the region back through flip and turns, and cropFrame() copies its pixels into a new frame.
 */
#include "tessaron/virtual_camera/frame_crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace tessaron::virtual_camera {

PictureRegion regionInSource(PictureRegion region, int quarterTurns, bool mirror) {
  region = engine::sanitizedRegion(region);
  double x0 = region.left;
  double y0 = region.top;
  double x1 = region.right;
  double y1 = region.bottom;
  // The flip acts last on the way to the viewer, so it is undone first. It leaves x0 above x1,
  // which the min and max at the end put right.
  if (mirror) {
    x0 = 1 - x0;
    x1 = 1 - x1;
  }
  // A clockwise quarter turn takes the point (u, v) of the unturned picture to (1 - v, u); undone
  // once per turn.
  const int turns = ((quarterTurns % 4) + 4) % 4;
  for (int i = 0; i < turns; ++i) {
    // For one turn, corners (0.5, 0) and (1, 0.5) become (0, 0.5) and (0.5, 0): the viewer's top
    // right quarter is the source's top left.
    x0 = std::exchange(y0, 1 - x0);
    x1 = std::exchange(y1, 1 - x1);
  }
  return PictureRegion{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

engine::VideoFrame cropFrame(const engine::VideoFrame& frame, PictureRegion region) {
  region = engine::sanitizedRegion(region);
  // Rounds to the nearest pixel edge: 0.25 of 1280 gives 320.
  const auto edge = [](double fraction, int size) {
    return std::clamp(static_cast<int>(std::lround(fraction * size)), 0, size);
  };
  int left = edge(region.left, frame.width);
  int right = edge(region.right, frame.width);
  int top = edge(region.top, frame.height);
  int bottom = edge(region.bottom, frame.height);
  // A region thinner than a pixel still shows the pixel it lies on.
  if (right <= left) {
    left = std::min(left, frame.width - 1);
    right = left + 1;
  }
  if (bottom <= top) {
    top = std::min(top, frame.height - 1);
    bottom = top + 1;
  }
  engine::VideoFrame out;
  out.width = right - left;
  out.height = bottom - top;
  // Without padding, so bufferFor() can share these pixels instead of copying them again.
  out.stride = out.width * 4;
  out.timestampUs = frame.timestampUs;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(out.stride) * out.height);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(
        pixels->data() + static_cast<std::size_t>(y) * out.stride,
        frame.pixels->data() + static_cast<std::size_t>(top + y) * frame.stride + static_cast<std::size_t>(left) * 4,
        static_cast<std::size_t>(out.stride));
  }
  out.pixels = std::move(pixels);
  return out;
}

}  // namespace tessaron::virtual_camera
