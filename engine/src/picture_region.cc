/*
 * Turns any four numbers into an ordered region within 0 to 1.
 */
#include "tessaron/engine/picture_region.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaron::engine {

PictureRegion sanitizedRegion(PictureRegion region) {
  const auto side = [](double value, double whole) {
    // std::clamp would let NaN through, so a value that is not finite becomes the outer edge.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : whole;
  };
  double left = side(region.left, 0);
  double right = side(region.right, 1);
  double top = side(region.top, 0);
  double bottom = side(region.bottom, 1);
  // Left 0.8 and right 0.2 become 0.2 and 0.8.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  return PictureRegion{left, top, right, bottom};
}

}  // namespace tessaron::engine
