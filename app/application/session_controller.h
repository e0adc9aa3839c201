// The one session object: receiver and camera sessions over Wi-Fi and USB, quality, and every user
// setting. Screens read its state through the getters and change it only through its operations; it
// notifies its listeners after every change.
//
// What one pairing run knows lives in a LinkSession (link_session.h), replaced at every teardown;
// how the picture is framed lives in Framing (framing.h). The code is split by concern:
// session_controller_core.cc (construction, teardown, statuses), _receiver.cc (receiver role and
// the peer set-up both roles share), _camera.cc (camera role), _usb_and_quality.cc (USB events and
// quality), _preferences.cc (settings and their store).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/framing.h"
#include "application/settings.h"
#include "domain/models/camera_quality.h"
#include "domain/models/connection_state.h"
#include "domain/models/pairing_info.h"
#include "domain/models/usb_device.h"
#include "domain/signaling/signaling_message.h"
#include "tessaron/platform/change_notifier.h"
#include "tessaron/platform/future.h"
#include "tessaron/platform/liveness.h"
#include "tessaron/platform/timer.h"

namespace tessaron {

class LocalSignalingService;
class WebRtcService;
class UsbBridgeService;
class VirtualCameraService;
class FallbackImageService;
class PreferenceStore;
class ReceivedVideoRoutes;
struct LinkSession;
class PermissionService;

namespace engine {
class VideoSource;
}  // namespace engine

namespace webrtc {
class RTCVideoRenderer;
class MediaStream;
}  // namespace webrtc

// What the controller is built from. Each factory is called once, in the construction order; the
// default set makes the real services. Tests replace any of them.
struct SessionControllerDependencies {
  std::function<std::unique_ptr<LocalSignalingService>()> signaling;
  std::function<std::unique_ptr<WebRtcService>()> webRtc;
  std::function<std::unique_ptr<UsbBridgeService>()> usbBridge;
  std::function<std::unique_ptr<VirtualCameraService>()> virtualCamera;
  std::function<std::unique_ptr<FallbackImageService>()> fallbackImages;
  std::function<std::unique_ptr<webrtc::RTCVideoRenderer>()> renderer;
  // The shared preference store.
  std::function<Future<PreferenceStore*>()> preferences;
  // Keeps the screen awake (true) or lets it blank again (false).
  std::function<Future<void>(bool)> wakeLock;
  // Camera and microphone permissions.
  std::function<std::unique_ptr<PermissionService>()> permissions;
  // The controller's own time limits; the main loop's clock when left out.
  TimerScheduler* timers = nullptr;

  static SessionControllerDependencies real();
};

// A sentence for the user that belongs to no status. Without a duration it stays until it is closed.
struct SessionNotice {
  std::string text;
  std::optional<std::chrono::milliseconds> duration;
  bool operator==(const SessionNotice&) const = default;
};

class SessionController : public ChangeNotifier {
 public:
  static constexpr const char* kDefaultQualityId = settings::quality.defaultValue.data();
  static constexpr int kUsbPairingPort = 27383;
  static constexpr const char* kUsbPairingHost = "127.0.0.1";
  static constexpr std::size_t kMaxPendingCandidates = 100;
  // How long a phone that joined may take to bring the video up before the receiver gives up on
  // it and offers a new pairing.
  static constexpr std::chrono::seconds kNegotiationLimit{20};
  static constexpr const char* kPhoneDidNotConnect =
      "The phone did not finish connecting. Scan the new code to pair again.";
  static constexpr const char* kNetworkLeft =
      "This computer left the local network. Connect to the network and try again.";
  // How long after the answer was applied the media path may take to come up; ICE that has not
  // connected by then will not.
  static constexpr std::chrono::seconds kMediaPathLimit{10};
  static constexpr const char* kNoMediaPath =
      "No video could get through between the devices. A firewall or the Wi-Fi network may be blocking it.";
  static constexpr const char* kVideoLinkInterrupted = "The video link was interrupted.";
  // How long a live link whose media stopped (a Wi-Fi blip) may take to come back by itself.
  static constexpr std::chrono::seconds kReconnectLimit{30};
  static constexpr const char* kReconnecting = "Reconnecting\u2026";
  // How often a camera whose socket was lost tries to join its receiver again.
  static constexpr std::chrono::seconds kRejoinInterval{1};
  static constexpr const char* kCodeAlreadyUsed = "That code was already used. Scan the new code.";
  static constexpr std::chrono::seconds kCodeAlreadyUsedDuration{4};
  static constexpr const char* kMicrophoneUnavailable = "Microphone unavailable: sending video only.";
  static constexpr std::chrono::seconds kMicrophoneUnavailableDuration{6};

