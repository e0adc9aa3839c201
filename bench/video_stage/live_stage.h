// A receiver controller in this process showing a live Wi-Fi stream in a real window (the video
// stage, or the clean preview), fed by a camera controller with the engine's test-pattern camera in
// another process inside another network namespace.
#pragma once

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "fake_services.h"
#include "presentation/screens/app_scope.h"

namespace tessaron {

class VideoDisplay;
class VideoStage;
class CleanPreview;
class BottomSheetHost;

namespace bench {

// The camera side: joins the receiver of the link and streams until killed. Returns an exit status.
int runCamera(const std::string& link);

// What the program's runner sets before GTK starts: video drawn with Cairo, GDK kept off OpenGL.
// Call it before anything initialises GTK (ensureXvfb does).
void drawVideoAsTheProgramDoes();

class LiveStage {
 public:
  // The camera is started as `ip netns exec <cameraNamespace> <program> --camera <link>`. Video is
  // drawn as the program draws it (drawVideoAsTheProgramDoes); make this before the engine first
  // reads its switches and before GTK starts.
  LiveStage(std::string program, std::string cameraNamespace);
  ~LiveStage();

  // Opens the window, starts the receiver at the quality and the camera, and waits until the
  // stage shows live video. False (with the reason printed) when it does not get there.
  bool start(const std::string& qualityId);
  // The same in steps, for a camera of another kind: the window and the receiver (showing its
  // code, its camera page's door open); the camera program joining at the quality; the wait.
  bool openReceiver(const std::string& qualityId);
  bool startCameraProgram(const std::string& qualityId);
  bool waitUntilLive();

  SessionController& receiver() { return *receiver_; }
  // The camera program's process, and the time from its join (the receiver connecting to it) to
  // the first picture the receiver's renderer got, in seconds; both known after start() (the
  // process only when the camera is the program).
  GPid cameraProcess() const { return camera_; }
  double joinToFirstFrame() const { return firstFrameAt_ - joinedAt_; }
  AppScope scope();
  Gtk::Window& window() { return *window_; }
  VideoDisplay& display() { return *display_; }
  VideoStage& stage() { return *stage_; }
  BottomSheetHost& sheets() { return *sheets_; }

 private:
  void followCleanPreview();

  std::string program_;
  std::string cameraNamespace_;
  testing::ControllerHarness harness_;
  SessionController* receiver_ = nullptr;
  AppThemeData theme_;
  std::unique_ptr<BottomSheetHost> sheets_;
  std::unique_ptr<VideoDisplay> display_;
  std::unique_ptr<VideoStage> stage_;
  std::unique_ptr<CleanPreview> preview_;
  // Made once GTK is up.
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<Gtk::Overlay> root_;
  std::unique_ptr<Gtk::Stack> pages_;
  std::unique_ptr<Gtk::Box> workspace_;
  ListenerSubscription cleanPreview_;
  ListenerSubscription joined_;
  bool showingPreview_ = false;
  GPid camera_ = 0;
  double joinedAt_ = 0;
  double firstFrameAt_ = 0;
};

}  // namespace bench
}  // namespace tessaron
