// Small shared views: styled labels, coloured icons, icon buttons, and the theme's style classes.
#pragma once

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "core/theme/app_theme.h"
#include "core/theme/component_styles.h"

namespace tessaron {

// Makes the C++ wrappers of the toolkit ready; GTK itself is initialised by the program already.
// Call once before any screen is built (repeat calls do nothing).
void ensureGtkmm();

// A left-aligned label in a text role of the theme. The caller decides wrapping.
Gtk::Label* makeLabel(const Glib::ustring& text, TextRole role);
// Gives the label the role's class and, where the role has them, its line height and letter spacing.
void setTextRole(Gtk::Label& label, TextRole role);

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
