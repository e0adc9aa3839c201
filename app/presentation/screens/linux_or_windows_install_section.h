// The settings screen's virtual camera set-up section: the camera's status, the one-time privileged
// set-up and switching the camera on. It asks the controller's VirtualCameraService, apart from the
// controller's virtualCameraEnabled setting.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/theme/app_theme.h"
#include "data/services/virtual_camera_service.h"
#include "presentation/views/wrap_box.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

class MessageBars;

class LinuxOrWindowsInstallSection : public Gtk::Box {
 public:
  static constexpr std::chrono::milliseconds kOutcomeDuration{8000};

  // offerSetup: the privileged set-up action is offered; the set-up button then depends only on
  // whether the camera is installed. virtualCamera outlives the section and what it started.
  LinuxOrWindowsInstallSection(const AppThemeData& theme, MessageBars* messageBars, VirtualCameraService& virtualCamera,
                               std::string description, std::string enableLabel, bool offerSetup);
  ~LinuxOrWindowsInstallSection() override;

  // The section counts as shown while the page that holds it is on the route stack.
  void attachToRoute(LivenessToken pageMounted);

  // Asks for the status again; does not wait for it.
  void refreshStatus();
  Future<void> enableVirtualCamera();
  Future<void> setupLinuxVirtualCamera();
  // Looks at this computer and lists which video apps will see the camera; changes nothing.
  Future<void> checkVideoApps();

  bool busy() const { return busy_; }
  // The status line for a status, or for none while it has not arrived or its request failed.
  static std::string statusLine(const std::optional<VirtualCameraStatus>& status);

 private:
  bool shown() const;
  // The status to draw from: none while the request runs or after it failed.
  std::optional<VirtualCameraStatus> currentStatus() const;
  void redraw();
  void showOutcome(const std::string& sentence);
  void showCheckResult(const std::vector<std::string>& sentences);

  MessageBars* messageBars_;
  VirtualCameraService& virtualCamera_;
  std::string enableLabel_;
  bool offerSetup_;
  Future<VirtualCameraStatus> statusFuture_;
  std::uint64_t statusRequest_ = 0;
  bool busy_ = false;
  bool checking_ = false;

  Gtk::Label title_;
  Gtk::Label status_;
  Gtk::Label description_;
  WrapBox actions_{10, 10};
  Gtk::Button setupButton_;
  Gtk::Label setupLabel_;
  Gtk::Button enableButton_;
  Gtk::Button refreshButton_;
  Gtk::Label reopenHint_;
  Gtk::Button checkButton_;
  // The check's sentences, one label each; hidden until the first check.
  Gtk::Box checkResult_{Gtk::ORIENTATION_VERTICAL, 6};
  std::vector<std::unique_ptr<Gtk::Label>> checkLines_;

  std::optional<LivenessToken> pageMounted_;
  Liveness alive_;
};

}  // namespace tessaron
