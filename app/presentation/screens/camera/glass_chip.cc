/*
 * Builds a flat button around an icon and a label that shortens with an ellipsis; a click runs the
 * caller's function, which must not be empty.
 */
#include "presentation/screens/camera/glass_chip.h"

#include <gtkmm/box.h>

#include "presentation/views/widgets.h"

namespace tessaron {

GlassChip::GlassChip(const std::string& icon, const std::string& label, std::function<void()> onTap) {
  set_relief(Gtk::RELIEF_NONE);
  set_valign(Gtk::ALIGN_CENTER);
  addStyleClass(*this, styles::kGlassChip);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  content->pack_start(*makeIcon(icon, 16, colors::white), Gtk::PACK_SHRINK);
  label_ = makeLabel(label, TextRole::chipLabel);
  label_->set_single_line_mode(true);
  // It gives way first when the header is short of room.
  label_->set_ellipsize(Pango::ELLIPSIZE_END);
  content->pack_start(*label_, Gtk::PACK_EXPAND_WIDGET);
  add(*content);
  signal_clicked().connect([onTap = std::move(onTap)] { onTap(); });
}

// Callers may repeat this on every refresh: an unchanged text is not set again, which spares the
// label needless work.
void GlassChip::setLabel(const std::string& label) {
  if (label_->get_text() != label) label_->set_text(label);
}

}  // namespace tessaron
