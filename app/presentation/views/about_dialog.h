// "About Tessaron": the version, the licence, the home page and the libraries the program stands
// on, in the desktop's own about dialog.
#pragma once

#include <gtkmm/aboutdialog.h>

#include "core/theme/app_theme.h"

namespace tessaron {

class AboutTessaronDialog : public Gtk::AboutDialog {
 public:
  static constexpr const char* kHomePage = "https://vantrelo.com/tessaron";

  // Transient for parent (may be null); it hides itself when closed.
  AboutTessaronDialog(Gtk::Window* parent, const AppThemeData& theme);
};

}  // namespace tessaron
