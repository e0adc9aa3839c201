/*
 * Eases a progress value by bisecting for the curve parameter whose x equals t, in 40 halvings,
 * then returning the y at that parameter.
 */
#include "presentation/views/curves.h"

namespace tessaron {

double Cubic::transform(double t) const {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  auto at = [](double a, double b, double m) {
    return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
  };
  double low = 0, high = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (low + high) / 2;
    (at(x1, x2, mid) < t ? low : high) = mid;
  }
  return at(y1, y2, (low + high) / 2);
}

}  // namespace tessaron
