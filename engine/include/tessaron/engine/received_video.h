// The picture the receiver currently shows, from whichever transport delivers it (the USB receiver
// or the WebRTC renderer). The virtual camera feeds from here.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "tessaron/engine/video_frame.h"

namespace tessaron::engine {

class ReceivedVideo {
 public:
  using FrameListener = std::function<void(const VideoFrame&)>;
  static ReceivedVideo& shared();

  // Callable from any thread; listeners run on the publishing thread and must not block.
  void publish(const VideoFrame& frame);
  int subscribe(FrameListener listener);
  void unsubscribe(int id);

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<FrameListener>> listeners_;
  int nextId_ = 1;
};

}  // namespace tessaron::engine
