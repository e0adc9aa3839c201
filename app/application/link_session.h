// One pairing run of the controller: what it knows of the current link and of its peer. The
// teardown destroys it and leaves a blank one for the next start, so nothing of an ended run is
// reset by hand, its timers stop with it, and late callbacks of its peer find that peer gone.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/pairing_info.h"
#include "domain/signaling/signaling_message.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/liveness.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

// The session's current peer connection. A new peer, and a session that lets its peer go (the phone
// left, the link broke), replace it, and the callbacks of the one before find their token dead.
struct LinkPeer {
  // Remote candidates that came before the remote description, oldest first.
  std::deque<signaling::Candidate> pendingCandidates;
  bool remoteDescriptionSet = false;
  // Connected once: a loss after that is an interruption, not a path that never came up.
  bool wasLive = false;
  // Runs from the applied answer until the media path is up (kMediaPathLimit).
  Timer mediaPathLimit;
  // Held by the peer's callbacks.
  Liveness events;
};

struct LinkSession {
  LinkSession() = default;
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;
  ~LinkSession() {
    // Its result belongs to the run that ends here.
    if (preparedOffer) preparedOffer->ignore();
  }

  // The peer the next callbacks belong to; the one before is let go.
  LinkPeer& newPeer() {
    peer = std::make_unique<LinkPeer>();
    return *peer;
  }
  // Later events of the current peer belong to a link that has ended.
  void letPeerGo() { peer = std::make_unique<LinkPeer>(); }

  std::optional<PairingInfo> pairing;
  // The profile the camera streams with, as it said or the picture shows.
  std::optional<std::string> streamQualityId;
  std::unique_ptr<LinkPeer> peer = std::make_unique<LinkPeer>();

  // Runs from a phone's arrival until its video is up (kNegotiationLimit).
  Timer negotiationLimit;
  // Runs while a live link's media has stopped or its socket is being resumed (kReconnectLimit).
  Timer reconnectLimit;
  // Receiver: the one-time token the live camera may join again with after losing its socket.
  // Camera: the token the receiver gave for that. Never logged.
  std::optional<std::string> resumeToken;
  // Receiver: the endpoint waits for the camera of a lost socket to join again.
  bool resuming = false;

  // The receiver's offer, made before a phone joined, and the local candidates gathered before its
  // socket attached (sent right after the offer).
  std::optional<Future<std::string>> preparedOffer;
  bool holdLocalCandidates = false;
  std::vector<signaling::Candidate> heldLocalCandidates;
  // When the phone joined, for the step timings in the debug log.
  std::int64_t joinedAtUs = 0;
  // This camera start has told the user that its microphone could not be opened.
  bool toldMicrophoneUnavailable = false;

  // Ends with the run: a camera's rejoin loop of an ended run stops.
  Liveness liveness;
};

}  // namespace tessaron
