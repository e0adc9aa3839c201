// The framed protocol a phone's sender speaks to the USB video receiver (docs/usb-protocol.md).
// Header-only so that the reference sender and the tests share the exact byte layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron::usbvideo {

inline constexpr int kProtocolVersion = 1;
inline constexpr std::string_view kProtocolName = "tessaron-usb";

enum class FrameType : std::uint8_t {
  hello = 0x01,
  welcome = 0x02,
  reject = 0x03,
  video = 0x10,
  audio = 0x20,
  control = 0x30,
};

// Flags of a video frame.
inline constexpr std::uint8_t kFlagKeyFrame = 0x01;
inline constexpr std::uint8_t kFlagConfig = 0x02;
inline constexpr std::uint8_t kKnownVideoFlags = kFlagKeyFrame | kFlagConfig;

inline constexpr std::size_t kHeaderSize = 16;

// Largest payload of each frame type; anything larger breaks the protocol.
inline constexpr std::uint32_t kMaxHelloSize = 4 * 1024;
inline constexpr std::uint32_t kMaxControlSize = 16 * 1024;
inline constexpr std::uint32_t kMaxAudioSize = 16 * 1024;
inline constexpr std::uint32_t kMaxVideoSize = 4 * 1024 * 1024;

struct FrameHeader {
  FrameType type = FrameType::control;
  std::uint8_t flags = 0;
  std::uint32_t length = 0;
  // Capture time in microseconds on the sender's monotonic clock (media frames); 0 otherwise.
  std::uint64_t timestampUs = 0;
};

inline std::array<std::uint8_t, kHeaderSize> encodeHeader(const FrameHeader& header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  out[0] = static_cast<std::uint8_t>(header.type);
  out[1] = header.flags;
  out[2] = 0;
  out[3] = 0;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(header.length >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<std::uint8_t>(header.timestampUs >> (56 - 8 * i));
  return out;
}

inline std::string encodeFrame(FrameType type, std::uint8_t flags, std::uint64_t timestampUs,
                               std::string_view payload) {
  auto header = encodeHeader(FrameHeader{type, flags, static_cast<std::uint32_t>(payload.size()), timestampUs});
  std::string out(reinterpret_cast<const char*>(header.data()), header.size());
  out.append(payload);
  return out;
}

inline std::optional<std::uint32_t> maxPayloadSize(std::uint8_t type) {
  switch (static_cast<FrameType>(type)) {
    case FrameType::hello:
      return kMaxHelloSize;
    case FrameType::welcome:
    case FrameType::reject:
    case FrameType::control:
      return kMaxControlSize;
    case FrameType::audio:
      return kMaxAudioSize;
    case FrameType::video:
      return kMaxVideoSize;
  }
  return std::nullopt;
}

enum class HeaderError { none, unknownType, reservedBits, tooLarge };

// Checks the 16 bytes of a header; the decoded header is only meaningful when the result is none.
inline HeaderError decodeHeader(const std::uint8_t* bytes, FrameHeader& header) {
  auto limit = maxPayloadSize(bytes[0]);
  if (!limit) return HeaderError::unknownType;
  if (bytes[2] != 0 || bytes[3] != 0) return HeaderError::reservedBits;
  header.type = static_cast<FrameType>(bytes[0]);
  header.flags = bytes[1];
  header.length = 0;
  for (int i = 0; i < 4; ++i) header.length = (header.length << 8) | bytes[4 + i];
  header.timestampUs = 0;
  for (int i = 0; i < 8; ++i) header.timestampUs = (header.timestampUs << 8) | bytes[8 + i];
  if (header.type == FrameType::video && (header.flags & ~kKnownVideoFlags) != 0) return HeaderError::reservedBits;
  if (header.type != FrameType::video && header.flags != 0) return HeaderError::reservedBits;
  if (header.length > *limit) return HeaderError::tooLarge;
  return HeaderError::none;
}

// Compares two secrets in time that depends only on their lengths, never on where they differ.
inline bool constantTimeEquals(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

}  // namespace tessaron::usbvideo
