/*
 * Builds a static page that centres an icon, a title and an instruction, with one button that
 * leads back to the choice of connection. It does not watch for a cable or a session itself, so
 * leaving the page in any other way is up to the code around it.
 */
#include "presentation/screens/camera/usb_waiting_view.h"

#include <gtkmm/button.h>

#include "presentation/views/icons.h"
#include "presentation/views/layout.h"
#include "presentation/views/widgets.h"

namespace tessaron {

UsbWaitingView::UsbWaitingView(const AppScope& scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  get_style_context()->add_class("tessaron-page");
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_start(24);
  column->set_margin_end(24);
  Gtk::Image* usb = makeIcon(icons::usb, 72, scope.theme->colorScheme.primary);
  usb->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*usb, Gtk::PACK_SHRINK);
  auto* title = makeLabel("Ready for USB", TextRole::pageTitle);
  title->set_halign(Gtk::ALIGN_CENTER);
  column->pack_start(*title, Gtk::PACK_SHRINK);
  // Caps the instruction's width at 440 so that it wraps into a short centred block instead of one
  // long line on a wide window.
  auto* textBox = Gtk::manage(new MaxWidthBin(440));
  auto* text =
      makeLabel("Connect this phone to the receiver with a USB cable. The computer will open Tessaron automatically.",
                TextRole::body);
  text->set_line_wrap(true);
  text->set_justify(Gtk::JUSTIFY_CENTER);
  text->set_xalign(0.5);
  text->set_halign(Gtk::ALIGN_FILL);
  textBox->add(*text);
  column->pack_start(*textBox, Gtk::PACK_SHRINK);

  // The click handler keeps only the router's pointer, not the scope, so the router must outlive
  // the button.
  Router* router = scope.router;
  auto* other = Gtk::manage(new Gtk::Button());
  other->set_halign(Gtk::ALIGN_CENTER);
  other->set_margin_top(8);
  addStyleClass(*other, styles::kOutlined);
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  content->pack_start(*makeIcon(icons::back, 18, colors::white), Gtk::PACK_SHRINK);
  content->pack_start(*makeLabel("Choose another connection", TextRole::rowTitle), Gtk::PACK_SHRINK);
  other->add(*content);
  other->signal_clicked().connect([router] { router->go("/camera"); });
  column->pack_start(*other, Gtk::PACK_SHRINK);
  pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

}  // namespace tessaron
