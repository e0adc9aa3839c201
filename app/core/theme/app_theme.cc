/*
 * Derives a colour scheme from one seed colour, combines it with fixed sizes and colours into a
 * theme, and installs that theme as a GTK style sheet. The seed is converted to lightness, chroma
 * and hue, and each role of the scheme is then drawn from a palette at a set lightness and
 * converted back to sRGB. A scheme supplied by the system replaces this derivation, apart from its
 * surface and brightness. The finished theme is written out as CSS text, and applying it swaps out
 * the sheet installed before, which is the only state kept between calls.
 */
#include "core/theme/app_theme.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/theme/component_styles.h"

namespace tessaron {

// Replaces the alpha instead of multiplying it, so the colour's earlier opacity is lost. White at
// 0.08 gives 20.4, rounded to 20, hence 0x14FFFFFF; values outside 0..1 are clamped.
Color Color::withOpacity(double opacity) const {
  auto alphaByte = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
  return Color((argb & 0x00FFFFFFu) | (alphaByte << 24));
}

std::string Color::css() const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", red(), green(), blue(), a());
  return buffer;
}

namespace {

// Tones are CIE L* (0 black .. 100 white); hue and chroma are those of CIE LCh(ab). Keeping the
// hue while changing the lightness gives the tonal palettes of the scheme.
struct Lch {
  // h is in degrees, 0 to 360 as toLch() returns it; c is the distance from the grey axis, so 0 is
  // grey.
  double l, c, h;
};

// Undoes the sRGB transfer curve, since the matrices in toLch() hold only for linear light. A
// channel of 0.5 becomes about 0.214.
double toLinear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
// Inverse of toLinear(). Negative input takes the straight branch, so pow() never sees it and
// fromLch() gets a plain negative number to reject instead of NaN.
double fromLinear(double channel) {
  return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1 / 2.4) - 0.055;
}

// The D65 white point, which belongs to the sRGB matrices below; changing one without the other
// would tint the greys.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

// The cube root is too steep near zero, so a straight line replaces it below 216/24389 (about
// 0.0089). Both pieces meet at 6/29, and labFInv() switches at the same point by testing the cube.
double labF(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; }
double labFInv(double t) {
  double cube = t * t * t;
  return cube > 216.0 / 24389.0 ? cube : (116 * t - 16) / (24389.0 / 27.0);
}

Lch toLch(Color color) {
  double r = toLinear(color.r()), g = toLinear(color.g()), b = toLinear(color.b());
  double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
  double l = 116 * fy - 16, aa = 500 * (fx - fy), bb = 200 * (fy - fz);
  double h = std::atan2(bb, aa) * 180 / M_PI;
  // atan2 gives -180 to 180 degrees; -30 becomes 330, which keeps the later hue arithmetic on one
  // range.
  if (h < 0) h += 360;
  return {l, std::hypot(aa, bb), h};
}

// The colour of an LCh value, or nothing when it lies outside sRGB.
std::optional<Color> fromLch(const Lch& lch) {
  double fy = (lch.l + 16) / 116;
  double aa = lch.c * std::cos(lch.h * M_PI / 180), bb = lch.c * std::sin(lch.h * M_PI / 180);
  double x = kWhiteX * labFInv(fy + aa / 500), y = kWhiteY * labFInv(fy), z = kWhiteZ * labFInv(fy - bb / 200);
  double rgb[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                   0.0557 * x - 0.2040 * y + 1.0570 * z};
  std::uint32_t out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    double v = fromLinear(rgb[i]);
    // The tolerance absorbs the rounding of the matrix constants. White (tone 100, chroma 0) gives
    // a green of about 1.00003, and without the margin it would count as outside sRGB.
    if (v < -0.001 || v > 1.001) return std::nullopt;
    // Red lands at bit 16, green at 8 and blue at 0, below the opaque alpha already set.
    out |= static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)) << (16 - 8 * i);
  }
  return Color(out);
}

struct TonalPalette {
  double hue, chroma;
  // The most colourful in-gamut colour of this hue at the tone, up to the palette's chroma.
  Color tone(double t) const {
    // Most tones end here if the full chroma can be shown; otherwise the search below lowers the
    // chroma and keeps hue and lightness.
    if (auto exact = fromLch({t, chroma, hue})) return *exact;
    double low = 0, high = chroma;
    // Dereferenced without a check because a grey exists for every tone from 0 to 100; t must stay
    // in that range.
    Color best = *fromLch({t, 0, hue});
    // Bisection: low stays at a chroma that can be shown, high at one that cannot. From 48, 24
    // halvings leave a gap of about 0.000003, far finer than an 8-bit channel can express.
    for (int i = 0; i < 24; ++i) {
      double mid = (low + high) / 2;
      if (auto c = fromLch({t, mid, hue})) {
        best = *c;
        low = mid;
      } else {
        high = mid;
      }
    }
    return best;
  }
};

}  // namespace

