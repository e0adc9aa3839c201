// The blackout: an opaque black cover over the camera workspace that saves the power of an OLED
// screen while the camera keeps streaming. A double click wakes the screen; every other input is
// swallowed. A faint moon drifts through eight places so that no pixel stays lit for long.
#pragma once

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>

#include <array>
#include <chrono>
#include <functional>

#include "presentation/screens/app_scope.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

// A place inside the safe area: each coordinate in −1..1, (0, 0) the centre, negative x to the left
// and negative y upwards.
struct OverlayAlignment {
  double x = 0;
  double y = 0;
  bool operator==(const OverlayAlignment&) const = default;
};

inline constexpr std::array<OverlayAlignment, 8> kDriftAlignments{
    {{0.0, 0.0}, {0.25, -0.3}, {-0.3, 0.25}, {0.35, 0.35}, {-0.25, -0.4}, {0.0, 0.45}, {-0.35, -0.15}, {0.3, -0.5}}};

class AmoledBlackoutOverlay : public Gtk::EventBox {
 public:
  static constexpr std::chrono::seconds kHintTime{4};
  static constexpr std::chrono::seconds kDriftEvery{20};
  static constexpr std::chrono::milliseconds kDriftDuration{2000};
  static constexpr std::chrono::milliseconds kHintFadeDuration{400};
  static constexpr const char* kHint = "AMOLED Power Saver\nDouble-tap to wake screen";

  AmoledBlackoutOverlay(const AppScope& scope, std::function<void()> onWake);
  ~AmoledBlackoutOverlay() override;

  bool showHint() const { return showHint_; }
  int positionIndex() const { return positionIndex_; }
  // Where the icon group is going (the end of the running movement).
  const OverlayAlignment& alignment() const { return alignment_; }
  // Where it is drawn now.
  OverlayAlignment drawnAlignment() const;

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_key_press_event(GdkEventKey* event) override;
  void on_realize() override;
  void on_map() override;
  void on_parent_changed(Gtk::Widget* previous) override;

 private:
  void hideHint();
  void drift();
  bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
  bool animate(const Glib::RefPtr<Gdk::FrameClock>& clock);
  void startAnimating();
  // 1 while the hint is fully shown, 0 once it has faded and collapsed.
  double hintPresence() const;

  std::function<void()> onWake_;
  Gtk::DrawingArea canvas_;
  Glib::RefPtr<Gdk::Pixbuf> moon_;
  Color hintColor_;
  bool showHint_ = true;
  OverlayAlignment alignment_;
  int positionIndex_ = 0;
  OverlayAlignment driftFrom_;
  gint64 driftStartUs_ = 0;
  gint64 hintHiddenUs_ = 0;
  guint tickId_ = 0;
  Timer hintTimer_;
  Timer driftTimer_;
};

}  // namespace tessaron
