// Draws the message bar now showing, in a band of its own at the bottom of the window (below the
// screens, so that it covers none of their controls).
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>

#include "core/theme/app_theme.h"
#include "presentation/views/layout.h"
#include "presentation/views/message_bars.h"

namespace tessaron {

class MessageBarHost : public Gtk::Revealer {
 public:
  static constexpr int kMaxWidth = 720;

  MessageBarHost(MessageBars& bars, const AppThemeData& theme);

  // The parts of the bar now drawn (nullptr when none), for tests and accessibility checks.
  Gtk::Label* textLabel() const { return text_; }
  Gtk::Button* actionButton() const { return action_; }
  Gtk::Button* closeButton() const { return close_; }

 private:
  void sync();

  MessageBars& bars_;
  const AppThemeData& theme_;
  MaxWidthBin column_{kMaxWidth};
  std::uint64_t shownSerial_ = 0;
  Gtk::Label* text_ = nullptr;
  Gtk::Button* action_ = nullptr;
  Gtk::Button* close_ = nullptr;
  ListenerSubscription subscription_;
};

}  // namespace tessaron
