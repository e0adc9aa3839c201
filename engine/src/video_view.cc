#include "tessaron/engine/video_view.h"

#include <mutex>

#include "tessaron/platform/main_loop.h"

namespace tessaron::engine {

struct VideoView::Latest {
  std::mutex mutex;
  VideoFrame frame;
  // The source the frame came from; pictures of an earlier source that were on their way are dropped.
  std::uint64_t generation = 0;
  bool redrawPending = false;
  // The size of the picture last handed to the painter: after a change GTK's layout runs first.
  int arrivedWidth = 0;
  int arrivedHeight = 0;
  // Cleared on the main loop when the view goes.
  ArrivalPainter* painter = nullptr;
};

VideoView::VideoView() : latest_(std::make_shared<Latest>()) {
  area_ = gtk_drawing_area_new();
  // Held by the view, so taking it out of one parent and into another never destroys it.
  g_object_ref_sink(area_);
  painter_ = std::make_unique<ArrivalPainter>(area_);
  latest_->painter = painter_.get();
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                     static_cast<VideoView*>(data)->draw(cr);
                     return TRUE;
                   }),
                   this);
}

VideoView::~VideoView() {
  setSource(nullptr);
  latest_->painter = nullptr;
  g_signal_handlers_disconnect_by_data(area_, this);
  if (GtkWidget* parent = gtk_widget_get_parent(area_)) gtk_container_remove(GTK_CONTAINER(parent), area_);
  g_object_unref(area_);
}

void VideoView::setSource(std::shared_ptr<VideoSource> source) {
  if (source == source_) return;
  if (source_) source_->removeSink(sinkId_);
  sinkId_ = 0;
  source_ = std::move(source);
  std::uint64_t generation;
  {
    std::lock_guard lock(latest_->mutex);
    latest_->frame = {};
    latest_->arrivedWidth = latest_->arrivedHeight = 0;
    generation = ++latest_->generation;
  }
  lastDrawn_.reset();
  gtk_widget_queue_draw(area_);
  if (!source_) return;
  std::weak_ptr<Latest> weak = latest_;
  // On the producer's thread: keep the picture, and ask the main loop for one redraw.
  sinkId_ = source_->addSink([weak, generation](const VideoFrame& frame) {
    auto latest = weak.lock();
    if (!latest) return;
    {
      std::lock_guard lock(latest->mutex);
      if (latest->generation != generation) return;
      latest->frame = frame;
      if (latest->redrawPending) return;
      latest->redrawPending = true;
    }
    runOnMainLoop([weak] {
      auto latest = weak.lock();
      if (!latest) return;
      bool sizeChanged;
      {
        std::lock_guard lock(latest->mutex);
        latest->redrawPending = false;
        sizeChanged = latest->frame.width != latest->arrivedWidth || latest->frame.height != latest->arrivedHeight;
        latest->arrivedWidth = latest->frame.width;
        latest->arrivedHeight = latest->frame.height;
      }
      if (latest->painter) latest->painter->pictureArrived(sizeChanged);
    });
  });
}

void VideoView::setFit(VideoFit fit) {
  fit_ = fit;
  gtk_widget_queue_draw(area_);
}

void VideoView::setQuarterTurns(int quarterTurns) {
  quarterTurns_ = normalizedQuarterTurns(quarterTurns);
  gtk_widget_queue_draw(area_);
}

void VideoView::setMirror(bool mirror) {
  mirror_ = mirror;
  gtk_widget_queue_draw(area_);
}

void VideoView::setFilter(cairo_filter_t filter) {
  filter_ = filter;
  gtk_widget_queue_draw(area_);
}

void VideoView::draw(cairo_t* cr) {
  VideoFrame frame;
  {
    std::lock_guard lock(latest_->mutex);
    frame = latest_->frame;
  }
  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  if (!frame.isValid() || width <= 0 || height <= 0) return;
  paintVideoFrame(cr, frame, placeVideo(frame.width, frame.height, width, height, fit_, quarterTurns_, mirror_), width,
                  height, filter_);
  if (frame.pixels != lastDrawn_) {
    lastDrawn_ = frame.pixels;
    ++framesDrawn_;
    if (onFrameDrawn) onFrameDrawn(frame);
  }
}

}  // namespace tessaron::engine
