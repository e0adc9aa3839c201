// What the camera role shows from the start of a session until it stops: the local preview (or the
// USB or progress visual) under a faint grid, the status, an error banner with a way out, the
// control bar, and the blackout that covers everything a minute after the workspace appears.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <optional>

#include "domain/models/pairing_info.h"
#include "presentation/screens/app_scope.h"
#include "presentation/screens/camera/blackout_overlay.h"
#include "presentation/screens/camera/camera_controls.h"
#include "presentation/screens/camera/subtle_grid.h"
#include "presentation/views/status_pill.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

enum class WorkspaceVisual { preview, usb, progress };

// The local preview when the camera's stream is attached; over USB (the phone's own sender) the USB
// visual; otherwise progress.
WorkspaceVisual chooseWorkspaceVisual(bool hasLocalStream, const std::optional<PairingInfo>& pairing);

class CameraWorkspace : public Gtk::Overlay {
 public:
  static constexpr std::chrono::seconds kAutomaticBlackoutAfter{60};
  static constexpr const char* kBlackoutNotice = "Blackout mode active. Double-tap the screen to wake.";

  struct Actions {
    std::function<void()> onReset;         // "Pair again"
    std::function<void()> onOpenSettings;  // "Open Settings"
  };

  // shown: whether the screen that holds the workspace is still on display.
  CameraWorkspace(const AppScope& scope, SessionController& controller, Actions actions, std::function<bool()> shown);
  ~CameraWorkspace() override;

  // Shows the controller's current state (called on every change of the controller).
  void refresh();

  void toggleBlackout();
  bool blackout() const { return blackoutOverlay_ != nullptr; }
  AmoledBlackoutOverlay* blackoutOverlay() const { return blackoutOverlay_.get(); }

  WorkspaceVisual visual() const { return visual_; }
  CameraControls& controls() { return *controls_; }
  StatusPill& statusPill() { return *pill_; }
  // The banner's action button, or nullptr while the session has not failed.
  Gtk::Button* bannerAction() const;
  const Gtk::Label& bannerMessage() const { return bannerMessage_; }
  const Gtk::Label& bannerDetail() const { return bannerDetail_; }

 private:
  void update();
  void scheduleAutomaticBlackout();
  void setBlackout(bool on);
  void wake();
  void showVisual(WorkspaceVisual visual);
  void detachPreview();
  void refreshBanner();

  AppScope scope_;
  SessionController& controller_;
  Actions actions_;
  std::function<bool()> shown_;

  Gtk::Box visualBox_{Gtk::ORIENTATION_VERTICAL, 0};
  std::optional<WorkspaceVisual> shownVisual_;
  WorkspaceVisual visual_ = WorkspaceVisual::progress;
  std::unique_ptr<Gtk::Widget> visualWidget_;
  GtkWidget* preview_ = nullptr;
  SubtleGrid grid_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 12};
  StatusPill* pill_ = nullptr;
  Gtk::Box banner_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label bannerMessage_;
  Gtk::Label bannerDetail_;
  Gtk::Button bannerButton_;
  std::unique_ptr<CameraControls> controls_;
  std::unique_ptr<AmoledBlackoutOverlay> blackoutOverlay_;
  Timer blackoutTimer_;
  // Whether the last update saw the picture live: going live starts the blackout's minute.
  bool live_ = false;
  ListenerSubscription rendererSubscription_;
};

}  // namespace tessaron
