/*
 * Keeps one caps reference per payload type of an offer. replace() rebuilds the map and lookup()
 * reads it, both under the mutex.
 */
#include "offered_payloads.h"

#include "sdp_text.h"

namespace tessaron::webrtc {

OfferedPayloads::~OfferedPayloads() { clear(); }

void OfferedPayloads::replace(const GstSDPMessage* offer) {
  std::lock_guard lock(mutex_);
  clear();
  for (guint i = 0; offer && i < gst_sdp_message_medias_len(offer); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(offer, i);
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      const auto payloadType = payloadTypeOf(gst_sdp_media_get_format(media, f));
      if (!payloadType) continue;
      GstCaps* caps = gst_sdp_media_get_caps_from_media(media, *payloadType);
      if (!caps) continue;
      // The SDP conversion names its caps "application/x-unknown".
      gst_structure_set_name(gst_caps_get_structure(caps, 0), "application/x-rtp");
      // A payload type repeated in a later section keeps its first caps, and the new ones are
      // released.
      if (!caps_.emplace(static_cast<guint>(*payloadType), caps).second) gst_caps_unref(caps);
    }
  }
}

GstCaps* OfferedPayloads::lookup(guint payloadType) {
  std::lock_guard lock(mutex_);
  auto it = caps_.find(payloadType);
  // The reference is taken under the lock, before replace() could free the caps.
  return it == caps_.end() ? nullptr : gst_caps_ref(it->second);
}

// Does not lock, since replace() already holds the non-recursive mutex.
void OfferedPayloads::clear() {
  for (auto& [payloadType, caps] : caps_) gst_caps_unref(caps);
  caps_.clear();
}

}  // namespace tessaron::webrtc
