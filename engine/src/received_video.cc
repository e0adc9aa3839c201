/*
 * Passes each published frame to the current subscribers, on the publisher's thread.
 */
#include "tessaron/engine/received_video.h"

#include <vector>

namespace tessaron::engine {

ReceivedVideo& ReceivedVideo::shared() {
  static ReceivedVideo hub;
  return hub;
}

void ReceivedVideo::publish(const VideoFrame& frame) {
  std::vector<std::shared_ptr<FrameListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, listener] : listeners_) listeners.push_back(listener);
  }
  // Called without the lock, so a listener may itself subscribe or unsubscribe. One removed
  // meanwhile can still get this frame, and one added gets the next.
  for (auto& listener : listeners) (*listener)(frame);
}

int ReceivedVideo::subscribe(FrameListener listener) {
  std::lock_guard lock(mutex_);
  int id = nextId_++;
  listeners_[id] = std::make_shared<FrameListener>(std::move(listener));
  return id;
}

void ReceivedVideo::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace tessaron::engine
