// The USB video connection read from bytes alone: the same actions whatever the reads' sizes, the
// handshake's refusals, the rules after the welcome and the wait for a key frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaron/native/usb_video_connection_reader.h"

namespace tessaron::usbvideo {
namespace {

using nlohmann::json;

// Builds protocol frames in memory, feeds them to a UsbVideoConnectionReader and compares the list
// of actions it appends, so no device or socket is involved. Small builders wrap JSON or raw bytes
// into frames, readAll cuts the joined stream into pieces, and as<> checks which kind of action
// came out. The reader keeps its state between reads, so a greeting must come first and the order
// of frames and calls decides each expected index. Exact action counts matter as much as contents,
// since they prove that ignored or trailing frames added nothing.
constexpr const char* kToken = "Zm9vYmFyYmF6cXV4cXV1eDEy";
constexpr std::uint8_t kKeyConfig = kFlagKeyFrame | kFlagConfig;

// A greeting the reader accepts, because its token equals the one each reader here is constructed
// with. Other tests lean on these values: the session test expects 15, 90, 30 and "portrait" back,
// and the videoFormat test needs 30 and "portrait" as its starting point.
json helloBody() {
  return json{{"protocol", "tessaron-usb"},
              {"version", 1},
              {"token", kToken},
              {"profileMask", 15},
              {"rotation", 90},
              {"orientation", "portrait"},
              {"video", {{"codec", "h264"}, {"frameRate", 30}}},
              {"audio", {{"codec", "opus"}, {"sampleRate", 24000}, {"channels", 2}}}};
}

std::string hello(const json& body = helloBody()) { return encodeFrame(FrameType::hello, 0, 0, body.dump()); }
std::string control(const json& body) { return encodeFrame(FrameType::control, 0, 0, body.dump()); }
std::string video(std::uint8_t flags, std::uint64_t ts, const std::string& bytes) {
  return encodeFrame(FrameType::video, flags, ts, bytes);
}

// Takes the reader from the caller so that its state can be checked afterwards. The last piece may
// be shorter, as substr stops at the end. The piece must not be zero or the loop would never
// advance; SIZE_MAX gives one read, since the first step already passes the end.
std::vector<ReaderAction> readAll(UsbVideoConnectionReader& reader, const std::string& stream, std::size_t piece) {
  std::vector<ReaderAction> actions;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    reader.read(std::string_view(stream).substr(at, piece), actions);
  return actions;
}

std::vector<ReaderAction> readAll(const std::string& stream, std::size_t piece = SIZE_MAX) {
  UsbVideoConnectionReader reader(kToken);
  return readAll(reader, stream, piece);
}

// A wrong kind is first reported with the variant's index, then std::get throws, so the test
// cannot go on with a mismatched action. Calls that ignore the result are pure checks of the kind.
// The reference points into the action, so the vector must outlive it.
template <class T>
const T& as(const ReaderAction& action) {
  EXPECT_TRUE(std::holds_alternative<T>(action)) << "action " << action.index();
  return std::get<T>(action);
}

TEST(UsbVideoConnectionReader, ReadsAWholeSessionTheSameInPiecesOfAnySize) {
  // Thirteen frames yield twelve actions: the ping is the one that produces none, while the
  // undecodable "early" still costs a key frame request. A frame added here shifts the indices
  // below.
  const std::string stream =
      hello() + video(0, 5, "early") + video(kKeyConfig, 10, "key") + video(0, 20, "delta") +
      encodeFrame(FrameType::audio, 0, 21, "opus") + control({{"type", "capabilities"}, {"profileMask", 3}}) +
      control({{"type", "sourceRotation"}, {"rotation", 180}}) +
      control({{"type", "requestQuality"}, {"quality", "720p30"}}) +
      control({{"type", "requestOrientation"}, {"orientation", "landscape"}}) + control({{"type", "senderFailed"}}) +
      control({{"type", "stopRequested"}}) + control({{"type", "ping"}}) + control({{"type", "bye"}});
  // Single bytes split every field longer than one byte, while stream.size() delivers all the
  // frames in one call. Both extremes must give the same twelve actions.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17}, stream.size()}) {
    SCOPED_TRACE("reads of " + std::to_string(piece) + " bytes");
    const auto actions = readAll(stream, piece);
    // Fatal on purpose: the lines below index the vector up to 11.
    ASSERT_EQ(actions.size(), 12u);
    const SenderHello& h = as<reading::Accept>(actions[0]).hello;
    EXPECT_EQ(h.profileMask, 15);
    EXPECT_EQ(h.rotation, 90);
    EXPECT_EQ(h.frameRate, 30);
    EXPECT_EQ(h.orientation, "portrait");
    ASSERT_TRUE(h.audio.has_value());
    EXPECT_EQ(h.audio->sampleRate, 24000);
    EXPECT_EQ(h.audio->channels, 2);
    as<reading::RequestKeyFrame>(actions[1]);  // "early" could not be decoded
    EXPECT_EQ(as<reading::Video>(actions[2]).accessUnit, "key");
    EXPECT_EQ(as<reading::Video>(actions[3]).timestampUs, 20u);
    EXPECT_EQ(as<reading::Audio>(actions[4]).packet, "opus");
    EXPECT_EQ(as<reading::Capabilities>(actions[5]).profileMask, 3);
    EXPECT_EQ(as<reading::SourceRotation>(actions[6]).rotation, 180);
    EXPECT_EQ(as<reading::RequestQuality>(actions[7]).quality, "720p30");
    EXPECT_EQ(as<reading::RequestOrientation>(actions[8]).orientation, "landscape");
    // A missing message is allowed and arrives as an empty optional; a message of the wrong type
    // drops the whole control instead, as a later test shows.
    EXPECT_FALSE(as<reading::SenderFailed>(actions[9]).message.has_value());
    as<reading::StopRequested>(actions[10]);
    EXPECT_EQ(as<reading::End>(actions[11]).message, kEndedByPhone);
    // The phone said bye itself, so none is sent back, unlike the endings caused by a violation.
    EXPECT_FALSE(as<reading::End>(actions[11]).sayBye);
  }
}

struct RefusalCase {
  const char* name;
  std::string stream;
  const char* reason;
  const char* message;
};

class UsbVideoConnectionRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A valid greeting follows the bad stream. Had the reader gone on after refusing, that greeting
// could add an Accept, so the single action and accepted() being false show that the refusal is
// final, even across the many further reads of three bytes.
TEST_P(UsbVideoConnectionRefusal, RefusesBeforeTheWelcomeAndReadsNothingMore) {
  UsbVideoConnectionReader reader(kToken);
  const auto actions = readAll(reader, GetParam().stream + hello(), 3);
  ASSERT_EQ(actions.size(), 1u);
  const auto& refusal = as<reading::Refuse>(actions[0]);
  EXPECT_EQ(refusal.reason, GetParam().reason);
  EXPECT_EQ(refusal.message, GetParam().message);
  EXPECT_TRUE(reader.finished());
  EXPECT_FALSE(reader.accepted());
}

// Replaces the member's whole value rather than merging into it: the Vp8 case therefore also loses
// the frameRate of the default video object.
json withMember(const char* key, json value) {
  json body = helloBody();
  body[key] = std::move(value);
  return body;
}

// WrongToken has the right length and differs only in its last character. NoToken does carry the
// member, but as a number, and must get the same answer as a wrong string. HugeGreeting is one
// byte over kMaxHelloSize. The case names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Greetings, UsbVideoConnectionRefusal,
    ::testing::Values(
        RefusalCase{"VideoFirst", video(kKeyConfig, 1, "key"), "protocol", "The first message must be the greeting."},
        RefusalCase{"Garbage", std::string(16, '\xff'), "protocol", "This is not the Tessaron USB video protocol."},
        RefusalCase{"NotJson", encodeFrame(FrameType::hello, 0, 0, "{hello"), "protocol",
                    "This is not the Tessaron USB video protocol."},
        RefusalCase{"OtherProtocol", hello(withMember("protocol", "other")), "protocol",
                    "This is not the Tessaron USB video protocol."},
        RefusalCase{"Version2", hello(withMember("version", 2)), "version",
                    "This computer speaks version 1 of the Tessaron USB video protocol."},
        RefusalCase{"WrongToken", hello(withMember("token", "Zm9vYmFyYmF6cXV4cXV1eDEz")), "token",
                    "The pairing token is wrong."},
        RefusalCase{"NoToken", hello(withMember("token", 7)), "token", "The pairing token is wrong."},
        RefusalCase{"Vp8", hello(withMember("video", {{"codec", "vp8"}})), "protocol",
                    "The greeting does not describe an H.264 video stream."},
        RefusalCase{"RotationAsText", hello(withMember("rotation", "90")), "protocol",
                    "The greeting does not describe an H.264 video stream."},
        RefusalCase{"HugeGreeting", encodeFrame(FrameType::hello, 0, 0, std::string(kMaxHelloSize + 1, ' ')),
                    "protocol", "This is not the Tessaron USB video protocol."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ViolationCase {
  const char* name;
  std::string afterHello;
};

class UsbVideoConnectionViolation : public ::testing::TestWithParam<ViolationCase> {};

// The trailing stopRequested would become a third action if reading continued. It also catches a
// reader that waits for an oversized payload: it would swallow those bytes as video and leave only
// the Accept.
TEST_P(UsbVideoConnectionViolation, EndsWithByeAndTheSentenceAfterTheWelcome) {
  UsbVideoConnectionReader reader(kToken);
  const auto actions = readAll(reader, hello() + GetParam().afterHello + control({{"type", "stopRequested"}}), 5);
  ASSERT_EQ(actions.size(), 2u);
  as<reading::Accept>(actions[0]);
  EXPECT_EQ(as<reading::End>(actions[1]).message, kNotUnderstood);
  EXPECT_TRUE(as<reading::End>(actions[1]).sayBye);
  EXPECT_TRUE(reader.finished());
}

// Sets raw bytes so that a test can send types, reserved values and lengths with no payload behind
// them. Bytes not set here stay zero.
std::string header(std::uint8_t type, std::uint8_t flags, std::uint8_t reserved, std::uint32_t length) {
  std::string bytes(kHeaderSize, '\0');
  bytes[0] = static_cast<char>(type);
  bytes[1] = static_cast<char>(flags);
  bytes[2] = static_cast<char>(reserved);
  // Most significant byte first: a length of 0x01020304 puts 01, 02, 03, 04 into bytes 4 to 7.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(length >> (24 - 8 * i));
  return bytes;
}

// A control must be a JSON object with a type; breaking that ends the connection, whereas an
// unknown type is merely ignored. The header cases other than VideoTooLarge announce a length of
// zero, so size cannot be what ends them.
INSTANTIATE_TEST_SUITE_P(Frames, UsbVideoConnectionViolation,
                         ::testing::Values(ViolationCase{"SecondHello", hello()},
                                           ViolationCase{"Welcome", encodeFrame(FrameType::welcome, 0, 0, "{}")},
                                           ViolationCase{"ControlArray", control(json::array({1}))},
                                           ViolationCase{"ControlWithoutType", control({{"kind", "ping"}})},
                                           ViolationCase{"UnknownFrameType", header(0x40, 0, 0, 0)},
                                           ViolationCase{"ReservedBytes", header(0x20, 0, 1, 0)},
                                           ViolationCase{"UnknownVideoFlag", header(0x10, 0x04, 0, 0)},
                                           // Refused from the header alone: nothing of the 4 GiB is waited for or kept.
                                           ViolationCase{"VideoTooLarge", header(0x10, kKeyConfig, 0, 0xffffffff)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the Accept remains, with no End, so the connection survives such messages. In the
// videoFormat message the frameRate of 60 is valid, yet the bad orientation must keep it from
// being applied too.
TEST(UsbVideoConnectionReader, MessagesWithMembersOfTheWrongTypeAreDroppedWhole) {
  const auto actions = readAll(hello() + control({{"type", "capabilities"}, {"profileMask", "15"}}) +
                               control({{"type", "senderFailed"}, {"message", 3}}) +
                               control({{"type", "videoFormat"}, {"frameRate", 60}, {"orientation", 1}}) +
                               control({{"type", "later"}, {"anything", true}}));
  ASSERT_EQ(actions.size(), 1u);
  as<reading::Accept>(actions[0]);
}

// The greeting set 30 and "portrait", so the first message changes nothing and yields no action.
// Each later one names a single member and the other keeps its value, which is why the reader ends
// at 60 and "landscape".
TEST(UsbVideoConnectionReader, VideoFormatReportsOnlyRealChanges) {
  UsbVideoConnectionReader reader(kToken);
  const auto actions =
      readAll(reader,
              hello() + control({{"type", "videoFormat"}, {"frameRate", 30}, {"orientation", "portrait"}}) +
                  control({{"type", "videoFormat"}, {"frameRate", 60}}) +
                  control({{"type", "videoFormat"}, {"orientation", "landscape"}}),
              SIZE_MAX);
  ASSERT_EQ(actions.size(), 3u);
  as<reading::FormatChanged>(actions[1]);
  as<reading::FormatChanged>(actions[2]);
  EXPECT_EQ(reader.frameRate(), 60);
  EXPECT_EQ(reader.orientation(), "landscape");
}

// Both reads append to one vector: indices 0 and 1 are the Accept and the first key frame. After
// waitForKeyFrame() the delta and the key frame without configuration each turn into a request;
// only a frame with both flags ends the wait.
TEST(UsbVideoConnectionReader, AfterTheDecoderFellBehindVideoWaitsForTheNextKeyFrame) {
  UsbVideoConnectionReader reader(kToken);
  std::vector<ReaderAction> actions;
  reader.read(hello() + video(kKeyConfig, 1, "key"), actions);
  reader.waitForKeyFrame();
  reader.read(
      video(0, 2, "delta") + video(kFlagKeyFrame, 3, "key without configuration") + video(kKeyConfig, 4, "key again"),
      actions);
  ASSERT_EQ(actions.size(), 5u);
  as<reading::RequestKeyFrame>(actions[2]);
  as<reading::RequestKeyFrame>(actions[3]);
  EXPECT_EQ(as<reading::Video>(actions[4]).accessUnit, "key again");
}

TEST(UsbVideoConnectionReader, KnowsWhenTheStreamStoppedInsideAFrame) {
  UsbVideoConnectionReader reader(kToken);
  std::vector<ReaderAction> actions;
  const std::string frame = hello();
  // Five bytes end within the header, before the length field in bytes 4 to 7 is complete, so a
  // partial header must already count as being inside a frame.
  reader.read(std::string_view(frame).substr(0, 5), actions);
  EXPECT_TRUE(reader.insideFrame());
  reader.read(std::string_view(frame).substr(5, 20), actions);
  EXPECT_TRUE(reader.insideFrame());
  reader.read(std::string_view(frame).substr(25), actions);
  EXPECT_FALSE(reader.insideFrame());
  EXPECT_TRUE(reader.accepted());
}

}  // namespace
}  // namespace tessaron::usbvideo
