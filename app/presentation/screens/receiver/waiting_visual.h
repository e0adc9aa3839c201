// What the video stage shows while the session is not live: the user's fallback image under a veil
// with the status on top, or a badge with the status, its error code and, after a USB phone was
// unplugged, the way to reconnect it.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "domain/models/connection_state.h"
#include "presentation/screens/app_scope.h"

namespace tessaron {

class WaitingVisual : public Gtk::Overlay {
 public:
  WaitingVisual(AppScope scope, LinkStatus status);

  const LinkStatus& status() const { return status_; }
  // Whether the fallback image (rather than the badge) is shown.
  bool showsFallbackImage() const { return fallback_ != nullptr; }

 private:
  void buildFallback(const std::string& path);
  void buildBadge();

  AppScope scope_;
  LinkStatus status_;
  Gtk::DrawingArea* fallback_ = nullptr;
  Glib::RefPtr<Gdk::Pixbuf> image_;
};

// A Wi-Fi or USB session is live: connected, and for Wi-Fi the phone's stream has arrived.
bool isStageLive(SessionController& controller);

// "Reconnect phone" is offered: a USB pairing waits again after the phone went away.
bool offersUsbReconnect(const SessionController& controller);

}  // namespace tessaron
