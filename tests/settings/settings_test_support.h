// What the settings tests share: a window fixture, the texts a user can see, and a virtual camera
// service whose answers the test scripts.
#pragma once

#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/theme/app_theme.h"
#include "data/services/virtual_camera_service.h"
#include "fake_services.h"
#include "presentation/views/message_bars.h"
#include "tessaron/platform/errors.h"
#include "tessaron/testing/manual_timers.h"
#include "tessaron/testing/xvfb.h"

namespace tessaron::testing {

// Label texts of what is shown: widgets hidden themselves or inside a hidden container are skipped.
std::vector<std::string> visibleTexts(Gtk::Widget& root);
bool isShown(Gtk::Widget& widget);

// The answers of the scripted service; the test keeps it and the service.
struct CameraScript {
  std::optional<VirtualCameraStatus> status = VirtualCameraStatus{};  // none: the request fails
  std::exception_ptr enableError;
  bool holdEnable = false;
  bool holdSetup = false;
  std::string setupSentence = "Tessaron Camera is ready.";
  std::exception_ptr setupError;
  std::vector<std::string> checkSentences;
  bool holdCheck = false;

  int statusRequests = 0;
  std::vector<bool> enableCalls;
  int setups = 0;
  std::vector<Completer<std::string>> heldSetups;
  std::vector<Completer<bool>> heldEnables;
  int checks = 0;
  std::vector<Completer<std::vector<std::string>>> heldChecks;
};

class ScriptedVirtualCamera : private OwnChannelRegistry, public VirtualCameraService {
 public:
  explicit ScriptedVirtualCamera(CameraScript& script);
  Future<VirtualCameraStatus> getStatus() override;
  Future<bool> setEnabled(bool enabled) override;
  Future<std::string> setupLinuxHost() override;
  Future<std::vector<std::string>> checkVideoApps() override;

 private:
  CameraScript& script_;
};

class SettingsWindowTest : public XvfbTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  void showInWindow(Gtk::Widget& widget, int width = 1280, int height = 720);

  AppThemeData theme = AppTheme::getTheme(std::nullopt);
  ManualTimerScheduler clock;
  std::unique_ptr<MessageBars> bars;
  std::unique_ptr<Gtk::Window> window;
};

}  // namespace tessaron::testing
