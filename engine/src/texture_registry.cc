/*
 * Keeps a texture's latest frame and tells its listeners on the main loop, while sinks get each
 * frame directly on the pushing thread. The registry finds textures by id.
 */
#include "tessaron/engine/texture_registry.h"

#include "tessaron/platform/main_loop.h"

namespace tessaron::engine {

void Texture::pushFrame(VideoFrame frame) {
  deliver(frame);
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
    // One notification covers a burst: three frames pushed before the main loop turns cause one
    // call, and listeners then read the third.
    schedule = !notifyPending_;
    notifyPending_ = true;
  }
  if (!schedule) return;
  std::weak_ptr<Texture> weak = weak_from_this();
  runOnMainLoop([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // Cleared before the listeners run, so a frame pushed meanwhile schedules another call.
      self->notifyPending_ = false;
    }
    self->notifyListeners();
  });
}

VideoFrame Texture::currentFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

TextureRegistry& TextureRegistry::shared() {
  static TextureRegistry registry;
  return registry;
}

std::int64_t TextureRegistry::registerTexture(std::shared_ptr<Texture> texture) {
  auto id = nextId_++;
  textures_[id] = std::move(texture);
  return id;
}

void TextureRegistry::unregisterTexture(std::int64_t id) { textures_.erase(id); }

std::shared_ptr<Texture> TextureRegistry::find(std::int64_t id) const {
  auto it = textures_.find(id);
  return it == textures_.end() ? nullptr : it->second;
}

}  // namespace tessaron::engine
