// A video track's decoded pictures as engine frames, converted once however many sinks watch.
#pragma once

#include <memory>

#include "tessaron/engine/video_source.h"
#include "tessaron/webrtc/video_frame_converter.h"
#include "track_source.h"

namespace tessaron::webrtc {

class TrackFrames : public engine::VideoSource {
 public:
  static std::shared_ptr<TrackFrames> create(std::shared_ptr<TrackSource> source);
  ~TrackFrames() override;

 private:
  explicit TrackFrames(std::shared_ptr<TrackSource> source) : source_(std::move(source)) {}
  // On a streaming thread.
  void sampleArrived(GstSample* sample);

  std::shared_ptr<TrackSource> source_;
  int sampleSink_ = 0;
  VideoFrameConverter converter_;
};

}  // namespace tessaron::webrtc
