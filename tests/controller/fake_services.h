// Fake services for controller tests: they record what the controller asks and answer as scripted.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/session_controller.h"
#include "data/services/fallback_image_service.h"
#include "data/services/local_signaling_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/virtual_camera_service.h"
#include "data/services/webrtc_service.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/texture_registry.h"
#include "tessaron/platform/permission_service.h"
#include "tessaron/platform/preference_store.h"
#include "tessaron/testing/manual_timers.h"

namespace tessaron::testing {

// Shared record of the calls all fakes saw, in order.
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  bool contains(const std::string& call) const;
  std::size_t count(const std::string& call) const;
};

// A scripted outcome for one operation: nothing (succeeds at once), a throw when called, a failure
// delivered later, or a wait for the test to release it.
struct Outcome {
  enum class Kind { succeed, throwAtStart, failLater, hold } kind = Kind::succeed;
  std::exception_ptr error;
  static Outcome succeed() { return {}; }
  template <class E>
  static Outcome throwAtStart(E e) {
    return {Kind::throwAtStart, std::make_exception_ptr(e)};
  }
  template <class E>
  static Outcome failLater(E e) {
    return {Kind::failLater, std::make_exception_ptr(e)};
  }
  static Outcome hold() { return {Kind::hold, nullptr}; }
};

// Runs an outcome: returns the future the operation yields. Held operations are released by
// completing the completer stored in held.
Future<void> play(const Outcome& outcome, std::vector<Completer<void>>& held);

class FakeSignaling : public LocalSignalingService {
 public:
  explicit FakeSignaling(CallLog& log) : log_(log) {}

  Future<PairingInfo> host(Callback onDisconnected, Callback onPeerConnected, MessageHandler onMessage,
                           std::optional<std::string> quality, std::string token, LinkTransport transport) override;
  Future<void> join(Callback onDisconnected, MessageHandler onMessage, PairingInfo pairing) override;
  void send(const nlohmann::ordered_json& message) override;
  Future<void> close() override;
  void offerToken(std::string token) override;
  bool socketWasLost() const override { return lost; }

  // Delivers a message as the peer would; returns the handler's result.
  Future<void> deliver(nlohmann::json message) { return onMessage(std::move(message)); }

  Callback onDisconnected;
  Callback onPeerConnected;
  MessageHandler onMessage;
  std::vector<std::string> hostedTokens;
  std::vector<std::string> offeredTokens;
  // What socketWasLost() says of the last onDisconnected.
  bool lost = false;
  std::optional<std::string> hostedQuality;
  // What went out, as the text on the wire.
  std::vector<std::string> sent;
  std::optional<PairingInfo> joined;
  Outcome hostOutcome;
  Outcome closeOutcome;
  Outcome joinOutcome;
  std::vector<Completer<void>> held;

 private:
  CallLog& log_;
};

class FakeWebRtc : public WebRtcService {
 public:
  explicit FakeWebRtc(CallLog& log) : log_(log) {}

  Future<void> createPeer(IceCandidateCallback onIceCandidate, RemoteStreamCallback onRemoteStream,
                          ConnectionStateCallback onConnectionState) override;
  Future<std::shared_ptr<webrtc::MediaStream>> openCamera(bool audio, const CameraQualityProfile& profile,
                                                          bool frontCamera) override;
  Future<void> addLocalTracks() override;
  Future<void> removeLocalTracks() override;
  Future<webrtc::RTCSessionDescription> makeOffer() override;
  Future<webrtc::RTCSessionDescription> acceptOffer(std::string sdp) override;
  Future<void> acceptAnswer(std::string sdp) override;
  Future<void> addCandidate(std::string candidate, std::optional<int> lineIndex,
                            std::optional<std::string> mid) override;
  Future<void> switchCamera() override;
  Future<void> setMicrophoneEnabled(bool enabled) override;
  Future<void> close() override;
  Future<Sha256Digest> certificateFingerprint() override;

  IceCandidateCallback onIceCandidate;
  RemoteStreamCallback onRemoteStream;
  ConnectionStateCallback onConnectionState;
  struct Candidate {
    std::string line;
    std::optional<int> lineIndex;
    std::optional<std::string> mid;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> acceptedAnswers;
  Sha256Digest fingerprint{};
  // Profiles the camera can open; any other fails with an overconstrained error.
  std::vector<std::string> supportedProfiles{"720p30", "720p60", "1080p30", "1080p60"};
  std::vector<std::string> openAttempts;
  // The microphone cannot be opened: the camera opens without sound.
  bool microphoneFails = false;
  Outcome acceptAnswerOutcome;
  Outcome closeOutcome;
  Outcome makeOfferOutcome;
  std::vector<Completer<void>> held;

 private:
  CallLog& log_;
};

// Gives a fake its own channel registry before the service's constructor registers on it.
struct OwnChannelRegistry {
  engine::ChannelRegistry channels;
};

class FakeUsbBridge : private OwnChannelRegistry, public UsbBridgeService {
 public:
  explicit FakeUsbBridge(CallLog& log);

