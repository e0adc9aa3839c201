// The start-up screen: a 1.2 s entrance of the logo and name, then the start-up route.
#pragma once

#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "domain/models/connection_state.h"
#include "presentation/screens/app_scope.h"
#include "presentation/views/curves.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/liveness.h"

namespace tessaron {

// A value animated from `from` to `to` on [begin, end] of the controller's 0..1 progress; it holds its
// start value before the interval and its end value after it.
struct IntervalAnimation {
  double from, to, begin, end;
  Cubic curve;
  double valueAt(double progress) const;
};

class SplashScreen : public Gtk::DrawingArea {
 public:
  static constexpr int kDurationMs = 1200;
  static constexpr int kPauseMs = 200;
  static constexpr Color kBackground{0xFF0B0B0E};
  static constexpr IntervalAnimation kScale{0.75, 1.0, 0.0, 0.7, curves::easeOutBack};
  static constexpr IntervalAnimation kFade{0.0, 1.0, 0.1, 0.8, curves::easeOut};
  static constexpr IntervalAnimation kGlow{0.0, 1.0, 0.3, 1.0, curves::easeInOut};

  SplashScreen(AppScope scope, std::optional<std::string> pendingRoute);
  ~SplashScreen() override;

  // The router page that shows this screen; checked after every wait.
  void attach(LivenessToken pageMounted, std::string path);

  double progress() const { return progress_; }
  bool animationCompleted() const { return progress_ >= 1.0; }
  const std::optional<std::string>& pendingRoute() const { return pendingRoute_; }
  // Draws one frame at the given progress, for tests and the first frame.
  void setProgress(double progress);

  static std::string preferredRoute(LinkRole preferredRole, bool launchDirectly, LinkTransport defaultTransport);
  static std::string preferredRoute(const SessionController& session);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void onCompleted();
  Future<void> navigateAfterStartup();

  AppScope scope_;
  std::optional<std::string> pendingRoute_;
  LivenessToken pageMounted_;
  std::string pagePath_;
  Liveness alive_;
  guint tickId_ = 0;
  gint64 startUs_ = -1;
  double progress_ = 0;
  bool completed_ = false;
};

}  // namespace tessaron
