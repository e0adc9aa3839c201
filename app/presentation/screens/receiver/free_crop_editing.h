// The free crop overlay's arithmetic, apart from any window: pointer positions to fractions, the
// corner under a press, and moving or resizing the rectangle from where a drag began.
#pragma once

#include <optional>

#include "application/session_controller.h"
#include "core/utils/crop_viewport_geometry.h"

namespace tessaron {

enum class CropHandle { topLeft, topRight, bottomLeft, bottomRight };

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// A press at most this far (logical pixels) from a corner drags that corner.
inline constexpr double kCropHandleReach = 18;
// The smallest width and height of the rectangle, as a fraction of the overlay.
inline constexpr double kCropMinimumSide = 0.08;

// The point in fractions of the overlay, pinned to its border when outside.
Point normalizedPoint(Point point, Size size);

// The first corner, in the order top-left, top-right, bottom-left, bottom-right, within reach of
// the point (pixels); none when no corner is that close.
std::optional<CropHandle> handleAt(Point point, const engine::PictureRegion& rect, Size size);

// A rectangle a drag can start from: inside 0..1, not inside out, and at least the minimum side
// wide and high (a narrower one grows around its centre). Whatever the store held, every drag from
// it then ends inside 0..1.
engine::PictureRegion draggableRect(const engine::PictureRegion& rect);

// The rectangle (made draggable first) moved by delta (pixels) without leaving the overlay; its
// size is kept.
engine::PictureRegion moveRect(const engine::PictureRegion& rect, Offset delta, Size size);

// The two edges of the rectangle (made draggable first) that meet at the corner, moved by delta
// (pixels); the opposite corner stays, and no side becomes shorter than the minimum.
engine::PictureRegion resizeRect(const engine::PictureRegion& rect, CropHandle handle, Offset delta, Size size);

}  // namespace tessaron
