/*
 * Converts each sample a track source delivers into one engine frame for the sinks, on the
 * delivering thread.
 */
#include "track_frames.h"

namespace tessaron::webrtc {

std::shared_ptr<TrackFrames> TrackFrames::create(std::shared_ptr<TrackSource> source) {
  std::shared_ptr<TrackFrames> frames(new TrackFrames(std::move(source)));
  // A strong pointer in the callback would keep this object alive, and its destructor is what
  // removes the sink.
  std::weak_ptr<TrackFrames> weak = frames;
  frames->sampleSink_ = frames->source_->addSink([weak](GstSample* sample) {
    if (auto self = weak.lock()) self->sampleArrived(sample);
  });
  return frames;
}

TrackFrames::~TrackFrames() { source_->removeSink(sampleSink_); }

void TrackFrames::sampleArrived(GstSample* sample) {
  // Nobody watching: no conversion.
  if (!hasSinks()) return;
  engine::VideoFrame frame = converter_.convert(sample, drawSizeWanted());
  if (frame.isValid()) deliver(frame);
}

}  // namespace tessaron::webrtc
