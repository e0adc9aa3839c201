/*
 * Names the crop and orientation modes, reads those names back, and steps an orientation through
 * its quarter turns. The two toString functions are the one place where the names are spelled: the
 * reverse lookups walk the value arrays and compare against toString, so both directions stay in
 * agreement. Automatic counts as upright in both rotation functions, so rotating from it ends
 * where rotating from portrait does.
 */
#include "domain/models/framing_mode.h"

namespace tessaron {

namespace {

// The match is exact and case-sensitive: "fill" is found, "Fill" is not. A value left out of the
// array can't be found by name, even if toString knows it.
template <class E, std::size_t N>
std::optional<E> named(const std::array<E, N>& values, std::string_view name) {
  for (E value : values) {
    if (toString(value) == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view toString(CropMode value) {
  switch (value) {
    case CropMode::fit:
      return "fit";
    case CropMode::fill:
      return "fill";
    case CropMode::free:
      return "free";
  }
  // Reached only for a number cast to the enum that matches no enumerator.
  return "fit";
}

std::string_view toString(OrientationMode value) {
  switch (value) {
    case OrientationMode::automatic:
      return "auto";
    case OrientationMode::portrait:
      return "portrait";
    case OrientationMode::landscape:
      return "landscape";
    case OrientationMode::reversePortrait:
      return "reversePortrait";
    case OrientationMode::reverseLandscape:
      return "reverseLandscape";
  }
  return "auto";
}

std::optional<CropMode> cropModeNamed(std::string_view name) { return named(kCropModes, name); }

std::optional<OrientationMode> orientationModeNamed(std::string_view name) { return named(kOrientationModes, name); }

int rotationOf(OrientationMode mode) {
  switch (mode) {
    case OrientationMode::automatic:
    case OrientationMode::portrait:
      return 0;
    case OrientationMode::landscape:
      return 90;
    case OrientationMode::reversePortrait:
      return 180;
    case OrientationMode::reverseLandscape:
      return 270;
  }
  return 0;
}

// Each step adds 90 to rotationOf and wraps after 270, so reverseLandscape (270) goes to portrait
// (0). Automatic is never returned.
OrientationMode nextRotation(OrientationMode mode) {
  switch (mode) {
    case OrientationMode::automatic:
    case OrientationMode::portrait:
      return OrientationMode::landscape;
    case OrientationMode::landscape:
      return OrientationMode::reversePortrait;
    case OrientationMode::reversePortrait:
      return OrientationMode::reverseLandscape;
    case OrientationMode::reverseLandscape:
      return OrientationMode::portrait;
  }
  return OrientationMode::landscape;
}

std::ostream& operator<<(std::ostream& out, CropMode value) { return out << toString(value); }
std::ostream& operator<<(std::ostream& out, OrientationMode value) { return out << toString(value); }

}  // namespace tessaron
