// Shows a video source in a GTK widget: the on-screen view is one more sink of the source, as the
// virtual camera is. The view owns its widget, so the widget can move between parents while frames
// keep arriving.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "tessaron/engine/arrival_painter.h"
#include "tessaron/engine/video_painting.h"
#include "tessaron/engine/video_source.h"

namespace tessaron::engine {

// Used on the main loop; the source's pictures arrive on its producing thread and are drawn on the
// main loop, at most one redraw per loop turn however many pictures arrived meanwhile, painted as
// they arrive where no compositor paces the window (see ArrivalPainter).
class VideoView {
 public:
  VideoView();
  ~VideoView();
  VideoView(const VideoView&) = delete;
  VideoView& operator=(const VideoView&) = delete;

  GtkWidget* widget() const { return area_; }

  // Shows the source's pictures from the next one on; nullptr shows nothing.
  void setSource(std::shared_ptr<VideoSource> source);
  const std::shared_ptr<VideoSource>& source() const { return source_; }

  void setFit(VideoFit fit);
  void setQuarterTurns(int quarterTurns);
  void setMirror(bool mirror);
  void setFilter(cairo_filter_t filter);
  // On (the default), a new picture is painted as it arrives where no compositor paces the window;
  // off, it waits for the frame clock's next tick (for measurements).
  void setPaintOnArrival(bool paintOnArrival) { painter_->setEnabled(paintOnArrival); }
  std::uint64_t framesPaintedOnArrival() const { return painter_->paintsOnArrival(); }

  // Distinct frames drawn so far (for tests and measurements).
  std::uint64_t framesDrawn() const { return framesDrawn_; }
  // Called with each new frame right after it was drawn (for measurements).
  std::function<void(const VideoFrame&)> onFrameDrawn;

 private:
  struct Latest;

  void draw(cairo_t* cr);

  GtkWidget* area_ = nullptr;
  std::unique_ptr<ArrivalPainter> painter_;
  std::shared_ptr<VideoSource> source_;
  int sinkId_ = 0;
  // Shared with the sink, which may still run on the producer's thread after the view is gone.
  std::shared_ptr<Latest> latest_;
  VideoFit fit_ = VideoFit::contain;
  int quarterTurns_ = 0;
  bool mirror_ = false;
  cairo_filter_t filter_ = CAIRO_FILTER_BILINEAR;
  std::uint64_t framesDrawn_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> lastDrawn_;
};

}  // namespace tessaron::engine
