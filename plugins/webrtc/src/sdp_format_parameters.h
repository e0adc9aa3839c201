// The parts of a peer's media description that the engine reads itself, beside GStreamer's SDP
// parser: payload type numbers and the "a=fmtp" parameters of one payload type. GStreamer's own
// conversion to caps folds profile-level-id into a profile name and drops the H.264 level and
// level-asymmetry-allowed, which decide whether a camera may send 1080p.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::webrtc {

// Parameter names in lower case, values as written.
using FormatParameters = std::map<std::string, std::string>;

// A format of an "m=" line as an RTP payload type (0 to 127), or none when it is not one.
std::optional<int> payloadTypeOf(std::string_view format);

// The parameters that the "a=fmtp" values ("<payload type> name=value;name=value") give to one
// payload type. Items without "=" are skipped; a later value for the same name wins.
FormatParameters formatParametersOf(const std::vector<std::string>& fmtpValues, int payloadType);

// An H.264 profile-level-id (six hexadecimal digits) of constrained baseline, as libwebrtc
// negotiates it: profile_idc 0x42 with constraint_set1.
bool isConstrainedBaseline(std::string_view profileLevelId);

}  // namespace tessaron::webrtc
