// The receiver role, and the peer set-up, candidate queue and socket loss that both roles share.
#include <sys/random.h>

#include <cerrno>
#include <utility>

#include <glib.h>

#include "application/link_session.h"
#include "application/received_signals.h"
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
  if (status_.role != LinkRole::receiver || !session_->pairing || session_->pairing->transport != LinkTransport::wifi)
    return std::nullopt;
  const std::optional<std::string>& origin = signaling_->cameraPageOrigin();
  if (!origin) return std::nullopt;
  return tessaron::cameraPageLink(*origin, *session_->pairing);
}

std::string SessionController::cameraPageProblem() const {
  if (status_.role != LinkRole::receiver || !session_->pairing || session_->pairing->transport != LinkTransport::wifi)
    return {};
  return signaling_->cameraPageProblem();
}

Future<void> SessionController::startReceiver(LinkTransport transport) {
  if (receiverStart_ && receiverStartTransport_ == transport) {
    Future<void> running = *receiverStart_;
    co_await running;
    co_return;
  }
  if (status_.role == LinkRole::receiver &&
      (status_.phase == LinkPhase::waiting || status_.phase == LinkPhase::connected) && session_->pairing &&
      session_->pairing->transport == transport) {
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
      session_->pairing = PairingInfo{kUsbPairingHost, kUsbPairingPort, token, LinkTransport::usb, qualityId_};
      setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "USB connected. Waiting for the camera\u2026", {}});
      usbBridge_->openPhoneBrowser = pairWithPhoneBrowser_;
      selectedUsbDevice_ = co_await usbBridge_->startReceiver(*session_->pairing, selectedUsbDevice_);
      co_await setWakeLock(true);
      notify();
      co_return;
    }
    // Made while the endpoint opens; the code names it, so it exists before the code is shown.
    Future<Sha256Digest> certificate = webRtc_->certificateFingerprint();
    // The receiver stays awake whatever keepScreenOn says; the next teardown lets it sleep.
    co_await setWakeLock(true);
    // Called outside the co_await, as createPeer is.
    Future<PairingInfo> hosting = signaling_->host(
        [this] { handleDisconnect(); }, [this] { beginReceiverNegotiation().ignore(); },
        decodingSignals([this](signaling::Message message) { return handleReceiverSignal(std::move(message)); }),
        qualityId_, token, transport);
    PairingInfo hosted = co_await hosting;
    const Sha256Digest fingerprint = co_await certificate;
    hosted.fingerprint = encodeFingerprint(fingerprint);
    debugLog("Receiver ready to show its code");
    session_->pairing = std::move(hosted);
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Scan the code with your phone", {}});
  } catch (const Exception&) {
    fail("Could not start the receiver.", std::current_exception());
    co_return;
  }
  // The phone is looking for the code now; the offer is ready before it arrives. A failure here is
  // the negotiation's, reported when a phone joins.
  Future<std::string> preparing = prepareReceiverOffer();
  session_->preparedOffer = preparing;
  try {
    co_await preparing;
  } catch (const Exception&) {
    debugLog("The offer made ahead failed: " + errorText(std::current_exception()));
  }
}

Future<std::string> SessionController::prepareReceiverOffer() {
  const gint64 started = g_get_monotonic_time();
  session_->holdLocalCandidates = true;
  session_->heldLocalCandidates.clear();
  co_await createPeer();
  const LivenessToken peer = session_->peer->events.token();
  webrtc::RTCSessionDescription offer = co_await webRtc_->makeOffer();
  if (!peer) throw Exception("The receiver stopped before its offer was made.");
  debugLog("Receiver offer made ahead in " + std::to_string((g_get_monotonic_time() - started) / 1000) + " ms");
  co_return offer.sdp;
}

Future<void> SessionController::beginReceiverNegotiation() {
  if (session_->resuming) {
    // The camera of the lost socket is back; the negotiation limit takes over from here.
    session_->reconnectLimit.cancel();
  } else {
    // A new camera starts upright: the rotation an earlier browser camera reported is not this one's.
    handleSourceRotation(0);
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::connecting, "Phone found. Negotiating video\u2026", {}});
  }
  // A phone that joins and never answers would hold the receiver here for good; its token is used
  // up, so nobody else could pair meanwhile.
  session_->negotiationLimit =
      dependencies_.timers->once(kNegotiationLimit, [this] { offerNewPairingAfterUnfinishedNegotiation().ignore(); });
  session_->joinedAtUs = g_get_monotonic_time();
  debugLog("Phone joined");
  try {
    Future<std::string> offer = session_->preparedOffer ? *session_->preparedOffer : prepareReceiverOffer();
    session_->preparedOffer.reset();
    const std::string sdp = co_await offer;
    sendSignal(signaling::Offer{sdp});
    debugLog("Offer sent " + sinceJoin());
    session_->holdLocalCandidates = false;
    std::vector<signaling::Candidate> held = std::move(session_->heldLocalCandidates);
    session_->heldLocalCandidates.clear();
    for (const auto& candidate : held) sendSignal(candidate);
  } catch (const Exception&) {
    fail("The video session could not start.", std::current_exception());
    offerFreshPairing();
  }
}

