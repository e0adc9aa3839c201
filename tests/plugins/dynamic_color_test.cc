/*
 * Checks the dark colour scheme derived from an accent, the table of named accents, and the live
 * accent read from the GTK theme. The scheme is judged by measured properties, namely contrast,
 * luminance and hue, so its exact colours may change as long as it stays readable. The live test
 * switches the theme in GtkSettings and follows the change through DynamicColor to its listeners.
 */
#include "tessaron/plugins/dynamic_color.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::plugins {
namespace {

// Relative luminance from 0 for black to 1 for white. The sRGB channels are made linear before
// they are weighted, because the weights hold for linear light only; alpha is ignored.
double luminance(std::uint32_t argb) {
  auto linear = [](std::uint32_t c) {
    double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear((argb >> 16) & 0xFF) + 0.7152 * linear((argb >> 8) & 0xFF) + 0.0722 * linear(argb & 0xFF);
}

// Contrast ratio, the same in either order: 1 for equal colours, and 1.05 / 0.05 = 21 for black on
// white.
double contrast(std::uint32_t a, std::uint32_t b) {
  double la = luminance(a);
  double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Hue in degrees, or -1 for a grey.
double hue(std::uint32_t argb) {
  double r = ((argb >> 16) & 0xFF) / 255.0, g = ((argb >> 8) & 0xFF) / 255.0, b = (argb & 0xFF) / 255.0;
  double max = std::max({r, g, b}), min = std::min({r, g, b}), d = max - min;
  if (d < 1e-9) return -1;
  // The sector depends on the largest channel, and the offsets 0, 2 and 4 place red, green and
  // blue 120 degrees apart once multiplied by 60.
  double h = max == r ? std::fmod((g - b) / d, 6) : max == g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  // Reds that lean to blue come out negative: 0xFFE62D42 gives (45 - 66) / 185 * 60, about -7,
  // which wraps to about 353.
  return h < 0 ? h + 360 : h;
}

class DarkSchemeTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(DarkSchemeTest, IsDarkReadableAndKeepsTheAccentsHue) {
  std::uint32_t accent = GetParam();
  ColorScheme s = darkSchemeFromAccent(accent);
  EXPECT_TRUE(s.dark);
  for (std::uint32_t c : {s.primary, s.onPrimary, s.secondary, s.surface, s.onSurface, s.background, s.outline}) {
    EXPECT_EQ(c >> 24, 0xFFu) << std::hex << c;  // opaque
  }
  EXPECT_LT(luminance(s.surface), 0.02);
  EXPECT_GE(contrast(s.primary, s.onPrimary), 4.5);
  EXPECT_GE(contrast(s.onSurface, s.surface), 7.0);
  EXPECT_GE(contrast(s.primary, s.surface), 4.5);
  if (hue(accent) >= 0) {
    double delta = std::fabs(hue(s.primary) - hue(accent));
    // Hue is a circle, so the shorter way round counts: 359 and 1 are 2 degrees apart, not 358.
    EXPECT_LT(std::min(delta, 360 - delta), 3.0);
  } else {
    EXPECT_EQ(hue(s.primary), -1);  // a grey accent gives a neutral scheme
  }
  EXPECT_EQ(darkSchemeFromAccent(accent), s);  // the same accent, the same scheme
}

// The last three accents are grey, black and white, which have no hue and take the neutral branch;
// the first four are coloured.
INSTANTIATE_TEST_SUITE_P(Accents, DarkSchemeTest,
                         ::testing::Values(0xFF3584E4u, 0xFFE62D42u, 0xFFC88800u, 0xFF3A944Au, 0xFF808080u, 0xFF000000u,
                                           0xFFFFFFFFu));

// Lookup is case-sensitive, and an unknown, empty or null name gives no colour instead of a
// default.
TEST(NamedAccentTest, KnowsTheDesktopsNamesOnly) {
  EXPECT_EQ(namedAccentColor("blue"), 0xFF3584E4u);
  EXPECT_EQ(namedAccentColor("slate"), 0xFF6F8396u);
  EXPECT_EQ(namedAccentColor("Blue"), std::nullopt);
  EXPECT_EQ(namedAccentColor(""), std::nullopt);
  EXPECT_EQ(namedAccentColor(nullptr), std::nullopt);
}

class DynamicColorTest : public testing::XvfbTest {};

TEST_F(DynamicColorTest, FollowsTheThemesSelectionColourAndNotifiesOnChange) {
  GtkSettings* settings = gtk_settings_get_default();
  // The theme is set before start() so that the first accent is known whatever the environment's
  // default is.
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  DynamicColor& color = DynamicColor::shared();
  color.start();
  ASSERT_TRUE(color.accent().has_value());
  EXPECT_EQ(*color.accent(), 0xFF3584E4u);  // Adwaita's selection blue
  ASSERT_TRUE(darkAccentScheme().has_value());
  EXPECT_EQ(*darkAccentScheme(), darkSchemeFromAccent(0xFF3584E4u));

  int notified = 0;
  ListenerSubscription subscription(color.changes(), [&] { notified++; });
  g_object_set(settings, "gtk-theme-name", "HighContrast", nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return notified > 0; }, std::chrono::seconds(5)));
  // One theme switch must reach listeners once, even if it touches several settings or colours.
  EXPECT_EQ(notified, 1);
  EXPECT_NE(*color.accent(), 0xFF3584E4u);
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  // Read directly after the switch, without running the loop: the accent must already be up to
  // date. This also puts back the theme, since the settings object is shared by the process.
  EXPECT_EQ(*color.accent(), 0xFF3584E4u);
}

}  // namespace
}  // namespace tessaron::plugins
