/*
 * Works out which part of a video is shown, as fractions of the picture's width and height, and
 * how to place the picture for a given part. framedRegion() goes from crop mode and alignment to a
 * region, while regionFitted() goes from a region to a position. The two helpers before them
 * settle rotation and aspect.
 */
#include "core/utils/video_framing.h"

#include <algorithm>

namespace tessaron {

int framingQuarterTurns(int sourceRotation, int manualRotation) {
  // The remainder keeps the sign of a negative total, so 360 is added: -90 becomes 270, three
  // turns, not -1.
  const int total = ((sourceRotation + manualRotation) % 360 + 360) % 360;
  return (total / 90) % 4;
}

double framingAspect(double videoWidth, double videoHeight, int quarterTurns) {
  const double aspect = videoWidth > 0 && videoHeight > 0 ? videoWidth / videoHeight : 16.0 / 9.0;
  // An odd number of quarter turns swaps the sides, so 16:9 becomes 9:16.
  return quarterTurns % 2 == 1 ? 1 / aspect : aspect;
}

engine::PictureRegion visibleRegion(const CropViewportGeometry& geometry) {
  const Size content = geometry.contentSize;
  if (content.width <= 0 || content.height <= 0) return {};
  const double left = -geometry.contentOffset.dx / content.width;
  const double top = -geometry.contentOffset.dy / content.height;
  return engine::sanitizedRegion(engine::PictureRegion{left, top, left + geometry.viewportSize.width / content.width,
                                                       top + geometry.viewportSize.height / content.height});
}

engine::PictureRegion framedRegion(CropMode cropMode, Alignment alignment, engine::PictureRegion freeRect,
                                   std::optional<Size> viewport, double aspect) {
  if (cropMode == CropMode::fit) return {};
  const engine::PictureRegion shown =
      viewport ? visibleRegion(CropViewportGeometry::cover(alignment, *viewport, aspect)) : engine::PictureRegion{};
  if (cropMode == CropMode::fill) return shown;
  const engine::PictureRegion free = engine::sanitizedRegion(freeRect);
  const double width = shown.right - shown.left;
  const double height = shown.bottom - shown.top;
  // The free rectangle is relative to the shown part: with 0.25 to 0.75 shown, a free left of 0.5
  // lands at 0.25 + 0.5 * 0.5 = 0.5.
  return engine::PictureRegion{shown.left + free.left * width, shown.top + free.top * height,
                               shown.left + free.right * width, shown.top + free.bottom * height};
}

CropViewportGeometry regionFitted(engine::PictureRegion region, Size area, double aspect) {
  region = engine::sanitizedRegion(region);
  const double regionWidth = region.right - region.left;
  const double regionHeight = region.bottom - region.top;
  if (area.width <= 0 || area.height <= 0 || aspect <= 0 || regionWidth <= 0 || regionHeight <= 0) {
    return CropViewportGeometry(area, area, Offset{0, 0});
  }
  // For aspect 2 and the right half at full height this is 1. In a 400x300 area the region becomes
  // 300x300, the content 600x300 and the horizontal offset 50 - 300 = -250.
  const double regionAspect = aspect * regionWidth / regionHeight;
  Size shown{area.width, area.width / regionAspect};
  if (shown.height > area.height) shown = Size{area.height * regionAspect, area.height};
  const Size content{shown.width / regionWidth, shown.height / regionHeight};
  const Offset offset{(area.width - shown.width) / 2 - region.left * content.width,
                      (area.height - shown.height) / 2 - region.top * content.height};
  return CropViewportGeometry(area, content, offset);
}

}  // namespace tessaron
