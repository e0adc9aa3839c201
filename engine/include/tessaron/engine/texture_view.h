// Shows a registered texture (a native video source) in a GTK widget. The view owns its widget, so
// the widget can move between parents while frames keep arriving.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "tessaron/engine/arrival_painter.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/engine/video_painting.h"

namespace tessaron::engine {

class TextureView {
 public:
  explicit TextureView(TextureRegistry& registry = TextureRegistry::shared());
  ~TextureView();
  TextureView(const TextureView&) = delete;
  TextureView& operator=(const TextureView&) = delete;

  GtkWidget* widget() const { return area_; }

  // Shows the texture registered under id; an unknown id shows nothing until set again.
  void setTexture(std::int64_t id);
  void clearTexture();
  std::int64_t textureId() const { return textureId_; }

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
  void draw(cairo_t* cr);
  void pictureArrived();

  TextureRegistry& registry_;
  GtkWidget* area_ = nullptr;
  std::unique_ptr<ArrivalPainter> painter_;
  int arrivedWidth_ = 0;
  int arrivedHeight_ = 0;
  std::int64_t textureId_ = 0;
  std::shared_ptr<Texture> texture_;
  ChangeNotifier::ListenerId listener_ = 0;
  VideoFit fit_ = VideoFit::contain;
  int quarterTurns_ = 0;
  bool mirror_ = false;
  cairo_filter_t filter_ = CAIRO_FILTER_BILINEAR;
  std::uint64_t framesDrawn_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> lastDrawn_;
};

}  // namespace tessaron::engine
