// A QR code symbol of a text (error correction level L, the smallest version that holds the text),
// and how to lay its modules out on whole device pixels.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaron {

class QrCode {
 public:
  // Modules of empty space that scanners need around the symbol.
  static constexpr int kQuietZone = 4;

  // nullopt when the text does not fit in any version.
  static std::optional<QrCode> encode(const std::string& text);

  int version() const { return version_; }
  // Modules per side, without the quiet zone.
  int size() const { return size_; }
  bool isDark(int x, int y) const { return modules_[static_cast<std::size_t>(y * size_ + x)]; }

 private:
  QrCode(int version, int size, std::vector<bool> modules)
      : version_(version), size_(size), modules_(std::move(modules)) {}

  int version_;
  int size_;
  std::vector<bool> modules_;
};

// Where a symbol goes in a square of `side` device pixels: each module a whole number of pixels,
// the symbol and its quiet zone centred. modulePixels is 0 when the square cannot hold one pixel
// per module.
struct QrPlacement {
  int modulePixels;
  int origin;  // device pixels from the square's edge to the symbol's first module (both axes)

  static QrPlacement inSquare(int side, int symbolSize);
};

}  // namespace tessaron
