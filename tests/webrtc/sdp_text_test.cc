// The engine's rewrites of description text for libwebrtc peers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdp_text.h"

namespace tessaron::webrtc {
namespace {

const std::string kAnswer =
    "v=0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=setup:active\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
    "a=setup:active\r\n"
    "a=rtpmap:102 H264/90000\r\n";

struct RoleCase {
  std::string setup;
  bool local;
  std::optional<std::string> role;
};

TEST(SdpText, TheDtlsRoleFollowsFromTheAppliedAnswer) {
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
  for (std::size_t at; (at = expected.find("a=setup:active")) != std::string::npos;) {
    expected.replace(at, 14, "a=setup:passive");
  }
  EXPECT_EQ(kept, expected);
}

TEST(SdpText, OpusIsWrittenInLowerCaseOnlyInItsRtpmap) {
  const std::string written = withLowerCaseOpus(kAnswer + "a=x-note:OPUS/48000\r\n");
  EXPECT_NE(written.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
  EXPECT_NE(written.find("a=x-note:OPUS/48000\r\n"), std::string::npos);
  EXPECT_NE(written.find("a=rtpmap:102 H264/90000\r\n"), std::string::npos);
  EXPECT_EQ(written.size(), kAnswer.size() + std::string("a=x-note:OPUS/48000\r\n").size());
}

}  // namespace
}  // namespace tessaron::webrtc
