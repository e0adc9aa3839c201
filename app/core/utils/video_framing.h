// How the receiver frames the video: the quarter turns it shows it with, the aspect that cover
// framing lays out, and the part of the turned, mirrored picture that the framing shows.
#pragma once

#include <optional>

#include "core/utils/crop_viewport_geometry.h"
#include "domain/models/framing_mode.h"
#include "tessaron/engine/picture_region.h"

namespace tessaron {

// Clockwise quarter turns (0..3) for the phone's own rotation plus the user's, in degrees.
int framingQuarterTurns(int sourceRotation, int manualRotation);

// Width / height of the turned video: the video's own when both sides are known, else 16/9;
// inverted for an odd number of quarter turns.
double framingAspect(double videoWidth, double videoHeight, int quarterTurns);

// The part of the content that the viewport shows, as fractions of the content.
engine::PictureRegion visibleRegion(const CropViewportGeometry& geometry);

// What the display shows of the turned, mirrored picture: all of it in fit; the covered part at
// the alignment in fill; the free rectangle (fractions of the display area) of that part in
// free. Without a known viewport the covered part is the whole picture.
engine::PictureRegion framedRegion(CropMode cropMode, Alignment alignment, engine::PictureRegion freeRect,
                                   std::optional<Size> viewport, double aspect);

// The picture of the aspect laid out so that its region shows whole and centred in area, with black
// bars where the shapes differ: how the clean preview shows what the virtual camera sends.
CropViewportGeometry regionFitted(engine::PictureRegion region, Size area, double aspect);

}  // namespace tessaron
