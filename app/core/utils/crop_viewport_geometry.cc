/*
 * Computes how content of a given aspect fills a viewport completely, and converts between an
 * alignment in -1..1 and the content's pixel offset. The static cover turns an alignment into
 * sizes and an offset; alignmentAfterPan inverts the same linear formula for a pointer movement.
 * Both clamp each axis, so a pan cannot pull an edge of the content inside the viewport.
 */
#include "core/utils/crop_viewport_geometry.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

CropViewportGeometry CropViewportGeometry::cover(Alignment alignment, Size viewport, double aspect) {
  if (viewport.width <= 0 || viewport.height <= 0 || !std::isfinite(aspect) || aspect <= 0) {
    return CropViewportGeometry(viewport, viewport, Offset{0, 0});
  }
  Size content = aspect > viewport.width / viewport.height ? Size{aspect * viewport.height, viewport.height}
                                                           : Size{viewport.width, viewport.width / aspect};
  const double ax = std::clamp(alignment.x, -1.0, 1.0);
  const double ay = std::clamp(alignment.y, -1.0, 1.0);
  // For a 100 x 100 viewport and aspect 2 the content is 200 x 100: x = 0 gives (100 - 200) * 1 /
  // 2 = -50, and x = 1 gives -100.
  const Offset offset{(viewport.width - content.width) * (ax + 1) / 2,
                      (viewport.height - content.height) * (ay + 1) / 2};
  return CropViewportGeometry(viewport, content, offset);
}

Alignment CropViewportGeometry::alignmentAfterPan(Alignment alignment, Offset delta) const {
  const double horizontal = horizontalOverflow();
  const double vertical = verticalOverflow();
  // One unit of alignment moves the content by minus half the overflow, hence the factor -2. With
  // an overflow of 100, a drag of 25 to the right lowers x by 0.5.
  const double x = horizontal > 0 ? alignment.x - 2 * delta.dx / horizontal : 0;
  const double y = vertical > 0 ? alignment.y - 2 * delta.dy / vertical : 0;
  return Alignment{std::clamp(x, -1.0, 1.0), std::clamp(y, -1.0, 1.0)};
}

}  // namespace tessaron
