// How the receiver frames the picture: the crop modes and the orientation modes. Their names are
// their stored and transmitted text forms, read and written only where text enters or leaves.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace tessaron {

// "fit" shows the whole picture, "fill" covers the display and can be panned, "free" sends the
// rectangle the user marked.
enum class CropMode { fit, fill, free };

// The user's turn of the picture; automatic leaves it as the phone reports it.
enum class OrientationMode { automatic, portrait, landscape, reversePortrait, reverseLandscape };

// Values in declaration order; lookups search them in this order.
inline constexpr std::array<CropMode, 3> kCropModes{CropMode::fit, CropMode::fill, CropMode::free};
inline constexpr std::array<OrientationMode, 5> kOrientationModes{
    OrientationMode::automatic, OrientationMode::portrait, OrientationMode::landscape, OrientationMode::reversePortrait,
    OrientationMode::reverseLandscape};

std::string_view toString(CropMode value);
std::string_view toString(OrientationMode value);

// The value whose name equals the text exactly; none for any other text.
std::optional<CropMode> cropModeNamed(std::string_view name);
std::optional<OrientationMode> orientationModeNamed(std::string_view name);

// The clockwise rotation in degrees that a mode stands for (automatic: 0).
int rotationOf(OrientationMode mode);

// The mode that "rotate" turns to: a quarter turn clockwise through the four fixed modes;
// landscape from automatic.
OrientationMode nextRotation(OrientationMode mode);

std::ostream& operator<<(std::ostream& out, CropMode value);
std::ostream& operator<<(std::ostream& out, OrientationMode value);

}  // namespace tessaron
