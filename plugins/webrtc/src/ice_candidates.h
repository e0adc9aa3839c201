// Which media section an ICE candidate belongs to, both ways (a candidate names its section by
// index, by mid or both), and the STUN servers of a configuration.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaron/engine/value.h"
#include "tessaron/webrtc/peer_connection.h"

namespace tessaron::webrtc {

// The "a=mid" of the description's media section at the index.
std::optional<std::string> midOfMediaLine(const std::string& sdp, int mline);

// The section of the remote description a peer's candidate is for: its index when it gives one,
// else the section with its mid. Nothing when that names no section of the description.
std::optional<int> mediaLineOfCandidate(const std::string& remoteSdp, const RTCIceCandidate& candidate);

// The mid webrtcbin has for a section while the local description is not applied yet: the
// transceiver's, else that of webrtcbin's own pending or current local description.
std::optional<std::string> midFromWebrtcbin(GstElement* webrtc, guint mline);

// An ICE server entry ({"urls": "stun:host:port"} or a list, or "url") as the "stun://host:port"
// addresses webrtcbin takes. TURN is not used on a local network.
std::vector<std::string> stunServersOf(const engine::Value& server);

}  // namespace tessaron::webrtc
