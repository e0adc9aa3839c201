// Small rewrites of session description text, for what webrtcbin writes differently from what
// libwebrtc peers (every phone) expect. They work on the text line by line and leave every other
// line as it was.
#pragma once

#include <optional>
#include <string>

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

}  // namespace tessaron::webrtc
