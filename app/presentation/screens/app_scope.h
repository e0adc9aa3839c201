// What every screen is handed: the one session controller, the router and the theme.
#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "core/theme/app_theme.h"
#include "tessaron/platform/router.h"

namespace tessaron {

class SessionController;

struct AppScope {
  // The one controller; screens subscribe to its notifications and redraw from its state. May be
  // null only where a screen is shown on its own (then it behaves as if none could be found).
  SessionController* session = nullptr;
  Router* router = nullptr;
  const AppThemeData* theme = nullptr;
};

// A router page that shows one screen widget.
class ScreenPage : public RoutePage {
 public:
  explicit ScreenPage(std::unique_ptr<Gtk::Widget> screen) : screen_(std::move(screen)) {}
  Gtk::Widget& screen() { return *screen_; }

 private:
  std::unique_ptr<Gtk::Widget> screen_;
};

template <class Screen, class... Args>
std::unique_ptr<ScreenPage> makeScreenPage(Args&&... args) {
  return std::make_unique<ScreenPage>(std::make_unique<Screen>(std::forward<Args>(args)...));
}

}  // namespace tessaron
