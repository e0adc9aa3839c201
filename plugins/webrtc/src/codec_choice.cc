/*
 * Matches a peer's offered media section with the codecs this side can encode, and builds the RTP
 * caps for sending and receiving. chooseCodec() goes through the payload types, keeps the usable
 * ones by encoding name and lets the local preference decide. The Codec it returns carries the
 * caps that sendCaps() later loosens for the payloader. Caps travel as CapsPtr, which drops its
 * reference at the end; changes are made on copies, so shared caps stay as they were.
 */
#include "codec_choice.h"

#include <map>

#include "sdp_text.h"

namespace tessaron::webrtc {
namespace {

// The fmtp parameters of one payload type of a media section.
FormatParameters formatParameters(const GstSDPMedia* media, int payloadType) {
  std::vector<std::string> values;
  for (guint i = 0;; ++i) {
    // A section can hold one fmtp line per payload type, so they are collected until the index
    // runs past the last.
    const gchar* value = gst_sdp_media_get_attribute_val_n(media, "fmtp", i);
    if (!value) break;
    values.emplace_back(value);
  }
  return formatParametersOf(values, payloadType);
}

std::string encodingNameOf(const GstSDPMedia* media, int payloadType) {
  GstCaps* caps = gst_sdp_media_get_caps_from_media(media, payloadType);
  if (!caps) return {};
  const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name");
  // The name points into the caps, so it is copied before they are released.
  std::string encoding = name ? name : "";
  gst_caps_unref(caps);
  // Encoding names in SDP ignore case; upper case makes "opus" match "OPUS".
  for (auto& c : encoding) c = static_cast<char>(g_ascii_toupper(c));
  return encoding;
}

// H.264 as this side sends it, or nothing when the offered form is another one.
std::optional<Codec> sendableH264(const GstSDPMedia* media, int payloadType) {
  auto parameters = formatParameters(media, payloadType);
  const std::string profile = parameters.count("profile-level-id") ? parameters["profile-level-id"] : "42e01f";
  // A missing packetization-mode reads as an empty string and is refused like any mode other than
  // 1.
  if (parameters["packetization-mode"] != "1" || !isConstrainedBaseline(profile)) return std::nullopt;
  GstCaps* caps = gst_caps_copy(defaultRtpCaps("H264", payloadType).get());
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  gst_structure_set(structure, "profile-level-id", G_TYPE_STRING, profile.c_str(), nullptr);
  // The default caps allow asymmetry, so the field has to go unless the peer allowed it too;
  // sendCaps() reads it to decide about the level.
  if (parameters["level-asymmetry-allowed"] != "1") gst_structure_remove_field(structure, "level-asymmetry-allowed");
  return Codec{"H264", payloadType, adoptCaps(caps)};
}

}  // namespace

// Adds no reference: the caller's own passes to the pointer and must not be released again.
CapsPtr adoptCaps(GstCaps* caps) {
  return CapsPtr(caps, [](GstCaps* c) { gst_caps_unref(c); });
}

// Any name other than H264 and VP8 gets the Opus caps, so callers have to check the name first.
CapsPtr defaultRtpCaps(const std::string& name, int payloadType) {
  if (name == "H264") {
    return adoptCaps(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING, "H264", "clock-rate",
        G_TYPE_INT, 90000, "payload", G_TYPE_INT, payloadType, "packetization-mode", G_TYPE_STRING, "1",
        "profile-level-id", G_TYPE_STRING, "42e01f", "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr));
  }
  if (name == "VP8") {
    return adoptCaps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                         G_TYPE_STRING, "VP8", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT,
                                         payloadType, nullptr));
  }
  return adoptCaps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                       G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT, 48000, "payload", G_TYPE_INT,
                                       payloadType, "encoding-params", G_TYPE_STRING, "2", nullptr));
}

CapsPtr receiveCaps(const std::string& kind) {
  // Returns a plain reference that the caller must hand on: the H.264 one ends in adoptCaps(), the
  // VP8 one is taken over by gst_caps_append().
  auto withFeedback = [](const CapsPtr& caps) {
    GstCaps* copy = gst_caps_copy(caps.get());
    gst_structure_set(gst_caps_get_structure(copy, 0), "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli",
                      G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    return copy;
  };
  if (kind == "video") {
    // The payload numbers must differ within the section, since they are what tells the two codecs
    // apart.
    GstCaps* caps = withFeedback(defaultRtpCaps("H264", 102));
    gst_caps_append(caps, withFeedback(defaultRtpCaps("VP8", 96)));
    return adoptCaps(caps);
  }
  GstCaps* caps = gst_caps_copy(defaultRtpCaps("OPUS", 111).get());
  gst_structure_set(gst_caps_get_structure(caps, 0), "minptime", G_TYPE_STRING, "10", "useinbandfec", G_TYPE_STRING,
                    "1", nullptr);
  return adoptCaps(caps);
}

std::optional<Codec> chooseCodec(const GstSDPMedia* media, const std::string& kind,
                                 const std::vector<std::string>& preference) {
  // The first usable payload type of each encoding, in the offer's order.
  std::map<std::string, Codec> offered;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const auto payloadType = payloadTypeOf(gst_sdp_media_get_format(media, i));
    if (!payloadType) continue;
    const std::string encoding = encodingNameOf(media, *payloadType);
    if (encoding.empty() || offered.count(encoding)) continue;
    if (kind == "video" && encoding == "H264") {
      // An H.264 form that cannot be sent is not recorded, so a later one still counts: with 97 in
      // mode 0 and 102 in mode 1, both constrained baseline, 102 is chosen.
      if (auto codec = sendableH264(media, *payloadType)) offered.emplace(encoding, *codec);
    } else if ((kind == "video" && encoding == "VP8") || (kind == "audio" && encoding == "OPUS")) {
      offered.emplace(encoding, Codec{encoding, *payloadType, defaultRtpCaps(encoding, *payloadType)});
    }
  }
  const std::vector<std::string> audioPreference{"OPUS"};
  // The preference outranks the offer's order: with VP8 before H264 here, an offer of H.264 first
  // and VP8 second still yields VP8. An empty preference yields nothing for video.
  for (const auto& name : kind == "audio" ? audioPreference : preference) {
    if (auto it = offered.find(name); it != offered.end()) return it->second;
  }
  return std::nullopt;
}

CapsPtr sendCaps(const Codec& codec) {
  // The codec's caps are shared, so the field is removed from a copy and the codec keeps its
  // negotiated profile.
  GstCaps* caps = gst_caps_copy(codec.rtpCaps.get());
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  const gchar* asymmetry = gst_structure_get_string(structure, "level-asymmetry-allowed");
  if (codec.name == "H264" && asymmetry && std::string(asymmetry) == "1") {
    gst_structure_remove_field(structure, "profile-level-id");
  }
  return adoptCaps(caps);
}

std::string mediaDirection(const GstSDPMedia* media) {
  for (const char* direction : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
    // Only the attribute's presence counts, not its value.
    if (gst_sdp_media_get_attribute_val(media, direction)) return direction;
  }
  return "sendrecv";
}

}  // namespace tessaron::webrtc
