// The title bar of a screen: an optional back-arrow button at its start and the title.
#pragma once

#include <gtkmm/box.h>

#include <functional>
#include <string>

namespace tessaron {

class AppBar : public Gtk::Box {
 public:
  // onBack empty: no back button.
  AppBar(const std::string& title, std::function<void()> onBack);
  const std::string& title() const { return title_; }

 private:
  std::string title_;
};

}  // namespace tessaron
