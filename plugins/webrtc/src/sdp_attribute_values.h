// Attribute values of a peer's description or signalling that the engine reads itself: the
// "a=msid" of a media section and the ICE candidate lines a peer trickles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaron::webrtc {

// "<stream id> <track id>"; a value without a space names the stream only.
struct MsidValue {
  std::string streamId;
  std::optional<std::string> trackId;
};
MsidValue parseMsid(std::string_view value);

// A candidate line as RFC 8839 writes it, with or without "a=":
// "candidate:<foundation> <component> <udp|tcp> <priority> <address> <port> typ <type> [...]".
// Read by hand, in one pass: a regular expression on a peer's line of 256 KiB recursed once per
// character and overflowed the stack.
bool isIceCandidateLine(std::string_view line);

}  // namespace tessaron::webrtc
