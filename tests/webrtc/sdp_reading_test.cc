// What the engine reads by hand from a peer's description: payload types, fmtp parameters, the
// H.264 profile, msid and candidate lines, and descriptions GStreamer cannot read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdp_attribute_values.h"
#include "sdp_format_parameters.h"
#include "sdp_message.h"

namespace tessaron::webrtc {
namespace {

// Passes short pieces of SDP straight to the parsing functions, with no pipeline or connection
// involved. Tokens and fmtp lines are tried first, then msid and candidate values, and last whole
// descriptions through SdpMessage. Bad input is expected to show in the result, as nullopt, false
// or a null message, and not as an exception.
TEST(SdpFormatParameters, ReadsTheParametersOfOnePayloadType) {
  // "1020" begins with "102", so the payload type must be compared as a whole number. The two
  // lines for 102 are merged into one map.
  const std::vector<std::string> fmtp{
      "96 max-fs=12288",
      "102 level-asymmetry-allowed=1;packetization-mode=1;Profile-Level-Id=42e01f",
      "1020 packetization-mode=0",
      "102  x-google-start-bitrate=900 ; flag;;=empty",
  };
  const FormatParameters parameters = formatParametersOf(fmtp, 102);
  // Names come out in lower case and without the spaces around them. "flag" has no "=" and is
  // dropped like the empty piece after it, while "=empty" is kept under an empty name.
  const FormatParameters expected{{"level-asymmetry-allowed", "1"},
                                  {"packetization-mode", "1"},
                                  {"profile-level-id", "42e01f"},
                                  {"x-google-start-bitrate", "900"},
                                  {"", "empty"}};
  EXPECT_EQ(parameters, expected);
  EXPECT_TRUE(formatParametersOf(fmtp, 97).empty());
  // When two lines set the same name, the later one wins.
  EXPECT_EQ(formatParametersOf({"102 a=1", "102 a=2"}, 102).at("a"), "2");
}

TEST(SdpFormatParameters, PayloadTypesAreSmallNumbersOnly) {
  struct Case {
    const char* format;
    std::optional<int> payloadType;
  };
  // RTP has seven bits for the payload type, so 127 is the last one accepted. "0096" is refused
  // although its value would fit, so the spelling counts as well as the number.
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
  // The second byte carries the constraint flags, and constraint set 1 is its 0x40 bit: e0, c0 and
  // 40 all have it. The level in the last byte does not matter, nor does the case of the digits.
  for (const char* yes : {"42e01f", "42E01F", "42c02a", "424033"}) EXPECT_TRUE(isConstrainedBaseline(yes)) << yes;
  // 42001f has the right profile without the flag, and 4d and 64 are other profiles. "0x42e0" and
  // "-42e01" are six characters long and strtol would take them, so each character must be checked
  // as a hex digit.
  for (const char* no : {"42001f", "4d001f", "640c1f", "42e01", "42e01f0", "0x42e0", "42e0zz", "-42e01", ""}) {
    EXPECT_FALSE(isConstrainedBaseline(no)) << no;
  }
}

TEST(SdpAttributeValues, MsidNamesAStreamAndMaybeATrack) {
  EXPECT_EQ(parseMsid("stream track").streamId, "stream");
  EXPECT_EQ(parseMsid("stream track").trackId, "track");
  // Only the first space separates, so a track id keeps any later ones.
  EXPECT_EQ(parseMsid("- track two").trackId, "track two");
  EXPECT_EQ(parseMsid("alone").streamId, "alone");
  // A missing track is nullopt and not an empty string, so callers can tell that none was named.
  EXPECT_FALSE(parseMsid("alone").trackId.has_value());
}

TEST(SdpAttributeValues, CandidateLines) {
  // Accepted variations: an "a=" in front, the transport in either case, a foundation of letters,
  // an IPv6 address or host name, and extensions or a space after the type.
  for (const char* good : {
           "candidate:1 1 udp 2122260223 10.213.0.2 50000 typ host",
           "a=candidate:0 1 UDP 2015363327 10.98.0.2 43210 typ host",
           "candidate:842163049 1 udp 1677729535 10.0.0.1 46154 typ srflx raddr 0.0.0.0 rport 0 generation 0",
           "candidate:abc 2 TCP 1 ::1 9 typ relay tcptype active",
           "candidate:x 1 tcp 1 host.local 9 typ prflx ",
       }) {
    EXPECT_TRUE(isIceCandidateLine(good)) << good;
  }
  // Most of these spoil one field of a good line. Fields are separated by exactly one space, so a
  // double space or a tab is refused, and a line break is too, since the text after it would be
  // another attribute.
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
  // 204800 characters, placed in turn after the type, in the foundation and in the address, so the
  // length is met at different stages of the reading.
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
  // A session part alone is not enough: the offer below differs in its video section, and that
  // makes it valid.
  const SdpMessage noMedia("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
  EXPECT_FALSE(noMedia.valid());
  const SdpMessage offer(
      "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n");
  EXPECT_TRUE(offer.valid());
}

}  // namespace
}  // namespace tessaron::webrtc
