/*
 * Shows a fixed list of help entries under section headings, with a button for the about dialog at
 * the end. The constructor walks items() once and starts a heading wherever the section text
 * changes, so the order of the table is the order on screen. Nothing is rebuilt later. The dialog
 * is created by the first showAbout() and reused by later ones.
 */
#include "presentation/screens/help_screen.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "presentation/views/about_dialog.h"
#include "presentation/views/app_bar.h"
#include "presentation/views/icons.h"
#include "presentation/views/widgets.h"

namespace tessaron {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<HelpItem>& HelpScreen::items() {
  // Entries of one section must stay next to each other: the constructor compares each entry only
  // with the one before it, so a stray entry further down would repeat its heading.
  static const std::vector<HelpItem> all = {
      {"HOW TO USE TESSARON", icons::computer, "1. Start the Receiver",
       "On your computer, click \"Receive video\" to display a pairing code. Ensure your phone and computer are on "
       "the same Wi-Fi network or connected via USB."},
      {"HOW TO USE TESSARON", icons::phone, "2. Connect your Phone",
       "On your phone, click \"Use as camera\" and scan the pairing code displayed on your computer screen."},
      {"HOW TO USE TESSARON", icons::fullScreen, "3. Enable Clean Preview",
       "Once connected, click the fullscreen icon on the receiver to enter Clean Preview mode, which hides the UI "
       "controls for a clean video feed."},
      {"HOW TO USE TESSARON", icons::videoCamera, "4. Add to OBS Studio",
       "In OBS Studio, add a \"Window Capture\" source and select the Tessaron application. Double-click the "
       "Tessaron window or press Escape to exit Clean Preview."},
      {"TROUBLESHOOTING", icons::wifiOff, "Connection Failed",
       "If the connection fails over Wi-Fi, ensure both devices are on the exact same network and that your router "
       "does not isolate connected devices (AP Isolation)."},
      {"TROUBLESHOOTING", icons::usb, "USB Mode Not Working",
       "USB mode requires an Android device with USB Debugging enabled. Ensure you have authorized the computer for "
       "ADB access when prompted on your phone."},
  };
  return all;
}

HelpScreen::HelpScreen(AppScope scope) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), scope_(scope) {
  get_style_context()->add_class("tessaron-page");
  Router* router = scope.router;
  pack_start(*Gtk::manage(new AppBar("Help & Instructions", [router] { router->pop(); })), Gtk::PACK_SHRINK);

  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  list->set_margin_top(24);
  list->set_margin_bottom(24);
  list->set_margin_start(24);
  list->set_margin_end(24);

  const Color secondary = scope.theme->colorScheme.secondary;
  // Starts empty, so the first entry differs from it and gets a heading. The empty value also
  // marks that heading as the first, which needs no gap above it.
  std::string section;
  for (const HelpItem& item : items()) {
    if (item.section != section) {
      auto* heading = makeLabel(item.section, TextRole::sectionHeading);
      // 32 before the second heading; entries are 16 apart.
      heading->set_margin_top(section.empty() ? 0 : 32);
      list->pack_start(*heading, Gtk::PACK_SHRINK);
      section = item.section;
    }
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    row->set_margin_top(16);
    auto* icon = makeIcon(item.icon, 28, secondary);
    // Keeps the icon beside the title when the description wraps over several lines; centred, it
    // would drift down with the text.
    icon->set_valign(Gtk::ALIGN_START);
    row->pack_start(*icon, Gtk::PACK_SHRINK);
    auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    auto* title = makeLabel(item.title, TextRole::itemTitle);
    title->set_line_wrap(true);
    text->pack_start(*title, Gtk::PACK_SHRINK);
    auto* description = makeLabel(item.text, TextRole::bodySmall);
    description->set_line_wrap(true);
    description->set_margin_top(4);
    text->pack_start(*description, Gtk::PACK_SHRINK);
    // The text takes all the width the icon leaves, and the labels wrap within it.
    row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
    list->pack_start(*row, Gtk::PACK_SHRINK);
  }
  about_.get_style_context()->add_class("text-action");
  about_.set_halign(Gtk::ALIGN_START);
  about_.set_margin_top(32);
  // Capturing this is fine for as long as the button exists, because the button is a member of the
  // screen.
  about_.signal_clicked().connect([this] { showAbout(); });
  list->pack_start(about_, Gtk::PACK_SHRINK);
  scroller->add(*list);
  // The control the keyboard moves to scrolls into view.
  list->set_focus_vadjustment(scroller->get_vadjustment());
  pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  show_all();
}

// Defined here and not in the header, where AboutTessaronDialog is only declared: destroying the
// unique_ptr needs the complete type.
HelpScreen::~HelpScreen() = default;

// Opens the dialog or brings it back. Theme and parent window are passed only at creation, so a
// later call reuses what the first one found.
void HelpScreen::showAbout() {
  if (!aboutDialog_) {
    // get_toplevel() returns the topmost widget even when that is no window, for example this box
    // before it is placed in one. The cast and the get_is_toplevel() test turn such cases into a
    // null parent.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    aboutDialog_ =
        std::make_unique<AboutTessaronDialog>(window && window->get_is_toplevel() ? window : nullptr, *scope_.theme);
  }
  aboutDialog_->present();
}

}  // namespace tessaron
