// The desktop's accent colour, turned into a dark colour scheme for the application's theme.
//
// The accent comes from the desktop's accent setting where the desktop has one
// (org.gnome.desktop.interface accent-color), else from the GTK theme's selected-background colour
// (theme_selected_bg_color). Without either there is no scheme.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "tessaron/engine/plugin_registrar.h"
#include "tessaron/platform/change_notifier.h"

G_BEGIN_DECLS
void dynamic_color_plugin_register_with_registrar(TessaronPluginRegistrar* registrar);
G_END_DECLS

namespace tessaron::plugins {

// Colours are 0xAARRGGBB.
struct ColorScheme {
  bool dark = true;
  std::uint32_t primary = 0;
  std::uint32_t onPrimary = 0;
  std::uint32_t primaryContainer = 0;
  std::uint32_t onPrimaryContainer = 0;
  std::uint32_t secondary = 0;
  std::uint32_t onSecondary = 0;
  std::uint32_t secondaryContainer = 0;
  std::uint32_t onSecondaryContainer = 0;
  std::uint32_t tertiary = 0;
  std::uint32_t onTertiary = 0;
  std::uint32_t error = 0;
  std::uint32_t onError = 0;
  std::uint32_t background = 0;
  std::uint32_t onBackground = 0;
  std::uint32_t surface = 0;
  std::uint32_t onSurface = 0;
  std::uint32_t surfaceVariant = 0;
  std::uint32_t onSurfaceVariant = 0;
  std::uint32_t outline = 0;
  bool operator==(const ColorScheme&) const = default;
};

// A dark scheme around the accent's hue: light tones of it for primary, dark near-neutral tones
// for surfaces, and contrasting "on" colours.
ColorScheme darkSchemeFromAccent(std::uint32_t accent);

// The colour of one of the desktop's named accents ("blue", "teal", ...); nullopt for an unknown
// name.
std::optional<std::uint32_t> namedAccentColor(const char* name);

class DynamicColor {
 public:
  static DynamicColor& shared();

  // The desktop's accent, or nullopt when it offers none.
  std::optional<std::uint32_t> accent() const { return accent_; }
  std::optional<ColorScheme> darkAccentScheme() const;
  // Notifies when the accent (and with it the scheme) changes.
  ChangeNotifier& changes() { return changes_; }

  // Starts following the desktop's settings (done by registration; GTK must be initialised).
  void start();
  // Reads the accent again; notifies when it changed.
  void refresh();

 private:
  static void onSettingChanged(GObject*, GParamSpec*, gpointer self);
  static void onAccentSettingChanged(GSettings*, gchar*, gpointer self);
  std::optional<std::uint32_t> readAccent() const;

  bool started_ = false;
  GSettings* interfaceSettings_ = nullptr;
  std::optional<std::uint32_t> accent_;
  ChangeNotifier changes_;
};

inline std::optional<ColorScheme> darkAccentScheme() { return DynamicColor::shared().darkAccentScheme(); }

}  // namespace tessaron::plugins
