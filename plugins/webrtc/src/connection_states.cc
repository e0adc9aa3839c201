/*
 * Translates webrtcbin's four kinds of state into the program's own enums, and those into the W3C
 * state names. A state passes through a map function first and through the matching toString()
 * overload when text is needed. The functions keep no state and cannot fail: a value outside the
 * listed ones becomes the initial state of its kind. The switches have no default branch, so a
 * compiler that warns about unhandled enumerators can point to one added later.
 */
#include "connection_states.h"

namespace tessaron::webrtc {

// The state of the whole connection. Several of its words also occur among the ICE states, so the
// text alone does not say which kind it came from.
std::string toString(RTCPeerConnectionState state) {
  switch (state) {
    case RTCPeerConnectionState::kNew:
      return "new";
    case RTCPeerConnectionState::kConnecting:
      return "connecting";
    case RTCPeerConnectionState::kConnected:
      return "connected";
    case RTCPeerConnectionState::kDisconnected:
      return "disconnected";
    case RTCPeerConnectionState::kFailed:
      return "failed";
    case RTCPeerConnectionState::kClosed:
      return "closed";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number.
  return "new";
}

// ICE alone has "checking" and "completed"; "connected" and "completed" stay two separate states,
// so code waiting for a working ICE connection has to accept both.
std::string toString(RTCIceConnectionState state) {
  switch (state) {
    case RTCIceConnectionState::kNew:
      return "new";
    case RTCIceConnectionState::kChecking:
      return "checking";
    case RTCIceConnectionState::kConnected:
      return "connected";
    case RTCIceConnectionState::kCompleted:
      return "completed";
    case RTCIceConnectionState::kFailed:
      return "failed";
    case RTCIceConnectionState::kDisconnected:
      return "disconnected";
    case RTCIceConnectionState::kClosed:
      return "closed";
  }
  return "new";
}

// The finished state is "complete" here but "completed" for ICE connections; comparing with the
// wrong spelling would silently never match.
std::string toString(RTCIceGatheringState state) {
  switch (state) {
    case RTCIceGatheringState::kNew:
      return "new";
    case RTCIceGatheringState::kGathering:
      return "gathering";
    case RTCIceGatheringState::kComplete:
      return "complete";
  }
  return "new";
}

// These words are hyphenated, unlike the enumerators: kHaveLocalOffer becomes "have-local-offer".
std::string toString(RTCSignalingState state) {
  switch (state) {
    case RTCSignalingState::kStable:
      return "stable";
    case RTCSignalingState::kHaveLocalOffer:
      return "have-local-offer";
    case RTCSignalingState::kHaveRemoteOffer:
      return "have-remote-offer";
    case RTCSignalingState::kHaveLocalPranswer:
      return "have-local-pranswer";
    case RTCSignalingState::kHaveRemotePranswer:
      return "have-remote-pranswer";
    case RTCSignalingState::kClosed:
      return "closed";
  }
  // Signaling has no "new" state; its initial state is "stable".
  return "stable";
}

// Matches by name instead of casting the number, so the two enums need not agree in order or
// values.
RTCPeerConnectionState mapConnectionState(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
      return RTCPeerConnectionState::kNew;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return RTCPeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return RTCPeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return RTCPeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return RTCPeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return RTCPeerConnectionState::kClosed;
  }
  // A state that GStreamer might add and this switch does not know is reported as new, not as an
  // error.
  return RTCPeerConnectionState::kNew;
}

// Keeps every ICE state apart, without folding completed into connected, so listeners see both
// steps.
RTCIceConnectionState mapIceState(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return RTCIceConnectionState::kNew;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return RTCIceConnectionState::kChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return RTCIceConnectionState::kConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return RTCIceConnectionState::kCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return RTCIceConnectionState::kFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return RTCIceConnectionState::kDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return RTCIceConnectionState::kClosed;
  }
  return RTCIceConnectionState::kNew;
}

// Gathering that is unknown counts as new, so it is not mistaken for a finished candidate list.
RTCIceGatheringState mapGatheringState(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW:
      return RTCIceGatheringState::kNew;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return RTCIceGatheringState::kGathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return RTCIceGatheringState::kComplete;
  }
  return RTCIceGatheringState::kNew;
}

// Closed is listed second here and last in toString(); the order of the cases has no effect on the
// result.
RTCSignalingState mapSignalingState(GstWebRTCSignalingState state) {
  switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
      return RTCSignalingState::kStable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
      return RTCSignalingState::kClosed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
      return RTCSignalingState::kHaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
      return RTCSignalingState::kHaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
      return RTCSignalingState::kHaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
      return RTCSignalingState::kHaveRemotePranswer;
  }
  return RTCSignalingState::kStable;
}

}  // namespace tessaron::webrtc
