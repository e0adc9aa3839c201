/*
 * Builds what the stage shows while no live picture is there, and answers the two questions about
 * the session that the stage asks too. The constructor picks one of two layouts for good: the
 * fallback picture under a veil, or a column with a badge, the message, an error code and a
 * reconnect button as the state requires. The visual does not listen to the controller; it keeps
 * its own copy of the status, and the stage replaces it whole when something it shows has changed.
 */
#include "presentation/screens/receiver/waiting_visual.h"

#include <gdkmm/general.h>
#include <glibmm/fileutils.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/spinner.h>

#include <algorithm>

#include "application/session_controller.h"
#include "presentation/views/icons.h"
#include "presentation/views/line_symbols.h"
#include "presentation/views/widgets.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {
namespace {

constexpr int kBadgeSize = 72;
constexpr double kVeilOpacity = 0.28;

}  // namespace

// The phase is checked first, then the transport: a connected USB pairing is live at once, while a
// connected session with another pairing, or with none, also needs a source on the remote
// renderer.
bool isStageLive(SessionController& controller) {
  if (controller.status().phase != LinkPhase::connected) return false;
  if (controller.pairing() && controller.pairing()->transport == LinkTransport::usb) return true;
  return controller.remoteRenderer().srcObject() != nullptr;
}

// The error code separates the two kinds of waiting: a USB pairing that waits without one gets no
// button. The stage compares this answer as well, so that the visual is rebuilt when the button
// has to come or go.
bool offersUsbReconnect(const SessionController& controller) {
  return controller.pairing() && controller.pairing()->transport == LinkTransport::usb &&
         controller.status().phase == LinkPhase::waiting && controller.status().errorCode.has_value();
}

WaitingVisual::WaitingVisual(AppScope scope, LinkStatus status) : scope_(scope), status_(std::move(status)) {
  const std::optional<std::string>& path = scope_.session->fallbackImagePath();
  // The path decides the layout, not the file: a path to a broken picture still gives the fallback
  // layout.
  if (path) {
    buildFallback(*path);
  } else {
    buildBadge();
  }
  show_all();
}

void WaitingVisual::buildFallback(const std::string& path) {
  // Decoded once here; the draw handler only scales the result.
  try {
    image_ = Gdk::Pixbuf::create_from_file(path);
  } catch (const Glib::Error&) {
    // An unreadable image leaves the black stage under the veil; the status still shows.
  }
  // The overlay owns the area once it is added. The plain pointer also serves as the flag behind
  // showsFallbackImage(), so it is set whether or not the picture loaded.
  fallback_ = Gtk::manage(new Gtk::DrawingArea());
  fallback_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double width = fallback_->get_allocated_width();
    const double height = fallback_->get_allocated_height();
    // An empty area would give a scale of 0, which cairo rejects as an invalid matrix, leaving the
    // context in an error state for the veil too.
    if (image_ && width > 0 && height > 0) {
      // Whole and centred; scaled down to fit, never enlarged.
      const double scale = std::min({1.0, width / image_->get_width(), height / image_->get_height()});
      // A 1600x1200 picture in an 800x450 area gets min(1, 0.5, 0.375) = 0.375, so it is drawn
      // 600x450 and starts at x 100, y 0. A 400x300 picture keeps its size and starts at 200, 75.
      const double drawnWidth = image_->get_width() * scale;
      const double drawnHeight = image_->get_height() * scale;
      cr->save();
      // Moved before scaling, so that the offset counts in the area's own pixels.
      cr->translate((width - drawnWidth) / 2, (height - drawnHeight) / 2);
      cr->scale(scale, scale);
      Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
      cr->paint();
      cr->restore();
    }
    // Painted after restore(), so the veil covers the whole area, including the bars beside the
    // picture.
    cr->set_source_rgba(0, 0, 0, kVeilOpacity);
    cr->paint();
    return true;
  });
  add(*fallback_);
  auto* message = makeLabel(status_.message, TextRole::pageTitle);
  message->set_line_wrap(true);
  message->set_justify(Gtk::JUSTIFY_CENTER);
  message->set_xalign(0.5);
  message->set_halign(Gtk::ALIGN_CENTER);
  message->set_valign(Gtk::ALIGN_CENTER);
  message->set_margin_start(32);
  message->set_margin_end(32);
  add_overlay(*message);
}

