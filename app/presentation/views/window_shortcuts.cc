/*
 * Turns key presses in the window around a widget into closing that window or moving between
 * pages. Whenever the widget's hierarchy changes, the key handler moves to its current toplevel.
 * Each press goes through one dispatcher, whose result tells GTK whether the key was consumed;
 * page shortcuts check the router's current path first.
 */
#include "presentation/views/window_shortcuts.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

namespace tessaron {

WindowShortcuts::WindowShortcuts(Gtk::Widget& root, Router& router) : root_(root), router_(router) {
  hierarchyHandler_ = root_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { followToplevel(); });
  // The root may already be in a window, and then no hierarchy change would announce it.
  followToplevel();
}

WindowShortcuts::~WindowShortcuts() {
  // Both handlers capture this, so neither may outlive the object.
  hierarchyHandler_.disconnect();
  keyHandler_.disconnect();
}

void WindowShortcuts::followToplevel() {
  // Comes before the window check, so a root taken out of its window leaves no handler behind on
  // the old one.
  keyHandler_.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(root_.get_toplevel());
  if (!window) return;
  window->add_events(Gdk::KEY_PRESS_MASK);
  // After the focused widget's own handling: a control that uses the key (an open menu's Escape)
  // keeps it.
  keyHandler_ = window->signal_key_press_event().connect(
      [this](GdkEventKey* event) {
        // The mask drops lock states such as Num Lock, which would otherwise defeat the exact
        // modifier comparisons.
        return handle(event->keyval, event->state & gtk_accelerator_get_default_mod_mask());
      },
      true);
}

bool WindowShortcuts::handle(unsigned keyval, unsigned modifiers) {
  if (keyval == GDK_KEY_q && modifiers == GDK_CONTROL_MASK) {
    if (auto* window = dynamic_cast<Gtk::Window*>(root_.get_toplevel())) window->close();
    return true;
  }
  if (keyval == GDK_KEY_F1 && modifiers == 0) {
    open("/help");
    return true;
  }
  if (keyval == GDK_KEY_comma && modifiers == GDK_CONTROL_MASK) {
    open("/settings");
    return true;
  }
  if (keyval == GDK_KEY_Escape && modifiers == 0) {
    const std::string path = topPath();
    // False lets Escape travel on, for example on "/settings" when nothing lies beneath it to
    // return to.
    if ((path != "/settings" && path != "/help") || !router_.canPop()) return false;
    router_.pop();
    return true;
  }
  return false;
}

void WindowShortcuts::open(const std::string& location) {
  // Help over Help would need two Backs to leave.
  if (topPath() != location) router_.push(location);
}

std::string WindowShortcuts::topPath() const {
  RoutePage* page = router_.currentPage();
  // Without a page the empty path equals no location, so open() still pushes.
  return page ? page->routeState().path : std::string();
}

}  // namespace tessaron
