// The receiver role, and the peer set-up, candidate queue and socket loss that both roles share.
#include <sys/random.h>

#include <cerrno>
#include <utility>

#include <glib.h>

#include "application/received_video_routes.h"
#include "application/session_controller.h"
#include "data/services/local_signaling_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/webrtc_service.h"
#include "domain/models/camera_page_link.h"
#include "domain/models/link_exceptions.h"
#include "domain/signaling/signaling_codec.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {

namespace {

constexpr std::size_t kTokenBytes = 18;

void fillSecureRandom(unsigned char* buffer, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    ssize_t n = ::getrandom(buffer + filled, length - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("The system's secure random source is unavailable.");
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string SessionController::newToken() {
  unsigned char bytes[kTokenBytes];
  fillSecureRandom(bytes, sizeof bytes);
  gchar* encoded = g_base64_encode(bytes, sizeof bytes);
  std::string token;
  for (const gchar* c = encoded; *c; ++c) {
    if (*c == '=') continue;
    token.push_back(*c == '+' ? '-' : *c == '/' ? '_' : *c);
  }
  g_free(encoded);
  return token;
}

std::optional<std::string> SessionController::cameraPageLink() const {
  if (status_.role != LinkRole::receiver || !pairing_ || pairing_->transport != LinkTransport::wifi)
    return std::nullopt;
  const std::optional<std::string>& origin = signaling_->cameraPageOrigin();
  if (!origin) return std::nullopt;
  return tessaron::cameraPageLink(*origin, *pairing_);
}

std::string SessionController::cameraPageProblem() const {
  if (status_.role != LinkRole::receiver || !pairing_ || pairing_->transport != LinkTransport::wifi) return {};
  return signaling_->cameraPageProblem();
}

Future<void> SessionController::startReceiver(LinkTransport transport) {
  if (receiverStart_ && receiverStartTransport_ == transport) {
    Future<void> running = *receiverStart_;
    co_await running;
    co_return;
  }
  if (status_.role == LinkRole::receiver &&
      (status_.phase == LinkPhase::waiting || status_.phase == LinkPhase::connected) && pairing_ &&
      pairing_->transport == transport) {
    co_return;
  }
  receiverStartTransport_ = transport;
  Future<void> run = startReceiverRun(transport);
  receiverStart_ = run;
  std::exception_ptr error;
  try {
    co_await run;
  } catch (...) {
    error = std::current_exception();
  }
  // A newer start may have taken the slot meanwhile; that one clears its own record.
  if (receiverStart_ && receiverStart_->state() == run.state()) {
    receiverStart_.reset();
    receiverStartTransport_.reset();
  }
  if (error) std::rethrow_exception(error);
}

Future<void> SessionController::startReceiverRun(LinkTransport transport) {
  co_await stop();
  if (!receiveVideoEnabled_) {
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Video receiving is disabled in Settings.", {}});
    co_return;
  }
  setStatus(LinkStatus{
      LinkRole::receiver,
      LinkPhase::preparing,
      transport == LinkTransport::usb ? "Preparing the USB video tunnel\u2026" : "Opening a local link\u2026",
      {}});
  defaultTransport_ = transport;
  co_await save(settings::defaultTransport, transport);
  try {
    std::string token = newToken();
    if (transport == LinkTransport::usb) {
      usbDevices_ = co_await usbBridge_->listDevices();
      notify();
      pairing_ = PairingInfo{kUsbPairingHost, kUsbPairingPort, token, LinkTransport::usb, qualityId_};
      setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "USB connected. Waiting for the camera\u2026", {}});
      usbBridge_->openPhoneBrowser = pairWithPhoneBrowser_;
      selectedUsbDevice_ = co_await usbBridge_->startReceiver(*pairing_, selectedUsbDevice_);
      co_await setWakeLock(true);
      notify();
      co_return;
    }
    // Made while the endpoint opens; the code names it, so it exists before the code is shown.
    Future<Sha256Digest> certificate = webRtc_->certificateFingerprint();
    // The receiver stays awake whatever keepScreenOn says; the next teardown lets it sleep.
    co_await setWakeLock(true);
    PairingInfo hosted =
        co_await signaling_->host([this] { handleDisconnect(); }, [this] { beginReceiverNegotiation().ignore(); },
                                  [this](nlohmann::json message) { return handleReceiverSignal(std::move(message)); },
                                  qualityId_, token, transport);
    const Sha256Digest fingerprint = co_await certificate;
    hosted.fingerprint = encodeFingerprint(fingerprint);
    debugLog("Receiver ready to show its code");
    pairing_ = std::move(hosted);
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", {}});
  } catch (const Exception&) {
    fail("Could not start the receiver.", std::current_exception());
    co_return;
  }
  // The phone is looking for the code now; the offer is ready before it arrives. A failure here is
  // the negotiation's, reported when a phone joins.
  Future<std::string> preparing = prepareReceiverOffer();
  preparedOffer_ = preparing;
  try {
    co_await preparing;
  } catch (const Exception&) {
    debugLog("The offer made ahead failed: " + errorText(std::current_exception()));
  }
}

Future<std::string> SessionController::prepareReceiverOffer() {
  const gint64 started = g_get_monotonic_time();
  holdLocalCandidates_ = true;
  heldLocalCandidates_.clear();
  co_await createPeer();
  const std::uint64_t epoch = peerEpoch_;
  webrtc::RTCSessionDescription offer = co_await webRtc_->makeOffer();
  if (epoch != peerEpoch_) throw Exception("The receiver stopped before its offer was made.");
  debugLog("Receiver offer made ahead in " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms");
  co_return offer.sdp;
}

void SessionController::dropPreparedOffer() {
  if (preparedOffer_) preparedOffer_->ignore();
  preparedOffer_.reset();
  holdLocalCandidates_ = false;
  heldLocalCandidates_.clear();
}

Future<void> SessionController::beginReceiverNegotiation() {
  if (resuming_) {
    // The camera of the lost socket is back; the negotiation limit takes over from here.
    reconnectLimit_.cancel();
  } else {
    // A new camera starts upright: the rotation an earlier browser camera reported is not this one's.
    handleSourceRotation(0);
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::connecting, "Phone found. Negotiating video\u2026", {}});
  }
  // A phone that joins and never answers would hold the receiver here for good; its token is used
  // up, so nobody else could pair meanwhile.
  negotiationLimit_ =
      dependencies_.timers->once(kNegotiationLimit, [this] { offerNewPairingAfterUnfinishedNegotiation().ignore(); });
  joinedAtUs_ = g_get_monotonic_time();
  debugLog("Phone joined");
  try {
    Future<std::string> offer = preparedOffer_ ? *preparedOffer_ : prepareReceiverOffer();
    preparedOffer_.reset();
    const std::string sdp = co_await offer;
    sendSignal(signaling::Offer{sdp});
    debugLog("Offer sent " + sinceJoin());
    holdLocalCandidates_ = false;
    std::vector<signaling::Candidate> held = std::move(heldLocalCandidates_);
    heldLocalCandidates_.clear();
    for (const auto& candidate : held) sendSignal(candidate);
  } catch (const Exception&) {
    fail("The video session could not start.", std::current_exception());
    offerFreshPairing();
  }
}