  SessionController();
  explicit SessionController(SessionControllerDependencies dependencies);
  ~SessionController() override;

  // --- Services and renderers (owned) ---
  LocalSignalingService& signaling() { return *signaling_; }
  WebRtcService& webRtc() { return *webRtc_; }
  UsbBridgeService& usbBridge() { return *usbBridge_; }
  VirtualCameraService& virtualCamera() { return *virtualCamera_; }
  FallbackImageService& fallbackImages() { return *fallbackImages_; }
  webrtc::RTCVideoRenderer& localRenderer() { return *localRenderer_; }
  webrtc::RTCVideoRenderer& remoteRenderer() { return *remoteRenderer_; }

  // --- State ---
  // Completes when the start-up initialisation (renderers, then preferences) has finished.
  Future<void> ready() const { return ready_; }
  const LinkStatus& status() const { return status_; }
  const std::optional<PairingInfo>& pairing() const;
  double videoWidth() const { return videoWidth_; }
  double videoHeight() const { return videoHeight_; }
  const std::optional<std::string>& streamQualityId() const;
  const std::vector<UsbDevice>& usbDevices() const { return usbDevices_; }
  bool isDisposed() const { return disposed_; }

  const std::string& qualityId() const { return qualityId_; }
  bool sendVideoEnabled() const { return sendVideoEnabled_; }
  bool receiveVideoEnabled() const { return receiveVideoEnabled_; }
  bool audioEnabled() const { return audioEnabled_; }
  bool useFrontCamera() const { return useFrontCamera_; }
  bool keepScreenOn() const { return keepScreenOn_; }
  bool virtualCameraEnabled() const { return virtualCameraEnabled_; }
  const std::optional<std::string>& fallbackImagePath() const { return fallbackImagePath_; }
  OrientationMode orientationMode() const { return framing_.orientationMode(); }
  int manualRotation() const { return framing_.manualRotation(); }
  int sourceRotation() const { return framing_.sourceRotation(); }
  bool mirrorPreview() const { return framing_.mirror(); }
  CropMode cropMode() const { return framing_.cropMode(); }
  bool fillScreen() const { return framing_.fillScreen(); }
  const CropPosition& cropPosition() const { return framing_.cropPosition(); }
  const engine::PictureRegion& freeCropRect() const { return framing_.freeCropRect(); }
  bool cleanPreview() const { return cleanPreview_; }
  LinkTransport defaultTransport() const { return defaultTransport_; }
  LinkRole preferredRole() const { return preferredRole_; }
  bool launchDirectly() const { return launchDirectly_; }
  bool pairWithPhoneBrowser() const { return pairWithPhoneBrowser_; }
  // The USB receiver sent the phone's browser to the camera page (chosen, or the app is missing).
  bool usbPhoneBrowserOpened() const;
  // The address a phone's browser opens for the camera page of the current Wi-Fi receiver, with its
  // one-time token in the fragment; none while that door is shut.
  std::optional<std::string> cameraPageLink() const;
  // Why the camera page cannot be opened now (empty when it can, or when no receiver runs).
  std::string cameraPageProblem() const;

  // The rotation handed to the virtual camera: source plus manual rotation, in 0..359.
  int appliedRotation() const { return framing_.appliedRotation(); }

  // --- Core ---
  Future<void> stop();
  void dispose();
  std::optional<PairingInfo> takePendingPairing();
  // Sentences for the user that belong to no status (the settings cannot be saved, a stored file
  // was unusable, a spent code was scanned), each taken once, oldest first; the application root
  // shows them as message bars.
  std::optional<SessionNotice> takeNotice();

  // --- Receiver ---
  Future<void> startReceiver(LinkTransport transport);

  // --- Camera ---
  Future<void> startSender(PairingInfo pairing);
  Future<void> retrySender();
  Future<void> switchCamera();
  Future<void> setAudioEnabled(bool enabled);
  Future<void> setQuality(std::string id);

  // --- USB and quality ---
  // The phone in use: the connected one, else the one chosen.
  std::optional<UsbDevice> usbDevice() const;
  // The phone chosen in the selector (or by the last start), else the connected one.
  std::optional<UsbDevice> selectedUsbDevice() const;
  std::optional<std::int64_t> usbPreviewTextureId() const;
  // The receiver session's decoded video over either transport, from the peer's stream or the
  // phone's "connected" to the teardown; the on-screen view adds itself as one of its sinks.
  std::shared_ptr<engine::VideoSource> receivedVideo() const;
  const CameraQualityProfile& qualityProfile() const;
  const std::string& qualityLabel() const;
  const std::string& streamQualityLabel() const;
  std::vector<const CameraQualityProfile*> availableQualityProfiles() const;
  Future<void> selectUsbDevice(UsbDevice device);
  Future<void> retryUsbConnection();
  Future<void> requestQuality(std::string id);

