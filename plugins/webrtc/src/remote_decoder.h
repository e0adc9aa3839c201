// What the peer sends, decoded inside the peer's pipeline: each new webrtcbin source pad gets a
// depayloader and the shared decode chain, and its pictures or sound become a remote track's source.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "tessaron/webrtc/decode_chain.h"
#include "track_source.h"

namespace tessaron::webrtc {

// A remote track's source: frames from a decoder inside the peer's pipeline.
class RemoteTrackSource : public TrackSource {
 public:
  using TrackSource::TrackSource;

  // Audio only: muting goes to the volume element, so a disabled track is silent at once.
  void setEnabled(bool enabled) override;

  // Once set (the connection is closing) no more frames are handed on.
  std::atomic<bool> deliverBlocked{false};
  GstElement* volume = nullptr;  // owned by the pipeline
};

// A decoder attached to a source pad of webrtcbin.
struct RemoteDecoder {
  std::shared_ptr<RemoteTrackSource> source;
  std::string kind;                // "audio" or "video", from the pad's caps
  std::optional<std::string> mid;  // the transceiver's, when it has one yet
};

// What takes the media out of RTP before the shared decode chain, as a launch description.
std::string depayloaderDescription(EncodedMedia media);

// Streaming thread: links the pad to a new decoder in the pipeline. Video goes to the source's
// sinks, audio to the program's audio output. A pad of an encoding this side does not decode is
// drained, and its track never delivers. Nothing when even that cannot be built.
std::optional<RemoteDecoder> attachRemoteDecoder(GstElement* pipeline, GstPad* pad);

}  // namespace tessaron::webrtc
