// How a video frame is laid into a widget and painted with Cairo: fitted whole ("contain") or
// covering the widget ("cover"), turned clockwise by quarter turns, then mirrored left to right as
// the viewer sees it. The WebRTC renderer and the engine's video view share it, so both show the same.
#pragma once

#include <cairo.h>

#include "tessaron/engine/video_frame.h"

namespace tessaron::engine {

enum class VideoFit { contain, cover };

// Where the turned frame lands, in the widget's coordinates: a box of the turned frame's shape
// (width and height swapped for odd quarter turns) that may overflow the widget (cover).
struct VideoPlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 0;
  bool mirrored = false;
  int quarterTurns = 0;  // 0..3, clockwise
};

// Centred in the area; nothing to place (scale 0) when the frame or the area is empty.
VideoPlacement placeVideo(int frameWidth, int frameHeight, double areaWidth, double areaHeight, VideoFit fit,
                          int quarterTurns, bool mirror);

// Paints the frame at the placement, clipped to the area (0, 0, areaWidth, areaHeight).
void paintVideoFrame(cairo_t* cr, const VideoFrame& frame, const VideoPlacement& at, double areaWidth,
                     double areaHeight, cairo_filter_t filter);

// Quarter turns (0..3) of any whole number of them.
inline int normalizedQuarterTurns(int quarterTurns) { return ((quarterTurns % 4) + 4) % 4; }

}  // namespace tessaron::engine