// Only the seed's hue and chroma are used, not its lightness or alpha, so primary is generally not
// the seed itself.
ColorScheme ColorScheme::fromSeed(Color seed, Brightness brightness) {
  Lch lch = toLch(seed);
  // A dull seed still gets a vivid accent: chroma 10 is raised to 48, while 70 stays 70.
  TonalPalette primary{lch.h, std::max(48.0, lch.c)};
  TonalPalette secondary{lch.h, 16};
  // Wraps around the colour circle: hue 330 plus 60 is 390, which becomes 30.
  TonalPalette tertiary{std::fmod(lch.h + 60, 360), 24};
  TonalPalette neutral{lch.h, 4};
  TonalPalette neutralVariant{lch.h, 8};
  bool dark = brightness == Brightness::dark;
  auto pick = [dark](double darkTone, double lightTone) { return dark ? darkTone : lightTone; };

  ColorScheme s;
  s.brightness = brightness;
  // Tones are given as dark, then light. A colour and its "on" partner must stay far apart in
  // lightness to be readable: 80 against 20 in dark, 40 against 100 in light.
  s.primary = primary.tone(pick(80, 40));
  s.onPrimary = primary.tone(pick(20, 100));
  s.primaryContainer = primary.tone(pick(30, 90));
  s.onPrimaryContainer = primary.tone(pick(90, 10));
  s.secondary = secondary.tone(pick(80, 40));
  s.onSecondary = secondary.tone(pick(20, 100));
  s.secondaryContainer = secondary.tone(pick(30, 90));
  s.onSecondaryContainer = secondary.tone(pick(90, 10));
  s.tertiary = tertiary.tone(pick(80, 40));
  s.onTertiary = tertiary.tone(pick(20, 100));
  // Fixed colours, so errors stay red whatever the seed's hue.
  s.error = dark ? Color(0xFFFFB4AB) : Color(0xFFBA1A1A);
  s.onError = dark ? Color(0xFF690005) : Color(0xFFFFFFFF);
  s.surface = neutral.tone(pick(6, 98));
  s.onSurface = neutral.tone(pick(90, 10));
  s.onSurfaceVariant = neutralVariant.tone(pick(80, 30));
  s.outline = neutralVariant.tone(pick(60, 50));
  s.outlineVariant = neutralVariant.tone(pick(30, 80));
  return s;
}

AppThemeData AppTheme::getTheme(const std::optional<ColorScheme>& systemScheme) {
  ColorScheme scheme;
  if (systemScheme) {
    // The system's accents are taken as they come; only the brightness and the surface are
    // overridden to fit the dark screens.
    scheme = *systemScheme;
    scheme.brightness = Brightness::dark;
    scheme.surface = colors::surface;
  } else {
    scheme = ColorScheme::fromSeed(colors::seed, Brightness::dark);
    scheme.surface = colors::surface;
    // These follow fromSeed() because it would overwrite them: the tone 80 primary gives way to
    // the exact seed colour. Roles not assigned here, such as onPrimary, keep their derived tones.
    scheme.primary = colors::seed;
    scheme.secondary = colors::secondary;
  }

  AppThemeData theme;
  theme.brightness = Brightness::dark;
  theme.colorScheme = scheme;
  theme.fontFamily = "Inter";
  theme.scaffoldBackground = colors::screenBackground;
  theme.divider = colors::white.withOpacity(0.08);
  // Neutral: the bars of things that went well must not read as errors (white on it: 13:1).
  theme.snackBar = {true, Color(0xFF2A2F3A), colors::white, 600, 14, colors::white, colors::white, 14};
  // Values go in by position, so their order must follow the struct's declaration. scheme.primary
  // has to be final by now, as it is copied into the focus border and the button fill.
  theme.input = {colors::white.withOpacity(0.05), 16, colors::white.withOpacity(0.08), scheme.primary, 1.5};
  theme.filledButton = {scheme.primary, colors::black, 16, 64, 48, 15, 700};
  theme.card = {colors::card, 0, 24, colors::white.withOpacity(0.08)};
  return theme;
}

