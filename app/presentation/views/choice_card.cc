/*
 * Builds a button whose whole face is the card, from a spec the card keeps. The accent chosen at
 * the start picks both the icon colour and the style class of the tile and badge. Pointers to the
 * column and the badge are kept so that the setters can change them in place, and the setters also
 * update the spec, so spec() matches what is shown.
 */
#include "presentation/views/choice_card.h"

#include <gtkmm/box.h>

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

ChoiceCard::ChoiceCard(const ColorScheme& scheme, ChoiceCardSpec spec) : spec_(std::move(spec)) {
  const bool primary = spec_.accent == CardAccent::primary;
  const Color accent = primary ? scheme.primary : scheme.secondary;
  get_style_context()->add_class("card");
  set_relief(Gtk::RELIEF_NONE);
  set_can_focus(true);

  // The column must exist before setPadding runs, because that method writes the margins straight
  // to it.
  auto* column = column_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  setPadding(spec_.padding);

  auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  tile->set_size_request(spec_.tileSize, spec_.tileSize);
  tile->set_halign(Gtk::ALIGN_START);
  tile->set_valign(Gtk::ALIGN_START);
  addStyleClass(*tile, styles::kChoiceTile);
  addStyleClass(*tile, primary ? styles::kPrimary : styles::kSecondary);
  // The icon takes half the tile's side: the default tile of 52 gives an icon of 26.
  auto* icon = makeIcon(spec_.icon, spec_.tileSize / 2, accent);
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  tile->set_center_widget(*icon);
  top->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* arrow = makeIcon(icons::open, 22, accent);
  arrow->set_valign(Gtk::ALIGN_START);
  top->pack_end(*arrow, Gtk::PACK_SHRINK);
  column->pack_start(*top, Gtk::PACK_SHRINK);

  auto* badge = badge_ = makeLabel(spec_.badge, TextRole::overline);
  addStyleClass(*badge, primary ? styles::kPrimary : styles::kSecondary);
  badge->set_margin_top(24);
  badge->set_line_wrap(true);
  // Filling the card's width gives the wrapped text the whole line to use; the title and
  // description do the same.
  badge->set_halign(Gtk::ALIGN_FILL);
  column->pack_start(*badge, Gtk::PACK_SHRINK);

  auto* title = makeLabel(spec_.title, TextRole::cardTitle);
  title->set_margin_top(8);
  title->set_line_wrap(true);
  title->set_halign(Gtk::ALIGN_FILL);
  column->pack_start(*title, Gtk::PACK_SHRINK);

  auto* description = makeLabel(spec_.description, TextRole::body);
  description->set_margin_top(8);
  description->set_line_wrap(true);
  description->set_halign(Gtk::ALIGN_FILL);
  column->pack_start(*description, Gtk::PACK_SHRINK);

  add(*column);
  // The button holds a box and not a plain text label, so assistive tools are given the title as
  // its name.
  if (auto accessible = get_accessible()) accessible->set_name(spec_.title);
  signal_clicked().connect([this] {
    // The handler is looked up at the moment of the click, and a card without one ignores it.
    if (spec_.onTap) spec_.onTap();
  });
}

void ChoiceCard::setBadge(const std::string& badge) {
  spec_.badge = badge;
  // Text that has not changed is not set again.
  if (badge_->get_text() != badge) badge_->set_text(badge);
}

void ChoiceCard::setPadding(int padding) {
  spec_.padding = padding;
  column_->set_margin_top(padding);
  column_->set_margin_bottom(padding);
  column_->set_margin_start(padding);
  column_->set_margin_end(padding);
}

}  // namespace tessaron
