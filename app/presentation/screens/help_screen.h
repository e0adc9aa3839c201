// Fixed instructions: how to use the program, and troubleshooting.
#pragma once

#include <gtkmm/box.h>

#include <string>
#include <vector>

#include "presentation/screens/app_scope.h"

namespace tessaron {

struct HelpItem {
  std::string section;  // "HOW TO USE TESSARON" or "TROUBLESHOOTING"
  std::string icon;
  std::string title;
  std::string text;
};

class HelpScreen : public Gtk::Box {
 public:
  explicit HelpScreen(AppScope scope);
  static const std::vector<HelpItem>& items();
};

}  // namespace tessaron
