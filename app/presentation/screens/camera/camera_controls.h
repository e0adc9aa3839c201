// The camera workspace's bar of four controls: quality, microphone, camera switch and blackout.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "presentation/screens/app_scope.h"
#include "presentation/views/layout.h"

namespace tessaron {

// How the bar lays out its buttons at the width it is given.
struct ControlBarLayout {
  static constexpr int kNarrowBelow = 280;
  // The bar's padding, both sides together.
  static constexpr int kPadding = 18;
  static constexpr int kRowSpacing = 4;

  int columns;
  double buttonWidth;

  static ControlBarLayout forWidth(int width);
};

// One tap target: an icon over a one-line label; the icon is in the accent colour when active.
class ControlButton : public Gtk::Button {
 public:
  ControlButton(const AppThemeData& theme, std::function<void()> onTap);

  void setContent(const std::string& icon, const std::string& label, bool active);
  const std::string& icon() const { return icon_; }
  std::string label() const { return label_.get_text(); }
  bool active() const { return active_; }

 private:
  const AppThemeData& theme_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Image image_;
  Gtk::Label label_;
  std::string icon_;
  bool active_ = false;
};

class CameraControls : public ResponsiveScreen {
 public:
  enum Control { quality, microphone, cameraSwitch, blackout };

  CameraControls(const AppScope& scope, SessionController& controller, std::function<void()> onBlackout);

  // Shows the controller's current values.
  void refresh();
  ControlButton& button(Control control) { return *buttons_[control]; }
  const ControlBarLayout& layout() const { return layout_; }

 protected:
  int layoutKey(int width) const override;
  void arrange(int width) override;

 private:
  AppScope scope_;
  SessionController& controller_;
  ControlBarLayout layout_;
  Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 0};
  // The buttons change cells, never their parent: a focused one keeps the focus.
  Gtk::Grid grid_;
  std::array<std::unique_ptr<ControlButton>, 4> buttons_{};
};

}  // namespace tessaron