Future<void> SessionController::handleReceiverSignal(nlohmann::json object) {
  signaling::Decoded decoded = signaling::decode(object);
  const signaling::Message* message = acceptedSignal(decoded);
  if (!message) co_return;
  if (const auto* answer = std::get_if<signaling::Answer>(message)) {
    if (answer->quality) streamQualityId_ = *answer->quality;
    debugLog("Answer received " + sinceJoin());
    co_await webRtc_->acceptAnswer(answer->sdp);
    remoteDescriptionSet_ = true;
    watchMediaPath();
    co_await flushCandidates();
    debugLog("Answer applied " + sinceJoin());
  } else if (const auto* offer = std::get_if<signaling::Offer>(message)) {
    webrtc::RTCSessionDescription answer = co_await webRtc_->acceptOffer(offer->sdp);
    remoteDescriptionSet_ = true;
    sendSignal(signaling::Answer{answer.sdp, std::nullopt});
    co_await flushCandidates();
  } else if (const auto* quality = std::get_if<signaling::Quality>(message)) {
    streamQualityId_ = quality->quality;
    notify();
  } else if (const auto* candidate = std::get_if<signaling::Candidate>(message)) {
    co_await acceptOrQueueCandidate(*candidate);
  } else if (const auto* orientation = std::get_if<signaling::Orientation>(message)) {
    // A browser camera says how its picture lies, as a USB phone reports its rotation.
    if (const std::optional<int> degrees = rotationOfOrientationMode(orientation->orientation)) {
      handleSourceRotation(*degrees);
    }
  }
  // "request_quality" is for the camera.
}

