#include "fake_services.h"

#include <utility>

#include <glib.h>

#include <algorithm>

#include "domain/models/link_exceptions.h"
#include "tessaron/platform/main_loop.h"
#include "tessaron/testing/async_test.h"
#include "tessaron/testing/scratch_directory.h"
#include "tessaron/webrtc/media_stream.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron::testing {

bool CallLog::contains(const std::string& call) const { return count(call) > 0; }

// Compares whole strings, so an entry with arguments has to be given in full: "webrtc.openCamera"
// alone does not match "webrtc.openCamera 720p30 audio back".
std::size_t CallLog::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

Future<void> play(const Outcome& outcome, std::vector<Completer<void>>& held) {
  switch (outcome.kind) {
    case Outcome::Kind::succeed:
      return Future<void>::value();
    case Outcome::Kind::throwAtStart:
      // The exception leaves play() itself, so the caller gets no future at all. The error must be
      // set, since rethrowing a null pointer is undefined; the throwAtStart factory fills it.
      std::rethrow_exception(outcome.error);
    case Outcome::Kind::failLater: {
      Completer<void> later;
      // Failing from the main loop gives the caller a pending future first, so its error arrives
      // in a later turn. The lambda owns a copy of the completer because the local one is gone by
      // then.
      runOnMainLoop([later, error = outcome.error]() mutable { later.completeError(error); });
      return later.future();
    }
    case Outcome::Kind::hold: {
      Completer<void> wait;
      // The stored copy completes the same future that is returned here. Entries are appended in
      // call order and not removed, so operations of one fake that share a list are told apart by
      // position.
      held.push_back(wait);
      return wait.future();
    }
  }
  // Every enumerator has already returned or thrown; this serves only a kind outside the
  // enumeration.
  return Future<void>::value();
}

namespace {

// Yields the value once the first future succeeds; if that one fails, the await throws and the
// error becomes the result. Both parameters are taken by value because the coroutine may resume
// after the caller's temporaries are gone.
template <class T>
Future<T> after(Future<void> first, T value) {
  co_await first;
  co_return value;
}

// The real controller, with the one step by which its status changes opened for the harness.
class StatusSettingController final : public SessionController {
 public:
  using SessionController::fail;
  using SessionController::SessionController;
  using SessionController::setStatus;
};

}  // namespace

// --- FakeSignaling ---

Future<PairingInfo> FakeSignaling::host(Callback disconnected, Callback peerConnected, MessageHandler message,
                                        std::optional<std::string> quality, std::string token,
                                        LinkTransport transport) {
  log_.add("signaling.host");
  onDisconnected = std::move(disconnected);
  onPeerConnected = std::move(peerConnected);
  onMessage = std::move(message);
  // Recorded before the outcome is played, so a hosting attempt that fails still shows its token.
  hostedTokens.push_back(token);
  hostedQuality = quality;
  // play() runs before the coroutine is entered, so a throwAtStart outcome is thrown out of host()
  // itself instead of ending up in the future. The pairing echoes the token, transport and quality
  // with a fixed host and port.
  return after(play(hostOutcome, held), PairingInfo{"192.168.1.20", 8090, token, transport, quality});
}

Future<void> FakeSignaling::join(Callback disconnected, MessageHandler message, PairingInfo pairing) {
  log_.add("signaling.join");
  onDisconnected = std::move(disconnected);
  onMessage = std::move(message);
  joined = pairing;
  return play(joinOutcome, held);
}

// Serialised at once, with keys in the order they were inserted, so tests can compare the exact
// text. Messages go to sent and not to the shared log.
void FakeSignaling::send(const nlohmann::ordered_json& message) { sent.push_back(message.dump()); }

void FakeSignaling::offerToken(std::string token) {
  log_.add("signaling.offerToken");
  offeredTokens.push_back(std::move(token));
}

// Neither fires nor clears the stored callbacks; a test that wants a disconnect calls
// onDisconnected itself.
Future<void> FakeSignaling::close() {
  log_.add("signaling.close");
  return play(closeOutcome, held);
}

// --- FakeWebRtc ---

Future<void> FakeWebRtc::createPeer(IceCandidateCallback ice, RemoteStreamCallback stream,
                                    ConnectionStateCallback state) {
  log_.add("webrtc.createPeer");
  onIceCandidate = std::move(ice);
  onRemoteStream = std::move(stream);
  onConnectionState = std::move(state);
  return Future<void>::value();
}

