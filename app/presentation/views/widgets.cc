/*
 * Makes labels, icons and icon buttons in the program's style, and switches style classes on
 * widgets. The makers return managed widgets, which pass to the container they are added to. A
 * label's look comes from the style class of its role, plus Pango attributes where the role sets a
 * line height or letter spacing.
 */
#include "presentation/views/widgets.h"

#include <gtkmm/icontheme.h>
#include <gtkmm/main.h>
#include <gtkmm/stylecontext.h>
#include <pango/pango.h>

#include <cmath>

namespace tessaron {

void ensureGtkmm() {
  // The static initialiser runs on the first call only, so this may be called repeatedly.
  static const bool ready = [] {
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  (void)ready;
}

void setTextRole(Gtk::Label& label, TextRole role) {
  const TextRoleStyle& style = textRoleStyle(role);
  auto context = label.get_style_context();
  // Classes of other roles are cleared, so a label whose role changes does not mix two looks.
  for (const TextRoleStyle& other : textRoleStyles()) {
    if (&other != &style) context->remove_class(other.styleClass);
  }
  context->add_class(style.styleClass);
  if (style.lineHeight <= 0 && style.letterSpacing == 0) {
    // Null also removes attributes that an earlier role left on the label.
    gtk_label_set_attributes(label.gobj(), nullptr);
    return;
  }
  PangoAttrList* attributes = pango_attr_list_new();
  if (style.lineHeight > 0) pango_attr_list_insert(attributes, pango_attr_line_height_new(style.lineHeight));
  if (style.letterSpacing != 0) {
    // Pango counts spacing in 1024ths, so a spacing of 0.5 is passed as 512.
    pango_attr_list_insert(
        attributes, pango_attr_letter_spacing_new(static_cast<int>(std::lround(style.letterSpacing * PANGO_SCALE))));
  }
  gtk_label_set_attributes(label.gobj(), attributes);
  // The label holds its own reference to the list, so the one from pango_attr_list_new() is given
  // up here. The attributes belong to the list.
  pango_attr_list_unref(attributes);
}

Gtk::Label* makeLabel(const Glib::ustring& text, TextRole role) {
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_xalign(0);
  label->set_halign(Gtk::ALIGN_START);
  setTextRole(*label, role);
  return label;
}

Gtk::Image* makeIcon(const std::string& iconName, int size, Color color) {
  auto* image = Gtk::manage(new Gtk::Image());
  // Asked for before the lookup, so an icon that is not found still takes up its space and the row
  // keeps its shape.
  image->set_size_request(size, size);
  auto theme = Gtk::IconTheme::get_default();
  if (!theme) return image;
  auto info = theme->lookup_icon(iconName, size, Gtk::ICON_LOOKUP_FORCE_SIZE | Gtk::ICON_LOOKUP_FORCE_SYMBOLIC);
  if (!info) return image;
  Gdk::RGBA rgba;
  rgba.set_rgba(color.r(), color.g(), color.b(), color.a());
  bool wasSymbolic = false;
  try {
    // The four colours are the foreground, success, warning and error parts of a symbolic icon;
    // passing the same one tints it evenly.
    image->set(info.load_symbolic(rgba, rgba, rgba, rgba, wasSymbolic));
  } catch (const Glib::Error&) {
    // A missing or broken icon leaves the space empty rather than failing the screen.
  }
  return image;
}

Gtk::Button* makeIconButton(const std::string& iconName, const Glib::ustring& tooltip, std::function<void()> onClick) {
  auto* button = Gtk::manage(new Gtk::Button());
  button->add(*makeIcon(iconName, 22, colors::white));
  button->set_tooltip_text(tooltip);
  button->get_style_context()->add_class("icon-button");
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  // The button has no text for a screen reader to speak, so the tooltip serves as its name too.
  if (auto accessible = button->get_accessible()) accessible->set_name(tooltip);
  // The click calls onClick without a check, so callers must pass a function that is not empty.
  button->signal_clicked().connect([onClick = std::move(onClick)] { onClick(); });
  return button;
}

void addStyleClass(Gtk::Widget& widget, const char* styleClass) { widget.get_style_context()->add_class(styleClass); }

void setStyleClass(Gtk::Widget& widget, const char* styleClass, bool on) {
  // Restyling costs a style recomputation of the widget: only a change is passed on.
  auto context = widget.get_style_context();
  if (context->has_class(styleClass) == on) return;
  if (on) {
    context->add_class(styleClass);
  } else {
    context->remove_class(styleClass);
  }
}

}  // namespace tessaron
