// The camera role: opening the camera down the quality chain, joining the receiver, answering it.
#include <utility>

#include <glib.h>

#include "application/link_session.h"
#include "application/received_signals.h"
#include "application/session_controller.h"
#include "data/services/local_signaling_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/webrtc_service.h"
#include "domain/models/link_exceptions.h"
#include "domain/signaling/signaling_message.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/permission_service.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {

namespace {

// Every profile of the chain failed: an expected failure the user sees in its own words, not with
// the start's general "Could not connect to the receiver.".
class NoSupportedProfileError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace

// Every start tears down the previous run first. The pairing is taken by value because
// retrySender() passes the one held in session_ or failedSenderPairing_, and stop() clears both
// before this coroutine reads it again.
Future<void> SessionController::startSender(PairingInfo pairing) {
  co_await stop();
  if (!sendVideoEnabled_) {
    // stop() has just replaced the session, so the pairing is put back for retrySender() to find.
    session_->pairing = pairing;
    setStatus(LinkStatus{LinkRole::camera, LinkPhase::failed, "Video sending is disabled in Settings.",
                         "send_video_disabled"});
    co_return;
  }
  session_->peer->pendingCandidates.clear();
  session_->pairing = pairing;
  session_->toldMicrophoneUnavailable = false;
  // A quality named by the link overrides the stored choice. It goes through fromId(), so the id
  // kept and saved is that of a profile and not raw text from the link.
  if (pairing.quality) {
    qualityId_ = CameraQualityProfile::fromId(*pairing.quality).id;
    co_await save(settings::quality, qualityId_);
  }
  setStatus(LinkStatus{LinkRole::camera, LinkPhase::preparing, "Starting the camera\u2026", {}});
  if (keepScreenOn_) co_await setWakeLock(true);

  // A catch block cannot contain co_await, and the teardown needs one. The handlers therefore only
  // record the error and its sentence, and the clean-up runs after the try.
  std::exception_ptr failure;
  std::string failureMessage;
  // Filled in for Wi-Fi only. The USB branch returns before the place where it is awaited.
  Future<Sha256Digest> certificate;
  try {
    if (pairing.transport == LinkTransport::wifi) {
      // Made while the camera opens, and awaited before the join, so that nothing after the join
      // waits for it.
      certificate = webRtc_->certificateFingerprint();
      // Completed but not initialized means an earlier initialize() ended in an error. A completer
      // can be completed once, so a fresh one must be in place before initialize() runs again. If
      // the first initialization is still running, this is skipped and the start just waits for
      // it.
      if (!renderersInitialized() && renderersReady_.isCompleted()) {
        renderersReady_ = Completer<void>();
        initialize().ignore();
      }
      // If the renderers failed, their stored error is thrown here and the start ends in the
      // general failure below.
      co_await renderersReady_.future();
    }
    // Both permissions are asked for before either answer is checked, and both are required even
    // when audioEnabled_ is false.
    auto camera = co_await permissions_->request(Permission::camera);
    auto microphone = co_await permissions_->request(Permission::microphone);
    if (camera != PermissionStatus::granted || microphone != PermissionStatus::granted) {
      setStatus(LinkStatus{LinkRole::camera, LinkPhase::failed,
                           "Camera and microphone permissions are required for streaming.", "permission_denied"});
      co_return;
    }
    co_await setWakeLock(true);
    // The handler stays set after this run ends, so it checks the role at the time of each
    // request.
    usbBridge_->onQualityRequested = [this](std::string id) {
      if (status_.role == LinkRole::camera) setQuality(std::move(id)).ignore();
    };
    session_->pairing = pairing;
    if (pairing.transport == LinkTransport::usb) {
      setStatus(LinkStatus{LinkRole::camera, LinkPhase::connecting, "Opening the USB video stream\u2026", {}});
      co_await startUsbSenderWithFallback();
      setStatus(LinkStatus{LinkRole::camera, LinkPhase::connected, "Live over USB", {}});
      co_return;
    }
    // The order matters: the peer needs its local tracks before the join, because once joined the
    // receiver may send its offer, and handleSenderSignal() answers with whatever the peer holds
    // then.
    std::shared_ptr<webrtc::MediaStream> stream = co_await openWebRtcCameraWithFallback();
    localRenderer_->setSrcObject(stream);
    co_await createPeer(pairing);
    co_await webRtc_->addLocalTracks();
    setStatus(LinkStatus{LinkRole::camera, LinkPhase::connecting, "Connecting securely\u2026", {}});
    co_await certificate;
    co_await joinReceiver(pairing);
    // Starting point for the times that sinceJoin() writes to the log.
    session_->joinedAtUs = g_get_monotonic_time();
    debugLog("Joined the receiver");
  } catch (const NoSupportedProfileError&) {
    // Caught before the general case: the user sees why and gets "Retry", as with any other failed
    // start.
    failure = std::current_exception();
    failureMessage = describeError(failure);
  } catch (const Exception&) {
    failure = std::current_exception();
    failureMessage = "Could not connect to the receiver.";
  }
  if (!failure) co_return;
  // The status is set first because fail() takes the role from the current one. The teardown below
  // is shutdownMediaPipeline() and not stop(), which would replace the failure with the idle
  // status and clear the pairing for the retry.
  fail(failureMessage, failure);
  co_await shutdownMediaPipeline();
  if (!disposed_) localRenderer_->setSrcObject(nullptr);
  // The teardown cleared the pairing; a retry reuses this one.
  failedSenderPairing_ = pairing;
}

// Opens the camera with the given profile, or with qualityId_ if there is none, and moves down the
// fallback chain until one opens. If the first candidate fails and the second opens, the second's
// id becomes qualityId_ and is saved. Callers must therefore read qualityId_ afterwards and not
// assume they got the profile they asked for.
Future<std::shared_ptr<webrtc::MediaStream>> SessionController::openWebRtcCameraWithFallback(
    const CameraQualityProfile* profile) {
  const CameraQualityProfile& start = profile ? *profile : CameraQualityProfile::fromId(qualityId_);
  std::exception_ptr lastError;
  for (const CameraQualityProfile* candidate : start.fallbackChain()) {
    std::shared_ptr<webrtc::MediaStream> stream;
    try {
      stream = co_await webRtc_->openCamera(audioEnabled_, *candidate, useFrontCamera_);
    } catch (const webrtc::MediaException& e) {
      // Without any camera, or with one that does not answer, no lower profile can help: the
      // sentence says so as it is.
      if (e.name() == "NotFoundError" || e.name() == "TimeoutError") throw NoSupportedProfileError(e.message());
      // Each failure replaces the one before, so the final sentence carries the reason of the last
      // profile tried.
      lastError = std::current_exception();
      continue;
    } catch (const Exception&) {
      lastError = std::current_exception();
      continue;
    }
    // setQuality() opens the camera again through here. The flag in the session keeps the notice
    // to one per run.
    if (audioEnabled_ && webRtc_->microphoneUnavailable() && !session_->toldMicrophoneUnavailable) {
      session_->toldMicrophoneUnavailable = true;
      postNotice(kMicrophoneUnavailable, kMicrophoneUnavailableDuration);
    }
    qualityId_ = candidate->id;
    co_await save(settings::quality, qualityId_);
    co_return stream;
  }
  throw NoSupportedProfileError("No supported camera profile was found: " + errorText(lastError));
}

// Handles what the receiver sends, for a first join and a rejoin alike. The message is owned by
// the coroutine, so the pointers from get_if stay valid across each co_await.
Future<void> SessionController::handleSenderSignal(signaling::Message message) {
  if (const auto* offer = std::get_if<signaling::Offer>(&message)) {
    if (!offerFromPairedReceiver(offer->sdp)) {
      // Refused before the offer touches the peer: no answer, no DTLS, no picture for whoever sent it.
      fail(ReceiverNotVerifiedException::kText, ReceiverNotVerifiedException());
      // Retrying would meet the same offer; only a new scan helps.
      failedSenderPairing_.reset();
      // This also drops the session with its pairing. With both pairings gone, retrySender() finds
      // nothing to start.
      co_await shutdownMediaPipeline();
      co_return;
    }
    debugLog("Offer received " + sinceJoin());
    webrtc::RTCSessionDescription answer = co_await webRtc_->acceptOffer(offer->sdp);
    // Set only after the offer has been accepted, and before flushCandidates() below, since
    // candidates can arrive while acceptOffer() is still being awaited.
    session_->peer->remoteDescriptionSet = true;
    // The answer carries the id of the profile that really opened, which may be lower than the one
    // requested.
    sendSignal(signaling::Answer{answer.sdp, qualityId_});
    debugLog("Answer sent " + sinceJoin());
    watchMediaPath();
    co_await flushCandidates();
  } else if (const auto* answer = std::get_if<signaling::Answer>(&message)) {
    // Here the usual direction is reversed: this answers the offer that setQuality() sends after
    // changing the tracks.
    co_await webRtc_->acceptAnswer(answer->sdp);
    session_->peer->remoteDescriptionSet = true;
    co_await flushCandidates();
  } else if (const auto* quality = std::get_if<signaling::Quality>(&message)) {
    session_->streamQualityId = quality->quality;
    notify();
  } else if (const auto* request = std::get_if<signaling::RequestQuality>(&message)) {
    co_await setQuality(request->quality);
  } else if (const auto* orientation = std::get_if<signaling::Orientation>(&message)) {
    // A name that matches no mode is ignored.
    if (const std::optional<OrientationMode> mode = orientationModeNamed(orientation->orientation)) {
      co_await setOrientationMode(*mode);
    }
  } else if (const auto* candidate = std::get_if<signaling::Candidate>(&message)) {
    co_await acceptOrQueueCandidate(*candidate);
  } else if (const auto* resume = std::get_if<signaling::Resume>(&message)) {
    // Kept for rejoinReceiver(), which uses it in place of the token in the original link.
    session_->resumeToken = resume->token;
  }
}

// Tries to restore a lost link with a new peer and the resume token, pausing between attempts,
// until a join succeeds, the limit passes or the run ends. The camera is not opened again.
Future<void> SessionController::rejoinReceiver() {
  // Ends with the run, and so with the controller.
  const LivenessToken run = session_->liveness.token();
  if (!session_->pairing || !session_->resumeToken) co_return;
  PairingInfo resume = *session_->pairing;
  // The token is moved out of the session, so a second call returns at the check above until the
  // receiver sends a new one. All attempts of this loop share the copy in resume.
  resume.token = *std::exchange(session_->resumeToken, std::nullopt);
  // Shared with the timer's callback, so the flag outlives whichever of the two ends first.
  auto expired = std::make_shared<bool>(false);
  // Its own timer: each attempt's new peer clears the controller's.
  Timer deadline = dependencies_.timers->once(kReconnectLimit, [expired] { *expired = true; });
  while (true) {
    bool joined = false;
    try {
      co_await createPeer(resume);
      co_await webRtc_->addLocalTracks();
      co_await joinReceiver(resume);
      joined = true;
    } catch (const Exception&) {
      // The network is not back yet; the next attempt follows.
    }
    // The run may have ended during any await above. This check has to come before anything
    // touches the session or reports a failure, or an old run would act on a new one.
    if (!run) co_return;
    // Once joined, the receiver offers again and the media path limit watches the rest.
    if (joined) co_return;
    // The limit is checked only after an attempt. At least one attempt is made, and if the limit
    // passes during the pause, one more follows before giving up.
    if (*expired) {
      session_->letPeerGo();
      fail("Receiver disconnected.", NetworkException());
      co_return;
    }
    // The callback completes its own copy of the completer, which shares its state with this one.
    // The timer handle stays in scope until the pause is over.
    Completer<void> pause;
    Timer wait = dependencies_.timers->once(kRejoinInterval, [pause]() mutable { pause.complete(); });
    co_await pause.future();
    if (!run) co_return;
  }
}

// Used by the first join and by rejoinReceiver(), so both get the same handlers. The pairing is
// passed by reference; both callers await the result while their own copy is alive.
Future<void> SessionController::joinReceiver(const PairingInfo& pairing) {
  return signaling_->join(
      [this] { handleDisconnect(); },
      decodingSignals([this](signaling::Message message) { return handleSenderSignal(std::move(message)); }), pairing);
}

bool SessionController::offerFromPairedReceiver(const std::string& sdp) const {
  // A link without a fingerprint (a phone app that does not know it) is taken on trust, as before.
  if (!session_->pairing || !session_->pairing->fingerprint) return true;
  // A fingerprint that is present but cannot be decoded refuses the offer; it does not count as a
  // missing one.
  const std::optional<Sha256Digest> expected = decodeFingerprint(*session_->pairing->fingerprint);
  return expected && WebRtcService::descriptionProvesFingerprint(sdp, *expected);
}

// The choice is saved in any state, but the stream is rebuilt only while the camera is connected.
// Otherwise the next start picks it up from qualityId_.
Future<void> SessionController::setQuality(std::string id) {
  const CameraQualityProfile& profile = CameraQualityProfile::fromId(id);
  qualityId_ = profile.id;
  co_await save(settings::quality, qualityId_);
  if (status_.role == LinkRole::camera && status_.phase == LinkPhase::connected) {
    if (!session_->pairing || session_->pairing->transport != LinkTransport::usb) {
      std::shared_ptr<webrtc::MediaStream> stream = co_await openWebRtcCameraWithFallback(&profile);
      localRenderer_->setSrcObject(stream);
      // The old tracks leave the peer before those of the new stream go in, and the offer is made
      // last so that it describes the new ones. The receiver hears the quality before that offer.
      co_await webRtc_->removeLocalTracks();
      co_await webRtc_->addLocalTracks();
      sendSignal(signaling::Quality{qualityId_});
      webrtc::RTCSessionDescription offer = co_await webRtc_->makeOffer();
      sendSignal(signaling::Offer{offer.sdp});
    } else {
      co_await startUsbSenderWithFallback();
    }
  }
  notify();
}

// Walks the chain like openWebRtcCameraWithFallback(), but leaves qualityId_ as it is. Without a
// pairing it returns quietly.
Future<void> SessionController::startUsbSenderWithFallback() {
  if (!session_->pairing) co_return;
  std::exception_ptr lastError;
  for (const CameraQualityProfile* profile : CameraQualityProfile::fromId(qualityId_).fallbackChain()) {
    // True for these two ids and false for every other.
    bool highQuality = profile->id == "1080p30" || profile->id == "1080p60";
    try {
      co_await startUsbSender(*profile, highQuality);
      co_return;
    } catch (const Exception&) {
      lastError = std::current_exception();
    }
  }
  throw NoSupportedProfileError("No supported USB camera profile was found: " + errorText(lastError));
}

Future<void> SessionController::startUsbSender(const CameraQualityProfile&, bool) {
  // The native USB sender lives only in the phone's application.
  return Future<void>::failed(UsbBridgeException("USB sending is available on Android."));
}

void SessionController::handleUsbSenderFailed(std::string message) {
  // A late event from the bridge must not overwrite the status of a receiver or a Wi-Fi run. The
  // pairing is kept, so retrySender() can reopen the camera over the same cable.
  if (status_.role != LinkRole::camera || !session_->pairing || session_->pairing->transport != LinkTransport::usb)
    return;
  setStatus(LinkStatus{LinkRole::camera, LinkPhase::failed, std::move(message), "usb_stream_failed"});
}

Future<void> SessionController::retrySender() {
  if (!session_->pairing) {
    // A failed Wi-Fi start has torn its pairing down; retrying starts it again.
    if (failedSenderPairing_) co_await startSender(*failedSenderPairing_);
    co_return;
  }
  // USB keeps its session and reopens just the camera, without the full teardown that
  // startSender() begins with.
  if (session_->pairing->transport == LinkTransport::usb) {
    setStatus(LinkStatus{LinkRole::camera, LinkPhase::connecting, "Reopening the camera\u2026", {}});
    std::exception_ptr error;
    try {
      co_await startUsbSenderWithFallback();
      setStatus(LinkStatus{LinkRole::camera, LinkPhase::connected, "Live over USB", {}});
    } catch (...) {
      error = std::current_exception();
    }
    // The failure becomes a status, so the caller's future does not fail.
    if (error) handleUsbSenderFailed(describeError(error));
    co_return;
  }
  co_await startSender(*session_->pairing);
}

Future<void> SessionController::switchCamera() {
  // The transport and role are read inside the callback, when the switch is carried out. Over USB
  // the sender is started again; otherwise the WebRTC service switches the camera itself.
  return keep(settings::useFrontCamera, useFrontCamera_, !useFrontCamera_, [this] {
    const bool usbCamera =
        session_->pairing && session_->pairing->transport == LinkTransport::usb && status_.role == LinkRole::camera;
    return usbCamera ? startUsbSenderWithFallback() : webRtc_->switchCamera();
  });
}

Future<void> SessionController::setAudioEnabled(bool enabled) {
  audioEnabled_ = enabled;
  co_await webRtc_->setMicrophoneEnabled(enabled);
  co_await save(settings::audioEnabled, enabled);
  // A live USB stream is started again to take up the new setting; over WebRTC the call above is
  // enough.
  if (status_.role == LinkRole::camera && status_.phase == LinkPhase::connected && session_->pairing &&
      session_->pairing->transport == LinkTransport::usb) {
    co_await startUsbSenderWithFallback();
  }
  notify();
}

}  // namespace tessaron
