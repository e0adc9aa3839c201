/*
 * Checks the translation between JSON objects and typed signaling messages. Decoding gives either
 * a message or a rejection, whose kind decides whether throwIfMalformed raises an exception or
 * lets the frame pass. Two tables drive the decoder, one of objects it must accept and one of
 * objects it must reject; encoding is compared as text and then fed back through the decoder.
 */
#include "domain/signaling/signaling_codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "tessaron/platform/errors.h"

namespace tessaron::signaling {
namespace {

using nlohmann::json;
using Kind = Rejection::Kind;

// The name becomes part of the test's name, so it must be unique within the table and made of
// letters, digits and underscores.
struct Accepted {
  std::string name;
  json object;
  Message expected;
};

class DecodeAcceptsTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(DecodeAcceptsTest, GivesTheTypedMessage) {
  Decoded decoded = decode(GetParam().object);
  // Fetching the rejection would throw if a message was decoded, but text streamed to an assertion
  // is evaluated only when the assertion fails, and then a rejection is what is there.
  ASSERT_TRUE(std::holds_alternative<Message>(decoded)) << std::get<Rejection>(decoded).reason;
  EXPECT_TRUE(std::get<Message>(decoded) == GetParam().expected);
}

// Optional members have several ways of being absent. A missing or null "mid" or "lineIndex" gives
// an empty value, and a numeric "quality" on an answer is dropped without harming the answer. A
// line index may be negative and may reach the largest int. In the last case an offer carries a
// "quality" of 3, which passes because an offer has no such member to check.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeAcceptsTest,
    ::testing::Values(
        Accepted{"Offer", json{{"type", "offer"}, {"sdp", "v=0"}}, Offer{"v=0"}},
        Accepted{"AnswerWithQuality", json{{"type", "answer"}, {"sdp", "v=0"}, {"quality", "720p60"}},
                 Answer{"v=0", "720p60"}},
        Accepted{"AnswerWithoutQuality", json{{"type", "answer"}, {"sdp", "v=0"}}, Answer{"v=0", std::nullopt}},
        // The answer is still good; only its quality is left out.
        Accepted{"AnswerWithNumericQuality", json{{"type", "answer"}, {"sdp", "v=0"}, {"quality", 1080}},
                 Answer{"v=0", std::nullopt}},
        Accepted{"Candidate", json{{"type", "candidate"}, {"candidate", "candidate:1"}, {"mid", "0"}, {"lineIndex", 2}},
                 Candidate{"candidate:1", "0", 2}},
        Accepted{"CandidateWithNulls",
                 json{{"type", "candidate"}, {"candidate", "candidate:1"}, {"mid", nullptr}, {"lineIndex", nullptr}},
                 Candidate{"candidate:1", std::nullopt, std::nullopt}},
        Accepted{"CandidateWithoutOptionalMembers", json{{"type", "candidate"}, {"candidate", "c"}},
                 Candidate{"c", std::nullopt, std::nullopt}},
        Accepted{"CandidateAtIntLimit",
                 json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", std::numeric_limits<int>::max()}},
                 Candidate{"c", std::nullopt, std::numeric_limits<int>::max()}},
        Accepted{"NegativeLineIndex", json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", -1}},
                 Candidate{"c", std::nullopt, -1}},
        Accepted{"Quality", json{{"type", "quality"}, {"quality", "720p30"}}, Quality{"720p30"}},
        Accepted{"RequestQuality", json{{"type", "request_quality"}, {"quality", "1080p"}}, RequestQuality{"1080p"}},
        Accepted{"Orientation", json{{"type", "orientation"}, {"orientation", "landscape"}}, Orientation{"landscape"}},
        Accepted{"Resume", json{{"type", "resume"}, {"token", "UmVzdW1lX3Rva2VuX2Zvcl9pdA"}},
                 Resume{"UmVzdW1lX3Rva2VuX2Zvcl9pdA"}},
        Accepted{"ExtraMembersIgnored", json{{"type", "offer"}, {"sdp", "v=0"}, {"extra", {1, 2}}, {"quality", 3}},
                 Offer{"v=0"}}),
    [](const auto& info) { return info.param.name; });

// The kind tells the caller how to treat the failure, and the reason is the text that goes with
// it.
struct Rejected {
  std::string name;
  json object;
  Kind kind;
  // Left empty where the wording does not matter; the test then compares the kind alone.
  std::string reason;
};

class DecodeRejectsTest : public ::testing::TestWithParam<Rejected> {};

TEST_P(DecodeRejectsTest, SaysWhyAndHowTheSessionTakesIt) {
  Decoded decoded = decode(GetParam().object);
  ASSERT_TRUE(std::holds_alternative<Rejection>(decoded));
  const auto& rejection = std::get<Rejection>(decoded);
  EXPECT_EQ(rejection.kind, GetParam().kind);
  if (!GetParam().reason.empty()) {
    EXPECT_EQ(rejection.reason, GetParam().reason);
  }
}

// The checks run in order: the type first, then the member the message cannot do without, then the
// optional ones. A candidate without a usable line is therefore unusable even if its "mid" is
// wrong too, while a bad "mid" beside a good line counts as mistyped. The two huge line indexes
// are integers that do not fit an int, one beyond each end, and must be rejected rather than cut
// down to a smaller number. Type names are case-sensitive, so "Offer" is unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRejectsTest,
    ::testing::Values(
        Rejected{"NotAnObject", json::array({1, 2}), Kind::notAMessage, ""},
        Rejected{"NoType", json{{"kind", "offer"}}, Kind::notAMessage, ""},
        Rejected{"NumericType", json{{"type", 1}, {"sdp", "v=0"}}, Kind::notAMessage, ""},
        Rejected{"UnknownType", json{{"type", "mystery"}}, Kind::notAMessage, ""},
        Rejected{"TypeInOtherCase", json{{"type", "Offer"}, {"sdp", "v=0"}}, Kind::notAMessage, ""},
        Rejected{"OfferWithoutSdp", json{{"type", "offer"}}, Kind::missingDescription, "Invalid offer."},
        Rejected{"AnswerWithNumericSdp", json{{"type", "answer"}, {"sdp", 1}}, Kind::missingDescription,
                 "Invalid answer."},
        Rejected{"CandidateWithoutLine", json{{"type", "candidate"}, {"candidate", 5}}, Kind::unusableMember, ""},
        // Without a line the other members are not looked at.
        Rejected{"CandidateWithoutLineAndBadMid", json{{"type", "candidate"}, {"mid", 0}}, Kind::unusableMember, ""},
        Rejected{"NumericMid", json{{"type", "candidate"}, {"candidate", "c"}, {"mid", 0}}, Kind::mistypedMember,
                 "The candidate's \"mid\" is neither text nor null."},
        Rejected{"TextLineIndex", json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", "0"}},
                 Kind::mistypedMember, "The candidate's \"lineIndex\" is neither an integer nor null."},
        Rejected{"FractionalLineIndex", json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", 0.5}},
                 Kind::mistypedMember, "The candidate's \"lineIndex\" is neither an integer nor null."},
        Rejected{
            "HugeLineIndex",
            json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", std::numeric_limits<std::uint64_t>::max()}},
            Kind::mistypedMember, "The candidate's \"lineIndex\" is out of range."},
        Rejected{
            "TooNegativeLineIndex",
            json{{"type", "candidate"}, {"candidate", "c"}, {"lineIndex", std::numeric_limits<std::int64_t>::min()}},
            Kind::mistypedMember, "The candidate's \"lineIndex\" is out of range."},
        Rejected{"QualityWithoutText", json{{"type", "quality"}, {"quality", nullptr}}, Kind::unusableMember, ""},
        Rejected{"RequestQualityMissing", json{{"type", "request_quality"}}, Kind::unusableMember, ""},
        Rejected{"OrientationAsNumber", json{{"type", "orientation"}, {"orientation", 90}}, Kind::unusableMember, ""},
        Rejected{"ResumeWithoutToken", json{{"type", "resume"}}, Kind::unusableMember, ""}),
    [](const auto& info) { return info.param.name; });

