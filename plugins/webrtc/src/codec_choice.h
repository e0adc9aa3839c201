// Which codec a sender encodes with, read from a peer's offer, and the codecs this side offers to
// receive. The offer's "a=fmtp" parameters are read by hand (sdp_text.h): GStreamer's own
// conversion drops the H.264 level and level-asymmetry-allowed, which decide whether 1080p may be
// sent.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::webrtc {

using CapsPtr = std::shared_ptr<GstCaps>;

// Takes over a caps reference.
CapsPtr adoptCaps(GstCaps* caps);

// What a sender encodes with, as negotiated or chosen.
struct Codec {
  std::string name;  // "H264", "VP8", "OPUS"
  int payloadType = 0;
  CapsPtr rtpCaps;
};

// The RTP caps this side writes for a codec when nothing was negotiated: H.264 constrained
// baseline level 3.1 in packetization mode 1, VP8, or stereo Opus.
CapsPtr defaultRtpCaps(const std::string& name, int payloadType);

// What a receive-only transceiver offers: H.264 and VP8 with NACK, PLI and FIR feedback for
// "video", Opus with in-band FEC for "audio".
CapsPtr receiveCaps(const std::string& kind);

// The codec to send on an offered media section: the first of `preference` ("H264", "VP8") that
// the section offers in a form this side encodes (H.264 only as constrained baseline in
// packetization mode 1, keeping the offered profile-level-id), Opus for audio. Nothing when the
// section offers none of them.
std::optional<Codec> chooseCodec(const GstSDPMedia* media, const std::string& kind,
                                 const std::vector<std::string>& preference);

// The caps the sender's payloader is held to. Without a level bound from the receiver (it allowed
// level asymmetry) the H.264 level is left free: the offered 3.1 is too low for 1080p.
CapsPtr sendCaps(const Codec& codec);

// "sendrecv", "sendonly", "recvonly" or "inactive", as the section says (default "sendrecv").
std::string mediaDirection(const GstSDPMedia* media);

}  // namespace tessaron::webrtc
