// Paints a video widget when a new picture arrives instead of at the frame clock's next tick.
// GTK's frame clock paints a window at most once per refresh interval after its previous paint, so
// pictures that arrive at about the display's rate queue behind its rhythm and wait up to a whole
// interval. Where nothing else paces the window (no compositor), the arriving picture is painted at
// once, at most twice per refresh interval; under a compositor the clock follows the compositor's
// frame timings, and painting earlier would show nothing sooner, so the clock paints as before.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace tessaron::engine {

class ArrivalPainter {
 public:
  explicit ArrivalPainter(GtkWidget* widget) : widget_(widget) {}

  // Redraws the widget for a new picture: at once where that shows it sooner, else at the clock's
  // next tick. After a change of size the clock's layout must run first, so it paints.
  void pictureArrived(bool sizeChanged = false);

  // Off, every picture waits for the frame clock (for measurements beside the old way).
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // Pictures painted at once as they arrived, so far (one GDK holds back while the window's
  // updates are frozen, as during a resize, counts too; the clock paints it).
  std::uint64_t paintsOnArrival() const { return paintsOnArrival_; }

 private:
  bool mayPaintNow(gint64 now) const;

  GtkWidget* widget_;
  bool enabled_ = true;
  gint64 lastPaintUs_ = 0;
  std::uint64_t paintsOnArrival_ = 0;
};

}  // namespace tessaron::engine
