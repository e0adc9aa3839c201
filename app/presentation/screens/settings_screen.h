// Every persisted choice of the user in one scrolling list, with the virtual camera set-up at its
// end. The screen keeps no settings of its own: it shows the controller's and calls its operations.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include <functional>
#include <memory>
#include <string>

#include "presentation/screens/app_scope.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

class ChoiceList;
class ImagePreview;
class LinuxOrWindowsInstallSection;

class SettingsScreen : public Gtk::Box, public RouteAwareScreen {
 public:
  explicit SettingsScreen(AppScope scope);
  ~SettingsScreen() override;

  void attachedToRoute(LivenessToken mounted) override;

  Gtk::ScrolledWindow& scroller() { return scroller_; }

 private:
  // A switch and its handler, which is held back while the screen sets the switch itself.
  struct SwitchRow {
    Gtk::Switch* control = nullptr;
    sigc::connection toggled;
  };

  Gtk::Box& addSection(const std::string& heading, bool first = false);
  SwitchRow addSwitchRow(Gtk::Box& section, const std::string& title, const std::string& subtitle,
                         std::function<void(bool)> onToggled);
  // Returns the subtitle's label.
  Gtk::Label* addChoiceRow(Gtk::Box& section, const std::string& title, const std::string& subtitle,
                           ChoiceList& choices);
  static void showSwitch(SwitchRow& row, bool value);
  // Draws the controller's current state into the widgets already there.
  void update();
  // After starting a controller operation: the screen redraws at once, since the operation changed
  // its field before its first wait. The operation is not awaited; the controller reports its
  // failures through its status.
  void run(Future<void> started);
  // The same for an operation whose failure is the user's to read (a file that is not a picture):
  // its sentence shows in a message bar.
  Future<void> runAndReport(Future<void> started);

  AppScope scope_;
  Gtk::ScrolledWindow scroller_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 0};

  ChoiceList* role_ = nullptr;
  SwitchRow launchDirectly_;
  ChoiceList* transport_ = nullptr;
  SwitchRow sendVideo_;
  SwitchRow receiveVideo_;
  Gtk::Box* cameraSection_ = nullptr;
  SwitchRow frontCamera_;
  Gtk::Box* receivedSection_ = nullptr;
  SwitchRow mirror_;
  ChoiceList* fallback_ = nullptr;
  Gtk::Label* fallbackSubtitle_ = nullptr;
  ImagePreview* preview_ = nullptr;
  SwitchRow microphone_;
  SwitchRow keepDisplayOn_;
  Gtk::Box* qualitySection_ = nullptr;
  ChoiceList* quality_ = nullptr;
  LinuxOrWindowsInstallSection* installSection_ = nullptr;

  ListenerSubscription sessionSubscription_;
  Liveness alive_;
};

}  // namespace tessaron