Future<std::shared_ptr<webrtc::MediaStream>> FakeWebRtc::openCamera(bool audio, const CameraQualityProfile& profile,
                                                                    bool frontCamera) {
  // For profile 720p30 with sound on the back camera the entry reads "webrtc.openCamera 720p30
  // audio back".
  log_.add("webrtc.openCamera " + profile.id + (audio ? " audio" : " mute") + (frontCamera ? " front" : " back"));
  // Noted before the support check, so refused profiles appear among the attempts too.
  openAttempts.push_back(profile.id);
  if (std::find(supportedProfiles.begin(), supportedProfiles.end(), profile.id) == supportedProfiles.end()) {
    return Future<std::shared_ptr<webrtc::MediaStream>>::failed(
        webrtc::MediaException("OverconstrainedError", "The camera cannot deliver " + profile.id + "."));
  }
  // Set only when the camera opens: a refused profile leaves the previous value. Opening without
  // audio clears it even if microphoneFails is set.
  microphoneUnavailable_ = audio && microphoneFails;
  return Future<std::shared_ptr<webrtc::MediaStream>>::value(std::make_shared<webrtc::MediaStream>("local", true));
}

Future<void> FakeWebRtc::addLocalTracks() {
  log_.add("webrtc.addLocalTracks");
  return Future<void>::value();
}

Future<void> FakeWebRtc::removeLocalTracks() {
  log_.add("webrtc.removeLocalTracks");
  return Future<void>::value();
}

Future<Sha256Digest> FakeWebRtc::certificateFingerprint() {
  log_.add("webrtc.certificateFingerprint");
  return Future<Sha256Digest>::value(fingerprint);
}

Future<webrtc::RTCSessionDescription> FakeWebRtc::makeOffer() {
  log_.add("webrtc.makeOffer");
  return after(play(makeOfferOutcome, held), webrtc::RTCSessionDescription{"v=0 offer", "offer"});
}

Future<webrtc::RTCSessionDescription> FakeWebRtc::acceptOffer(std::string sdp) {
  log_.add("webrtc.acceptOffer " + sdp);
  return Future<webrtc::RTCSessionDescription>::value(webrtc::RTCSessionDescription{"v=0 answer", "answer"});
}

Future<void> FakeWebRtc::acceptAnswer(std::string sdp) {
  log_.add("webrtc.acceptAnswer");
  // Kept before the outcome is played, so an answer whose acceptance fails is listed as well.
  acceptedAnswers.push_back(sdp);
  return play(acceptAnswerOutcome, held);
}

Future<void> FakeWebRtc::addCandidate(std::string candidate, std::optional<int> lineIndex,
                                      std::optional<std::string> mid) {
  // Recorded only in candidates, not in the shared log, with an absent index or mid kept as
  // absent.
  candidates.push_back(Candidate{std::move(candidate), lineIndex, std::move(mid)});
  return Future<void>::value();
}

Future<void> FakeWebRtc::switchCamera() {
  log_.add("webrtc.switchCamera");
  return Future<void>::value();
}

Future<void> FakeWebRtc::setMicrophoneEnabled(bool enabled) {
  log_.add(std::string("webrtc.setMicrophoneEnabled ") + (enabled ? "true" : "false"));
  return Future<void>::value();
}

Future<void> FakeWebRtc::close() {
  log_.add("webrtc.close");
  return play(closeOutcome, held);
}

// --- FakeUsbBridge ---

namespace {

// Leaves each search place empty or pointing at a path that does not exist, so that an adb
// installed on the test machine does not influence the result.
AdbSearchPaths nowhere() {
  AdbSearchPaths paths;
  paths.executableDirectory = [] { return std::optional<std::string>(); };
  paths.snapDirectory = [] { return std::optional<std::string>(); };
  paths.systemPrograms.clear();
  paths.whichProgram = "/nonexistent/which";
  return paths;
}

}  // namespace

// The registry is a base class listed ahead of the service, and bases are constructed in that
// order. Swapping them would hand the service a registry that does not exist yet.
FakeUsbBridge::FakeUsbBridge(CallLog& log) : UsbBridgeService(channels, nowhere()), log_(log) {}

Future<std::vector<UsbDevice>> FakeUsbBridge::listDevices() {
  log_.add("usb.listDevices");
  return Future<std::vector<UsbDevice>>::value(devices);
}

