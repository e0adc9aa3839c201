// Helpers for the WebRTC tests: a private network with two addresses, and the signalling glue
// that the session controller would otherwise provide.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/services/webrtc_service.h"
#include "tessaron/webrtc/webrtc.h"

namespace tessaron::testing {

// Inside a private network namespace: a veth pair whose two ends carry 10.99.0.1 and 10.99.0.2,
// so that ICE has host candidates that never leave the namespace.
void addPrivateHostAddresses();

// A WebRtcService with everything its callbacks reported.
struct ServiceProbe {
  WebRtcService service;
  std::vector<webrtc::RTCIceCandidate> candidates;
  std::vector<std::shared_ptr<webrtc::MediaStream>> remoteStreams;
  std::vector<webrtc::RTCPeerConnectionState> states;
  // Candidates are handed to the other side as they come when set.
  ServiceProbe* forwardTo = nullptr;
  bool holdCandidates = false;

  Future<void> createPeer();
  bool reached(webrtc::RTCPeerConnectionState state) const;
  void forwardHeldCandidates();
};

// Receiver offers, camera answers; waits for both to be connected.
void negotiate(ServiceProbe& receiver, ServiceProbe& camera);

// The capture time stamped into the latest frame a renderer or frame list holds.
std::int64_t nowUs();

}  // namespace tessaron::testing
