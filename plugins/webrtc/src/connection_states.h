// webrtcbin's states in the W3C shapes the rest of the program reads.
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "tessaron/webrtc/peer_connection.h"

namespace tessaron::webrtc {

RTCPeerConnectionState mapConnectionState(GstWebRTCPeerConnectionState state);
RTCIceConnectionState mapIceState(GstWebRTCICEConnectionState state);
RTCIceGatheringState mapGatheringState(GstWebRTCICEGatheringState state);
RTCSignalingState mapSignalingState(GstWebRTCSignalingState state);

}  // namespace tessaron::webrtc
