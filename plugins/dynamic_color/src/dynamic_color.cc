/*
 * Follows the desktop's accent colour and derives a dark colour scheme from it. Registration calls
 * start, which connects to the accent and theme settings and reads the first accent; later changes
 * lead through refresh, which notifies listeners only when the value differs. The scheme is not
 * stored: darkAccentScheme computes it from the current accent. The conversion goes through HSL,
 * taking the hue from the accent and a fixed lightness for each derived role.
 */
#include "tessaron/plugins/dynamic_color.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaron::plugins {

namespace {

struct Hsl {
  double h;  // degrees
  double s;
  double l;
};

// Saturation and lightness run from 0 to 1. For 0xFF3584E4 the channels are 53, 132 and 228, which
// gives a hue of about 212.9, a saturation of 0.764 and a lightness of 0.551.
Hsl toHsl(std::uint32_t argb) {
  double r = ((argb >> 16) & 0xFF) / 255.0;
  double g = ((argb >> 8) & 0xFF) / 255.0;
  double b = (argb & 0xFF) / 255.0;
  double max = std::max({r, g, b});
  double min = std::min({r, g, b});
  double l = (max + min) / 2;
  double d = max - min;
  // Greys, black and white included, end here; further on d would be a divisor of zero.
  if (d == 0) return {0, 0, l};
  double s = d / (1 - std::fabs(2 * l - 1));
  double h;
  if (max == r) {
    h = std::fmod((g - b) / d, 6);
  } else if (max == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  h *= 60;
  // Reds that lean to blue come out negative: 0xFFE62D42 gives about -6.8, which becomes 353.2.
  if (h < 0) h += 360;
  return {h, s, l};
}

// c is the spread between the strongest and weakest channel, x the middle channel's share, and m
// lifts all three to the wanted lightness. Hue 212.9, saturation 0.764 and lightness 0.78 give
// 0xFF9CC3F2.
std::uint32_t fromHsl(double h, double s, double l) {
  s = std::clamp(s, 0.0, 1.0);
  l = std::clamp(l, 0.0, 1.0);
  // Brings any hue into 0 to 360, so callers may add an offset: 390 becomes 30 and -30 becomes
  // 330.
  h = std::fmod(std::fmod(h, 360) + 360, 360);
  double c = (1 - std::fabs(2 * l - 1)) * s;
  double x = c * (1 - std::fabs(std::fmod(h / 60, 2) - 1));
  double m = l - c / 2;
  double r = 0, g = 0, b = 0;
  if (h < 60) {
    r = c, g = x;
  } else if (h < 120) {
    r = x, g = c;
  } else if (h < 180) {
    g = c, b = x;
  } else if (h < 240) {
    g = x, b = c;
  } else if (h < 300) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  auto channel = [&](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v + m, 0.0, 1.0) * 255)); };
  return 0xFF000000u | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

std::uint32_t fromRgba(const GdkRGBA& c) {
  auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return (channel(c.alpha) << 24) | (channel(c.red) << 16) | (channel(c.green) << 8) | channel(c.blue);
}

}  // namespace

ColorScheme darkSchemeFromAccent(std::uint32_t accent) {
  Hsl a = toHsl(accent);
  // Greys carry no hue worth keeping: their scheme stays neutral.
  double s = a.s < 0.05 ? 0.0 : std::max(a.s, 0.45);
  // For a grey accent this stays 0; otherwise s is at least 0.45 and the cap of 0.10 applies.
  double neutral = std::min(s, 0.10);
  double neutralVariant = std::min(s, 0.18);
  ColorScheme scheme;
  scheme.dark = true;
  // Each colour and its "on" partner lie far apart in lightness, here 0.78 against 0.16, so that
  // text stays readable on it.
  scheme.primary = fromHsl(a.h, s, 0.78);
  scheme.onPrimary = fromHsl(a.h, s, 0.16);
  scheme.primaryContainer = fromHsl(a.h, s, 0.28);
  scheme.onPrimaryContainer = fromHsl(a.h, s, 0.90);
  scheme.secondary = fromHsl(a.h, s * 0.35, 0.78);
  scheme.onSecondary = fromHsl(a.h, s * 0.35, 0.16);
  scheme.secondaryContainer = fromHsl(a.h, s * 0.35, 0.28);
  scheme.onSecondaryContainer = fromHsl(a.h, s * 0.35, 0.90);
  // The hue moves 60 degrees on, from 212.9 to 272.9 for the blue accent; fromHsl wraps it past
  // 360.
  scheme.tertiary = fromHsl(a.h + 60, s * 0.6, 0.78);
  scheme.onTertiary = fromHsl(a.h + 60, s * 0.6, 0.16);
  // The error colours are fixed and do not follow the accent.
  scheme.error = 0xFFF2B8B5;
  scheme.onError = 0xFF601410;
  scheme.background = fromHsl(a.h, neutral, 0.06);
  scheme.onBackground = fromHsl(a.h, neutral, 0.90);
  scheme.surface = scheme.background;
  scheme.onSurface = scheme.onBackground;
  scheme.surfaceVariant = fromHsl(a.h, neutralVariant, 0.28);
  scheme.onSurfaceVariant = fromHsl(a.h, neutralVariant, 0.80);
  scheme.outline = fromHsl(a.h, neutralVariant, 0.58);
  return scheme;
}

