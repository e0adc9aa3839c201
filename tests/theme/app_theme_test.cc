/*
 * Pins the values AppTheme::getTheme produces with and without a platform colour scheme, and the
 * CSS text made from them. Without a scheme the theme uses fixed dark colours; with one it takes
 * over the accents but keeps its own surface and brightness. Colour literals are ARGB with alpha
 * in the top byte, and the style sheet writes the same colours as decimal rgba(). The tests share
 * no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"

namespace tessaron {
namespace {

// Light on purpose: the theme must stay dark when given this scheme, so a brightness or surface
// copied from the platform would show up in the test.
ColorScheme lightPlatformScheme() {
  ColorScheme scheme = ColorScheme::fromSeed(Color(0xFF3584E4), Brightness::light);
  scheme.primary = Color(0xFF3584E4);
  scheme.secondary = Color(0xFF9141AC);
  return scheme;
}

TEST(AppTheme, WithoutPlatformSchemeUsesTheFixedColours) {
  const AppThemeData theme = AppTheme::getTheme(std::nullopt);
  EXPECT_EQ(theme.brightness, Brightness::dark);
  EXPECT_EQ(theme.colorScheme.brightness, Brightness::dark);
  EXPECT_EQ(theme.colorScheme.primary, Color(0xFFBEF264));
  EXPECT_EQ(theme.colorScheme.secondary, Color(0xFF67E8F9));
  EXPECT_EQ(theme.colorScheme.surface, Color(0xFF10131A));
  EXPECT_EQ(theme.scaffoldBackground, Color(0xFF07090E));
  EXPECT_EQ(theme.fontFamily, "Inter");
  EXPECT_EQ(theme.divider, Color(0x14FFFFFF));
}

TEST(AppTheme, GeneratedSchemeIsDarkAndReadable) {
  const ColorScheme scheme = AppTheme::getTheme(std::nullopt).colorScheme;
  // Content on primary must be dark against the light lime, text on the surface light.
  auto luminance = [](Color c) { return 0.2126 * c.r() + 0.7152 * c.g() + 0.0722 * c.b(); };
  // These thresholds apply to weighted raw components, without the linearising step that
  // contrast() performs, so they are a coarse light or dark check and not comparable with contrast
  // ratios.
  EXPECT_LT(luminance(scheme.onPrimary), 0.25);
  EXPECT_GT(luminance(scheme.onSurface), 0.75);
  EXPECT_GT(luminance(scheme.error), 0.5);
  // The generated roles keep the seed's hue: green dominates onPrimary.
  EXPECT_GT(scheme.onPrimary.green(), scheme.onPrimary.blue());
}

TEST(AppTheme, PlatformSchemeReplacesAccentsButNotSurfaceOrBrightness) {
  const ColorScheme platform = lightPlatformScheme();
  const AppThemeData theme = AppTheme::getTheme(platform);
  EXPECT_EQ(theme.brightness, Brightness::dark);
  EXPECT_EQ(theme.colorScheme.brightness, Brightness::dark);
  EXPECT_EQ(theme.colorScheme.surface, Color(0xFF10131A));
  EXPECT_EQ(theme.colorScheme.primary, Color(0xFF3584E4));
  EXPECT_EQ(theme.colorScheme.secondary, Color(0xFF9141AC));
  // onPrimary has to come from the platform along with primary, since a content colour generated
  // for the lime accent need not be readable on blue.
  EXPECT_EQ(theme.colorScheme.onPrimary, platform.onPrimary);
  EXPECT_EQ(theme.filledButton.background, Color(0xFF3584E4));
  EXPECT_EQ(theme.input.focusedBorder, Color(0xFF3584E4));
}

// WCAG contrast ratio of two opaque colours.
double contrast(Color a, Color b) {
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  auto luminance = [&](Color c) { return 0.2126 * linear(c.r()) + 0.7152 * linear(c.g()) + 0.0722 * linear(c.b()); };
  const double x = luminance(a), y = luminance(b);
  // Taking the larger luminance on top makes the argument order irrelevant. White against black
  // gives 1.05 / 0.05 = 21, and equal colours give 1.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(AppTheme, ComponentStyles) {
  const AppThemeData theme = AppTheme::getTheme(std::nullopt);
  EXPECT_TRUE(theme.snackBar.floating);
  // The default bar reports things that went well: not the error colour, and readable.
  EXPECT_NE(theme.snackBar.background, theme.colorScheme.error);
  EXPECT_EQ(theme.snackBar.content, Color(0xFFFFFFFF));
  EXPECT_GE(contrast(theme.snackBar.content, theme.snackBar.background), 4.5);
  EXPECT_GE(contrast(theme.snackBar.action, theme.snackBar.background), 4.5);
  EXPECT_EQ(theme.snackBar.contentWeight, 600);
  EXPECT_EQ(theme.snackBar.radius, 14);
  EXPECT_EQ(theme.input.fill, Color(0x0DFFFFFF));
  EXPECT_EQ(theme.input.radius, 16);
  EXPECT_EQ(theme.input.border, Color(0x14FFFFFF));
  EXPECT_EQ(theme.input.focusedBorderWidth, 1.5);
  EXPECT_EQ(theme.filledButton.foreground, Color(0xFF000000));
  EXPECT_EQ(theme.filledButton.radius, 16);
  EXPECT_EQ(theme.card.color, Color(0xFF171B24));
  EXPECT_EQ(theme.card.elevation, 0);
  EXPECT_EQ(theme.card.radius, 24);
  EXPECT_EQ(theme.card.border, Color(0x14FFFFFF));
}

TEST(AppTheme, StyleSheetCarriesTheTheme) {
  const std::string css = AppTheme::getTheme(std::nullopt).css();
  EXPECT_NE(css.find("font-family: \"Inter\""), std::string::npos);
  // The scaffold colour 0xFF07090E in decimal: 07, 09 and 0E become 7, 9 and 14, and alpha FF
  // becomes 1.
  EXPECT_NE(css.find("background-color: rgba(7,9,14,1)"), std::string::npos);
  EXPECT_NE(css.find(".card { background-color: rgba(23,27,36,1)"), std::string::npos);
  EXPECT_NE(css.find("border-radius: 24px"), std::string::npos);
  EXPECT_NE(css.find("entry:focus { border: 1.5px solid rgba(190,242,100,1)"), std::string::npos);
  EXPECT_NE(css.find("button.filled { background-color: rgba(190,242,100,1)"), std::string::npos);
  EXPECT_NE(css.find(".snackbar { background-color: rgba(42,47,58,1); border-radius: 14px"), std::string::npos);
  // Every control the keyboard reaches shows it, in the accent.
  EXPECT_NE(css.find("*:focus { outline-color: rgba(190,242,100,1); outline-style: solid; outline-width: 2px"),
            std::string::npos);
}

TEST(AppTheme, ColourHelpers) {
  // Opacity is rounded to the nearest alpha byte: 0.12 * 255 = 30.6 gives 31 (0x1F), and 0.54 *
  // 255 = 137.7 gives 138 (0x8A).
  EXPECT_EQ(Color(0xFFBEF264).withOpacity(0.12), Color(0x1FBEF264));
  EXPECT_EQ(Color(0xFFFFFFFF).withOpacity(0.54), Color(0x8AFFFFFF));
  // Alpha is written as a fraction with three decimals: 0x80 is 128, and 128 / 255 = 0.50196
  // becomes 0.502.
  EXPECT_EQ(Color(0x80FF0000).css(), "rgba(255,0,0,0.502)");
}

}  // namespace
}  // namespace tessaron
