// Shows a media stream's video in a GTK widget and reports its size and rotation.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "tessaron/engine/video_frame.h"
#include "tessaron/engine/video_painting.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/future.h"
#include "tessaron/webrtc/media_stream.h"

namespace tessaron::webrtc {

// Low maps to Cairo's fast filter, medium to bilinear; Cairo's "good" filter is never used.
enum class VideoFilterQuality { kLow, kMedium };

// Listeners (ChangeNotifier) hear every change of the video's width, height or rotation.
class RTCVideoRenderer : public ChangeNotifier {
 public:
  RTCVideoRenderer();
  ~RTCVideoRenderer() override;
  RTCVideoRenderer(const RTCVideoRenderer&) = delete;
  RTCVideoRenderer& operator=(const RTCVideoRenderer&) = delete;

  Future<void> initialize();
  bool isInitialized() const;

  // Shows the stream's first video track (its videoFrames()); nullptr detaches.
  void setSrcObject(std::shared_ptr<MediaStream> stream);
  std::shared_ptr<MediaStream> srcObject() const;

  int videoWidth() const;
  int videoHeight() const;
  // Clockwise degrees the picture must be turned to stand upright (0 on a computer's camera).
  int rotation() const;
  // Called after the listeners when the size or rotation changes (the controller's resize hook).
  std::function<void()> onResize;

  // The drawing area; it may be moved between parents while playing. Valid after initialize().
  GtkWidget* widget() const;
  void setObjectFit(engine::VideoFit fit);
  // Mirrors the picture left to right as the viewer sees it (after any turn).
  void setMirror(bool mirror);
  // Turns the picture clockwise by quarter turns; the box it fits takes the turned shape.
  void setQuarterTurns(int quarterTurns);
  void setFilterQuality(VideoFilterQuality quality);

  // On (the default), a new picture is painted as it arrives where no compositor paces the window,
  // instead of waiting for the frame clock's next tick; off, it always waits (for measurements).
  void setPaintOnArrival(bool paintOnArrival);
  // Paints made as pictures arrived, outside the frame clock's ticks (for tests and measurements).
  std::uint64_t framesPaintedOnArrival() const;

  // Frames drawn so far and the latest frame (for tests and measurements).
  std::uint64_t framesDrawn() const;
  std::uint64_t framesReceived() const;
  engine::VideoFrame currentFrame() const;
  // Called on the main loop with each new frame right after it was drawn (for measurements).
  std::function<void(const engine::VideoFrame&)> onFrameDrawn;

  Future<void> dispose();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaron::webrtc
