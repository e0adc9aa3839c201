/*
 * Shows a stream's first video track in a GTK drawing area. frameArrived() stores the newest frame
 * on a streaming thread and posts a task to the main loop; there frameReady() reports size changes
 * and tells the arrival painter, and draw() paints the stored frame with Cairo. In return draw(),
 * map and unmap tell the frame source how large the picture is shown, so that it is not converted
 * larger than needed. mutex_ guards the frame, its rotation and the generation; widget, size and
 * listener state is used without it and belongs to the main thread.
 */
#include "tessaron/webrtc/video_renderer.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "tessaron/engine/arrival_painter.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/webrtc/webrtc_plugin.h"
#include "track_source.h"

namespace tessaron::webrtc {

// Must be owned by a shared_ptr: the sink, the main-loop tasks and the GTK handlers hold weak
// pointers to it and do nothing once it is gone.
class RTCVideoRenderer::Impl : public std::enable_shared_from_this<Impl> {
 public:
  ~Impl() {
    detach();
    if (area_) {
      // Disconnected before weakHolder_ is deleted, because a parent may keep the widget alive
      // after the unref and its handlers read through that pointer.
      g_signal_handlers_disconnect_by_data(area_, weakHolder_);
      g_object_unref(area_);
    }
    delete weakHolder_;
  }

