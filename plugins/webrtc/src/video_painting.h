// How the video renderer lays a frame into its widget, and its OpenGL painter. The Cairo and the
// OpenGL path share the placement, so both show the same picture.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/engine/video_frame.h"
#include "tessaron/engine/video_painting.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::webrtc {

using VideoPlacement = engine::VideoPlacement;

// Contain fits the whole frame (letterboxed), cover fills the widget; both centred, after the
// frame is turned clockwise by quarterTurns and then, when asked, mirrored as the viewer sees it.
VideoPlacement placeVideo(int frameWidth, int frameHeight, double areaWidth, double areaHeight, VideoObjectFit fit,
                          bool mirror, int quarterTurns = 0);

// Renderers initialised from now on may draw with OpenGL unless the engine switch turns that off.
bool gpuVideoRendererAllowed();
// Overrides the engine switch for this process (tests and benchmarks); nullopt reads it again.
void overrideGpuVideoRendererAllowed(std::optional<bool> allowed);

// The OpenGL objects of one GtkGLArea context. Every call needs that context current (render,
// unrealize); the objects die with the context, so release() runs before it goes.
class GlVideoPainter {
 public:
  GlVideoPainter() = default;
  GlVideoPainter(const GlVideoPainter&) = delete;
  GlVideoPainter& operator=(const GlVideoPainter&) = delete;

  // Compiles the program on first use; false (with the reason in *error) when the context cannot.
  bool prepare(GdkGLContext* context, std::string* error);
  // Clears to transparent, uploads the frame's pixels only when they are not the ones uploaded
  // last, and draws the frame at the placement. Areas are in widget coordinates.
  void paint(const engine::VideoFrame& frame, const VideoPlacement& placement, double areaWidth, double areaHeight,
             VideoFilterQuality quality);
  void release();

  std::uint64_t uploads() const { return uploads_; }

 private:
  unsigned program_ = 0;
  unsigned texture_ = 0;
  unsigned buffer_ = 0;
  unsigned vertexArray_ = 0;
  int samplerLocation_ = -1;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> uploaded_;
  std::uint64_t uploads_ = 0;
};

}  // namespace tessaron::webrtc
