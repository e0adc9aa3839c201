/*
 * Keeps the video sinks by name for the whole process; the application looks one up and feeds it
 * pictures.
 */
#include "tessaron/engine/video_sink_registry.h"

namespace tessaron::engine {

VideoSinkRegistry& VideoSinkRegistry::shared() {
  static VideoSinkRegistry registry;
  return registry;
}

void VideoSinkRegistry::registerSink(std::string name, VideoSink sink) { sinks_[std::move(name)] = std::move(sink); }

void VideoSinkRegistry::unregisterSink(const std::string& name) { sinks_.erase(name); }

std::optional<VideoSink> VideoSinkRegistry::find(const std::string& name) const {
  auto it = sinks_.find(name);
  if (it == sinks_.end()) return std::nullopt;
  // Returns a copy, which stays callable after the sink is unregistered or replaced.
  return it->second;
}

}  // namespace tessaron::engine
