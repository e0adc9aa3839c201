// The receiver screen of "/receiver/wifi" and "/receiver/usb": starts the
// receiver for its transport after its first frame, shows the workspace (or the
// clean preview), announces disconnects in a red message bar, and stops the
// session when back navigation removes it.
#pragma once

#include <gtkmm/stack.h>

#include <optional>
#include <string>

#include "domain/models/connection_state.h"
#include "presentation/screens/app_scope.h"
#include "presentation/screens/receiver/clean_preview.h"
#include "presentation/screens/receiver/receiver_workspace.h"
#include "presentation/screens/receiver/video_display.h"
#include "presentation/screens/receiver/video_stage.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

class ReceiverScreen : public Gtk::Stack, public RouteAwareScreen {
 public:
  static constexpr std::chrono::milliseconds kDisconnectBarDuration{6000};
  static constexpr const char* kDisconnectBarTopic = "receiver-failure";

  // scope.session must be set.
  ReceiverScreen(AppScope scope, LinkTransport transport);
  ~ReceiverScreen() override;

  LinkTransport transport() const { return transport_; }

  void attachedToRoute(LivenessToken mounted) override;
  void didPopRoute() override;

  ReceiverWorkspace& workspace() { return workspace_; }
  VideoDisplay& videoDisplay() { return display_; }
  VideoStage& videoStage() { return stage_; }
  CleanPreview& cleanPreview() { return clean_; }
  bool showsCleanPreview() const { return showsClean_; }
  const std::optional<std::string>& lastReportedMessage() const { return lastReportedMessage_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_key_release_event(GdkEventKey* event) override;
  void on_map() override;
  void on_unmap() override;

 private:
  // Runs on every controller notification.
  void refresh();
  void reportDisconnect();
  void showDisconnectBar(const std::string& report);
  void followCleanPreview();
  // The keyboard: into the workspace's controls, or onto the screen itself in the clean preview
  // (which has none, and still hears Escape and F11).
  void placeFocus();
  // "Reconnect" and "Retry USB connection".
  void reconnect();
  // The screen exists and its page is still on the router's stack.
  bool shown() const;

  AppScope scope_;
  LinkTransport transport_;
  Liveness alive_;
  std::optional<LivenessToken> pageMounted_;
  bool startScheduled_ = false;
  bool escapeHeld_ = false;
  bool showsClean_ = false;
  bool madeFullscreen_ = false;
  std::optional<std::string> lastReportedMessage_;

  // The one video display lives as long as the screen and moves between the
  // stage and the clean preview; it is declared first so that it outlives both.
  VideoDisplay display_;
  VideoStage stage_;
  CleanPreview clean_;
  ReceiverWorkspace workspace_;
  ListenerSubscription subscription_;
};

}  // namespace tessaron
