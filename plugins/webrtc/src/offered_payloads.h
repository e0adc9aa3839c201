// The payload types of this side's latest offer, with their caps. libwebrtc sends with the first
// codec of our offer that it can send, even when its answer names only another one (a phone that
// prefers a codec through setCodecPreferences does this); webrtcbin knows only the answer's payload
// types and dropped such media. rtpbin asks here when it meets a payload type it has no caps for,
// so everything we offered is received, as libwebrtc itself receives whatever its offer listed.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <map>
#include <mutex>

namespace tessaron::webrtc {

class OfferedPayloads {
 public:
  OfferedPayloads() = default;
  ~OfferedPayloads();
  OfferedPayloads(const OfferedPayloads&) = delete;
  OfferedPayloads& operator=(const OfferedPayloads&) = delete;

  // Main loop: the offer just applied as the local description.
  void replace(const GstSDPMessage* offer);

  // Any thread (rtpbin asks on its streaming threads): "application/x-rtp" caps as a new
  // reference, or nullptr for a payload type we did not offer.
  GstCaps* lookup(guint payloadType);

 private:
  void clear();

  std::mutex mutex_;
  std::map<guint, GstCaps*> caps_;
};

}  // namespace tessaron::webrtc