Future<void> SessionController::handleReceiverSignal(signaling::Message message) {
  if (const auto* answer = std::get_if<signaling::Answer>(&message)) {
    if (answer->quality) session_->streamQualityId = *answer->quality;
    debugLog("Answer received " + sinceJoin());
    co_await webRtc_->acceptAnswer(answer->sdp);
    session_->peer->remoteDescriptionSet = true;
    watchMediaPath();
    co_await flushCandidates();
    debugLog("Answer applied " + sinceJoin());
  } else if (const auto* offer = std::get_if<signaling::Offer>(&message)) {
    webrtc::RTCSessionDescription answer = co_await webRtc_->acceptOffer(offer->sdp);
    session_->peer->remoteDescriptionSet = true;
    sendSignal(signaling::Answer{answer.sdp, std::nullopt});
    co_await flushCandidates();
  } else if (const auto* quality = std::get_if<signaling::Quality>(&message)) {
    session_->streamQualityId = quality->quality;
    notify();
  } else if (const auto* candidate = std::get_if<signaling::Candidate>(&message)) {
    co_await acceptOrQueueCandidate(*candidate);
  } else if (const auto* orientation = std::get_if<signaling::Orientation>(&message)) {
    // A browser camera says how its picture lies, as a USB phone reports its rotation.
    if (const std::optional<OrientationMode> mode = orientationModeNamed(orientation->orientation)) {
      handleSourceRotation(rotationOf(*mode));
    }
  }
  // "request_quality" is for the camera.
}

void SessionController::sendSignal(const signaling::Message& message) { signaling_->send(signaling::encode(message)); }

Future<void> SessionController::createPeer(std::optional<PairingInfo> pairingOverride) {
  std::optional<PairingInfo> inUse = pairingOverride ? pairingOverride : session_->pairing;
  if (!inUse) throw StateError("Pairing information is unavailable.");
  session_->reconnectLimit.cancel();
  session_->newPeer();
  // Called outside the co_await: GCC 12 destroys the temporaries of an awaited call twice, and the
  // callbacks hold tokens.
  Future<void> created = webRtc_->createPeer(
      [this, peer = session_->peer->events.token()](const webrtc::RTCIceCandidate& candidate) {
        if (!peer || !candidate.candidate) return;
        signaling::Candidate message{*candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
        if (session_->holdLocalCandidates) {
          session_->heldLocalCandidates.push_back(std::move(message));
        } else {
          sendSignal(message);
        }
      },
      [this, peer = session_->peer->events.token()](std::shared_ptr<webrtc::MediaStream> stream) {
        if (!peer) return;
        debugLog("Remote stream arrived " + sinceJoin());
        receivedVideo_->routeWifiStream(std::move(stream));
        notify();
      },
      [this, peer = session_->peer->events.token()](webrtc::RTCPeerConnectionState state) {
        if (!peer) return;
        switch (state) {
          case webrtc::RTCPeerConnectionState::kConnected:
            debugLog("Media connected " + sinceJoin());
            session_->negotiationLimit.cancel();
            session_->peer->mediaPathLimit.cancel();
            session_->reconnectLimit.cancel();
            if (!session_->peer->wasLive && status_.role == LinkRole::receiver && session_->pairing &&
                session_->pairing->transport == LinkTransport::wifi) {
              session_->resuming = false;
              session_->resumeToken = newToken();
              sendSignal(signaling::Resume{*session_->resumeToken});
            }
            session_->peer->wasLive = true;
            setStatus(LinkStatus{status_.role,
                                 LinkPhase::connected,
                                 status_.role == LinkRole::camera ? "Live to receiver" : "Camera is live",
                                 {}});
            break;
          case webrtc::RTCPeerConnectionState::kFailed:
            // Before the first connection ICE may still find a path (an address that came up late);
            // the media path limit decides then.
            if (session_->peer->wasLive) failInterrupted();
            break;
          case webrtc::RTCPeerConnectionState::kDisconnected: {
            if (!session_->peer->wasLive || status_.phase != LinkPhase::connected) break;
            // Nothing heard for a few seconds: a Wi-Fi blip comes back by itself, so the link waits
            // for it before giving up.
            setStatus(LinkStatus{status_.role, LinkPhase::connecting, kReconnecting, {}});
            session_->reconnectLimit = dependencies_.timers->once(kReconnectLimit, [this, peer] {
              if (peer && status_.phase == LinkPhase::connecting) failInterrupted();
            });
            break;
          }
          default:
            break;
        }
      });
  co_await created;
}

Future<void> SessionController::acceptOrQueueCandidate(signaling::Candidate candidate) {
  if (session_->peer->remoteDescriptionSet) {
    co_await addCandidate(std::move(candidate));
    co_return;
  }
  if (session_->peer->pendingCandidates.size() >= kMaxPendingCandidates) session_->peer->pendingCandidates.pop_front();
  session_->peer->pendingCandidates.push_back(std::move(candidate));
}

Future<void> SessionController::addCandidate(signaling::Candidate candidate) {
  co_await webRtc_->addCandidate(std::move(candidate.candidate), candidate.lineIndex, std::move(candidate.mid));
}

Future<void> SessionController::flushCandidates() {
  std::deque<signaling::Candidate> queued = std::move(session_->peer->pendingCandidates);
  session_->peer->pendingCandidates.clear();
  for (auto& candidate : queued) co_await addCandidate(std::move(candidate));
}

Future<void> SessionController::offerNewPairingAfterUnfinishedNegotiation() {
  if (status_.role != LinkRole::receiver || status_.phase != LinkPhase::connecting || !session_->pairing) co_return;
  auto alive = liveness_.token();
  const LinkTransport transport = session_->pairing->transport;
  co_await startReceiver(transport);
  if (!alive) co_return;
  if (status_.role == LinkRole::receiver && status_.phase == LinkPhase::waiting && session_->pairing) {
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, kPhoneDidNotConnect, {}});
  }
}

