// Which codec a camera sends with, read from the receiver's offer: libwebrtc phones offer several
// H.264 forms and VP8, and only constrained baseline in packetization mode 1 is sent.
#include "codec_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdp_text.h"

namespace tessaron::webrtc {
namespace {

// Reads from the first structure of the caps. A missing field gives a null pointer, from which a
// std::string must not be built, so it is returned as "".
std::string field(const CapsPtr& caps, const char* name) {
  const gchar* value = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), name);
  return value ? value : "";
}

// An empty `codec` means that no codec may be chosen, and `payloadType` is then not looked at. An
// empty `profile` skips the profile check.
struct OfferCase {
  const char* what;
  std::string section;  // one media section, without the "v=" lines
  std::vector<std::string> preference;
  std::optional<std::string> codec;
  int payloadType;
  std::string profile;  // H.264 only
};

TEST(CodecChoice, TheFirstPreferredCodecInASendableFormWins) {
  // Each of the first two forms breaks one condition: this one has mode 1 but the wrong profile,
  // and the next has a baseline profile but mode 0.
  const std::string h264High = "a=rtpmap:100 H264/90000\r\na=fmtp:100 packetization-mode=1;profile-level-id=640c1f\r\n";
  const std::string h264Mode0 =
      "a=rtpmap:101 H264/90000\r\na=fmtp:101 packetization-mode=0;profile-level-id=42e01f\r\n";
  const std::string h264Baseline =
      "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;"
      "profile-level-id=42e034\r\n";
  const std::string vp8 = "a=rtpmap:96 VP8/90000\r\n";
  // Preference outranks the order of the offer. In the first case 100 and 101 are unsendable and
  // VP8's 96 is listed before 102, yet H264 is preferred, so 102 is chosen.
  const OfferCase cases[] = {
      {"baseline after unsendable H.264 forms",
       "m=video 9 UDP/TLS/RTP/SAVPF 100 101 96 102\r\n" + h264High + h264Mode0 + vp8 + h264Baseline,
       {"H264", "VP8"},
       "H264",
       102,
       "42e034"},
      {"VP8 when it is preferred",
       "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\n" + h264Baseline + vp8,
       {"VP8", "H264"},
       "VP8",
       96,
       ""},
      {"VP8 when H.264 is only high profile",
       "m=video 9 UDP/TLS/RTP/SAVPF 100 96\r\n" + h264High + vp8,
       {"H264", "VP8"},
       "VP8",
       96,
       ""},
      {"H.264 without fmtp is baseline in mode 0",
       "m=video 9 UDP/TLS/RTP/SAVPF 98\r\na=rtpmap:98 H264/90000\r\n",
       {"H264", "VP8"},
       std::nullopt,
       0,
       ""},
      {"nothing this side encodes",
       "m=video 9 UDP/TLS/RTP/SAVPF 45\r\na=rtpmap:45 AV1/90000\r\n",
       {"H264", "VP8"},
       std::nullopt,
       0,
       ""},
      {"Opus written in lower case",
       "m=audio 9 UDP/TLS/RTP/SAVPF 0 111\r\na=rtpmap:111 opus/48000/2\r\n",
       {"H264", "VP8"},
       "OPUS",
       111,
       ""},
  };
  for (const auto& c : cases) {
    SdpMessage sdp("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + c.section);
    // This must stop the test, because the next line reads from the message.
    ASSERT_NE(sdp.message, nullptr) << c.what;
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp.message, 0);
    // The kind comes from the m= line. The audio case passes a preference that names only video
    // codecs and still expects OPUS, so the list doesn't limit audio. Payload type 0 has no rtpmap
    // there and is passed over.
    const auto chosen = chooseCodec(media, gst_sdp_media_get_media(media), c.preference);
    ASSERT_EQ(chosen.has_value(), c.codec.has_value()) << c.what;
    // The assertion above has already shown that both sides are empty, so there is nothing more to
    // compare.
    if (!chosen) continue;
    EXPECT_EQ(chosen->name, *c.codec) << c.what;
    EXPECT_EQ(chosen->payloadType, c.payloadType) << c.what;
    if (!c.profile.empty()) {
      EXPECT_EQ(field(chosen->rtpCaps, "profile-level-id"), c.profile) << c.what;
    }
  }
}

TEST(CodecChoice, TheLevelIsLeftFreeOnlyWhenTheReceiverAllowsAsymmetry) {
  for (const bool asymmetry : {true, false}) {
    const std::string fmtp = std::string("a=fmtp:102 ") + (asymmetry ? "level-asymmetry-allowed=1;" : "") +
                             "packetization-mode=1;profile-level-id=42e01f\r\n";
    SdpMessage sdp(
        "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
        "a=rtpmap:102 H264/90000\r\n" +
        fmtp);
    const auto chosen = chooseCodec(gst_sdp_message_get_media(sdp.message, 0), "video", {"H264"});
    ASSERT_TRUE(chosen);
    // An empty string here means that the field is absent from the caps, which leaves the
    // encoder's level open. Without the asymmetry flag, the caps hold the receiver's own 42e01f.
    EXPECT_EQ(field(sendCaps(*chosen), "profile-level-id"), asymmetry ? "" : "42e01f") << asymmetry;
    EXPECT_EQ(field(sendCaps(*chosen), "packetization-mode"), "1");
  }
}

}  // namespace
}  // namespace tessaron::webrtc
