/*
 * Paints the logo into an in-memory image and sorts single pixels into nothing, tile or line, so
 * its shapes can be checked without a display. Rendered does all the painting in its constructor;
 * the tests then ask it about points on a 512-unit grid or about raw pixels. Both tests run at
 * every listed size, and the grid lets one set of coordinates serve them all.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "presentation/views/tessaron_logo.h"

namespace tessaron {
namespace {

// Pure green against pure blue: comparing these two channels is enough to tell tile from line,
// even where antialiasing mixes them.
constexpr Color kTile{0xFF00C000};
constexpr Color kLine{0xFF0000FF};

enum class Seen { nothing, tile, line };

std::ostream& operator<<(std::ostream& out, Seen seen) {
  return out << (seen == Seen::nothing ? "nothing" : seen == Seen::tile ? "tile" : "line");
}

class Rendered {
 public:
  Rendered(int width, int height) : width_(width), height_(height) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface_);
    paintTessaronLogo(cr, width, height, kTile, kLine);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly, as drawing may still be
    // pending.
    cairo_surface_flush(surface_);
    // The shorter side spans the 512 grid units: at 700x300 the scale is about 0.586, so grid
    // point (256, 4) lands in pixel (150, 2).
    scale_ = std::min(width, height) / 512.0;
  }
  ~Rendered() { cairo_surface_destroy(surface_); }

  // What covers the pixel under the grid point.
  Seen at(double gx, double gy) const { return atPixel(static_cast<int>(gx * scale_), static_cast<int>(gy * scale_)); }

  Seen atPixel(int x, int y) const {
    // The stride counts bytes, so the row is found on the byte pointer before it is read as 32-bit
    // pixels.
    const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    int alpha = p >> 24, green = (p >> 8) & 0xFF, blue = p & 0xFF;
    if (alpha < 128) return Seen::nothing;
    return blue > green ? Seen::line : Seen::tile;
  }

 private:
  int width_, height_;
  double scale_;
  cairo_surface_t* surface_;
};

struct Area {
  int width, height;
};

class LogoPixels : public ::testing::TestWithParam<Area> {};

TEST_P(LogoPixels, ShapesSitWhereTheGridPutsThem) {
  const Area area = GetParam();
  Rendered logo(area.width, area.height);
  // Tile corner: the radius 112 cuts the corner off; just inside the arc is the tile.
  EXPECT_EQ(logo.at(8, 8), Seen::nothing);
  EXPECT_EQ(logo.at(504, 8), Seen::nothing);
  EXPECT_EQ(logo.at(8, 504), Seen::nothing);
  // The arc's centre is (112, 112): this point is about 102 units from it, within the radius,
  // while (8, 8) is about 147 away.
  EXPECT_EQ(logo.at(40, 40), Seen::tile);
  EXPECT_EQ(logo.at(256, 4), Seen::tile);
  EXPECT_EQ(logo.at(4, 256), Seen::tile);
  // Monitor outline: the bold stroke on its four sides, tile inside and outside.
  EXPECT_EQ(logo.at(70, 243), Seen::line);
  EXPECT_EQ(logo.at(442, 243), Seen::line);
  EXPECT_EQ(logo.at(150, 118), Seen::line);
  EXPECT_EQ(logo.at(150, 368), Seen::line);
  EXPECT_EQ(logo.at(100, 243), Seen::tile);
  EXPECT_EQ(logo.at(45, 243), Seen::tile);
  // Lens: the thin ring of radius 10 around an open centre, inside the bold ring of radius 34.
  EXPECT_EQ(logo.at(256, 244), Seen::tile);
  EXPECT_EQ(logo.at(266, 244), Seen::line);
  EXPECT_EQ(logo.at(256, 234), Seen::line);
  EXPECT_EQ(logo.at(276, 244), Seen::tile);
  EXPECT_EQ(logo.at(290, 244), Seen::line);
  // Neck, foot, Wi-Fi dot and the plug's shaft.
  EXPECT_EQ(logo.at(256, 390), Seen::line);
  EXPECT_EQ(logo.at(256, 430), Seen::line);
  EXPECT_EQ(logo.at(351, 204), Seen::line);
  EXPECT_EQ(logo.at(172, 300), Seen::line);
}

TEST_P(LogoPixels, NothingIsPaintedOutsideTheTopLeftSquare) {
  const Area area = GetParam();
  Rendered logo(area.width, area.height);
  const int side = std::min(area.width, area.height);
  if (area.width > side) {
    // Two pixels of margin keep an antialiased edge out of the check: at 700x300 this reads pixel
    // (302, 150).
    EXPECT_EQ(logo.atPixel(side + 2, side / 2), Seen::nothing);
    EXPECT_EQ(logo.atPixel(area.width - 1, 0), Seen::nothing);
  }
  if (area.height > side) {
    EXPECT_EQ(logo.atPixel(side / 2, side + 2), Seen::nothing);
    EXPECT_EQ(logo.atPixel(0, area.height - 1), Seen::nothing);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogoPixels,
                         ::testing::Values(Area{512, 512}, Area{1024, 1024}, Area{700, 300}, Area{256, 600}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace tessaron
