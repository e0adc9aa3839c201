// Shows the router's top page inside the root, and the router's error page. Back navigation as on
// other desktop programs (Alt+Left, the mouse's back button) pops the top page.
#pragma once

#include <gtkmm/box.h>

#include "presentation/screens/app_scope.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron {

class RouterView : public Gtk::Box {
 public:
  RouterView(Router& router, Color background);
  ~RouterView() override;
  // The screen now shown (nullptr when none).
  Gtk::Widget* shownScreen() const { return shown_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void sync();
  void followToplevel();
  bool navigateBack();

  Router& router_;
  Color background_;
  Gtk::Widget* shown_ = nullptr;
  ListenerSubscription subscription_;
  // The window's key and button handlers: back navigation works wherever the focus is.
  sigc::connection keyHandler_;
  sigc::connection buttonHandler_;
};

// The page of a location that no route matches: "Page Not Found", the path and "Go Home".
class RouteErrorPage : public Gtk::Box {
 public:
  RouteErrorPage(AppScope scope, const std::string& path);
};

}  // namespace tessaron