  void initialize() {
    // A second call keeps the existing widget.
    if (area_) return;
    ensureMediaEngine();
    if (!gdk_display_get_default()) throw Exception("No display is available to show video.");
    area_ = gtk_drawing_area_new();
    // The renderer owns the widget, so moving it between parents never destroys it.
    g_object_ref_sink(area_);
    painter_ = std::make_unique<engine::ArrivalPainter>(area_);
    painter_->setEnabled(paintOnArrival_);
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    weakHolder_ = new std::weak_ptr<Impl>(weak_from_this());
    g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                       if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->draw(widget, cr);
                       return TRUE;
                     }),
                     weakHolder_);
    // Pictures nobody sees are made as small as they can be; on screen they are made at full size
    // until the first paint tells the size they are drawn at.
    g_signal_connect(area_, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock())
                         self->tellDrawSize(std::nullopt);
                     }),
                     weakHolder_);
    g_signal_connect(area_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) self->tellDrawSize(kUnseen);
                     }),
                     weakHolder_);
  }

  void tellDrawSize(std::optional<engine::PictureSize> size) {
    told_ = size;
    if (frames_ && sinkId_) frames_->setSinkDrawSize(sinkId_, size);
  }

  void countDrawn(const engine::VideoFrame& frame) {
    // Repaints of the same picture, after a resize for instance, are not counted. Holding the
    // pointer keeps that buffer alive, so a new picture cannot turn up at the same address.
    if (frame.pixels != lastDrawn_) {
      lastDrawn_ = frame.pixels;
      ++framesDrawn_;
      if (owner_ && owner_->onFrameDrawn) owner_->onFrameDrawn(frame);
    }
  }

  void attach(std::shared_ptr<MediaStream> stream) {
    detach();
    stream_ = stream;
    if (!stream) {
      resetSize();
      return;
    }
    auto tracks = stream->getVideoTracks();
    // The stream stays set as the source object, but without a video track that has a source no
    // sink is added.
    if (tracks.empty() || !tracks.front()->source()) return;
    // The track's pictures, converted once for this view and any other sink (the virtual camera).
    frames_ = tracks.front()->videoFrames();
    const int rotation = tracks.front()->source()->rotation();
    std::weak_ptr<Impl> weak = weak_from_this();
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      // The callback carries this number, and frameArrived() drops a frame whose number is no
      // longer current.
      generation = ++generation_;
    }
    sinkId_ = frames_->addSink([weak, rotation, generation](const engine::VideoFrame& frame) {
      if (auto self = weak.lock()) self->frameArrived(frame, rotation, generation);
    });
    // A hidden widget starts at the smallest size. Without a widget, pictures come at full size
    // for whoever reads currentFrame().
    tellDrawSize(area_ && !gtk_widget_get_mapped(area_) ? std::optional(kUnseen) : std::nullopt);
  }

  void detach() {
    if (frames_ && sinkId_) frames_->removeSink(sinkId_);
    sinkId_ = 0;
    frames_.reset();
    stream_.reset();
    std::lock_guard lock(mutex_);
    // A callback may already be running when its sink is removed. Advancing the generation
    // together with clearing the frame keeps it from putting an old picture back.
    ++generation_;
    frame_ = {};
  }

  // On a streaming thread.
  void frameArrived(const engine::VideoFrame& frame, int rotation, std::uint64_t generation) {
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
      frame_ = frame;
      rotation_ = rotation;
    }
    framesReceived_.fetch_add(1);
    // Only the first frame since the last frameReady() posts a task. If three arrive while the
    // main loop is busy, one task runs and shows the third.
    if (!redrawPending_.exchange(true)) {
      std::weak_ptr<Impl> weak = weak_from_this();
      runOnMainLoop([weak] {
        if (auto self = weak.lock()) self->frameReady();
      });
    }
  }

  void frameReady() {
    // Cleared before the frame is read: one that arrives after this posts its own task. Cleared
    // afterwards, a frame stored in between could stay unshown until the next.
    redrawPending_ = false;
    int width;
    int height;
    int rotation;
    {
      std::lock_guard lock(mutex_);
      // The full size, not the converted one, so a picture made smaller for the screen does not
      // count as a size change.
      width = frame_.fullWidth();
      height = frame_.fullHeight();
      rotation = rotation_;
    }
    const bool sizeChanged = width != width_ || height != height_ || rotation != reportedRotation_;
    if (sizeChanged) {
      width_ = width;
      height_ = height;
      reportedRotation_ = rotation;
      changed();
    }
    if (painter_) painter_->pictureArrived(sizeChanged);
  }

  void resetSize() {
    if (width_ == 0 && height_ == 0) return;
    width_ = height_ = 0;
    changed();
  }

  void changed() {
    if (owner_) owner_->notifyListeners();
    if (owner_ && owner_->onResize) owner_->onResize();
  }

  void draw(GtkWidget* widget, cairo_t* cr) {
    engine::VideoFrame frame;
    {
      // The copy shares the pixels, so the lock is short and painting does not hold up the
      // streaming thread.
      std::lock_guard lock(mutex_);
      frame = frame_;
    }
    const double areaWidth = gtk_widget_get_allocated_width(widget);
    const double areaHeight = gtk_widget_get_allocated_height(widget);
    if (!frame.isValid() || areaWidth <= 0 || areaHeight <= 0) return;
    const engine::VideoPlacement at =
        engine::placeVideo(frame.width, frame.height, areaWidth, areaHeight, fit_, quarterTurns_, mirror_);
    engine::paintVideoFrame(cr, frame, at, areaWidth, areaHeight,
                            filter_ == VideoFilterQuality::kLow ? CAIRO_FILTER_FAST : CAIRO_FILTER_BILINEAR);
    countDrawn(frame);
    const engine::PictureSize drawn = drawnSize(frame, areaWidth, areaHeight, gtk_widget_get_scale_factor(widget));
    // Told only on a change, such as a resized widget; the current frame is still painted as it
    // was converted.
    if (told_ != drawn) tellDrawSize(drawn);
  }

  // The unturned picture's size on the screen, in device pixels.
  engine::PictureSize drawnSize(const engine::VideoFrame& frame, double areaWidth, double areaHeight,
                                int deviceScale) const {
    // Placed by the full size, so the result does not depend on how small the current frame was
    // made and requests cannot drift from paint to paint.
    const engine::VideoPlacement full =
        engine::placeVideo(frame.fullWidth(), frame.fullHeight(), areaWidth, areaHeight, fit_, quarterTurns_, mirror_);
    // Frames are converted before they are turned, so a sideways picture swaps its sides: 540 x
    // 960 on screen at device scale 2 asks for 1920 x 1080.
    const bool sideways = full.quarterTurns % 2 == 1;
    const double width = (sideways ? full.height : full.width) * deviceScale;
    const double height = (sideways ? full.width : full.height) * deviceScale;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
  }

  // One pixel and not zero, because the converter takes a box with an empty side as no limit.
  static constexpr engine::PictureSize kUnseen{1, 1};

  RTCVideoRenderer* owner_ = nullptr;
  GtkWidget* area_ = nullptr;
  std::unique_ptr<engine::ArrivalPainter> painter_;
  bool paintOnArrival_ = true;
  // On the heap because GTK handlers take a plain pointer; it must outlive their connection.
  std::weak_ptr<Impl>* weakHolder_ = nullptr;
  std::shared_ptr<MediaStream> stream_;
  std::shared_ptr<engine::VideoSource> frames_;
  int sinkId_ = 0;
  std::optional<engine::PictureSize> told_;
  int width_ = 0;
  int height_ = 0;
  int reportedRotation_ = 0;
  engine::VideoFit fit_ = engine::VideoFit::contain;
  VideoFilterQuality filter_ = VideoFilterQuality::kLow;
  bool mirror_ = false;
  int quarterTurns_ = 0;
  bool disposed_ = false;
  std::uint64_t framesDrawn_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> lastDrawn_;

  mutable std::mutex mutex_;
  engine::VideoFrame frame_;
  int rotation_ = 0;
  std::uint64_t generation_ = 0;
  std::atomic<std::uint64_t> framesReceived_{0};
  std::atomic<bool> redrawPending_{false};
};

