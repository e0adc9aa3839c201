/*
 * Puts the logo and the product name in a row. The constructor styles the name label once, then
 * leaves adding it to setShowWordmark, which can later add or remove it in place.
 */
#include "presentation/views/brand_mark.h"

#include "presentation/views/tessaron_logo.h"
#include "presentation/views/widgets.h"

namespace tessaron {

BrandMark::BrandMark(const AppThemeData& theme, bool compact, bool showWordmark)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), compact_(compact) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  auto* logo = Gtk::manage(new TessaronLogo(logoSize(compact), theme.colorScheme.primary, theme.colorScheme.onPrimary));
  logo->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*logo, Gtk::PACK_SHRINK);
  setTextRole(name_, TextRole::brandName);
  setStyleClass(name_, styles::kWide, !compact);
  name_.set_valign(Gtk::ALIGN_CENTER);
  name_.set_margin_start(12);
  setShowWordmark(showWordmark);
}

// The flag starts false, so the constructor's call with true packs the label, and its call with
// false returns at once.
void BrandMark::setShowWordmark(bool show) {
  if (show == showWordmark_) return;
  showWordmark_ = show;
  if (show) {
    pack_start(name_, Gtk::PACK_SHRINK);
    // A parent's earlier show_all does not cover a label added later, so it is shown here.
    name_.show();
  } else {
    // The label is a member, so it outlives its removal and can be packed again.
    remove(name_);
  }
}

}  // namespace tessaron
