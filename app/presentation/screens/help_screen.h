// Fixed instructions: how to use the program, and troubleshooting; "About Tessaron" at their end.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <memory>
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

class AboutTessaronDialog;

class HelpScreen : public Gtk::Box {
 public:
  explicit HelpScreen(AppScope scope);
  ~HelpScreen() override;
  static const std::vector<HelpItem>& items();

  Gtk::Button& aboutButton() { return about_; }
  // The about dialog once it was opened (it stays, hidden, for the next time).
  AboutTessaronDialog* aboutDialog() const { return aboutDialog_.get(); }
  void showAbout();

 private:
  AppScope scope_;
  Gtk::Button about_{"About Tessaron"};
  std::unique_ptr<AboutTessaronDialog> aboutDialog_;
};

}  // namespace tessaron
