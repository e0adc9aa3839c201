/*
 * Turns an encoding name into a known medium, the medium into a GStreamer launch description, and
 * that into a bin ready to be linked. Video comes out as BGRx pictures, audio as raw samples whose
 * format is left to negotiation.
 */
#include "tessaron/webrtc/decode_chain.h"

#include "tessaron/platform/errors.h"

namespace tessaron::webrtc {

// Ignores case, so "vp8" and "VP8" are the same; an encoding without a decode chain here gives
// nothing.
std::optional<EncodedMedia> encodedMediaOf(std::string_view encodingName) {
  std::string name(encodingName);
  for (auto& c : name) c = static_cast<char>(g_ascii_toupper(c));
  if (name == "H264") return EncodedMedia::kH264;
  if (name == "VP8") return EncodedMedia::kVp8;
  if (name == "OPUS") return EncodedMedia::kOpus;
  return std::nullopt;
}

std::string decodeChainDescription(EncodedMedia media) {
  switch (media) {
    case EncodedMedia::kH264:
      // Frame threading holds pictures back by one frame per thread; slices do not.
      return "h264parse ! avdec_h264 thread-type=slice max-threads=2 ! "
             "videoconvert n-threads=2 ! capsfilter caps=video/x-raw,format=BGRx";
    case EncodedMedia::kVp8:
      return "vp8dec threads=2 ! videoconvert n-threads=2 ! capsfilter caps=video/x-raw,format=BGRx";
    case EncodedMedia::kOpus:
      // Packet-loss concealment fills a lost packet's 10 or 20 ms instead of a click.
      return "opusdec plc=true ! audioconvert ! audioresample";
  }
  return {};
}

// The caller gets a new bin with a floating reference, which adding it to a pipeline takes over.
// Unlinked ends become the bin's own pads. An upstream of "queue" gives "queue ! vp8dec ..." for
// VP8.
GstElement* makeDecodeBin(EncodedMedia media, std::string_view upstream) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  std::string description = decodeChainDescription(media);
  if (!upstream.empty()) description = std::string(upstream) + " ! " + description;
  GstParseContext* context = gst_parse_context_new();
  GError* error = nullptr;
  GstElement* bin =
      gst_parse_bin_from_description_full(description.c_str(), TRUE, context, GST_PARSE_FLAG_FATAL_ERRORS, &error);
  std::string missing;
  if (gchar** names = gst_parse_context_get_missing_elements(context)) {
    if (names[0]) missing = names[0];
    g_strfreev(names);
  }
  gst_parse_context_free(context);
  // Copied before the error is freed, because the exception below still needs the text.
  std::string detail = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  if (bin && missing.empty()) return bin;
  // The floating reference is made a real one first, so that the unref releases the bin properly.
  if (bin) gst_object_unref(gst_object_ref_sink(bin));
  // Checked before the general error, since naming the missing element tells the user what to
  // install.
  if (!missing.empty()) {
    throw Exception("The GStreamer element " + missing + " is missing. Install the GStreamer plug-in packages.");
  }
  throw Exception("The decoder could not be assembled: " + detail + ".");
}

}  // namespace tessaron::webrtc