Future<UsbDevice> FakeUsbBridge::startReceiver(PairingInfo pairing, std::optional<UsbDevice> device) {
  log_.add("usb.startReceiver");
  receiverPairing = pairing;
  // An empty list fails even when a device was passed in, and it has to be ruled out before
  // front() is used below. A passed device is returned without checking that it is in the list.
  if (devices.empty()) return Future<UsbDevice>::failed(UsbBridgeException("No Android device is connected."));
  return Future<UsbDevice>::value(device ? *device : devices.front());
}

Future<void> FakeUsbBridge::disconnect() {
  log_.add("usb.disconnect");
  return play(disconnectOutcome, held);
}

Future<void> FakeUsbBridge::requestSenderQuality(std::string quality) {
  log_.add("usb.requestSenderQuality " + quality);
  return Future<void>::value();
}

Future<void> FakeUsbBridge::setVideoGravity(bool fill) {
  gravity.push_back(fill);
  return Future<void>::value();
}

// --- FakeVirtualCamera ---

FakeVirtualCamera::FakeVirtualCamera(CallLog& log)
    : VirtualCameraService([] { return std::string("/nonexistent/tessaron-desktop"); }, "/nonexistent/pkexec",
                           channels),
      log_(log) {
  // setCrop is not faked: the service's own call reaches this native side.
  channels.setHandler(engine::ChannelSide::native, kChannelName, [this](const engine::MethodCall& call) {
    if (call.method == "setCrop") {
      auto number = [&](const char* key) {
        // A missing edge, or one that is not a double, is recorded as -1.0, so it stands out in
        // crops instead of breaking the handler.
        const engine::Value* value = call.arguments.find(key);
        return value && value->is<double>() ? *value->getIf<double>() : -1.0;
      };
      crops.push_back(engine::PictureRegion{number("left"), number("top"), number("right"), number("bottom")});
    }
    // Methods other than setCrop get the same empty reply and leave no record.
    return Future<engine::Value>::value(engine::Value());
  });
}

Future<bool> FakeVirtualCamera::setEnabled(bool value) {
  enabled.push_back(value);
  return Future<bool>::value(value);
}

std::optional<engine::VideoSink> FakeVirtualCamera::frameSink() {
  // The sink holds its own reference to the counter and not to the fake, so it may outlive the
  // fake. Sinks from repeated calls add to the same atomic count.
  return [count = framesFed](const engine::VideoFrame&) { ++*count; };
}

Future<void> FakeVirtualCamera::setRotation(int rotation) {
  rotations.push_back(rotation);
  return Future<void>::value();
}

Future<void> FakeVirtualCamera::setMirror(bool mirror) {
  mirrors.push_back(mirror);
  return Future<void>::value();
}

// --- FakeFallbackImages ---

Future<std::optional<std::string>> FakeFallbackImages::pickAndStore() {
  log_.add("fallback.pickAndStore");
  // The exchange empties nextFailure, so one scripted failure hits one pick and the following pick
  // returns nextPick again.
  if (nextFailure) return Future<std::optional<std::string>>::error(std::exchange(nextFailure, nullptr));
  return Future<std::optional<std::string>>::value(nextPick);
}

Future<void> FakeFallbackImages::clear() {
  log_.add("fallback.clear");
  return Future<void>::value();
}

// --- FakePermissions ---

Future<PermissionStatus> FakePermissions::request(Permission permission) {
  requested.push_back(permission);
  // Any permission other than camera gets the microphone's answer.
  return Future<PermissionStatus>::value(permission == Permission::camera ? camera : microphone);
}

// --- ControllerHarness ---

ControllerHarness::ControllerHarness(std::string storeDirectory) : directory_(std::move(storeDirectory)) {
  if (directory_.empty()) {
    gchar* dir = g_dir_make_tmp("controller-XXXXXX", nullptr);
    directory_ = dir;
    g_free(dir);
    // Only a directory created here is deleted at the end. One given by the caller stays, so a
    // later harness can open the same store.
    ownsDirectory_ = true;
  }
  store_ = await(PreferenceStore::open(directory_));
  signalingOwned_ = std::make_unique<FakeSignaling>(log);
  webRtcOwned_ = std::make_unique<FakeWebRtc>(log);
  usbBridgeOwned_ = std::make_unique<FakeUsbBridge>(log);
  virtualCameraOwned_ = std::make_unique<FakeVirtualCamera>(log);
  fallbackImagesOwned_ = std::make_unique<FakeFallbackImages>(log);
  permissionsOwned_ = std::make_unique<FakePermissions>();
  // Taken while the harness still owns the fakes. Moving the owners into the controller does not
  // move the objects, so these pointers hold as long as the fake's owner lives.
  signaling = signalingOwned_.get();
  webRtc = webRtcOwned_.get();
  usbBridge = usbBridgeOwned_.get();
  virtualCamera = virtualCameraOwned_.get();
  fallbackImages = fallbackImagesOwned_.get();
  permissions = permissionsOwned_.get();
}

