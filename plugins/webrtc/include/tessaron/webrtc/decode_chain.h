// The decoders every received stream goes through, whichever transport carried it (WebRTC's RTP or
// the USB socket): one place that decides how H.264, VP8 and Opus are decoded and in which format
// pictures come out (BGRx, what the frame converter copies without converting).
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::webrtc {

enum class EncodedMedia { kH264, kVp8, kOpus };

// The media an RTP encoding name stands for ("H264", "vp8", "OPUS"; any case).
std::optional<EncodedMedia> encodedMediaOf(std::string_view encodingName);

// The decoding elements as a launch description. In: H.264 (byte-stream or as a depayloader gives
// it), VP8 frames or Opus packets. Out: raw BGRx pictures, or raw audio in any layout.
std::string decodeChainDescription(EncodedMedia media);

// The chain as a bin (floating reference) with "sink" and "src" ghost pads, placed after
// `upstream` (a launch description, for example a depayloader) when it is given. Throws Exception
// naming the GStreamer element that is not installed.
GstElement* makeDecodeBin(EncodedMedia media, std::string_view upstream = {});

}  // namespace tessaron::webrtc