const signaling::Message* SessionController::acceptedSignal(const signaling::Decoded& decoded) {
  if (const auto* message = std::get_if<signaling::Message>(&decoded)) return message;
  const auto& rejection = std::get<signaling::Rejection>(decoded);
  signaling::throwIfMalformed(rejection);
  debugLog("Signalling message skipped: " + rejection.reason);
  return nullptr;
}

void SessionController::sendSignal(const signaling::Message& message) { signaling_->send(signaling::encode(message)); }

Future<void> SessionController::createPeer(std::optional<PairingInfo> pairingOverride) {
  std::optional<PairingInfo> inUse = pairingOverride ? pairingOverride : pairing_;
  if (!inUse) throw StateError("Pairing information is unavailable.");
  remoteDescriptionSet_ = false;
  pendingCandidates_.clear();
  peerWasLive_ = false;
  mediaPathLimit_.cancel();
  reconnectLimit_.cancel();
  const std::uint64_t epoch = ++peerEpoch_;
  co_await webRtc_->createPeer(
      [this, epoch](const webrtc::RTCIceCandidate& candidate) {
        if (epoch != peerEpoch_ || !candidate.candidate) return;
        signaling::Candidate message{*candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
        if (holdLocalCandidates_) {
          heldLocalCandidates_.push_back(std::move(message));
        } else {
          sendSignal(message);
        }
      },
      [this, epoch](std::shared_ptr<webrtc::MediaStream> stream) {
        if (epoch != peerEpoch_) return;
        debugLog("Remote stream arrived " + sinceJoin());
        receivedVideo_->routeWifiStream(std::move(stream));
        notify();
      },
      [this, epoch](webrtc::RTCPeerConnectionState state) {
        if (epoch != peerEpoch_) return;
        switch (state) {
          case webrtc::RTCPeerConnectionState::kConnected:
            debugLog("Media connected " + sinceJoin());
            negotiationLimit_.cancel();
            mediaPathLimit_.cancel();
            reconnectLimit_.cancel();
            if (!peerWasLive_ && status_.role == LinkRole::receiver && pairing_ &&
                pairing_->transport == LinkTransport::wifi) {
              resuming_ = false;
              resumeToken_ = newToken();
              sendSignal(signaling::Resume{*resumeToken_});
            }
            peerWasLive_ = true;
            setStatus(LinkStatus{status_.role,
                                 LinkPhase::connected,
                                 status_.role == LinkRole::camera ? "Live to receiver" : "Camera is live",
                                 {}});
            break;
          case webrtc::RTCPeerConnectionState::kFailed:
            // Before the first connection ICE may still find a path (an address that came up late);
            // the media path limit decides then.
            if (peerWasLive_) failInterrupted();
            break;
          case webrtc::RTCPeerConnectionState::kDisconnected: {
            if (!peerWasLive_ || status_.phase != LinkPhase::connected) break;
            // Nothing heard for a few seconds: a Wi-Fi blip comes back by itself, so the link waits
            // for it before giving up.
            setStatus(LinkStatus{status_.role, LinkPhase::connecting, kReconnecting, {}});
            reconnectLimit_ = dependencies_.timers->once(kReconnectLimit, [this, epoch] {
              if (epoch == peerEpoch_ && status_.phase == LinkPhase::connecting) failInterrupted();
            });
            break;
          }
          default:
            break;
        }
      });
}

Future<void> SessionController::acceptOrQueueCandidate(signaling::Candidate candidate) {
  if (remoteDescriptionSet_) {
    co_await addCandidate(std::move(candidate));
    co_return;
  }
  if (pendingCandidates_.size() >= kMaxPendingCandidates) pendingCandidates_.pop_front();
  pendingCandidates_.push_back(std::move(candidate));
}

Future<void> SessionController::addCandidate(signaling::Candidate candidate) {
  co_await webRtc_->addCandidate(std::move(candidate.candidate), candidate.lineIndex, std::move(candidate.mid));
}

Future<void> SessionController::flushCandidates() {
  std::deque<signaling::Candidate> queued = std::move(pendingCandidates_);
  pendingCandidates_.clear();
  for (auto& candidate : queued) co_await addCandidate(std::move(candidate));
}

Future<void> SessionController::offerNewPairingAfterUnfinishedNegotiation() {
  if (status_.role != LinkRole::receiver || status_.phase != LinkPhase::connecting || !pairing_) co_return;
  auto alive = liveness_.token();
  const LinkTransport transport = pairing_->transport;
  co_await startReceiver(transport);
  if (!alive) co_return;
  if (status_.role == LinkRole::receiver && status_.phase == LinkPhase::waiting && pairing_) {
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, kPhoneDidNotConnect, {}});
  }
}

