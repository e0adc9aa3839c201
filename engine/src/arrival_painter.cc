#include "tessaron/engine/arrival_painter.h"

namespace tessaron::engine {

bool ArrivalPainter::mayPaintNow(gint64 now) const {
  if (!enabled_ || !gtk_widget_is_drawable(widget_)) return false;
  if (gdk_screen_is_composited(gtk_widget_get_screen(widget_))) return false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget_);
  if (!clock) return false;
  gint64 refreshInterval = 0;
  gint64 presentationTime = 0;
  gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &refreshInterval, &presentationTime);
  // A burst of pictures (a jitter buffer letting go) is left to the clock rather than painted
  // more often than the screen could show.
  return lastPaintUs_ == 0 || now - lastPaintUs_ >= refreshInterval / 2;
}

void ArrivalPainter::pictureArrived(bool sizeChanged) {
  gtk_widget_queue_draw(widget_);
  const gint64 now = g_get_monotonic_time();
  if (sizeChanged || !mayPaintNow(now)) return;
  lastPaintUs_ = now;
  ++paintsOnArrival_;
  // GTK 3 has no other public way to paint a window outside the frame clock's cycle. It paints exactly
  // what the clock's paint would (the window's whole invalid region, overlays included), and
  // does nothing while the window's updates are frozen; the clock's own tick then finds nothing
  // left to paint.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(gtk_widget_get_window(widget_), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Sends the picture to the X server now rather than when the main loop next looks at events.
  gdk_display_flush(gtk_widget_get_display(widget_));
}

}  // namespace tessaron::engine
