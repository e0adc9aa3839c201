// Deletes a widget on the next turn of the main loop: for views replaced from inside one of their
// own signal handlers (a button that ends the view it sits in).
#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "tessaron/platform/main_loop.h"

namespace tessaron {

inline void deleteLater(std::unique_ptr<Gtk::Widget> widget) {
  if (!widget) return;
  std::shared_ptr<Gtk::Widget> held(std::move(widget));
  runOnMainLoop([held] {});
}

}  // namespace tessaron
