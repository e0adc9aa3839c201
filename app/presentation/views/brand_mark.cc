/*
 * Lays out the logo, and optionally the product name, in one row at the start of the space it
 * gets. The compact form shrinks both together: logo 34 and text 20 instead of 42 and 24.
 */
#include "presentation/views/brand_mark.h"

#include "presentation/views/tessaron_logo.h"
#include "presentation/views/widgets.h"

namespace tessaron {

BrandMark::BrandMark(const AppThemeData& theme, bool compact, bool showWordmark)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), compact_(compact), showWordmark_(showWordmark) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  auto* logo = Gtk::manage(new TessaronLogo(logoSize(compact), theme.colorScheme.primary, theme.colorScheme.onPrimary));
  logo->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*logo, Gtk::PACK_SHRINK);
  if (showWordmark) {
    auto* name = makeLabel("Tessaron", {compact ? 20.0 : 24.0, 800, colors::white, -0.7});
    name->set_valign(Gtk::ALIGN_CENTER);
    name->set_margin_start(12);
    pack_start(*name, Gtk::PACK_SHRINK);
  }
}

}  // namespace tessaron
