// The framed area of the receiver workspace: the live video display with its row of controls while
// the session is live, the waiting visual otherwise.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <optional>
#include <string>

#include "presentation/screens/app_scope.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron {

class VideoDisplay;
class StageControls;
class WaitingVisual;
class ScaledBin;

class VideoStage : public Gtk::Overlay {
 public:
  static constexpr double kCornerRadius = 28;
  static constexpr int kControlsInset = 14;

  VideoStage(AppScope scope, VideoDisplay& display);
  ~VideoStage() override;

  // Re-parents the display into the stage (it is shown there while live).
  void takeDisplay();

  bool showsLive() const { return live_; }
  StageControls& controls() { return *controls_; }
  // The waiting visual shown now, or nullptr while live.
  WaitingVisual* waitingVisual() const { return waiting_.get(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void update();

  AppScope scope_;
  VideoDisplay& display_;
  ListenerSubscription subscription_;
  Gtk::Box slot_;
  std::unique_ptr<StageControls> controls_;
  std::unique_ptr<ScaledBin> controlsBin_;
  std::unique_ptr<WaitingVisual> waiting_;
  bool waitingReconnect_ = false;
  // The fallback picture the waiting visual decoded (fileIdentity): a replaced file is decoded again.
  std::string waitingImage_;
  bool live_ = false;
};

}  // namespace tessaron
