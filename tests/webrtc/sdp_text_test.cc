// What the engine reads by hand from a peer's description (payload types, fmtp parameters, the
// H.264 profile, msid, candidate lines, descriptions GStreamer cannot read) and its rewrites of
// description text for libwebrtc peers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdp_text.h"

namespace tessaron::webrtc {
namespace {

// Shared input for the role and Opus tests. Both media sections carry their own a=setup line, so a
// rewrite that stops after the first match shows up, and Opus is in upper case so that there is
// something to lower.
const std::string kAnswer =
    "v=0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=setup:active\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
    "a=setup:active\r\n"
    "a=rtpmap:102 H264/90000\r\n";

// An empty `setup` stands for a description with no a=setup line at all; `local` tells whether the
// description was this side's own; an empty `role` means that no role can be read from it.
struct RoleCase {
  std::string setup;
  bool local;
  std::optional<std::string> role;
};

TEST(SdpText, TheDtlsRoleFollowsFromTheAppliedAnswer) {
  // a=setup names the role of the side that wrote it. A local "active" therefore makes this side
  // active, while a remote "active" makes it passive. "actpass" leaves the choice to the other
  // side, so it settles nothing.
  const RoleCase cases[] = {
      {"active", true, "active"},   {"passive", true, "passive"},     {"active", false, "passive"},
      {"passive", false, "active"}, {"actpass", false, std::nullopt}, {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string sdp = c.setup.empty() ? "v=0\r\nm=audio 9 RTP/AVP 0\r\n" : "v=0\r\na=setup:" + c.setup + "\r\n";
    EXPECT_EQ(negotiatedDtlsRole(sdp, c.local), c.role) << c.setup << (c.local ? " local" : " remote");
  }
}

TEST(SdpText, EverySetupLineTakesTheKeptRoleAndNothingElseChanges) {
  const std::string kept = withDtlsSetup(kAnswer, "passive");
  EXPECT_EQ(kept.find("a=setup:active"), std::string::npos);
  EXPECT_EQ(dtlsSetupOf(kept), "passive");
  std::string expected = kAnswer;
  // Each search starts again from the beginning, yet the loop ends: "a=setup:passive" does not
  // contain "a=setup:active". The 14 is the length of the text replaced, 8 for "a=setup:" and 6
  // for "active".
  for (std::size_t at; (at = expected.find("a=setup:active")) != std::string::npos;) {
    expected.replace(at, 14, "a=setup:passive");
  }
  EXPECT_EQ(kept, expected);
}

TEST(SdpText, OpusIsWrittenInLowerCaseOnlyInItsRtpmap) {
  // The added line holds the same upper-case name outside an rtpmap, so lowering every "OPUS" in
  // the text would fail here.
  const std::string written = withLowerCaseOpus(kAnswer + "a=x-note:OPUS/48000\r\n");
  EXPECT_NE(written.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  EXPECT_NE(written.find("a=x-note:OPUS/48000\r\n"), std::string::npos);
  EXPECT_NE(written.find("a=rtpmap:102 H264/90000\r\n"), std::string::npos);
  // Changing case keeps the length, so a line lost, doubled or given another ending shows up as a
  // different size.
  EXPECT_EQ(written.size(), kAnswer.size() + std::string("a=x-note:OPUS/48000\r\n").size());
}

TEST(SdpText, AStartBitRateIsOfferedToTheVideoSendersThisSideReceivesFrom) {
  // The first section is received and has three cases: 102 has an fmtp line to extend, 96 has none
  // and needs a new one, and 97 is retransmission (rtx), which must stay untouched. The last
  // section uses 102 and 96 again but is sent, so a rewrite that goes by payload type alone would
  // change it too.
  const std::string offer =
      "v=0\r\n"
      "a=group:BUNDLE video0 audio1 video2\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102 96 97\r\n"
      "a=recvonly\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=rtcp-fb:102 nack\r\n"
      "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:97 rtx/90000\r\n"
      "a=fmtp:97 apt=102\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
      "a=rtpmap:111 opus/48000/2\r\n"
      "a=fmtp:111 minptime=10\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\n"
      "a=sendonly\r\n"
      "a=rtpmap:102 H264/90000\r\n"
      "a=fmtp:102 packetization-mode=1\r\n"
      "a=rtpmap:96 vp8/90000\r\n";
  // Two lines of the received section change; sound and the sent section stay as they were.
  std::string expected = offer;
  // Replaces the first match, which lies in the received section for both calls below: the sent
  // section has a shorter fmtp line and writes vp8 in lower case. The ASSERT leaves just this
  // lambda, not the test.
  const auto replace = [&expected](const std::string& from, const std::string& to) {
    const auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n",
          "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f;x-google-start-bitrate=2500\r\n");
  replace("a=rtpmap:96 VP8/90000\r\n", "a=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=2500\r\n");
  EXPECT_EQ(withSenderStartBitrate(offer, 2500), expected);
  // Written once: a description that has it already (a renegotiation of our own offer) keeps it.
  EXPECT_EQ(withSenderStartBitrate(expected, 2500), expected);
  // The direction line comes after the rtpmap here, so the direction has to be known for the whole
  // section before its codecs are rewritten. A sendrecv section counts as received.
  const std::string sendrecvAfterRtpmap = "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=sendrecv\r\n";
  EXPECT_EQ(withSenderStartBitrate(sendrecvAfterRtpmap, 900),
            "m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\na=fmtp:96 x-google-start-bitrate=900\r\na=sendrecv\r\n");
}

TEST(SdpFormatParameters, ReadsTheParametersOfOnePayloadType) {
  // Entries begin with the payload type. 1020 begins with the digits 102 and must not match it.
  // The two entries for 102 are merged: names are lowered, spaces trimmed, "flag" without "=" and
  // the empty piece are dropped, and "=empty" is kept under an empty name.
  const std::vector<std::string> fmtp{
      "96 max-fs=12288",
      "102 level-asymmetry-allowed=1;packetization-mode=1;Profile-Level-Id=42e01f",
      "1020 packetization-mode=0",
      "102  x-google-start-bitrate=900 ; flag;;=empty",
  };
  const FormatParameters parameters = formatParametersOf(fmtp, 102);
  const FormatParameters expected{{"level-asymmetry-allowed", "1"},
                                  {"packetization-mode", "1"},
                                  {"profile-level-id", "42e01f"},
                                  {"x-google-start-bitrate", "900"},
                                  {"", "empty"}};
  EXPECT_EQ(parameters, expected);
  EXPECT_TRUE(formatParametersOf(fmtp, 97).empty());
  // When a name is repeated, the later entry wins.
  EXPECT_EQ(formatParametersOf({"102 a=1", "102 a=2"}, 102).at("a"), "2");
}

TEST(SdpFormatParameters, PayloadTypesAreSmallNumbersOnly) {
  struct Case {
    const char* format;
    std::optional<int> payloadType;
  };
  // RTP has seven bits for the payload type, hence the limit between 127 and 128. The whole text
  // must be a plain number: "0096" is refused although its value would be in range.
  for (const Case& c : std::vector<Case>{{"0", 0},
                                         {"96", 96},
                                         {"127", 127},
                                         {"128", std::nullopt},
                                         {"", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"9a", std::nullopt},
                                         {"0096", std::nullopt},
                                         // atoi() of this was undefined behaviour.
                                         {"99999999999999999999999", std::nullopt}}) {
    EXPECT_EQ(payloadTypeOf(c.format), c.payloadType) << c.format;
  }
}

TEST(SdpFormatParameters, ConstrainedBaselineNeedsProfile42WithConstraintSet1) {
  // The first byte must be 42 and the second must have bit 0x40 set: e0, c0 and 40 have it, 00
  // does not. The last byte, the level, may differ.
  for (const char* yes : {"42e01f", "42E01F", "42c02a", "424033"}) EXPECT_TRUE(isConstrainedBaseline(yes)) << yes;
  // 4d and 64 are other profiles. The rest are not exactly six hex digits; "0x42e0" and "-42e01"
  // have six characters, but a lenient number parser would take their prefix or sign.
  for (const char* no : {"42001f", "4d001f", "640c1f", "42e01", "42e01f0", "0x42e0", "42e0zz", "-42e01", ""}) {
    EXPECT_FALSE(isConstrainedBaseline(no)) << no;
  }
}

TEST(SdpAttributeValues, MsidNamesAStreamAndMaybeATrack) {
  EXPECT_EQ(parseMsid("stream track").streamId, "stream");
  EXPECT_EQ(parseMsid("stream track").trackId, "track");
  // The split is at the first space, so the remainder, spaces included, is the track.
  EXPECT_EQ(parseMsid("- track two").trackId, "track two");
  EXPECT_EQ(parseMsid("alone").streamId, "alone");
  EXPECT_FALSE(parseMsid("alone").trackId.has_value());
}

TEST(SdpAttributeValues, CandidateLines) {
  // The "a=" prefix is optional, the transport may be in either case, the address may be IPv6 or a
  // host name, and extensions or a trailing space may follow the type.
  for (const char* good : {
           "candidate:1 1 udp 2122260223 10.213.0.2 50000 typ host",
           "a=candidate:0 1 UDP 2015363327 10.98.0.2 43210 typ host",
           "candidate:842163049 1 udp 1677729535 10.0.0.1 46154 typ srflx raddr 0.0.0.0 rport 0 generation 0",
           "candidate:abc 2 TCP 1 ::1 9 typ relay tcptype active",
           "candidate:x 1 tcp 1 host.local 9 typ prflx ",
       }) {
    EXPECT_TRUE(isIceCandidateLine(good)) << good;
  }
  // Fields are parted by exactly one space, not two and not a tab, and the type must match as a
  // whole word. A line break is refused because it would carry a second attribute line along with
  // the candidate.
  for (const char* bad : {
           "",
           "candidate:",
           "candidate:1 1 sctp 1 10.0.0.1 9 typ host",
           "candidate:1 x udp 1 10.0.0.1 9 typ host",
           "candidate:1 1 udp 1 10.0.0.1 port typ host",
           "candidate:1 1 udp 1 10.0.0.1 9 typ hostx",
           "candidate:1  1 udp 1 10.0.0.1 9 typ host",
           "candidate:1\t1 udp 1 10.0.0.1 9 typ host",
           "candidate:1 1 udp 1 10.0.0.1 9 typ host\r\na=other",
           "b=candidate:1 1 udp 1 10.0.0.1 9 typ host",
       }) {
    EXPECT_FALSE(isIceCandidateLine(bad)) << bad;
  }
}

// The pattern matcher this replaced crashed the program (stack overflow) on a line this long,
// which a peer could send in one signalling message.
TEST(SdpAttributeValues, AVeryLongCandidateLineIsReadWithoutCrashing) {
  // The long run is placed in turn after a complete line, in the first field with nothing
  // following, and in the address of a line that ends in a newline.
  const std::string extensions(200 * 1024, 'x');
  EXPECT_TRUE(isIceCandidateLine("candidate:1 1 udp 2122260223 10.213.0.2 50000 typ host " + extensions));
  EXPECT_FALSE(isIceCandidateLine("candidate:" + extensions));
  EXPECT_FALSE(isIceCandidateLine("candidate:1 1 udp 2122260223 " + extensions + " 1 typ host\n"));
}

// Found by the fuzzer: GStreamer leaves the message of a failed parse to the caller, which leaked
// it for an empty description.
TEST(SdpMessage, AnEmptyDescriptionIsNotValidAndHoldsNothing) {
  const SdpMessage empty("");
  EXPECT_EQ(empty.message, nullptr);
  EXPECT_FALSE(empty.valid());
  // This has the session lines but no media section. The offer below adds one to the same lines
  // and is valid, so validity asks for more than readable session lines.
  const SdpMessage noMedia("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
  EXPECT_FALSE(noMedia.valid());
  const SdpMessage offer(
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n");
  EXPECT_TRUE(offer.valid());
}

}  // namespace
}  // namespace tessaron::webrtc
