// rtpbin's question about a payload type webrtcbin did not negotiate: answered from our own offer.
#include "offered_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "sdp_text.h"

namespace tessaron::webrtc {
namespace {

// Fills a table of payload types from parsed offers and asks it for caps by number. replace() puts
// the new offer in place of the old one instead of adding to it, and lookup() gives nullptr for a
// number the current offer lacks. Caps that are found belong to the caller, who must unref them.
TEST(OfferedPayloads, EveryPayloadTypeOfTheLatestOfferIsKnownAsRtp) {
  gst_init(nullptr, nullptr);
  SdpMessage first(
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\na=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\na=rtpmap:96 VP8/90000\r\n");
  SdpMessage second(
      "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=rtpmap:111 OPUS/48000/2\r\n");
  OfferedPayloads payloads;
  payloads.replace(first.message);
  // Both types come from one m=video line, so the table must take all the formats of a section,
  // not just the first.
  for (const auto& [payloadType, encoding] : {std::pair{102U, "H264"}, std::pair{96U, "VP8"}}) {
    GstCaps* caps = payloads.lookup(payloadType);
    ASSERT_NE(caps, nullptr) << payloadType;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    EXPECT_STREQ(gst_structure_get_name(structure), "application/x-rtp");
    EXPECT_STREQ(gst_structure_get_string(structure, "encoding-name"), encoding);
    gst_caps_unref(caps);
  }
  EXPECT_EQ(payloads.lookup(111), nullptr);

  payloads.replace(second.message);
  EXPECT_EQ(payloads.lookup(102), nullptr);
  GstCaps* opus = payloads.lookup(111);
  ASSERT_NE(opus, nullptr);
  gst_caps_unref(opus);

  // A null message is allowed and leaves the table empty.
  payloads.replace(nullptr);
  EXPECT_EQ(payloads.lookup(111), nullptr);
}

}  // namespace
}  // namespace tessaron::webrtc
