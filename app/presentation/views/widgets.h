// Small shared views: styled labels, coloured icons, icon buttons, and the theme's style classes.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "core/theme/app_theme.h"
#include "core/theme/component_styles.h"

namespace tessaron {

// Makes the C++ wrappers of the toolkit ready; GTK itself is initialised by the program already.
// Call once before any screen is built (repeat calls do nothing).
void ensureGtkmm();

struct TextStyle {
  double size = 14;  // logical pixels
  int weight = 400;
  std::optional<Color> color;
  double letterSpacing = 0;  // logical pixels
  double lineHeight = 0;     // factor of the font size; 0 keeps the font's own
};

// A left-aligned label in the theme's font with the style. The caller decides wrapping.
Gtk::Label* makeLabel(const Glib::ustring& text, const TextStyle& style);
// A left-aligned label in a text role of the theme (a class of core/theme/component_styles.h).
Gtk::Label* makeLabel(const Glib::ustring& text, const char* textRole);
void applyTextStyle(Gtk::Label& label, const TextStyle& style);

// A symbolic icon of the desktop's icon theme drawn in the colour.
Gtk::Image* makeIcon(const std::string& iconName, int size, Color color);

// A round, flat button with an icon and a tooltip.
Gtk::Button* makeIconButton(const std::string& iconName, const Glib::ustring& tooltip, std::function<void()> onClick);

// Gives the widget one of the theme's style classes (core/theme/component_styles.h), or takes it away.
void addStyleClass(Gtk::Widget& widget, const char* styleClass);
void setStyleClass(Gtk::Widget& widget, const char* styleClass, bool on);

// Light grey of secondary texts.
inline constexpr Color kLightGrey{0xB3FFFFFF};

}  // namespace tessaron
