// The byte layout and limits of the USB video protocol.
#include <gtest/gtest.h>

#include "tessaron/native/usb_video_protocol.h"

namespace {

using namespace tessaron::usbvideo;

// The round trip alone would pass with a wrong but symmetric byte order, so the encoded bytes are
// compared first. Both flags together make 0x03, the next two bytes stay zero, the length
// 0x00030405 starts at byte 4 and the timestamp at byte 8, highest byte first. Nearly every byte
// of the two numbers differs, so a swapped pair shows up.
TEST(UsbVideoProtocolTest, HeaderIsBigEndianAndRoundTrips) {
  FrameHeader in{FrameType::video, kFlagKeyFrame | kFlagConfig, 0x00030405, 0x1122334455667788ULL};
  auto bytes = encodeHeader(in);
  const std::array<std::uint8_t, kHeaderSize> expected{0x10, 0x03, 0,    0,    0x00, 0x03, 0x04, 0x05,
                                                       0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(bytes, expected);
  FrameHeader out;
  ASSERT_EQ(decodeHeader(bytes.data(), out), HeaderError::none);
  EXPECT_EQ(out.type, in.type);
  EXPECT_EQ(out.flags, in.flags);
  EXPECT_EQ(out.length, in.length);
  EXPECT_EQ(out.timestampUs, in.timestampUs);
}

// One raw header and the verdict expected of decodeHeader, where none means the header is
// accepted.
struct HeaderCase {
  const char* name;
  std::array<std::uint8_t, kHeaderSize> bytes;
  HeaderError error;
};

class UsbVideoHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(UsbVideoHeaderTest, IsCheckedAgainstTheRules) {
  FrameHeader header;
  EXPECT_EQ(decodeHeader(GetParam().bytes.data(), header), GetParam().error);
}

// Writes the sixteen bytes by hand instead of calling encodeHeader, so that cases can carry
// unknown types, stray flags and a set reserved byte. The length is split highest byte first:
// 0x00030405 becomes 00 03 04 05. The reserved argument lands in byte 3, and the timestamp stays
// zero.
constexpr std::array<std::uint8_t, kHeaderSize> withLength(std::uint8_t type, std::uint32_t length,
                                                           std::uint8_t flags = 0, std::uint8_t reserved = 0) {
  return {type,
          flags,
          0,
          reserved,
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length),
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

// The limits are inclusive: kMaxVideoSize passes and one byte more is tooLarge. AllOnes breaks
// several rules at once and so pins the order of the checks, with the type judged before anything
// else. Flag 0x04 lies outside the two known video flags, while 0x01 is known for video but
// refused on a control frame.
INSTANTIATE_TEST_SUITE_P(
    Headers, UsbVideoHeaderTest,
    ::testing::Values(HeaderCase{"VideoAtLimit", withLength(0x10, kMaxVideoSize), HeaderError::none},
                      HeaderCase{"VideoOverLimit", withLength(0x10, kMaxVideoSize + 1), HeaderError::tooLarge},
                      HeaderCase{"HelloOverLimit", withLength(0x01, kMaxHelloSize + 1), HeaderError::tooLarge},
                      HeaderCase{"ControlOverLimit", withLength(0x30, kMaxControlSize + 1), HeaderError::tooLarge},
                      HeaderCase{"AudioOverLimit", withLength(0x20, kMaxAudioSize + 1), HeaderError::tooLarge},
                      HeaderCase{"EmptyControl", withLength(0x30, 0), HeaderError::none},
                      HeaderCase{"UnknownType", withLength(0x47, 10), HeaderError::unknownType},
                      HeaderCase{"AllOnes", withLength(0xff, 0xffffffff, 0xff, 0xff), HeaderError::unknownType},
                      HeaderCase{"ReservedByte", withLength(0x30, 10, 0, 1), HeaderError::reservedBits},
                      HeaderCase{"UnknownVideoFlag", withLength(0x10, 10, 0x04), HeaderError::reservedBits},
                      HeaderCase{"FlagsOnControl", withLength(0x30, 10, 0x01), HeaderError::reservedBits}),
    [](const auto& info) { return std::string(info.param.name); });

// The payload is 15 bytes long, so the frame is the header plus 15 with no terminator or padding,
// and the header's length counts the payload alone.
TEST(UsbVideoProtocolTest, EncodedFrameCarriesItsPayload) {
  std::string frame = encodeFrame(FrameType::control, 0, 0, R"({"type":"ping"})");
  ASSERT_EQ(frame.size(), kHeaderSize + 15);
  FrameHeader header;
  ASSERT_EQ(decodeHeader(reinterpret_cast<const std::uint8_t*>(frame.data()), header), HeaderError::none);
  EXPECT_EQ(header.length, 15U);
  EXPECT_EQ(frame.substr(kHeaderSize), R"({"type":"ping"})");
}

struct TokenCase {
  const char* a;
  const char* b;
  bool equal;
};

class UsbVideoTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(UsbVideoTokenTest, ComparesWholeTexts) {
  EXPECT_EQ(constantTimeEquals(GetParam().a, GetParam().b), GetParam().equal);
}

// The pairs cover a difference in the last character only, a prefix on either side, and empty
// texts. An empty text equals another empty one but must not match a real token.
INSTANTIATE_TEST_SUITE_P(Tokens, UsbVideoTokenTest,
                         ::testing::Values(TokenCase{"abcdefghijkl", "abcdefghijkl", true},
                                           TokenCase{"abcdefghijkl", "abcdefghijkm", false},
                                           TokenCase{"abcdefghijkl", "abcdefghijk", false},
                                           TokenCase{"abcdefghijk", "abcdefghijkl", false},
                                           TokenCase{"", "abcdefghijkl", false}, TokenCase{"", "", true}));

}  // namespace
