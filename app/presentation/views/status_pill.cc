/*
 * Shows a link status as a coloured dot beside its message. The phase picks the dot's colour in
 * one switch and the pill's style class in another; both group the phases alike, so a change to
 * one needs the same change in the other. A new status is stored first, then restyle() brings the
 * class, text and dot up to date.
 */
#include "presentation/views/status_pill.h"

#include <cmath>

#include "presentation/views/widgets.h"

namespace tessaron {

Color statusPillColor(LinkPhase phase, const ColorScheme& scheme) {
  // With no default label, a compiler that checks enum switches can report a phase left out. Idle
  // and waiting share the faded white below.
  switch (phase) {
    case LinkPhase::connected:
      return scheme.primary;
    case LinkPhase::failed:
      return colors::failedStatus;
    case LinkPhase::connecting:
    case LinkPhase::preparing:
      return scheme.secondary;
    case LinkPhase::idle:
    case LinkPhase::waiting:
      break;
  }
  return colors::white.withOpacity(0.54);
}

const char* statusPillTone(LinkPhase phase) {
  switch (phase) {
    case LinkPhase::connected:
      return styles::kPrimary;
    case LinkPhase::failed:
      return styles::kFailure;
    case LinkPhase::connecting:
    case LinkPhase::preparing:
      return styles::kSecondary;
    case LinkPhase::idle:
    case LinkPhase::waiting:
      break;
  }
  return styles::kIdle;
}

// The colour scheme is held by value, so the pill does not need the theme after construction.
StatusPill::StatusPill(const AppThemeData& theme, LinkStatus status)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), scheme_(theme.colorScheme), status_(std::move(status)) {
  set_halign(Gtk::ALIGN_START);
  set_valign(Gtk::ALIGN_CENTER);
  dot_.set_size_request(7, 7);
  dot_.set_valign(Gtk::ALIGN_CENTER);
  // The colour is worked out at each draw, so a status change needs only a redraw.
  dot_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const Color c = color();
    double w = dot_.get_allocated_width(), h = dot_.get_allocated_height();
    // Half the shorter side keeps the dot round in any allocation: 7 by 7 gives a radius of 3.5.
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * M_PI);
    cr->set_source_rgba(c.r(), c.g(), c.b(), c.a());
    cr->fill();
    return true;
  });
  // Where the row is narrow the message takes a second line rather than losing its end.
  message_.set_line_wrap(true);
  message_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // The line limit works only together with wrapping and an ellipsis; longer text ends in dots on
  // the second line.
  message_.set_lines(2);
  message_.set_ellipsize(Pango::ELLIPSIZE_END);
  setTextRole(message_, TextRole::chipLabel);
  message_.set_xalign(0);
  message_.set_valign(Gtk::ALIGN_CENTER);
  pack_start(dot_, Gtk::PACK_SHRINK);
  pack_start(message_, Gtk::PACK_EXPAND_WIDGET);
  addStyleClass(*this, styles::kStatusPill);
  restyle();
}

void StatusPill::setStatus(LinkStatus status) {
  status_ = std::move(status);
  restyle();
}

void StatusPill::restyle() {
  // Sets one tone and clears the other three. The comparison is between pointers, so this list
  // must name the same constants that statusPillTone() returns.
  for (const char* tone : {styles::kPrimary, styles::kSecondary, styles::kFailure, styles::kIdle}) {
    setStyleClass(*this, tone, tone == statusPillTone(status_.phase));
  }
  message_.set_text(status_.message);
  // The dot is painted by hand in its draw handler, so it has to be told to repaint.
  dot_.queue_draw();
}

}  // namespace tessaron
