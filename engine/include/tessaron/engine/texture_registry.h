// Video sources that native code publishes and the application shows by id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tessaron/engine/video_frame.h"
#include "tessaron/engine/video_source.h"
#include "tessaron/platform/change_notifier.h"

namespace tessaron::engine {

// One video source that native code fills and the application shows by id. The producer may push
// frames from any thread: sinks (VideoSource) get each frame on that thread; listeners
// (ChangeNotifier, the on-screen view) are told on the main loop, at most once per loop turn however
// many frames arrived meanwhile.
class Texture : public ChangeNotifier, public VideoSource, public std::enable_shared_from_this<Texture> {
 public:
  void pushFrame(VideoFrame frame);
  VideoFrame currentFrame() const;

 private:
  mutable std::mutex mutex_;
  VideoFrame frame_;
  bool notifyPending_ = false;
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
