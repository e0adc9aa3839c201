#include "sdp_message.h"

namespace tessaron::webrtc {

SdpMessage::SdpMessage(const std::string& text) {
  // GStreamer refuses empty text with a critical warning; a peer's empty description is simply
  // not valid.
  if (text.empty()) return;
  // A failed parse leaves the new message to the caller.
  if (gst_sdp_message_new_from_text(text.c_str(), &message) != GST_SDP_OK && message) {
    gst_sdp_message_free(message);
    message = nullptr;
  }
}

SdpMessage::~SdpMessage() {
  if (message) gst_sdp_message_free(message);
}

bool SdpMessage::valid() const {
  return message && gst_sdp_message_get_origin(message) && gst_sdp_message_get_origin(message)->sess_id &&
         gst_sdp_message_medias_len(message) > 0;
}

}  // namespace tessaron::webrtc
