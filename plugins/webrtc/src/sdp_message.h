// A session description parsed by GStreamer, owned for a scope.
#pragma once

#include <gst/sdp/sdp.h>

#include <string>

namespace tessaron::webrtc {

struct SdpMessage {
  // Null when GStreamer cannot read the text at all.
  GstSDPMessage* message = nullptr;

  explicit SdpMessage(const std::string& text);
  ~SdpMessage();
  SdpMessage(const SdpMessage&) = delete;
  SdpMessage& operator=(const SdpMessage&) = delete;

  // A description needs at least a version, an origin with a session id and one media section.
  bool valid() const;
};

}  // namespace tessaron::webrtc
