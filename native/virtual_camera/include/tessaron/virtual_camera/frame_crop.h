// The crop step of the virtual camera: which part of a received frame shows a chosen part of the
// picture as the user sees it (turned, then mirrored), and cutting that part out.
#pragma once

#include "tessaron/engine/picture_region.h"
#include "tessaron/engine/video_frame.h"

namespace tessaron::virtual_camera {

using engine::PictureRegion;

// The region of the unturned frame that, turned clockwise by quarterTurns and then mirrored left
// to right when asked, becomes the region of the picture.
PictureRegion regionInSource(PictureRegion region, int quarterTurns, bool mirror);

// The pixels of the frame inside the region, at least one pixel each way, in a tight buffer.
engine::VideoFrame cropFrame(const engine::VideoFrame& frame, PictureRegion region);

}  // namespace tessaron::virtual_camera