std::string AppThemeData::css() const {
  const auto& s = colorScheme;
  // Order counts: between selectors of equal specificity the later rule wins, so the component
  // sheet appended last can override the rules before it.
  std::ostringstream css;
  css << "* { font-family: \"" << fontFamily << "\"; }\n"
      << "window, .tessaron-page { background-color: " << scaffoldBackground.css() << "; color: " << s.onSurface.css()
      << "; }\n"
      << "label { color: inherit; }\n"
      << "separator { background-color: " << divider.css()
      << "; min-height: 1px; min-width: 1px; }\n"
      // Title bars of the screens.
      << ".app-bar { background-color: " << scaffoldBackground.css()
      << "; min-height: 56px; padding: 0 8px; }\n"
      // Text fields.
      << "entry { background-color: " << input.fill.css() << "; background-image: none; border-radius: " << input.radius
      << "px; border: 1px solid " << input.border.css() << "; color: " << s.onSurface.css()
      << "; padding: 12px 16px; box-shadow: none; caret-color: " << s.primary.css() << "; }\n"
      << "entry:focus { border: " << input.focusedBorderWidth << "px solid " << input.focusedBorder.css()
      << "; }\n"
      // Filled buttons.
      << "button.filled { background-color: " << filledButton.background.css()
      << "; background-image: none; color: " << filledButton.foreground.css()
      << "; border: none; border-radius: " << filledButton.radius << "px; min-width: " << filledButton.minWidth
      << "px; min-height: " << filledButton.minHeight << "px; padding: 0 24px; font-size: " << filledButton.textSize
      << "px; font-weight: " << filledButton.textWeight << "; box-shadow: none; text-shadow: none; }\n"
      << "button.filled label, button.filled image { color: " << filledButton.foreground.css() << "; }\n"
      << "button.filled:hover { background-color: " << filledButton.background.withOpacity(0.9).css() << "; }\n"
      << "button.filled:disabled { background-color: " << colors::white.withOpacity(0.12).css() << "; }\n"
      << "button.filled:disabled label { color: " << colors::white.withOpacity(0.38).css()
      << "; }\n"
      // Cards; a card can be a button (one tap target) or a plain box.
      << ".card { background-color: " << card.color.css() << "; background-image: none; border: 1px solid "
      << card.border.css() << "; border-radius: " << card.radius << "px; box-shadow: none; padding: 0; }\n"
      << "button.card:hover { background-color: " << Color(0xFF1C212C).css()
      << "; }\n"
      // The keyboard's place, on every control that takes it (shown once the keyboard is used).
      << "*:focus { outline-color: " << s.primary.css()
      << "; outline-style: solid; outline-width: 2px; outline-offset: -3px; -gtk-outline-radius: 8px; }\n"
      << "button.card:focus { -gtk-outline-radius: " << card.radius << "px; }\n"
      << "button.icon-button:focus, button.filled:focus { -gtk-outline-radius: 999px; }\n"
      // A switch is filled with the accent when on: its ring stands apart from it.
      << "switch:focus { outline-style: none; box-shadow: 0 0 0 2px " << scaffoldBackground.css() << ", 0 0 0 4px "
      << s.primary.css() << "; }\n"
      << "switch:focus slider { outline-style: none; }\n"
      // Icon buttons of the top rows and title bars.
      << "button.icon-button { background: none; border: none; box-shadow: none; border-radius: 999px; "
         "min-width: 40px; min-height: 40px; padding: 4px; color: "
      << colors::white.css() << "; }\n"
      << "button.icon-button:hover { background-color: " << colors::white.withOpacity(0.08).css() << "; }\n"
      << "button.text-action { background: none; border: none; box-shadow: none; color: " << s.primary.css()
      << "; font-weight: 600; }\n"
      // Snack bars float above the content.
      << ".snackbar { background-color: " << snackBar.background.css() << "; border-radius: " << snackBar.radius
      << "px; padding: 6px 8px 6px 16px; margin: 12px; box-shadow: 0 4px 12px rgba(0,0,0,0.4); }\n"
      << ".snackbar label { color: " << snackBar.content.css() << "; font-size: " << snackBar.contentSize
      << "px; font-weight: " << snackBar.contentWeight << "; }\n"
      << ".snackbar button, .snackbar button label, .snackbar button image { color: " << snackBar.action.css()
      << "; background: none; border: none; box-shadow: none; }\n"

      << "scrolledwindow, viewport { background: none; border: none; }\n"
      << "tooltip { background-color: " << Color(0xFF2A2F3A).css() << "; color: " << colors::white.css()
      << "; border-radius: 8px; }\n"
      << "tooltip * { color: " << colors::white.css() << "; }\n"
      << componentStyleSheet(*this);
  return css.str();
}

void AppTheme::apply(const AppThemeData& theme) {
  // Keeps hold of the installed sheet between calls so that the next call can remove it; without
  // this, each change of theme would stack another sheet on the screen. Call on the GTK thread.
  static Glib::RefPtr<Gtk::CssProvider> provider;
  auto screen = Gdk::Screen::get_default();
  // Without a display there is nothing to style, and the call has no effect.
  if (!screen) return;
  // Must precede the reassignment, which drops the handle needed for the removal.
  if (provider) Gtk::StyleContext::remove_provider_for_screen(screen, provider);
  provider = Gtk::CssProvider::create();
  // CSS that does not parse makes this throw Glib::Error, and the new provider is then not added.
  provider->load_from_data(theme.css());
  // Above the desktop's theme and its settings, below the user's own overrides.
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (auto settings = Gtk::Settings::get_for_screen(screen)) {
    // Widgets the sheet does not cover follow the desktop theme, so its dark variant is requested
    // to match.
    settings->property_gtk_application_prefer_dark_theme() = true;
    // A Pango font description, family then size in points: "Inter 11". The sheet's * rule sets
    // only the family, so text without a size rule of its own takes its size from here.
    settings->property_gtk_font_name() = theme.fontFamily + " 11";
  }
}

}  // namespace tessaron
