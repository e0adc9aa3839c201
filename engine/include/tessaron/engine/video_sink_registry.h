// Video sinks that native code offers and the application feeds, found by name (the name of the
// native side's channel). The counterpart of the texture registry, whose sources native code
// publishes and the application shows.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tessaron/engine/video_source.h"

namespace tessaron::engine {

// Used on the main loop only.
class VideoSinkRegistry {
 public:
  static VideoSinkRegistry& shared();

  // Replaces a sink of the same name.
  void registerSink(std::string name, VideoSink sink);
  void unregisterSink(const std::string& name);
  std::optional<VideoSink> find(const std::string& name) const;

 private:
  std::map<std::string, VideoSink> sinks_;
};

}  // namespace tessaron::engine
