/*
 * Runs the WebRTC offer and answer exchange over one peer connection and one local stream. A
 * sender calls createPeer and openCamera, then addLocalTracks, and only then makes or accepts an
 * offer, so that the description covers its tracks. Local candidates leave through the callback
 * given to createPeer, and remote ones enter through addCandidate. Methods that wait on the peer
 * or stream first copy its shared pointer, so a close during the wait cannot free it under them.
 */
#include "data/services/webrtc_service.h"

#include <utility>

#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/webrtc/dtls_certificate.h"
#include "tessaron/webrtc/media_devices.h"

namespace tessaron {

using webrtc::MediaStream;
using webrtc::RTCPeerConnection;
using webrtc::RTCRtpSender;

// Without ICE servers there is no STUN or TURN help, so both ends must reach each other directly,
// as on one local network.
engine::ValueMap WebRtcService::peerConfiguration() {
  return engine::ValueMap{{"iceServers", engine::ValueList{}}, {"sdpSemantics", "unified-plan"}};
}

// The size and rate are given twice, as plain values and as minimums under "mandatory", the older
// constraint form. A profile of 1280x720 at 30 sets both width and minWidth to 1280.
engine::ValueMap WebRtcService::cameraConstraints(bool audio, const CameraQualityProfile& profile, bool frontCamera) {
  engine::ValueMap mandatory{{"minWidth", profile.width}, {"minHeight", profile.height}, {"minFrameRate", profile.fps}};
  engine::ValueMap video{{"facingMode", frontCamera ? "user" : "environment"},
                         {"width", profile.width},
                         {"height", profile.height},
                         {"frameRate", profile.fps},
                         {"mandatory", std::move(mandatory)}};
  return engine::ValueMap{{"audio", audio}, {"video", std::move(video)}};
}

// Asks for both kinds of media, so an offer made without local tracks can still receive sound and
// picture.
engine::ValueMap WebRtcService::offerOptions() {
  return engine::ValueMap{{"offerToReceiveAudio", true}, {"offerToReceiveVideo", true}};
}

// Empty because an answer follows the media sections that the offer already lists.
engine::ValueMap WebRtcService::answerOptions() { return engine::ValueMap{}; }

// Returns its own shared reference, which keeps the peer alive through the caller's waits. In the
// coroutines that call it, the error arrives through the returned future.
std::shared_ptr<RTCPeerConnection> WebRtcService::requirePeer() const {
  if (!peer_) throw StateError(kNotReady);
  return peer_;
}

Future<void> WebRtcService::createPeer(IceCandidateCallback onIceCandidate, RemoteStreamCallback onRemoteStream,
                                       ConnectionStateCallback onConnectionState) {
  // Also drops the cached senders, which belong to the old peer. If creating the new one fails, no
  // peer is left and requirePeer throws.
  co_await closePeer();
  // Operands of co_await are kept in named locals: GCC 12 can destroy temporaries there twice.
  auto creating = RTCPeerConnection::create(peerConfiguration());
  auto peer = co_await creating;
  peer_ = peer;
  // The handlers capture the callbacks and not this object, so a late event from a peer does not
  // touch the service.
  peer->onIceCandidate = [onIceCandidate](const webrtc::RTCIceCandidate& candidate) {
    // A candidate without a line marks the end of gathering.
    if (candidate.candidate && onIceCandidate) onIceCandidate(candidate);
  };
  peer->onTrack = [onRemoteStream](const webrtc::RTCTrackEvent& event) {
    // This event comes once per track, so a stream with sound and picture can be reported twice. A
    // track without a stream is not reported.
    if (!event.streams.empty() && onRemoteStream) onRemoteStream(event.streams.front());
  };
  peer->onConnectionState = [onConnectionState](webrtc::RTCPeerConnectionState state) {
    if (onConnectionState) onConnectionState(state);
  };
  peer->onIceGatheringState = [](webrtc::RTCIceGatheringState) {};
  peer->onIceConnectionState = [](webrtc::RTCIceConnectionState) {};
}

Future<std::shared_ptr<MediaStream>> WebRtcService::openCamera(bool audio, const CameraQualityProfile& profile,
                                                               bool frontCamera) {
  // Computed before the first wait: the profile is a reference.
  auto constraints = cameraConstraints(false, profile, frontCamera);
  co_await closeLocalStream();
  auto opening = webrtc::MediaDevices::getUserMedia(std::move(constraints));
  auto stream = co_await opening;
  // Stored before the microphone is asked for, so closeLocalStream can already find the camera
  // during that wait.
  localStream_ = stream;
  microphoneUnavailable_ = false;
  if (!audio) co_return stream;
  // The microphone is asked for apart: a camera without sound still streams.
  try {
    auto hearing = webrtc::MediaDevices::getUserMedia(engine::ValueMap{{"audio", engine::Value(true)}});
    auto sound = co_await hearing;
    // The sound joins the camera's stream, so addLocalTracks and closeLocalStream handle both
    // through one object.
    for (auto& track : sound->getAudioTracks()) stream->addTrack(track);
  } catch (const Exception& e) {
    microphoneUnavailable_ = true;
    debugLog("The microphone could not be opened: " + e.toString());
  }
  co_return stream;
}

// Keeps the first sender of each kind and does not replace one already cached: audio A, video V
// and video W leave A and V. A sender without a track is skipped because its kind cannot be read.
void WebRtcService::cacheExistingSenders(const std::vector<std::shared_ptr<RTCRtpSender>>& senders) {
  for (const auto& sender : senders) {
    auto track = sender->track();
    if (!track) continue;
    if (track->kind() == "audio" && !audioSender_) {
      audioSender_ = sender;
    } else if (track->kind() == "video" && !videoSender_) {
      videoSender_ = sender;
    }
  }
}

Future<void> WebRtcService::addLocalTracks() {
  auto peer = peer_;
  auto stream = localStream_;
  if (!peer || !stream) co_return;
  // Senders the peer already has are recorded first, so a repeated call does not add the same kind
  // twice.
  cacheExistingSenders(co_await peer->getSenders());
  auto tracks = stream->getAudioTracks();
  for (auto& track : stream->getVideoTracks()) tracks.push_back(track);
  for (auto& track : tracks) {
    // At most one track per kind is sent: with two video tracks, the first fills videoSender_ and
    // the second is passed over.
    if (track->kind() == "video" && !videoSender_) {
      videoSender_ = co_await peer->addTrack(track, stream);
    } else if (track->kind() == "audio" && !audioSender_) {
      audioSender_ = co_await peer->addTrack(track, stream);
    }
  }
  // Before the join, as the certificate: the receiver's offer is then answered at once.
  auto starting = peer->sendersStarted();
  co_await starting;
}

Future<void> WebRtcService::removeLocalTracks() {
  auto peer = peer_;
  if (!peer) co_return;
  auto senders = co_await peer->getSenders();
  for (auto& sender : senders) {
    auto track = sender->track();
    if (!track) continue;
    if (track->kind() == "audio" || track->kind() == "video") co_await peer->removeTrack(sender);
  }
  // Without this reset, addLocalTracks would take both kinds as already sent and add nothing.
  audioSender_.reset();
  videoSender_.reset();
}

Future<webrtc::RTCSessionDescription> WebRtcService::makeOffer() {
  auto peer = requirePeer();
  auto creating = peer->createOffer(offerOptions());
  auto offer = co_await creating;
  // Setting the local description starts candidate gathering, so candidates may reach the callback
  // before the caller has sent the offer.
  co_await peer->setLocalDescription(offer);
  co_return offer;
}

// The order is fixed: an answer can only be created once the remote offer is set, and it takes
// effect here once it is the local description.
Future<webrtc::RTCSessionDescription> WebRtcService::acceptOffer(std::string sdp) {
  auto peer = requirePeer();
  webrtc::RTCSessionDescription offer{std::move(sdp), "offer"};
  co_await peer->setRemoteDescription(offer);
  auto creating = peer->createAnswer(answerOptions());
  auto answer = co_await creating;
  co_await peer->setLocalDescription(answer);
  co_return answer;
}

// Completes an exchange begun by makeOffer on the same peer.
Future<void> WebRtcService::acceptAnswer(std::string sdp) {
  auto peer = requirePeer();
  webrtc::RTCSessionDescription answer{std::move(sdp), "answer"};
  co_await peer->setRemoteDescription(answer);
}

Future<void> WebRtcService::addCandidate(std::string candidate, std::optional<int> lineIndex,
                                         std::optional<std::string> mid) {
  auto peer = requirePeer();
  // The field order differs from the parameter order: mid comes before the line index.
  webrtc::RTCIceCandidate iceCandidate{std::move(candidate), std::move(mid), lineIndex};
  co_await peer->addCandidate(iceCandidate);
}

Future<void> WebRtcService::switchCamera() {
  auto stream = localStream_;
  if (!stream) co_return;
  auto videoTracks = stream->getVideoTracks();
  if (videoTracks.empty()) co_return;
  // Only the first video track is switched; the cached senders stay as they are.
  co_await webrtc::MediaDevices::switchCamera(videoTracks.front());
}

// Mutes without removing the track or its sender, so no new offer is needed. Without a stream or
// an audio track it does nothing.
Future<void> WebRtcService::setMicrophoneEnabled(bool enabled) {
  if (localStream_) {
    for (auto& track : localStream_->getAudioTracks()) track->setEnabled(enabled);
  }
  co_return;
}

Future<void> WebRtcService::closeLocalStream() {
  // Taken out of the member before the first wait, so a second call meanwhile finds nothing and
  // does not stop the tracks twice.
  auto stream = std::exchange(localStream_, nullptr);
  if (!stream) co_return;
  for (auto& track : stream->getAudioTracks()) co_await track->stop();
  for (auto& track : stream->getVideoTracks()) co_await track->stop();
  co_await stream->dispose();
}

Future<void> WebRtcService::closePeer() {
  // Cleared before the waits, so calls made while the old peer closes see no peer, and the senders
  // go even when there was none.
  auto peer = std::exchange(peer_, nullptr);
  audioSender_.reset();
  videoSender_.reset();
  if (!peer) co_return;
  co_await peer->close();
  co_await peer->dispose();
}

// The peer goes first, so it is no longer sending when the tracks are stopped.
Future<void> WebRtcService::close() {
  co_await closePeer();
  co_await closeLocalStream();
}

Future<Sha256Digest> WebRtcService::certificateFingerprint() {
  auto making = webrtc::processDtlsCertificate();
  auto certificate = co_await making;
  co_return certificate->sha256;
}

bool WebRtcService::descriptionProvesFingerprint(const std::string& sdp, const Sha256Digest& fingerprint) {
  return webrtc::descriptionProvesFingerprint(sdp, fingerprint);
}

}  // namespace tessaron
