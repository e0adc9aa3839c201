// The application's one dark theme and its realisation as the program's GTK style.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaron {

// A colour written 0xAARRGGBB.
struct Color {
  std::uint32_t argb = 0;

  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t value) : argb(value) {}

  constexpr int alpha() const { return static_cast<int>((argb >> 24) & 0xFF); }
  constexpr int red() const { return static_cast<int>((argb >> 16) & 0xFF); }
  constexpr int green() const { return static_cast<int>((argb >> 8) & 0xFF); }
  constexpr int blue() const { return static_cast<int>(argb & 0xFF); }
  constexpr double a() const { return alpha() / 255.0; }
  constexpr double r() const { return red() / 255.0; }
  constexpr double g() const { return green() / 255.0; }
  constexpr double b() const { return blue() / 255.0; }

  // The same colour with its alpha set to opacity (0..1).
  Color withOpacity(double opacity) const;
  // "rgba(r,g,b,a)" for style sheets.
  std::string css() const;
  constexpr bool operator==(const Color&) const = default;
};

namespace colors {
inline constexpr Color seed{0xFFBEF264};
inline constexpr Color secondary{0xFF67E8F9};
inline constexpr Color surface{0xFF10131A};
inline constexpr Color screenBackground{0xFF07090E};
inline constexpr Color card{0xFF171B24};
inline constexpr Color failedStatus{0xFFFF7B7B};
// Bars and banners that report a failure.
inline constexpr Color failure{0xFFD83A3A};
// A failure told in a line of text on the page.
inline constexpr Color failureText{0xFFFF8C8C};
inline constexpr Color white{0xFFFFFFFF};
inline constexpr Color black{0xFF000000};
}  // namespace colors

enum class Brightness { light, dark };

struct ColorScheme {
  Brightness brightness = Brightness::dark;
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Color tertiary, onTertiary;
  Color error, onError;
  Color surface, onSurface, onSurfaceVariant;
  Color outline, outlineVariant;

  // A tonal scheme generated from one seed colour: tones of the seed's hue for the primary roles, a
  // muted version for the secondary roles, a near-neutral one for the surfaces.
  static ColorScheme fromSeed(Color seed, Brightness brightness);
  bool operator==(const ColorScheme&) const = default;
};

struct SnackBarStyle {
  bool floating = true;
  Color background;
  Color content;
  int contentWeight = 600;
  double contentSize = 14;
  Color action;
  Color closeIcon;
  double radius = 14;
};

struct InputStyle {
  Color fill;
  double radius = 16;
  Color border;
  Color focusedBorder;
  double focusedBorderWidth = 1.5;
};

struct FilledButtonStyle {
  Color background;
  Color foreground;
  double radius = 16;
  int minWidth = 64;
  int minHeight = 48;
  double textSize = 15;
  int textWeight = 700;
};

struct CardStyle {
  Color color;
  double elevation = 0;
  double radius = 24;
  Color border;
};

struct AppThemeData {
  Brightness brightness = Brightness::dark;
  ColorScheme colorScheme;
  std::string fontFamily;
  Color scaffoldBackground;
  Color divider;
  SnackBarStyle snackBar;
  InputStyle input;
  FilledButtonStyle filledButton;
  CardStyle card;

  // The style sheet that realises this theme for every widget of the program, with the rules of its
  // text roles and component styles.
  std::string css() const;
};

class AppTheme {
 public:
  // systemScheme: the platform's dark accent scheme, or none.
  static AppThemeData getTheme(const std::optional<ColorScheme>& systemScheme);

  // Installs the theme's style sheet for the whole program (the default screen), replacing the one
  // installed before. Needs an open display.
  static void apply(const AppThemeData& theme);
};

}  // namespace tessaron
