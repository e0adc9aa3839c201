// Easing curves for the screens' animations.
#pragma once

namespace tessaron {

// A cubic Bézier easing curve through (0,0) and (1,1).
struct Cubic {
  double x1, y1, x2, y2;
  double transform(double t) const;
};

namespace curves {
inline constexpr Cubic easeOutBack{0.175, 0.885, 0.32, 1.275};
inline constexpr Cubic easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr Cubic easeInOut{0.42, 0.0, 0.58, 1.0};
inline constexpr Cubic easeInOutCubic{0.645, 0.045, 0.355, 1.0};
}  // namespace curves

}  // namespace tessaron
