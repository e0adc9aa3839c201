// The session description text the engine reads and writes itself, beside GStreamer's SDP parser:
// what it reads by hand from a peer's description (payload types, "a=fmtp" parameters, the H.264
// profile, msid, trickled candidate lines, the DTLS setup) and small rewrites for what webrtcbin
// writes differently from what libwebrtc peers (every phone) expect. Everything here takes a
// peer's bytes, so it is fuzzed (fuzz/sdp_text_fuzzer.cc).
#pragma once

#include <gst/sdp/sdp.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::webrtc {

// The value of the first "a=setup:" line ("actpass", "active", "passive"), if any.
std::optional<std::string> dtlsSetupOf(const std::string& sdp);

// This side's DTLS role ("active" or "passive") once a description of type answer is applied:
// the answer's own setup when it is ours, the opposite of it when it is the peer's.
std::optional<std::string> negotiatedDtlsRole(const std::string& answerSdp, bool answerIsLocal);

// The description with every "a=setup:" line set to the role. Once a DTLS association exists its
// roles cannot change; webrtcbin always answers "active", which libwebrtc refuses ("SSL role
// can't be reversed") when this side had been the passive one.
std::string withDtlsSetup(const std::string& sdp, const std::string& role);

// The description with the Opus encoding name written "opus", as every browser writes it.
// GStreamer writes "OPUS"; libwebrtc compares names case-sensitively, so a phone that had echoed
// ours and later added a section of its own found "a codec collision" of payload type 111 in
// its bundle.
std::string withLowerCaseOpus(const std::string& sdp);

// The description with "x-google-start-bitrate=<kbps>" among the fmtp parameters of every H.264
// and VP8 payload type of each video section this side receives in (a parameter already there is
// kept). libwebrtc starts its sender's congestion control there instead of at 300 kbit/s, which
// paced a phone's first key frame out over 50 ms and more; other senders ignore it. GStreamer
// cannot write it itself: it turns caps fields named "x-..." into attributes of their own.
std::string withSenderStartBitrate(const std::string& sdp, int kbps);

// A description parsed by GStreamer, owned for a scope.
struct SdpMessage {
  // Null when GStreamer cannot read the text at all.
  GstSDPMessage* message = nullptr;

  explicit SdpMessage(const std::string& text);
  ~SdpMessage();
  SdpMessage(const SdpMessage&) = delete;
  SdpMessage& operator=(const SdpMessage&) = delete;

  // A description needs at least a version, an origin with a session id and one media section.
  bool valid() const;
};

// Parameter names in lower case, values as written. GStreamer's own conversion to caps folds
// profile-level-id into a profile name and drops the H.264 level and level-asymmetry-allowed,
// which decide whether a camera may send 1080p.
using FormatParameters = std::map<std::string, std::string>;

// A format of an "m=" line as an RTP payload type (0 to 127), or none when it is not one.
std::optional<int> payloadTypeOf(std::string_view format);

// The parameters that the "a=fmtp" values ("<payload type> name=value;name=value") give to one
// payload type. Items without "=" are skipped; a later value for the same name wins.
FormatParameters formatParametersOf(const std::vector<std::string>& fmtpValues, int payloadType);

// An H.264 profile-level-id (six hexadecimal digits) of constrained baseline, as libwebrtc
// negotiates it: profile_idc 0x42 with constraint_set1.
bool isConstrainedBaseline(std::string_view profileLevelId);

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
