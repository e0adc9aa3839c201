// The controller's WebRTC media: at most one peer connection and at most one local camera stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/models/camera_quality.h"
#include "domain/models/receiver_fingerprint.h"
#include "tessaron/engine/value.h"
#include "tessaron/platform/future.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/peer_connection.h"

namespace tessaron {

class WebRtcService {
 public:
  using IceCandidateCallback = std::function<void(const webrtc::RTCIceCandidate& candidate)>;
  using RemoteStreamCallback = std::function<void(std::shared_ptr<webrtc::MediaStream> stream)>;
  using ConnectionStateCallback = std::function<void(webrtc::RTCPeerConnectionState state)>;

  static constexpr const char* kNotReady = "The WebRTC session is not ready.";

  // Cheap: no device or network is touched until an operation is called.
  WebRtcService() = default;
  virtual ~WebRtcService() = default;
  WebRtcService(const WebRtcService&) = delete;
  WebRtcService& operator=(const WebRtcService&) = delete;

  // Replaces any existing peer.
  virtual Future<void> createPeer(IceCandidateCallback onIceCandidate, RemoteStreamCallback onRemoteStream,
                                  ConnectionStateCallback onConnectionState);
  // Replaces any existing local stream; the old one is closed before the camera is asked. Only the
  // camera can fail it: a microphone that cannot be opened leaves a stream without sound, and
  // microphoneUnavailable() says so.
  virtual Future<std::shared_ptr<webrtc::MediaStream>> openCamera(bool audio, const CameraQualityProfile& profile,
                                                                  bool frontCamera);
  // The last openCamera asked for sound and got none.
  bool microphoneUnavailable() const { return microphoneUnavailable_; }
  virtual Future<void> addLocalTracks();
  virtual Future<void> removeLocalTracks();
  virtual Future<webrtc::RTCSessionDescription> makeOffer();
  virtual Future<webrtc::RTCSessionDescription> acceptOffer(std::string sdp);
  virtual Future<void> acceptAnswer(std::string sdp);
  virtual Future<void> addCandidate(std::string candidate, std::optional<int> lineIndex,
                                    std::optional<std::string> mid);
  virtual Future<void> switchCamera();
  virtual Future<void> setMicrophoneEnabled(bool enabled);
  virtual Future<void> closeLocalStream();
  virtual Future<void> closePeer();
  virtual Future<void> close();
  // SHA-256 of the DTLS certificate every peer of this process presents. The first call starts
  // making it off the main loop, so a caller that asks while it waits spares the first peer that cost.
  virtual Future<Sha256Digest> certificateFingerprint();
  // Whether every DTLS fingerprint the description names is this one (and it names one).
  static bool descriptionProvesFingerprint(const std::string& sdp, const Sha256Digest& fingerprint);

  // What the service hands the engine.
  static engine::ValueMap peerConfiguration();
  static engine::ValueMap cameraConstraints(bool audio, const CameraQualityProfile& profile, bool frontCamera);
  static engine::ValueMap offerOptions();
  static engine::ValueMap answerOptions();

  // Read-only views of the state, for the controller's preview and for tests.
  const std::shared_ptr<webrtc::RTCPeerConnection>& peer() const { return peer_; }
  const std::shared_ptr<webrtc::MediaStream>& localStream() const { return localStream_; }
  const std::shared_ptr<webrtc::RTCRtpSender>& audioSender() const { return audioSender_; }
  const std::shared_ptr<webrtc::RTCRtpSender>& videoSender() const { return videoSender_; }

 private:
  // The current peer, or a StateError kNotReady.
  std::shared_ptr<webrtc::RTCPeerConnection> requirePeer() const;
  void cacheExistingSenders(const std::vector<std::shared_ptr<webrtc::RTCRtpSender>>& senders);

  std::shared_ptr<webrtc::RTCPeerConnection> peer_;
  std::shared_ptr<webrtc::MediaStream> localStream_;
  std::shared_ptr<webrtc::RTCRtpSender> audioSender_;
  std::shared_ptr<webrtc::RTCRtpSender> videoSender_;

 protected:
  bool microphoneUnavailable_ = false;
};

}  // namespace tessaron
