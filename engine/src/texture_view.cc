/*
 * Draws the current picture of a registered texture into a drawing area the view owns. A listener
 * on the texture reports each new picture to the painter, which queues a redraw, and drawing
 * fetches the current picture afresh. Switching textures and destruction both go through
 * clearTexture, because the listener holds a bare pointer to the view.
 */
#include "tessaron/engine/texture_view.h"

namespace tessaron::engine {

TextureView::TextureView(TextureRegistry& registry) : registry_(registry) {
  area_ = gtk_drawing_area_new();
  // Held by the view, so taking it out of one parent and into another never destroys it.
  g_object_ref_sink(area_);
  painter_ = std::make_unique<ArrivalPainter>(area_);
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                     static_cast<TextureView*>(data)->draw(cr);
                     return TRUE;
                   }),
                   this);
}

TextureView::~TextureView() {
  clearTexture();
  // Someone else may still hold the widget, and its draw handler would then call a destroyed view.
  g_signal_handlers_disconnect_by_data(area_, this);
  if (GtkWidget* parent = gtk_widget_get_parent(area_)) gtk_container_remove(GTK_CONTAINER(parent), area_);
  g_object_unref(area_);
}

void TextureView::setTexture(std::int64_t id) {
  std::shared_ptr<Texture> texture = registry_.find(id);
  // Comparing the texture as well notices an id that has been unregistered since: find then gives
  // null and the view empties.
  if (id == textureId_ && texture == texture_) return;
  clearTexture();
  textureId_ = id;
  texture_ = std::move(texture);
  if (texture_) listener_ = texture_->addListener([this] { pictureArrived(); });
  gtk_widget_queue_draw(area_);
}

void TextureView::pictureArrived() {
  const VideoFrame frame = texture_->currentFrame();
  // After clearTexture the stored size is 0x0, so the first valid picture counts as a size change
  // and waits for the frame clock.
  const bool sizeChanged = frame.width != arrivedWidth_ || frame.height != arrivedHeight_;
  arrivedWidth_ = frame.width;
  arrivedHeight_ = frame.height;
  painter_->pictureArrived(sizeChanged);
}

void TextureView::clearTexture() {
  if (texture_ && listener_) texture_->removeListener(listener_);
  listener_ = 0;
  texture_.reset();
  textureId_ = 0;
  arrivedWidth_ = arrivedHeight_ = 0;
  lastDrawn_.reset();
  gtk_widget_queue_draw(area_);
}

void TextureView::setFit(VideoFit fit) {
  fit_ = fit;
  gtk_widget_queue_draw(area_);
}

void TextureView::setQuarterTurns(int quarterTurns) {
  quarterTurns_ = normalizedQuarterTurns(quarterTurns);
  gtk_widget_queue_draw(area_);
}

void TextureView::setMirror(bool mirror) {
  mirror_ = mirror;
  gtk_widget_queue_draw(area_);
}

void TextureView::setFilter(cairo_filter_t filter) {
  filter_ = filter;
  gtk_widget_queue_draw(area_);
}

void TextureView::draw(cairo_t* cr) {
  if (!texture_) return;
  const VideoFrame frame = texture_->currentFrame();
  const double width = gtk_widget_get_allocated_width(area_);
  const double height = gtk_widget_get_allocated_height(area_);
  if (!frame.isValid() || width <= 0 || height <= 0) return;
  paintVideoFrame(cr, frame, placeVideo(frame.width, frame.height, width, height, fit_, quarterTurns_, mirror_), width,
                  height, filter_);
  // Redraws of the same picture, after a resize for instance, are not counted. Holding the drawn
  // pixels also keeps their address from being reused by a later picture.
  if (frame.pixels != lastDrawn_) {
    lastDrawn_ = frame.pixels;
    ++framesDrawn_;
    if (onFrameDrawn) onFrameDrawn(frame);
  }
}

}  // namespace tessaron::engine