  // --- Preferences and display settings ---
  Future<void> setOrientationMode(OrientationMode mode);
  Future<void> rotatePreview();
  Future<void> setCropMode(CropMode mode);
  Future<void> setMirrorPreview(bool mirror);
  void updateCropPosition(CropPosition offset);
  Future<void> saveCropPosition();
  Future<void> resetCropPosition();
  void updateFreeCropRect(engine::PictureRegion rect);
  Future<void> saveFreeCropRect();
  void setCleanPreview(bool value);
  // The size of the area the video display frames the picture in (not persisted): what fill and
  // free show of the picture, and so what the virtual camera sends, depends on it.
  void setPreviewViewport(double width, double height);
  Future<void> setVirtualCameraEnabled(bool enabled);
  Future<void> toggleKeepScreenOn();
  Future<void> pickFallbackImage();
  Future<void> clearFallbackImage();
  Future<void> setSendVideoEnabled(bool enabled);
  Future<void> setReceiveVideoEnabled(bool enabled);
  Future<void> setLaunchDirectly(bool enabled);
  Future<void> setPairWithPhoneBrowser(bool enabled);
  Future<void> setDefaultTransport(LinkTransport transport);
  Future<void> setPreferredRole(LinkRole role);

  // A new pairing token: 18 bytes of the system's secure random source, URL-safe Base64 unpadded.
  static std::string newToken();
  // The user-facing sentence for an error.
  static std::string describeError(std::exception_ptr error);
  // The text form of an error, as a status's error code shows it.
  static std::string errorText(std::exception_ptr error);

 protected:
  // The one way a status changes; open to a subclass that shows screens any status.
  void setStatus(LinkStatus status);
  void fail(std::string message, std::exception_ptr error);
  template <class E>
  void fail(std::string message, const E& error) {
    fail(std::move(message), std::make_exception_ptr(error));
  }

 private:
  // Core
  Future<void> initialize();
  // Both renderers came up; what renderersReady_ completed with, as the renderers say it.
  bool renderersInitialized() const;
  void notify();
  Future<void> shutdownMediaPipeline();
  // Whether an offer's DTLS certificate is the one the pairing link names (any, without one).
  bool offerFromPairedReceiver(const std::string& sdp) const;
  void handlePairingRequested(PairingInfo pairing);
  void postNotice(std::string sentence, std::optional<std::chrono::milliseconds> duration = std::nullopt);
  void handleRemoteRendererResize();
  Future<void> setWakeLock(bool enabled);
  static Future<void> runTeardownStep(std::function<Future<void>()> step);

  // Receiver
  Future<void> startReceiverRun(LinkTransport transport);
  Future<void> beginReceiverNegotiation();
  // The peer and its offer, made while the code is shown; its candidates wait for the socket.
  Future<std::string> prepareReceiverOffer();
  // "(N ms after the join)", for the step timings in the debug log.
  std::string sinceJoin() const;
  Future<void> handleReceiverSignal(signaling::Message message);
  Future<void> createPeer(std::optional<PairingInfo> pairingOverride = std::nullopt);
  void sendSignal(const signaling::Message& message);
  Future<void> acceptOrQueueCandidate(signaling::Candidate candidate);
  Future<void> addCandidate(signaling::Candidate candidate);
  Future<void> flushCandidates();
  void handleDisconnect();
  // The endpoint keeps listening: the next phone gets a token nobody has used, and the code shows it.
  void offerFreshPairing();
  // Watches the answered negotiation of the current peer until its media path is up.
  void watchMediaPath();
  void failWithoutMediaPath();
  // The link was live and broke for good: the failure, and for the receiver a new code.
  void failInterrupted();
  Future<void> offerNewPairingAfterUnfinishedNegotiation();
  // The live link's socket was lost: keep the session for kReconnectLimit while the camera joins
  // again with the resume token. False when there is nothing to resume.
  bool resumeAfterLostSocket();
  Future<void> rejoinReceiver();
  Future<void> handleEndpointLost();

  // Camera
  Future<std::shared_ptr<webrtc::MediaStream>> openWebRtcCameraWithFallback(
      const CameraQualityProfile* profile = nullptr);
  Future<void> handleSenderSignal(signaling::Message message);
  // Joins with the camera's callbacks. Not inside a co_await: GCC 12 destroys the temporaries of an
  // awaited call twice.
  Future<void> joinReceiver(const PairingInfo& pairing);
  Future<void> startUsbSenderWithFallback();
  Future<void> startUsbSender(const CameraQualityProfile& profile, bool highQuality);
  void handleUsbSenderFailed(std::string message);