Future<void> SessionController::handleEndpointLost() {
  if (status_.role != LinkRole::receiver || status_.phase == LinkPhase::idle || status_.phase == LinkPhase::failed) {
    co_return;
  }
  // The code names an address this computer no longer has; it goes with the failure, not after the
  // prepared peer has been closed.
  pairing_.reset();
  fail(kNetworkLeft, NetworkException());
  // The failure stays; the endpoint is gone already, the rest goes with it.
  co_await shutdownMediaPipeline();
}

void SessionController::handleDisconnect() {
  negotiationLimit_.cancel();
  mediaPathLimit_.cancel();
  reconnectLimit_.cancel();
  if (status_.phase == LinkPhase::idle) return;
  if (resumeAfterLostSocket()) return;
  if (status_.role == LinkRole::receiver) {
    receivedVideo_->clear();
    // The peer is left as it is, but its later "disconnected" must not turn the phone's goodbye
    // into "The video link was interrupted."
    ++peerEpoch_;
    offerFreshPairing();
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}});
    return;
  }
  // The peer of the lost receiver goes quiet a few seconds later; its "disconnected" must not turn
  // "Receiver disconnected." into "The video link was interrupted."
  ++peerEpoch_;
  // A receiver that gave up on the session lets the camera go; the reason already shown stands.
  if (status_.phase == LinkPhase::failed) return;
  fail("Receiver disconnected.", NetworkException());
}

bool SessionController::resumeAfterLostSocket() {
  const bool live = status_.phase == LinkPhase::connected || status_.message == kReconnecting;
  if (!resumeToken_ || !live || !signaling_->socketWasLost()) return false;
  // The old peer goes with its socket; a new one is made when the camera is back.
  ++peerEpoch_;
  setStatus(LinkStatus{status_.role, LinkPhase::connecting, kReconnecting, {}});
  if (status_.role == LinkRole::receiver) {
    resuming_ = true;
    signaling_->offerToken(*std::exchange(resumeToken_, std::nullopt));
    reconnectLimit_ = dependencies_.timers->once(kReconnectLimit, [this] {
      if (!resuming_) return;
      receivedVideo_->clear();
      offerFreshPairing();
      setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}});
    });
    return true;
  }
  rejoinReceiver(rejoinGeneration_).ignore();
  return true;
}

void SessionController::offerFreshPairing() {
  resuming_ = false;
  resumeToken_.reset();
  if (status_.role != LinkRole::receiver || !pairing_ || pairing_->transport != LinkTransport::wifi) return;
  std::string token = newToken();
  signaling_->offerToken(token);
  pairing_->token = std::move(token);
  notify();
}

void SessionController::watchMediaPath() {
  if (peerWasLive_) return;
  const std::uint64_t epoch = peerEpoch_;
  mediaPathLimit_ = dependencies_.timers->once(kMediaPathLimit, [this, epoch] {
    if (epoch == peerEpoch_ && !peerWasLive_) failWithoutMediaPath();
  });
}

void SessionController::failInterrupted() {
  reconnectLimit_.cancel();
  // The receiver's session has ended with it; its peer's later events belong to it.
  if (status_.role == LinkRole::receiver) ++peerEpoch_;
  fail(kVideoLinkInterrupted, NetworkException());
  offerFreshPairing();
}

void SessionController::failWithoutMediaPath() {
  negotiationLimit_.cancel();
  // The peer's later events belong to a session that has ended.
  ++peerEpoch_;
  fail(kNoMediaPath, NetworkException());
  offerFreshPairing();
}

}  // namespace tessaron