// Compares the written text, so the order of members counts: "type" comes first although sorting
// by name would put "sdp" before it. The two kinds of optional member differ: an answer without a
// quality leaves the member out, whereas a candidate writes null for an absent "mid" or
// "lineIndex".
TEST(SignalingCodec, EncodesMembersInProtocolOrder) {
  EXPECT_EQ(encode(Offer{"v=0"}).dump(), R"({"type":"offer","sdp":"v=0"})");
  EXPECT_EQ(encode(Answer{"v=0", "1080p30"}).dump(), R"({"type":"answer","sdp":"v=0","quality":"1080p30"})");
  EXPECT_EQ(encode(Answer{"v=0", std::nullopt}).dump(), R"({"type":"answer","sdp":"v=0"})");
  EXPECT_EQ(encode(Candidate{"candidate:1", "0", 0}).dump(),
            R"({"type":"candidate","candidate":"candidate:1","mid":"0","lineIndex":0})");
  EXPECT_EQ(encode(Candidate{"candidate:1", std::nullopt, std::nullopt}).dump(),
            R"({"type":"candidate","candidate":"candidate:1","mid":null,"lineIndex":null})");
  EXPECT_EQ(encode(Quality{"720p30"}).dump(), R"({"type":"quality","quality":"720p30"})");
  EXPECT_EQ(encode(RequestQuality{"720p60"}).dump(), R"({"type":"request_quality","quality":"720p60"})");
  EXPECT_EQ(encode(Orientation{"portrait"}).dump(), R"({"type":"orientation","orientation":"portrait"})");
  EXPECT_EQ(encode(Resume{"abc"}).dump(), R"({"type":"resume","token":"abc"})");
}

// Goes through text and a fresh parse instead of handing the encoded object straight over, so line
// breaks in a description and the nulls of a candidate are tested as they would travel.
TEST(SignalingCodec, WhatItEncodesDecodesToTheSameMessage) {
  const Message messages[] = {Offer{"v=0\r\n"},
                              Answer{"a", "720p30"},
                              Answer{"a", std::nullopt},
                              Candidate{"c", "audio", 1},
                              Candidate{"c", std::nullopt, std::nullopt},
                              Quality{"q"},
                              RequestQuality{"r"},
                              Orientation{"auto"}};
  for (const Message& message : messages) {
    Decoded decoded = decode(json::parse(encode(message).dump()));
    ASSERT_TRUE(std::holds_alternative<Message>(decoded));
    EXPECT_TRUE(std::get<Message>(decoded) == message);
  }
}

// Each kind has its own outcome. A missing description raises a FormatException and a mistyped
// member a TypeError, which end the handling of that message. The other two kinds return quietly,
// so a caller must still check that it holds a message before going on.
TEST(SignalingCodec, OnlyMalformedDescriptionsAndCandidatesEndAMessagesHandling) {
  EXPECT_THROW(throwIfMalformed({Kind::missingDescription, "Invalid offer."}), FormatException);
  EXPECT_THROW(throwIfMalformed({Kind::mistypedMember, "bad mid"}), TypeError);
  EXPECT_NO_THROW(throwIfMalformed({Kind::notAMessage, "unknown"}));
  EXPECT_NO_THROW(throwIfMalformed({Kind::unusableMember, "no text"}));
}

}  // namespace
}  // namespace tessaron::signaling
