// Which media section a candidate belongs to, and the STUN servers a configuration names.
#include "ice_candidates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaron::webrtc {
namespace {

// Section 0 has the mid "0" and section 1 has "video1", so one mid looks like an index and the
// other can't be taken for one.
const std::string kRemote =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=rtpmap:111 opus/48000/2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video1\r\na=rtpmap:96 VP8/90000\r\n";

struct CandidateCase {
  std::optional<int> index;
  std::optional<std::string> mid;
  std::optional<int> section;
};

TEST(IceCandidates, TheIndexNamesTheSectionAndTheMidStandsInWhenItIsMissing) {
  // The index wins over the mid: {0, "video1"} gives section 0, although that mid belongs to
  // section 1. An unknown mid, an index of 2 with two sections, and a negative index all give
  // nothing.
  const CandidateCase cases[] = {
      {1, std::nullopt, 1},
      {0, "video1", 0},
      {std::nullopt, "video1", 1},
      {std::nullopt, "0", 0},
      {std::nullopt, "2", std::nullopt},
      {2, std::nullopt, std::nullopt},
      {-1, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    RTCIceCandidate candidate{"candidate:1 1 udp 1 10.0.0.2 5000 typ host", c.mid, c.index};
    EXPECT_EQ(mediaLineOfCandidate(kRemote, candidate), c.section)
        << c.index.value_or(-9) << " " << c.mid.value_or("none");
  }
  // Index 0 alone is not enough: it must name a section that the description really has.
  EXPECT_EQ(mediaLineOfCandidate("not a description", {"candidate:1", std::nullopt, 0}), std::nullopt);
}

TEST(IceCandidates, TheMidOfASectionIsReadFromTheDescription) {
  EXPECT_EQ(midOfMediaLine(kRemote, 0), "0");
  EXPECT_EQ(midOfMediaLine(kRemote, 1), "video1");
  EXPECT_EQ(midOfMediaLine(kRemote, 2), std::nullopt);
  EXPECT_EQ(midOfMediaLine(kRemote, -1), std::nullopt);
}

TEST(IceCandidates, OnlyStunAddressesBecomeServers) {
  using engine::Value;
  using engine::ValueList;
  using engine::ValueMap;
  // The URL "stun:host:port" is rewritten with two slashes, and a single string is accepted as
  // well as a list.
  EXPECT_EQ(stunServersOf(Value(ValueMap{{"urls", Value(std::string("stun:stun.example.org:3478"))}})),
            std::vector<std::string>{"stun://stun.example.org:3478"});
  // The turn: entry is dropped without affecting the stun: entry after it.
  EXPECT_EQ(stunServersOf(Value(ValueMap{{"urls", Value(ValueList{Value(std::string("turn:relay.example.org")),
                                                                  Value(std::string("stun:10.0.0.1:19302"))})}})),
            std::vector<std::string>{"stun://10.0.0.1:19302"});
  // The singular key "url" is read too, and an address without a port gets none added.
  EXPECT_EQ(stunServersOf(Value(ValueMap{{"url", Value(std::string("stun:old.example.org"))}})),
            std::vector<std::string>{"stun://old.example.org"});
  // A value that isn't a map gives an empty list, even when its text begins with "stun:".
  EXPECT_TRUE(stunServersOf(Value(std::string("stun:not-a-map"))).empty());
}

}  // namespace
}  // namespace tessaron::webrtc