  Future<std::vector<UsbDevice>> listDevices() override;
  Future<UsbDevice> startReceiver(PairingInfo pairing, std::optional<UsbDevice> device) override;
  Future<void> disconnect() override;
  Future<void> requestSenderQuality(std::string quality) override;
  Future<void> setVideoGravity(bool fill) override;
  std::shared_ptr<engine::VideoSource> receivedVideo() const override { return video; }

  std::vector<UsbDevice> devices{{"ABC123", "Pixel_7"}};
  std::vector<bool> gravity;
  // What receivedVideo() gives: the phone's texture in a real bridge.
  std::shared_ptr<engine::Texture> video = std::make_shared<engine::Texture>();
  std::optional<PairingInfo> receiverPairing;
  Outcome disconnectOutcome;
  std::vector<Completer<void>> held;

 private:
  CallLog& log_;
};

class FakeVirtualCamera : private OwnChannelRegistry, public VirtualCameraService {
 public:
  explicit FakeVirtualCamera(CallLog& log);

  Future<bool> setEnabled(bool enabled) override;
  Future<void> setRotation(int rotation) override;
  Future<void> setMirror(bool mirror) override;
  // Counts the pictures routed to the virtual camera.
  std::optional<engine::VideoSink> frameSink() override;

  std::vector<int> rotations;
  std::shared_ptr<std::atomic<int>> framesFed = std::make_shared<std::atomic<int>>(0);
  std::vector<bool> mirrors;
  std::vector<bool> enabled;
  // What reached the fake native side behind the real setCrop: left, top, right, bottom.
  std::vector<engine::PictureRegion> crops;

 private:
  CallLog& log_;
};

class FakeFallbackImages : public FallbackImageService {
 public:
  explicit FakeFallbackImages(CallLog& log) : log_(log) {}
  Future<std::optional<std::string>> pickAndStore() override;
  Future<void> clear() override;
  std::optional<std::string> nextPick;
  // Set: the next pick fails with it, as the real service refuses a file that is no picture.
  std::exception_ptr nextFailure;

 private:
  CallLog& log_;
};

class FakePermissions : public PermissionService {
 public:
  Future<PermissionStatus> request(Permission permission) override;
  PermissionStatus camera = PermissionStatus::granted;
  PermissionStatus microphone = PermissionStatus::granted;
  std::vector<Permission> requested;
};

// A controller wired to fakes and a preference store in a temporary directory.
class ControllerHarness {
 public:
  // The store's directory; a new temporary one when empty.
  explicit ControllerHarness(std::string storeDirectory = {});
  ~ControllerHarness();

  // Builds the controller (once); fakes can be scripted before.
  SessionController& controller();
  // Builds and waits for ready.
  SessionController& readyController();
  // Puts the controller in a status as if it had reached it, for screens that show any status.
  void showStatus(LinkStatus status);
  void fail(std::string message, std::exception_ptr error);

  PreferenceStore& store() { return *store_; }
  const std::string& storeDirectory() const { return directory_; }

  CallLog log;
  // The controller's own time limits run on this clock, which moves only when a test advances it.
  ManualTimerScheduler timers;
  // The controller's time limits run on the main loop's clock instead (end-to-end tests of them).
  bool realTimers = false;
  // The real signalling and WebRTC services instead of the fakes (whose pointers then stay unused).
  bool useRealMedia = false;
  // With useRealMedia: makes the signalling service instead of a plain one (a recording subclass).
  std::function<std::unique_ptr<LocalSignalingService>()> realSignaling;
  // Makes the controller's virtual camera service instead of the fake (virtualCamera then stays unused).
  std::function<std::unique_ptr<VirtualCameraService>()> otherVirtualCamera;
  FakeSignaling* signaling = nullptr;
  FakeWebRtc* webRtc = nullptr;
  FakeUsbBridge* usbBridge = nullptr;
  FakeVirtualCamera* virtualCamera = nullptr;
  FakeFallbackImages* fallbackImages = nullptr;
  FakePermissions* permissions = nullptr;
  std::vector<bool> wakeLock;
  Outcome wakeLockOutcome;
  std::vector<Completer<void>> held;
  int notifications = 0;

 private:
  std::string directory_;
  bool ownsDirectory_ = false;
  std::unique_ptr<FakeSignaling> signalingOwned_;
  std::unique_ptr<FakeWebRtc> webRtcOwned_;
  std::unique_ptr<FakeUsbBridge> usbBridgeOwned_;
  std::unique_ptr<FakeVirtualCamera> virtualCameraOwned_;
  std::unique_ptr<FakeFallbackImages> fallbackImagesOwned_;
  std::unique_ptr<FakePermissions> permissionsOwned_;
  std::shared_ptr<PreferenceStore> store_;
  std::unique_ptr<SessionController> controller_;
};

}  // namespace tessaron::testing
