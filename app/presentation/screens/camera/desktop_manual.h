// What the pairing scanner's frame holds on a computer, which has no live QR scanner: a QR symbol,
// the reason, and the way to enter the link by hand.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <functional>

#include "core/theme/app_theme.h"

namespace tessaron {

class DesktopManual : public Gtk::Box {
 public:
  DesktopManual(const AppThemeData& theme, std::function<void()> onManualEntry);
  Gtk::Button& entryButton() { return *entry_; }

 private:
  Gtk::Button* entry_ = nullptr;
};

}  // namespace tessaron
