// A fully rounded badge that shows one link status in its phase's colour.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "core/theme/app_theme.h"
#include "domain/models/connection_state.h"

namespace tessaron {

Color statusPillColor(LinkPhase phase, const ColorScheme& scheme);
// The theme's tone class of the phase; it gives the pill the same colour as statusPillColor.
const char* statusPillTone(LinkPhase phase);

class StatusPill : public Gtk::Box {
 public:
  StatusPill(const AppThemeData& theme, LinkStatus status);

  void setStatus(LinkStatus status);
  const LinkStatus& status() const { return status_; }
  // Worked out from the current phase on each call, so it follows setStatus() without a stored
  // colour to keep in step.
  Color color() const { return statusPillColor(status_.phase, scheme_); }
  Gtk::Label& messageLabel() { return message_; }
  Gtk::DrawingArea& dot() { return dot_; }

 private:
  void restyle();

  ColorScheme scheme_;
  LinkStatus status_;
  Gtk::DrawingArea dot_;
  Gtk::Label message_;
};

}  // namespace tessaron
