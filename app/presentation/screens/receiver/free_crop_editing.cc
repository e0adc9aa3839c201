/*
 * Turns pointer drags in pixels into crop rectangles in fractions of the overlay. moveRect and
 * resizeRect take the rectangle a drag began with and the whole distance since then, so the limits
 * hit on the way leave no trace in the result. Both pass the rectangle through draggableRect
 * first, which keeps the bounds of their own clamps in order. The functions hold no state.
 */
#include "presentation/screens/receiver/free_crop_editing.h"

#include <algorithm>
#include <cmath>

namespace tessaron {
namespace {

// An overlay without a size gives 0, so nothing is divided by zero and the rectangle stays put.
double fraction(double value, double size) { return size > 0 ? value / size : 0; }

// One axis of draggableRect: ordered, inside 0..1, at least the minimum long.
void soundSpan(double& low, double& high, double fallbackLow, double fallbackHigh) {
  // Must come first: neither the swap nor the clamps below would repair a NaN.
  if (!std::isfinite(low)) low = fallbackLow;
  if (!std::isfinite(high)) high = fallbackHigh;
  if (low > high) std::swap(low, high);
  low = std::clamp(low, 0.0, 1.0);
  high = std::clamp(high, 0.0, 1.0);
  if (high - low >= kCropMinimumSide) return;
  // Holding the centre half a minimum side off both borders keeps the widened span inside 0..1:
  // 0.98 to 1.0 has its centre at 0.99, which is pulled to 0.96 and gives 0.92 to 1.0.
  const double centre = std::clamp((low + high) / 2, kCropMinimumSide / 2, 1 - kCropMinimumSide / 2);
  low = centre - kCropMinimumSide / 2;
  high = centre + kCropMinimumSide / 2;
}

}  // namespace

Point normalizedPoint(Point point, Size size) {
  return Point{std::clamp(fraction(point.x, size.width), 0.0, 1.0),
               std::clamp(fraction(point.y, size.height), 0.0, 1.0)};
}

std::optional<CropHandle> handleAt(Point point, const engine::PictureRegion& rect, Size size) {
  const double left = rect.left * size.width;
  const double top = rect.top * size.height;
  const double right = rect.right * size.width;
  const double bottom = rect.bottom * size.height;
  const struct {
    CropHandle handle;
    double x;
    double y;
  } corners[] = {{CropHandle::topLeft, left, top},
                 {CropHandle::topRight, right, top},
                 {CropHandle::bottomLeft, left, bottom},
                 {CropHandle::bottomRight, right, bottom}};
  for (const auto& corner : corners) {
    if (std::hypot(point.x - corner.x, point.y - corner.y) <= kCropHandleReach) return corner.handle;
  }
  return std::nullopt;
}

engine::PictureRegion draggableRect(const engine::PictureRegion& rect) {
  engine::PictureRegion sound = rect;
  soundSpan(sound.left, sound.right, 0, 1);
  soundSpan(sound.top, sound.bottom, 0, 1);
  return sound;
}

engine::PictureRegion moveRect(const engine::PictureRegion& stored, Offset delta, Size size) {
  const engine::PictureRegion rect = draggableRect(stored);
  const double width = rect.right - rect.left;
  const double height = rect.bottom - rect.top;
  // Only the near edge is clamped and the far one follows by the width: 0.5 to 0.9 moved by 0.3
  // stops at 0.6 to 1.0.
  const double left = std::clamp(rect.left + fraction(delta.dx, size.width), 0.0, 1 - width);
  const double top = std::clamp(rect.top + fraction(delta.dy, size.height), 0.0, 1 - height);
  return engine::PictureRegion{left, top, left + width, top + height};
}

engine::PictureRegion resizeRect(const engine::PictureRegion& stored, CropHandle handle, Offset delta, Size size) {
  const engine::PictureRegion rect = draggableRect(stored);
  const double fx = fraction(delta.dx, size.width);
  const double fy = fraction(delta.dy, size.height);
  engine::PictureRegion result = rect;
  const bool left = handle == CropHandle::topLeft || handle == CropHandle::bottomLeft;
  const bool top = handle == CropHandle::topLeft || handle == CropHandle::topRight;
  if (left) {
    // The dragged edge stops short of the fixed one instead of crossing it: with the right edge at
    // 0.5, the left gets no further than 0.42.
    result.left = std::clamp(rect.left + fx, 0.0, rect.right - kCropMinimumSide);
  } else {
    result.right = std::clamp(rect.right + fx, rect.left + kCropMinimumSide, 1.0);
  }
  if (top) {
    result.top = std::clamp(rect.top + fy, 0.0, rect.bottom - kCropMinimumSide);
  } else {
    result.bottom = std::clamp(rect.bottom + fy, rect.top + kCropMinimumSide, 1.0);
  }
  return result;
}

}  // namespace tessaron
