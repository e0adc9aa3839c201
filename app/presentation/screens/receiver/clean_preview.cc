/*
 * Shows a video display it does not own over a black background. takeDisplay() moves the display
 * in from whatever container holds it, and the destructor lets go of it again, so the display has
 * to outlive this widget. A double click only tells the session controller to end the clean
 * preview; nothing here moves the display back.
 */
#include "presentation/screens/receiver/clean_preview.h"

#include <gdkmm/cursor.h>

#include "application/session_controller.h"
#include "presentation/screens/receiver/video_display.h"

namespace tessaron {

CleanPreview::CleanPreview(AppScope scope, VideoDisplay& display) : scope_(scope), display_(display) {
  set_visible_window(true);
  set_above_child(false);
  set_hexpand(true);
  set_vexpand(true);
  add_events(Gdk::BUTTON_PRESS_MASK);
  press_ = Gtk::GestureMultiPress::create(*this);
  press_->set_button(GDK_BUTTON_PRIMARY);
  // Captured before the display sees it, so a double click always leaves.
  press_->set_propagation_phase(Gtk::PHASE_CAPTURE);
  SessionController* controller = scope_.session;
  press_->signal_pressed().connect([controller](int count, double, double) {
    if (count == 2) controller->setCleanPreview(false);
  });
}

CleanPreview::~CleanPreview() {
  // Destroying a GTK container also destroys the children still in it, so the display is taken out
  // first. It may have moved to another parent already, and then it is left alone.
  if (display_.get_parent() == this) remove();
}

void CleanPreview::takeDisplay() {
  if (display_.get_parent() == this) return;
  // A GTK widget has at most one parent, so the old one has to release it before add().
  if (Gtk::Container* parent = display_.get_parent()) parent->remove(display_);
  display_.setPresentation(true);
  add(display_);
  display_.show();
}

void CleanPreview::on_realize() {
  Gtk::EventBox::on_realize();
  // No pointer over the picture, also where no picture is.
  get_window()->set_cursor(Gdk::Cursor::create(get_display(), Gdk::BLANK_CURSOR));
}

bool CleanPreview::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

}  // namespace tessaron