  // USB and quality
  void handleUsbConnected(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                          std::optional<std::int64_t> frameRate, std::optional<std::string> orientation);
  void handleUsbDisconnected(std::string message);
  void handleUsbCapabilities(std::int64_t mask);
  void handleSourceRotation(std::int64_t degrees);
  void updateQualityFromDimensions(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                   std::optional<std::int64_t> frameRate);
  Future<void> clampQualityToCapabilities();

  // Preferences
  Future<PreferenceStore*> store();
  Future<void> loadPreferences();
  Future<void> migrateManualRotationPreferences();
  Future<void> restoreDeviceDisplayPreferences();
  std::string devicePreferenceKey(const std::string& key) const;
  // The key a setting is written under now: the phone's key for a per-phone setting while a phone is
  // known, else the bare key.
  template <class T>
  std::string keyFor(const Setting<T>& setting) const {
    return setting.scope == SettingScope::global ? std::string(setting.key)
                                                 : devicePreferenceKey(std::string(setting.key));
  }
  Future<void> saveOrientationMode();
  // Writes the value under keyFor(setting).
  template <class T>
  Future<void> save(const Setting<T>& setting, typename SettingStorage<T>::Value value) {
    return writeSetting(store(), setting, keyFor(setting), std::move(value));
  }
  // Every plain setter's path: the value kept, written under keyFor(setting), what follows from it
  // (when given) awaited, then the listeners told.
  template <class T>
  Future<void> keep(const Setting<T>& setting, typename SettingStorage<T>::Value& field,
                    typename SettingStorage<T>::Value value, std::function<Future<void>()> then = nullptr) {
    field = value;
    co_await save(setting, std::move(value));
    if (then) co_await then();
    notify();
  }
  // Tells the virtual camera which part of the picture the framing shows, when that part changed.
  Future<void> pushVirtualCameraCrop();

  SessionControllerDependencies dependencies_;

  std::unique_ptr<LocalSignalingService> signaling_;
  std::unique_ptr<WebRtcService> webRtc_;
  std::unique_ptr<UsbBridgeService> usbBridge_;
  std::unique_ptr<VirtualCameraService> virtualCamera_;
  std::unique_ptr<FallbackImageService> fallbackImages_;
  std::unique_ptr<PermissionService> permissions_;

  Future<void> ready_;
  LinkStatus status_ = LinkStatus::idle();
  // The current run; the teardown replaces it with a blank one.
  std::unique_ptr<LinkSession> session_;
  std::optional<PairingInfo> pendingPairing_;
  std::deque<SessionNotice> notices_;
  std::unique_ptr<webrtc::RTCVideoRenderer> localRenderer_;
  std::unique_ptr<webrtc::RTCVideoRenderer> remoteRenderer_;
  // Connects the receiver session's decoded video to the remote renderer and the virtual camera.
  std::unique_ptr<ReceivedVideoRoutes> receivedVideo_;
  Completer<void> renderersReady_;
  double videoWidth_ = 16;
  double videoHeight_ = 9;
  std::optional<Future<void>> receiverStart_;
  std::optional<LinkTransport> receiverStartTransport_;
  std::optional<std::int64_t> usbProfileMask_;
  std::vector<UsbDevice> usbDevices_;
  std::optional<UsbDevice> selectedUsbDevice_;
  bool disposed_ = false;

  // Settings start at their defaults from the table in settings.h.
  std::string qualityId_{settings::quality.defaultValue};
  bool sendVideoEnabled_ = settings::sendVideoEnabled.defaultValue;
  bool receiveVideoEnabled_ = settings::receiveVideoEnabled.defaultValue;
  bool audioEnabled_ = settings::audioEnabled.defaultValue;
  bool useFrontCamera_ = settings::useFrontCamera.defaultValue;
  bool keepScreenOn_ = settings::keepScreenOn.defaultValue;
  bool virtualCameraEnabled_ = settings::virtualCameraEnabled.defaultValue;
  std::optional<std::string> fallbackImagePath_;
  Framing framing_;
  bool cleanPreview_ = false;
  LinkTransport defaultTransport_ = settings::defaultTransport.defaultValue;
  LinkRole preferredRole_ = settings::preferredRole.defaultValue;
  bool launchDirectly_ = settings::launchDirectly.defaultValue;
  bool pairWithPhoneBrowser_ = settings::pairWithPhoneBrowser.defaultValue;

  // The pairing of the last camera start that failed after its teardown; what retrySender reuses.
  std::optional<PairingInfo> failedSenderPairing_;
  // The teardown that dispose() started.
  Future<void> disposal_;

  // Ends when the controller is destroyed, so late service callbacks find it gone.
  Liveness liveness_;
};

}  // namespace tessaron
