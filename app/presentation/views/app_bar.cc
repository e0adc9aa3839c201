/*
 * Lays out a screen's heading in a horizontal box. The title is fixed at construction, as nothing
 * here changes it afterwards.
 */
#include "presentation/views/app_bar.h"

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

AppBar::AppBar(const std::string& title, std::function<void()> onBack)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), title_(title) {
  get_style_context()->add_class("app-bar");
  if (onBack) pack_start(*makeIconButton(icons::back, "Back", std::move(onBack)), Gtk::PACK_SHRINK);
  auto* label = makeLabel(title, TextRole::appBarTitle);
  label->set_valign(Gtk::ALIGN_CENTER);
  label->set_margin_start(onBack ? 4 : 16);
  // A title too long for the window is shortened with an ellipsis instead of forcing the bar
  // wider.
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
}

}  // namespace tessaron
