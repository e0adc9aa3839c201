// RTCPeerConnection and friends, shaped like the W3C WebRTC interfaces, on GStreamer webrtcbin.
//
// Every operation returns a Future and every event handler is called on the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/engine/value.h"
#include "tessaron/platform/future.h"
#include "tessaron/webrtc/media_stream.h"

namespace tessaron::webrtc {

struct RTCSessionDescription {
  std::string sdp;
  // "offer", "answer", "pranswer" or "rollback".
  std::string type;
};

struct RTCIceCandidate {
  // The "candidate:..." line; nothing marks the end of gathering.
  std::optional<std::string> candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
};

enum class RTCPeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };
enum class RTCIceConnectionState { kNew, kChecking, kConnected, kCompleted, kFailed, kDisconnected, kClosed };
enum class RTCIceGatheringState { kNew, kGathering, kComplete };
enum class RTCSignalingState {
  kStable,
  kHaveLocalOffer,
  kHaveRemoteOffer,
  kHaveLocalPranswer,
  kHaveRemotePranswer,
  kClosed
};

// The W3C names: "new", "connecting", "connected", "disconnected", "failed", "closed".
std::string toString(RTCPeerConnectionState state);
std::string toString(RTCIceConnectionState state);
std::string toString(RTCIceGatheringState state);
std::string toString(RTCSignalingState state);

class RTCPeerConnection;

class RTCRtpSender {
 public:
  const std::string& senderId() const { return senderId_; }
  // Nothing once the track was removed.
  std::shared_ptr<MediaStreamTrack> track() const { return track_; }

 private:
  friend class RTCPeerConnection;
  explicit RTCRtpSender(std::string id) : senderId_(std::move(id)) {}
  std::string senderId_;
  std::shared_ptr<MediaStreamTrack> track_;
};

struct RTCTrackEvent {
  std::shared_ptr<MediaStreamTrack> track;
  std::vector<std::shared_ptr<MediaStream>> streams;
  std::optional<std::string> mid;
};

class RTCPeerConnection : public std::enable_shared_from_this<RTCPeerConnection> {
 public:
  // configuration: {"iceServers": [...], "sdpSemantics": "unified-plan", "bundlePolicy": ...}.
  // Only host candidates are gathered when iceServers is empty; semantics other than unified plan
  // are refused.
  static Future<std::shared_ptr<RTCPeerConnection>> create(engine::ValueMap configuration,
                                                           engine::ValueMap constraints = {});
  ~RTCPeerConnection();
  RTCPeerConnection(const RTCPeerConnection&) = delete;
  RTCPeerConnection& operator=(const RTCPeerConnection&) = delete;

  // Event handlers, called on the main loop.
  std::function<void(const RTCIceCandidate&)> onIceCandidate;
  std::function<void(const RTCTrackEvent&)> onTrack;
  std::function<void(RTCPeerConnectionState)> onConnectionState;
  std::function<void(RTCIceConnectionState)> onIceConnectionState;
  std::function<void(RTCIceGatheringState)> onIceGatheringState;
  std::function<void(RTCSignalingState)> onSignalingState;
  std::function<void()> onRenegotiationNeeded;

  // options: {"offerToReceiveAudio": bool, "offerToReceiveVideo": bool}. A side without a sender
  // of a kind offers to receive it in a receive-only section.
  Future<RTCSessionDescription> createOffer(engine::ValueMap options = {});
  Future<RTCSessionDescription> createAnswer(engine::ValueMap options = {});
  Future<void> setLocalDescription(RTCSessionDescription description);
  Future<void> setRemoteDescription(RTCSessionDescription description);
  std::optional<RTCSessionDescription> localDescription() const;
  std::optional<RTCSessionDescription> remoteDescription() const;
  // Candidates may arrive before the remote description; they are held until it is set.
  Future<void> addCandidate(RTCIceCandidate candidate);

  Future<std::vector<std::shared_ptr<RTCRtpSender>>> getSenders();
  Future<std::shared_ptr<RTCRtpSender>> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                 std::shared_ptr<MediaStream> stream);
  Future<bool> removeTrack(std::shared_ptr<RTCRtpSender> sender);
  // A track's encoder starts when it is added, with the default codec. Completes once every such
  // encoder produces output, so that an offer naming that codec is answered without waiting for
  // one; an encoder that fails is left for the negotiation to report.
  Future<void> sendersStarted();

  RTCPeerConnectionState connectionState() const;
  RTCIceConnectionState iceConnectionState() const;
  RTCIceGatheringState iceGatheringState() const;
  RTCSignalingState signalingState() const;

  Future<void> close();
  // Releases the media pipeline; the object is unusable afterwards.
  Future<void> dispose();

  class Impl;

 private:
  explicit RTCPeerConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Tunables of every peer connection in the process.
struct PeerConnectionTuning {
  // Jitter buffer of received media; webrtcbin's default of 200 ms is far too much on a LAN.
  unsigned jitterBufferMs = 30;
  // Extra host addresses given to the ICE agent (libnice leaves loopback out).
  std::vector<std::string> extraHostAddresses;
  // How long the first description waits for a host address to gather on (an interface up with its
  // link running) before gathering starts without one.
  std::chrono::milliseconds hostAddressWait{8000};
  // A connected peer from which nothing arrived for this long is reported "disconnected".
  std::chrono::milliseconds silenceLimit{3000};
  // The video codecs a sender picks from an offer, most wanted first.
  std::vector<std::string> videoCodecPreference{"H264", "VP8"};
  static PeerConnectionTuning& shared();
};

}  // namespace tessaron::webrtc