Future<void> SessionController::handleEndpointLost() {
  if (status_.role != LinkRole::receiver || status_.phase == LinkPhase::idle || status_.phase == LinkPhase::failed) {
    co_return;
  }
  // The code names an address this computer no longer has; it goes with the failure, not after the
  // prepared peer has been closed.
  session_->pairing.reset();
  fail(kNetworkLeft, NetworkException());
  // The failure stays; the endpoint is gone already, the rest goes with it.
  co_await shutdownMediaPipeline();
}

void SessionController::handleDisconnect() {
  session_->negotiationLimit.cancel();
  session_->peer->mediaPathLimit.cancel();
  session_->reconnectLimit.cancel();
  if (status_.phase == LinkPhase::idle) return;
  if (resumeAfterLostSocket()) return;
  if (status_.role == LinkRole::receiver) {
    receivedVideo_->clear();
    // The peer is left as it is, but its later "disconnected" must not turn the phone's goodbye
    // into "The video link was interrupted."
    session_->letPeerGo();
    offerFreshPairing();
    setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}});
    return;
  }
  // The peer of the lost receiver goes quiet a few seconds later; its "disconnected" must not turn
  // "Receiver disconnected." into "The video link was interrupted."
  session_->letPeerGo();
  // A receiver that gave up on the session lets the camera go; the reason already shown stands.
  if (status_.phase == LinkPhase::failed) return;
  fail("Receiver disconnected.", NetworkException());
}

bool SessionController::resumeAfterLostSocket() {
  const bool live = status_.phase == LinkPhase::connected || status_.message == kReconnecting;
  if (!session_->resumeToken || !live || !signaling_->socketWasLost()) return false;
  // The old peer goes with its socket; a new one is made when the camera is back.
  session_->letPeerGo();
  setStatus(LinkStatus{status_.role, LinkPhase::connecting, kReconnecting, {}});
  if (status_.role == LinkRole::receiver) {
    session_->resuming = true;
    signaling_->offerToken(*std::exchange(session_->resumeToken, std::nullopt));
    session_->reconnectLimit = dependencies_.timers->once(kReconnectLimit, [this] {
      if (!session_->resuming) return;
      receivedVideo_->clear();
      offerFreshPairing();
      setStatus(LinkStatus{LinkRole::receiver, LinkPhase::waiting, "Phone disconnected. Ready to pair again.", {}});
    });
    return true;
  }
  rejoinReceiver().ignore();
  return true;
}

void SessionController::offerFreshPairing() {
  session_->resuming = false;
  session_->resumeToken.reset();
  if (status_.role != LinkRole::receiver || !session_->pairing || session_->pairing->transport != LinkTransport::wifi)
    return;
  std::string token = newToken();
  signaling_->offerToken(token);
  session_->pairing->token = std::move(token);
  notify();
}

void SessionController::watchMediaPath() {
  if (session_->peer->wasLive) return;
  // The peer's own timer: it stops when the peer is let go.
  session_->peer->mediaPathLimit = dependencies_.timers->once(kMediaPathLimit, [this] {
    if (!session_->peer->wasLive) failWithoutMediaPath();
  });
}

void SessionController::failInterrupted() {
  session_->reconnectLimit.cancel();
  // The receiver's session has ended with it; its peer's later events belong to it.
  if (status_.role == LinkRole::receiver) session_->letPeerGo();
  fail(kVideoLinkInterrupted, NetworkException());
  offerFreshPairing();
}

void SessionController::failWithoutMediaPath() {
  session_->negotiationLimit.cancel();
  // The peer's later events belong to a session that has ended.
  session_->letPeerGo();
  fail(kNoMediaPath, NetworkException());
  offerFreshPairing();
}

}  // namespace tessaron
