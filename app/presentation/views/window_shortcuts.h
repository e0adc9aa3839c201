// The program's keyboard shortcuts, as GNOME programs have them: Ctrl+Q quits, F1 opens Help,
// Ctrl+comma opens Settings, Escape leaves Settings and Help as their Back button does.
#pragma once

#include <gtkmm/widget.h>

#include <string>

#include "tessaron/platform/router.h"

namespace tessaron {

class WindowShortcuts {
 public:
  // Listens on the window that holds root, whichever it becomes.
  WindowShortcuts(Gtk::Widget& root, Router& router);
  ~WindowShortcuts();
  WindowShortcuts(const WindowShortcuts&) = delete;
  WindowShortcuts& operator=(const WindowShortcuts&) = delete;

  // The shortcut's work for a key press; false when the key is not one of them.
  bool handle(unsigned keyval, unsigned modifiers);

 private:
  void followToplevel();
  void open(const std::string& location);
  std::string topPath() const;

  Gtk::Widget& root_;
  Router& router_;
  sigc::connection hierarchyHandler_;
  sigc::connection keyHandler_;
};

}  // namespace tessaron
