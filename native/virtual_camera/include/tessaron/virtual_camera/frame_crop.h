// The crop step of the virtual camera: which part of a received frame shows a chosen part of the
// picture as the user sees it (turned, then mirrored), and cutting that part out.
#pragma once

#include "tessaron/engine/video_frame.h"

namespace tessaron::virtual_camera {

// A part of a picture in fractions 0..1 of its width (left, right) and height (top, bottom).
struct PictureRegion {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  bool operator==(const PictureRegion&) const = default;
  bool isWhole() const { return left <= 0 && top <= 0 && right >= 1 && bottom >= 1; }
};

// Inside 0..1 and the right way round; non-finite sides take the whole picture's.
PictureRegion sanitized(PictureRegion region);

// The region of the unturned frame that, turned clockwise by quarterTurns and then mirrored left
// to right when asked, becomes the region of the picture.
PictureRegion regionInSource(PictureRegion region, int quarterTurns, bool mirror);

// The pixels of the frame inside the region, at least one pixel each way, in a tight buffer.
engine::VideoFrame cropFrame(const engine::VideoFrame& frame, PictureRegion region);

}  // namespace tessaron::virtual_camera
