// Video sources that native code publishes and the application finds by id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "tessaron/engine/video_frame.h"
#include "tessaron/engine/video_source.h"

namespace tessaron::engine {

// One video source that native code fills and the application finds by id. The producer may push
// frames from any thread; its sinks (the on-screen view, the virtual camera) get each one on that
// thread. An empty frame says there is no picture any more.
class Texture : public VideoSource {
 public:
  void pushFrame(const VideoFrame& frame) { deliver(frame); }
};

class TextureRegistry {
 public:
  static TextureRegistry& shared();

  std::int64_t registerTexture(std::shared_ptr<Texture> texture);
  void unregisterTexture(std::int64_t id);
  std::shared_ptr<Texture> find(std::int64_t id) const;

 private:
  std::map<std::int64_t, std::shared_ptr<Texture>> textures_;
  std::int64_t nextId_ = 1;
};

}  // namespace tessaron::engine
