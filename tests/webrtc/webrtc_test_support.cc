/*
 * Connects two probes directly, in place of a signalling channel. Each probe's callbacks record
 * what its service reports and, once linked, pass candidates to the other side; negotiate() sets
 * the links, exchanges the descriptions and waits. Both probes need createPeer() first.
 */
#include "webrtc_test_support.h"

#include <glib.h>

#include "tessaron/testing/async_test.h"
#include "tessaron/testing/network_namespace.h"

namespace tessaron::testing {

void addPrivateHostAddresses() { addPrivateCable("wa", "wb", "10.99.0"); }

Future<void> ServiceProbe::createPeer() {
  return service.createPeer(
      [this](const webrtc::RTCIceCandidate& candidate) {
        candidates.push_back(candidate);
        if (forwardTo && !holdCandidates) {
          forwardTo->service.addCandidate(*candidate.candidate, candidate.sdpMLineIndex, candidate.sdpMid).ignore();
        }
      },
      [this](std::shared_ptr<webrtc::MediaStream> stream) { remoteStreams.push_back(stream); },
      [this](webrtc::RTCPeerConnectionState state) { states.push_back(state); });
}

// Searches the whole history, so a state that has since been left still counts.
bool ServiceProbe::reached(webrtc::RTCPeerConnectionState state) const {
  for (auto s : states) {
    if (s == state) return true;
  }
  return false;
}

// Needs forwardTo to be set. Sends every candidate recorded so far, and clearing the flag lets
// later ones go straight out.
void ServiceProbe::forwardHeldCandidates() {
  holdCandidates = false;
  for (auto& candidate : candidates) {
    forwardTo->service.addCandidate(*candidate.candidate, candidate.sdpMLineIndex, candidate.sdpMid).ignore();
  }
}

void negotiate(ServiceProbe& receiver, ServiceProbe& camera) {
  receiver.forwardTo = &camera;
  camera.forwardTo = &receiver;
  auto offer = await(receiver.service.makeOffer());
  auto answer = await(camera.service.acceptOffer(offer.sdp));
  await(receiver.service.acceptAnswer(answer.sdp));
  // On a timeout this returns from negotiate() only; the calling test carries on with a failure
  // recorded.
  ASSERT_TRUE(runUntil(
      [&] {
        return receiver.reached(webrtc::RTCPeerConnectionState::kConnected) &&
               camera.reached(webrtc::RTCPeerConnectionState::kConnected);
      },
      std::chrono::seconds(20)));
}

// Monotonic microseconds: good for differences, not a date.
std::int64_t nowUs() { return g_get_monotonic_time(); }

}  // namespace tessaron::testing