RTCVideoRenderer::RTCVideoRenderer() : impl_(std::make_shared<Impl>()) { impl_->owner_ = this; }

RTCVideoRenderer::~RTCVideoRenderer() {
  // Cleared first, since a task that holds the Impl may outlast this object and must not notify
  // it.
  impl_->owner_ = nullptr;
  impl_->detach();
}

Future<void> RTCVideoRenderer::initialize() {
  // Failures, such as a missing display, reach the caller through the future and are not thrown.
  try {
    impl_->initialize();
  } catch (...) {
    return Future<void>::error(std::current_exception());
  }
  return Future<void>::value();
}

bool RTCVideoRenderer::isInitialized() const { return impl_->area_ != nullptr; }

void RTCVideoRenderer::setSrcObject(std::shared_ptr<MediaStream> stream) {
  if (impl_->disposed_) throw StateError("The video renderer was disposed.");
  impl_->attach(std::move(stream));
  // Redrawn at once, so the old stream's picture goes even if the new one has sent nothing yet.
  if (impl_->area_) gtk_widget_queue_draw(impl_->area_);
}

std::shared_ptr<MediaStream> RTCVideoRenderer::srcObject() const { return impl_->stream_; }
int RTCVideoRenderer::videoWidth() const { return impl_->width_; }
int RTCVideoRenderer::videoHeight() const { return impl_->height_; }
int RTCVideoRenderer::rotation() const { return impl_->reportedRotation_; }
GtkWidget* RTCVideoRenderer::widget() const { return impl_->area_; }

void RTCVideoRenderer::setObjectFit(engine::VideoFit fit) {
  impl_->fit_ = fit;
  if (impl_->area_) gtk_widget_queue_draw(impl_->area_);
}

void RTCVideoRenderer::setMirror(bool mirror) {
  impl_->mirror_ = mirror;
  if (impl_->area_) gtk_widget_queue_draw(impl_->area_);
}

void RTCVideoRenderer::setQuarterTurns(int quarterTurns) {
  impl_->quarterTurns_ = engine::normalizedQuarterTurns(quarterTurns);
  if (impl_->area_) gtk_widget_queue_draw(impl_->area_);
}

void RTCVideoRenderer::setFilterQuality(VideoFilterQuality quality) {
  impl_->filter_ = quality;
  if (impl_->area_) gtk_widget_queue_draw(impl_->area_);
}

void RTCVideoRenderer::setPaintOnArrival(bool paintOnArrival) {
  // Remembered as well, because the painter does not exist until initialize(), which applies this
  // value.
  impl_->paintOnArrival_ = paintOnArrival;
  if (impl_->painter_) impl_->painter_->setEnabled(paintOnArrival);
}

std::uint64_t RTCVideoRenderer::framesPaintedOnArrival() const {
  return impl_->painter_ ? impl_->painter_->paintsOnArrival() : 0;
}

std::uint64_t RTCVideoRenderer::framesDrawn() const { return impl_->framesDrawn_; }
std::uint64_t RTCVideoRenderer::framesReceived() const { return impl_->framesReceived_.load(); }

// The frame has the size it was converted to, which can be as small as 1 x 1 while the widget is
// hidden.
engine::VideoFrame RTCVideoRenderer::currentFrame() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->frame_;
}

Future<void> RTCVideoRenderer::dispose() {
  impl_->detach();
  impl_->disposed_ = true;
  if (impl_->area_) {
    if (GtkWidget* parent = gtk_widget_get_parent(impl_->area_)) {
      // The widget only leaves its parent; the renderer's own reference keeps it until the Impl is
      // destroyed, so widget() still returns it.
      gtk_container_remove(GTK_CONTAINER(parent), impl_->area_);
    }
  }
  return Future<void>::value();
}

}  // namespace tessaron::webrtc
