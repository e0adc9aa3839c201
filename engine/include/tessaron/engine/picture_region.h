// A part of a picture, in fractions 0..1 of its width (left, right) and height (top, bottom): what
// the display frames, what the controller sends the virtual camera and what that camera cuts out.
#pragma once

namespace tessaron::engine {

struct PictureRegion {
  double left = 0;
  double top = 0;
  double right = 1;
  double bottom = 1;
  bool operator==(const PictureRegion&) const = default;
  bool isWhole() const { return left <= 0 && top <= 0 && right >= 1 && bottom >= 1; }
};

// Inside 0..1 and the right way round, whatever was stored or sent; a non-finite side takes the
// whole picture's.
PictureRegion sanitizedRegion(PictureRegion region);

}  // namespace tessaron::engine
