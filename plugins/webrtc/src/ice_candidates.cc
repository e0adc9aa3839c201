/*
 * Translates between the index of a media section and its mid, and turns ICE server entries into
 * STUN addresses for webrtcbin. Lookups in a description parse the SDP text anew on each call and
 * keep no state. An absent section, mid or server is an empty result and not an error, which
 * leaves the decision to the caller.
 */
#include "ice_candidates.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "sdp_text.h"

namespace tessaron::webrtc {

std::optional<std::string> midOfMediaLine(const std::string& sdp, int mline) {
  SdpMessage parsed(sdp);
  if (!parsed.message || mline < 0 || static_cast<guint>(mline) >= gst_sdp_message_medias_len(parsed.message)) {
    return std::nullopt;
  }
  const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(parsed.message, mline), "mid");
  if (!mid) return std::nullopt;
  return std::string(mid);
}

std::optional<int> mediaLineOfCandidate(const std::string& remoteSdp, const RTCIceCandidate& candidate) {
  SdpMessage parsed(remoteSdp);
  const guint lines = parsed.message ? gst_sdp_message_medias_len(parsed.message) : 0;
  int mline = -1;
  // An index wins over a mid: a candidate with index 0 and the mid of section 1 goes to section 0.
  if (candidate.sdpMLineIndex) {
    mline = *candidate.sdpMLineIndex;
  } else if (candidate.sdpMid) {
    for (guint i = 0; i < lines; ++i) {
      const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(parsed.message, i), "mid");
      if (mid && *candidate.sdpMid == mid) mline = static_cast<int>(i);
    }
  }
  // Also catches a mid that was not found (-1) and a description that did not parse, which has 0
  // lines.
  if (mline < 0 || static_cast<guint>(mline) >= lines) return std::nullopt;
  return mline;
}

// The transceiver and the strings and descriptions read from properties are handed over as
// references or copies of our own, so each is released here after its mid was copied.
std::optional<std::string> midFromWebrtcbin(GstElement* webrtc, guint mline) {
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceiver", static_cast<gint>(mline), &transceiver);
  if (transceiver) {
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    std::optional<std::string> result;
    if (mid) result = std::string(mid);
    g_free(mid);
    gst_object_unref(transceiver);
    if (result) return result;
  }
  // The transceiver learns its mid late; webrtcbin's own copy of the description has it already.
  for (const char* property : {"pending-local-description", "current-local-description"}) {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc, property, &description, nullptr);
    // No such description yet; the next property may have one.
    if (!description) continue;
    std::optional<std::string> result;
    if (mline < gst_sdp_message_medias_len(description->sdp)) {
      const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, mline), "mid");
      if (mid) result = std::string(mid);
    }
    gst_webrtc_session_description_free(description);
    if (result) return result;
  }
  return std::nullopt;
}

std::vector<std::string> stunServersOf(const engine::Value& server) {
  const engine::ValueMap* map = server.getIf<engine::ValueMap>();
  if (!map) return {};
  auto urls = map->find("urls");
  // "url" is read just when "urls" is absent; an entry with both uses "urls".
  if (urls == map->end()) urls = map->find("url");
  if (urls == map->end()) return {};
  std::vector<std::string> listed;
  if (auto text = urls->second.getIf<std::string>()) listed.push_back(*text);
  if (auto values = urls->second.getIf<engine::ValueList>()) {
    for (const auto& value : *values) {
      if (auto text = value.getIf<std::string>()) listed.push_back(*text);
    }
  }
  std::vector<std::string> servers;
  for (const auto& url : listed) {
    if (url.starts_with("stun:")) servers.push_back("stun://" + url.substr(5));
  }
  return servers;
}

}  // namespace tessaron::webrtc
