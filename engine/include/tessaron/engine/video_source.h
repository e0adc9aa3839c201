// A producer of decoded pictures and the sinks it hands each one to: the one shape every video path
// of the program has (a peer's video track, the USB receiver's texture; the on-screen view and the
// virtual camera as sinks).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "tessaron/engine/video_frame.h"

namespace tessaron::engine {

// Called on the producer's thread (a GStreamer streaming thread) with each picture; must not block.
using VideoSink = std::function<void(const VideoFrame& frame)>;

class VideoSource {
 public:
  VideoSource() = default;
  virtual ~VideoSource() = default;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // Any thread. A sink removed here is not called again once removeSink has returned, unless a
  // delivery on another thread had already started.
  int addSink(VideoSink sink);
  void removeSink(int id);
  bool hasSinks() const;

 protected:
  // Hands the picture to every sink, on the calling thread.
  void deliver(const VideoFrame& frame);

 private:
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<VideoSink>> sinks_;
  int nextId_ = 1;
};

}  // namespace tessaron::engine
