/*
 * Works out where a frame goes in an area, then paints it there with Cairo. The placement
 * describes the picture as seen, after turning, so painting has to turn the frame about its centre
 * to fill that rectangle.
 */
#include "tessaron/engine/video_painting.h"

#include <algorithm>
#include <cmath>

namespace tessaron::engine {

VideoPlacement placeVideo(int frameWidth, int frameHeight, double areaWidth, double areaHeight, VideoFit fit,
                          int quarterTurns, bool mirror) {
  VideoPlacement placement;
  if (frameWidth <= 0 || frameHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return placement;
  placement.quarterTurns = normalizedQuarterTurns(quarterTurns);
  const bool sideways = placement.quarterTurns % 2 == 1;
  const double turnedWidth = sideways ? frameHeight : frameWidth;
  const double turnedHeight = sideways ? frameWidth : frameHeight;
  const double sx = areaWidth / turnedWidth;
  const double sy = areaHeight / turnedHeight;
  // A 1920x1080 frame in an 800x800 area has the ratios 0.417 and 0.741. Cover takes the larger
  // and spills over the sides; otherwise the smaller gives 800x450 at x 0, y 175.
  placement.scale = fit == VideoFit::cover ? std::max(sx, sy) : std::min(sx, sy);
  placement.width = turnedWidth * placement.scale;
  placement.height = turnedHeight * placement.scale;
  placement.x = (areaWidth - placement.width) / 2;
  placement.y = (areaHeight - placement.height) / 2;
  placement.mirrored = mirror;
  return placement;
}

void paintVideoFrame(cairo_t* cr, const VideoFrame& frame, const VideoPlacement& at, double areaWidth,
                     double areaHeight, cairo_filter_t filter) {
  if (!frame.isValid() || at.scale <= 0 || areaWidth <= 0 || areaHeight <= 0) return;
  // Wraps the frame's pixels without copying them, so the frame must outlive the surface. The cast
  // is only for Cairo's signature; the surface is read as a source.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(frame.pixels->data()), CAIRO_FORMAT_RGB24, frame.width, frame.height, frame.stride);
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, areaWidth, areaHeight);
  // A covering picture is larger than the area and would otherwise paint outside it.
  cairo_clip(cr);
  if (at.quarterTurns == 0) {
    // The plain case keeps Cairo's fast path for a scale without rotation.
    cairo_translate(cr, at.x, at.y);
    if (at.mirrored) {
      // Flipping alone would put the picture left of its origin; with a width of 800, column 0 now
      // lands at 800 and the far edge at 0.
      cairo_translate(cr, at.width, 0);
      cairo_scale(cr, -1, 1);
    }
    cairo_scale(cr, at.scale, at.scale);
  } else {
    // Read from the last step back: centre the frame, scale, turn, then flip what the viewer sees.
    cairo_translate(cr, at.x + at.width / 2, at.y + at.height / 2);
    if (at.mirrored) cairo_scale(cr, -1, 1);
    cairo_rotate(cr, at.quarterTurns * M_PI / 2);
    cairo_scale(cr, at.scale, at.scale);
    cairo_translate(cr, -frame.width / 2.0, -frame.height / 2.0);
  }
  cairo_set_source_surface(cr, surface, 0, 0);
  // The filter belongs to the source pattern, so it must be set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr), filter);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

}  // namespace tessaron::engine
