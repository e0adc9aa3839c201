/*
 * Stacks an icon in the theme's primary colour, a headline and a line of text in a centred column;
 * it is all built in the constructor, has no controls and keeps no reference to the theme.
 */
#include "presentation/screens/camera/usb_streaming_visual.h"

#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

UsbStreamingVisual::UsbStreamingVisual(const AppThemeData& theme) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  Gtk::Image* icon = makeIcon(icons::videoCamera, 64, theme.colorScheme.primary);
  icon->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto* title = makeLabel("Your camera is live", TextRole::headline);
  title->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*title, Gtk::PACK_SHRINK);
  auto* line = makeLabel("Your video is ready on the computer.", TextRole::body);
  line->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*line, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace tessaron
