// The video renderer's OpenGL painter. It draws at the engine's placement, as the Cairo path does,
// so both show the same picture.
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
  void paint(const engine::VideoFrame& frame, const engine::VideoPlacement& placement, double areaWidth,
             double areaHeight, VideoFilterQuality quality);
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
