/*
 * Keeps textures under numeric ids in one process-wide table, sharing their ownership with
 * callers.
 */
#include "tessaron/engine/texture_registry.h"

namespace tessaron::engine {

TextureRegistry& TextureRegistry::shared() {
  static TextureRegistry registry;
  return registry;
}

std::int64_t TextureRegistry::registerTexture(std::shared_ptr<Texture> texture) {
  // Ids only count up, so a stale id does not find a later texture.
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