// The comparison is exact and case-sensitive. An unknown name lets readAccent fall through to the
// theme's colour.
std::optional<std::uint32_t> namedAccentColor(const char* name) {
  static const struct {
    const char* name;
    std::uint32_t color;
  } kAccents[] = {{"blue", 0xFF3584E4},   {"teal", 0xFF2190A4},   {"green", 0xFF3A944A},
                  {"yellow", 0xFFC88800}, {"orange", 0xFFED5B00}, {"red", 0xFFE62D42},
                  {"pink", 0xFFD56199},   {"purple", 0xFF9141AC}, {"slate", 0xFF6F8396}};
  if (!name) return std::nullopt;
  for (const auto& accent : kAccents) {
    if (std::strcmp(accent.name, name) == 0) return accent.color;
  }
  return std::nullopt;
}

// Since the object is not destroyed, the pointer given to the signal handlers in start stays valid
// without disconnecting them.
DynamicColor& DynamicColor::shared() {
  static DynamicColor* instance = new DynamicColor();  // lives as long as the process
  return *instance;
}

std::optional<ColorScheme> DynamicColor::darkAccentScheme() const {
  if (!accent_) return std::nullopt;
  return darkSchemeFromAccent(*accent_);
}

void DynamicColor::start() {
  if (started_) return;
  started_ = true;
  // The desktop's own accent setting exists only where the installed schema has it.
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      // g_settings_new ends the program when the schema is missing, as does reading a key that it
      // lacks, so both are checked first.
      if (g_settings_schema_has_key(schema, "accent-color")) {
        interfaceSettings_ = g_settings_new("org.gnome.desktop.interface");
        g_signal_connect(interfaceSettings_, "changed::accent-color", G_CALLBACK(onAccentSettingChanged), this);
      }
      g_settings_schema_unref(schema);
    }
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // The theme's colour may change with either setting. When a named accent is in force, refresh
    // finds the same value and stays quiet.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(onSettingChanged), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(onSettingChanged), this);
  }
  // Must follow the connections: GSettings reports changes to a key only once it has been read
  // with a handler connected. Listeners are not notified of this first value.
  accent_ = readAccent();
}

void DynamicColor::refresh() {
  auto accent = readAccent();
  if (accent == accent_) return;
  // Stored before notifying, so listeners that ask for the scheme get the new one.
  accent_ = accent;
  changes_.notifyListeners();
}

void DynamicColor::onSettingChanged(GObject*, GParamSpec*, gpointer self) {
  static_cast<DynamicColor*>(self)->refresh();
}

void DynamicColor::onAccentSettingChanged(GSettings*, gchar*, gpointer self) {
  static_cast<DynamicColor*>(self)->refresh();
}

// Tries the desktop's named accent first, then the theme's selected-background colour.
std::optional<std::uint32_t> DynamicColor::readAccent() const {
  if (interfaceSettings_) {
    gchar* name = g_settings_get_string(interfaceSettings_, "accent-color");
    auto named = namedAccentColor(name);
    g_free(name);
    if (named) return named;
  }
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return std::nullopt;
  // A fresh context on the screen sees the current theme, as any window's would.
  GtkStyleContext* context = gtk_style_context_new();
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_screen(context, screen);
  GdkRGBA color;
  bool found = gtk_style_context_lookup_color(context, "theme_selected_bg_color", &color);
  gtk_widget_path_unref(path);
  g_object_unref(context);
  // A fully transparent colour counts as no accent.
  if (!found || color.alpha <= 0) return std::nullopt;
  // A partly transparent theme colour is made opaque; its red, green and blue stay as they are.
  return fromRgba(color) | 0xFF000000u;
}

}  // namespace tessaron::plugins

// start returns early on a second call, so registering again connects nothing twice.
void dynamic_color_plugin_register_with_registrar(TessaronPluginRegistrar*) {
  tessaron::plugins::DynamicColor::shared().start();
}
