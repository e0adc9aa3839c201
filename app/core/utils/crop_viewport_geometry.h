// The arithmetic of cover framing: where a video of some aspect lies in a viewport it covers, and
// how a pointer movement pans it. All sizes in logical pixels.
#pragma once

namespace tessaron {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Offset {
  double dx = 0;
  double dy = 0;
  bool operator==(const Offset&) const = default;
};

// Where the content sits on each axis with overflow: -1 puts its left (top) edge on the viewport's,
// +1 its right (bottom) edge, 0 centres it.
struct Alignment {
  double x = 0;
  double y = 0;
  bool operator==(const Alignment&) const = default;
};

class CropViewportGeometry {
 public:
  CropViewportGeometry() = default;
  CropViewportGeometry(Size viewportSize, Size contentSize, Offset contentOffset)
      : viewportSize(viewportSize), contentSize(contentSize), contentOffset(contentOffset) {}

  // The content of the aspect (width / height) scaled to cover the viewport, placed by the alignment.
  // An empty viewport or an unusable aspect gives content = viewport at (0, 0).
  static CropViewportGeometry cover(Alignment alignment, Size viewport, double aspect);

  double horizontalOverflow() const { return contentSize.width - viewportSize.width; }
  double verticalOverflow() const { return contentSize.height - viewportSize.height; }

  // The alignment that moves the content by the pointer's movement; an axis without overflow
  // returns to the centre.
  Alignment alignmentAfterPan(Alignment alignment, Offset delta) const;

  Size viewportSize;
  Size contentSize;
  // The content's top-left corner relative to the viewport's (zero or negative when it covers).
  Offset contentOffset;
};

}  // namespace tessaron