ControllerHarness::~ControllerHarness() {
  if (controller_) {
    // Let start-up and the teardown finish before the fakes go away with the controller.
    try {
      // Each wait is bounded and its errors are swallowed, because an exception leaving a
      // destructor would end the whole test program.
      await(controller_->ready(), std::chrono::seconds(5));
    } catch (...) {
    }
    try {
      await(controller_->stop(), std::chrono::seconds(5));
    } catch (...) {
    }
    // The controller goes first: it holds callbacks into this harness and a plain pointer to the
    // store.
    controller_.reset();
  }
  if (store_) {
    try {
      // Flushed after the controller is gone, so that its last writes are included, and before the
      // directory is removed.
      await(store_->flush(), std::chrono::seconds(5));
    } catch (...) {
    }
  }
  if (ownsDirectory_) {
    tessaron::testing::removeTree(directory_);
  }
}

SessionController& ControllerHarness::controller() {
  // The switches such as realTimers and useRealMedia are read once, below; changing them after the
  // first call has no effect on the built controller.
  if (controller_) return *controller_;
  SessionControllerDependencies deps;
  // Each of these factories gives its fake away, so it can serve only one request; a second would
  // receive null.
  deps.signaling = [this] { return std::unique_ptr<LocalSignalingService>(std::move(signalingOwned_)); };
  deps.webRtc = [this] { return std::unique_ptr<WebRtcService>(std::move(webRtcOwned_)); };
  deps.usbBridge = [this] { return std::unique_ptr<UsbBridgeService>(std::move(usbBridgeOwned_)); };
  deps.virtualCamera = [this] { return std::unique_ptr<VirtualCameraService>(std::move(virtualCameraOwned_)); };
  if (otherVirtualCamera) deps.virtualCamera = otherVirtualCamera;
  deps.fallbackImages = [this] { return std::unique_ptr<FallbackImageService>(std::move(fallbackImagesOwned_)); };
  deps.permissions = [this] { return std::unique_ptr<PermissionService>(std::move(permissionsOwned_)); };
  deps.preferences = [this] { return Future<PreferenceStore*>::value(store_.get()); };
  deps.timers = realTimers ? &TimerScheduler::mainLoop() : &timers;
  deps.wakeLock = [this](bool enabled) {
    wakeLock.push_back(enabled);
    log.add(std::string("wakeLock ") + (enabled ? "on" : "off"));
    // Wake lock calls held by their outcome wait in the harness's own list, not in that of a fake.
    return play(wakeLockOutcome, held);
  };
  if (useRealMedia) {
    deps.signaling = [this]() -> std::unique_ptr<LocalSignalingService> {
      if (realSignaling) return realSignaling();
      return std::make_unique<LocalSignalingService>();
    };
    deps.webRtc = [] { return std::make_unique<WebRtcService>(); };
    // The unused fakes stay with the harness, but their pointers are cleared so that a test cannot
    // script one the controller does not talk to.
    signaling = nullptr;
    webRtc = nullptr;
  }
  controller_ = std::make_unique<StatusSettingController>(std::move(deps));
  // Added after construction, so notifications sent from inside the constructor are not counted.
  controller_->addListener([this] { ++notifications; });
  return *controller_;
}

SessionController& ControllerHarness::readyController() {
  auto& c = controller();
  await(c.ready());
  return c;
}

void ControllerHarness::showStatus(LinkStatus status) {
  // The cast is valid because controller() builds no other type; fail() below relies on the same.
  static_cast<StatusSettingController&>(controller()).setStatus(std::move(status));
}

void ControllerHarness::fail(std::string message, std::exception_ptr error) {
  static_cast<StatusSettingController&>(controller()).fail(std::move(message), error);
}

}  // namespace tessaron::testing
