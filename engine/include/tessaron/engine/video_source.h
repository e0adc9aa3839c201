// A producer of decoded pictures and the sinks it hands each one to: the one shape every video path
// of the program has (a peer's video track, the USB receiver's texture; the on-screen view and the
// virtual camera as sinks).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "tessaron/engine/video_frame.h"

namespace tessaron::engine {

// Called on the producer's thread (a GStreamer streaming thread) with each picture; must not block.
using VideoSink = std::function<void(const VideoFrame& frame)>;

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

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
  // Any thread. The largest picture the sink draws, in pixels of the unturned picture. A sink that
  // never says (or says nullopt) gets every picture at its decoded size; a producer may scale its
  // pictures down to the largest size its sinks draw.
  void setSinkDrawSize(int id, std::optional<PictureSize> size);

 protected:
  // Hands the picture to every sink, on the calling thread.
  void deliver(const VideoFrame& frame);
  // The size every sink's pictures fit in; nullopt when a sink wants them at their decoded size.
  std::optional<PictureSize> drawSizeWanted() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<VideoSink>> sinks_;
  std::map<int, PictureSize> drawSizes_;
  int nextId_ = 1;
};

}  // namespace tessaron::engine
