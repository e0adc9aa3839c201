// What every screen is handed: the one session controller, the router, the theme, and the window's
// message bars and bottom sheets.
#pragma once

#include <gtkmm/widget.h>

#include <memory>

#include "core/theme/app_theme.h"
#include "tessaron/platform/router.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

class SessionController;
class MessageBars;
class BottomSheetHost;

struct AppScope {
  // The one controller; screens subscribe to its notifications and redraw from its state. May be
  // null only where a screen is shown on its own (then it behaves as if none could be found).
  SessionController* session = nullptr;
  Router* router = nullptr;
  const AppThemeData* theme = nullptr;
  // The window's one queue of message bars, and its sheet host.
  MessageBars* messageBars = nullptr;
  BottomSheetHost* sheets = nullptr;
  // Where screens take the timers of what they show for a while.
  TimerScheduler* timers = &TimerScheduler::mainLoop();
};

// A screen that wants to know about its route: whether its page is still on display, and whether
// back navigation removed it.
class RouteAwareScreen {
 public:
  virtual ~RouteAwareScreen() = default;
  // Called once, right after the screen's page is built; the token ends when the page leaves the stack.
  virtual void attachedToRoute(LivenessToken mounted) = 0;
  // The page was removed by back navigation (not replaced by a navigation elsewhere).
  virtual void didPopRoute() {}
};

// A router page that shows one screen widget.
class ScreenPage : public RoutePage {
 public:
  explicit ScreenPage(std::unique_ptr<Gtk::Widget> screen) : screen_(std::move(screen)) {
    if (auto* aware = dynamic_cast<RouteAwareScreen*>(screen_.get())) aware->attachedToRoute(mounted());
  }
  Gtk::Widget& screen() { return *screen_; }
  // Hands the screen to the page that replaces this one when the same location is built again.
  std::unique_ptr<Gtk::Widget> takeScreen() { return std::move(screen_); }

 protected:
  void popped() override {
    if (auto* aware = dynamic_cast<RouteAwareScreen*>(screen_.get())) aware->didPopRoute();
  }

 private:
  std::unique_ptr<Gtk::Widget> screen_;
};

template <class Screen, class... Args>
std::unique_ptr<ScreenPage> makeScreenPage(Args&&... args) {
  return std::make_unique<ScreenPage>(std::make_unique<Screen>(std::forward<Args>(args)...));
}

}  // namespace tessaron