void WaitingVisual::buildBadge() {
  const ColorScheme& scheme = scope_.theme->colorScheme;
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_margin_start(24);
  column->set_margin_end(24);

  auto* badge = Gtk::manage(new Gtk::Overlay());
  badge->set_size_request(kBadgeSize, kBadgeSize);
  badge->set_halign(Gtk::ALIGN_CENTER);
  auto* disc = Gtk::manage(new Gtk::DrawingArea());
  // The colour is copied into the handler, so drawing does not go back to the theme; the disc
  // keeps this tint until the visual is rebuilt.
  const Color fill = scheme.primary.withOpacity(0.14);
  disc->signal_draw().connect([disc, fill](const Cairo::RefPtr<Cairo::Context>& cr) {
    // The shorter side sets the diameter, so the disc stays round if the badge is given an uneven
    // area.
    const double side = std::min(disc->get_allocated_width(), disc->get_allocated_height());
    cr->arc(disc->get_allocated_width() / 2.0, disc->get_allocated_height() / 2.0, side / 2, 0, 2 * M_PI);
    cr->set_source_rgba(fill.r(), fill.g(), fill.b(), fill.a());
    cr->fill();
    return true;
  });
  badge->add(*disc);
  // Only these two phases show movement; any other, such as waiting, gets the still symbol.
  const bool working = status_.phase == LinkPhase::preparing || status_.phase == LinkPhase::connecting;
  if (working) {
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->start();
    badge->add_overlay(*spinner);
  } else {
    auto* icon = Gtk::manage(new LineSymbolView(LineSymbol::broadcast, 32, scheme.primary));
    icon->set_halign(Gtk::ALIGN_CENTER);
    icon->set_valign(Gtk::ALIGN_CENTER);
    badge->add_overlay(*icon);
  }
  column->pack_start(*badge, Gtk::PACK_SHRINK);

  auto* message = makeLabel(status_.message, TextRole::smallTitle);
  message->set_line_wrap(true);
  // Breaks inside a word when it is too long for a line. With the limits below, the text takes at
  // most three lines of about 44 characters and then ends in an ellipsis, instead of widening the
  // column.
  message->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  message->set_lines(3);
  message->set_ellipsize(Pango::ELLIPSIZE_END);
  message->set_max_width_chars(44);
  message->set_justify(Gtk::JUSTIFY_CENTER);
  message->set_xalign(0.5);
  message->set_halign(Gtk::ALIGN_CENTER);
  message->set_margin_top(20);
  column->pack_start(*message, Gtk::PACK_SHRINK);

  if (status_.errorCode) {
    auto* code = makeLabel(*status_.errorCode, TextRole::caption);
    addStyleClass(*code, styles::kDim);
    // Wrapped, not cut: the detail is what tells the user what went wrong.
    code->set_line_wrap(true);
    code->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    code->set_lines(3);
    code->set_ellipsize(Pango::ELLIPSIZE_END);
    code->set_max_width_chars(60);
    code->set_justify(Gtk::JUSTIFY_CENTER);
    code->set_xalign(0.5);
    code->set_halign(Gtk::ALIGN_CENTER);
    // A code longer than three lines is still shortened in the label; the tooltip holds all of it.
    code->set_tooltip_text(*status_.errorCode);
    code->set_margin_top(8);
    column->pack_start(*code, Gtk::PACK_SHRINK);
  }

  // Asked of the session, not of status_; the stage builds the visual from the same controller
  // state, so the two agree.
  if (offersUsbReconnect(*scope_.session)) {
    auto* reconnect = Gtk::manage(new Gtk::Button());
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    content->pack_start(*makeIcon(icons::refresh, 18, scheme.primary), Gtk::PACK_SHRINK);
    auto* reconnectLabel = makeLabel("Reconnect phone", TextRole::rowTitle);
    addStyleClass(*reconnectLabel, styles::kPrimary);
    content->pack_start(*reconnectLabel, Gtk::PACK_SHRINK);
    reconnect->add(*content);
    addStyleClass(*reconnect, styles::kOutlined);
    reconnect->set_halign(Gtk::ALIGN_CENTER);
    reconnect->set_margin_top(20);
    // The handler holds the controller and nothing of this visual, which the stage may replace as
    // soon as a retry changes the status.
    SessionController* controller = scope_.session;
    reconnect->signal_clicked().connect([controller] { controller->retryUsbConnection().ignore(); });
    column->pack_start(*reconnect, Gtk::PACK_SHRINK);
  }
  add(*column);
}

}  // namespace tessaron
