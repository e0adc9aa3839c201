// Construction, initialisation, statuses and the common teardown.
#include "application/session_controller.h"

#include <glib.h>

#include <sstream>
#include <utility>

#include "application/link_session.h"
#include "application/received_video_routes.h"

#include "data/services/camera_page_certificate.h"
#include "data/services/fallback_image_service.h"
#include "data/services/local_signaling_service.h"
#include "data/services/usb_bridge_service.h"
#include "data/services/virtual_camera_service.h"
#include "data/services/webrtc_service.h"
#include "domain/models/link_exceptions.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/log.h"
#include "tessaron/platform/permission_service.h"
#include "tessaron/platform/preference_store.h"
#include "tessaron/plugins/window_integration.h"
#include "tessaron/webrtc/video_renderer.h"

namespace tessaron {

namespace {

// Runs an asynchronous call inside a coroutine, so that a throw at its start fails the future
// instead of escaping to the caller.
Future<void> callAsync(std::function<Future<void>()> call) { co_await call(); }

}  // namespace

// Holds factories, so no service exists until the constructor calls them. The timers are left
// unset here and filled in by the constructor.
SessionControllerDependencies SessionControllerDependencies::real() {
  SessionControllerDependencies d;
  d.signaling = [] {
    CameraPageDoor page;
    // The certificates live inside the callback and so last as long as the page door that owns it.
    page.certificate = [certificates = CameraPageCertificates()](const std::string& address) {
      return certificates.forAddress(address);
    };
    return std::make_unique<LocalSignalingService>(LocalSignalingService::kDefaultPort, listSystemNetworkInterfaces,
                                                   std::move(page));
  };
  d.webRtc = [] { return std::make_unique<WebRtcService>(); };
  d.usbBridge = [] {
    return std::make_unique<UsbBridgeService>(engine::ChannelRegistry::shared(), AdbSearchPaths::system(),
                                              std::make_unique<CableCameraPageDoor>());
  };
  d.virtualCamera = [] { return std::make_unique<VirtualCameraService>(); };
  d.fallbackImages = [] { return std::make_unique<FallbackImageService>(); };
  d.renderer = [] { return std::make_unique<webrtc::RTCVideoRenderer>(); };
  d.preferences = [] { return PreferenceStore::getInstance(); };
  // The lock is set at once and the returned future is already complete, so awaiting it costs no
  // wait.
  d.wakeLock = [](bool enabled) {
    plugins::WindowIntegration::shared().setWakeLock(enabled);
    return Future<void>::value();
  };
  d.permissions = [] { return std::make_unique<PermissionService>(); };
  return d;
}

SessionController::SessionController() : SessionController(SessionControllerDependencies::real()) {}

// session_ is created here and afterwards only replaced by a new one, which is why the other
// methods use it without a null check.
SessionController::SessionController(SessionControllerDependencies dependencies)
    : dependencies_(std::move(dependencies)), session_(std::make_unique<LinkSession>()) {
  // Whatever a caller leaves out is the real thing.
  auto real = SessionControllerDependencies::real();
  if (!dependencies_.signaling) dependencies_.signaling = real.signaling;
  if (!dependencies_.webRtc) dependencies_.webRtc = real.webRtc;
  if (!dependencies_.usbBridge) dependencies_.usbBridge = real.usbBridge;
  if (!dependencies_.virtualCamera) dependencies_.virtualCamera = real.virtualCamera;
  if (!dependencies_.fallbackImages) dependencies_.fallbackImages = real.fallbackImages;
  if (!dependencies_.renderer) dependencies_.renderer = real.renderer;
  if (!dependencies_.preferences) dependencies_.preferences = real.preferences;
  if (!dependencies_.wakeLock) dependencies_.wakeLock = real.wakeLock;
  if (!dependencies_.permissions) dependencies_.permissions = real.permissions;
  // Unlike the others this is a pointer to a shared scheduler, not a factory; a caller that passes
  // its own must keep it alive as long as the controller.
  if (!dependencies_.timers) dependencies_.timers = &TimerScheduler::mainLoop();

  // Fields have their initial values; then renderers, then services, in this order.
  localRenderer_ = dependencies_.renderer();
  remoteRenderer_ = dependencies_.renderer();
  signaling_ = dependencies_.signaling();
  webRtc_ = dependencies_.webRtc();
  usbBridge_ = dependencies_.usbBridge();
  virtualCamera_ = dependencies_.virtualCamera();
  fallbackImages_ = dependencies_.fallbackImages();
  permissions_ = dependencies_.permissions();
  // Built from references to the remote renderer and the virtual camera, so both must exist first.
  receivedVideo_ = std::make_unique<ReceivedVideoRoutes>(*remoteRenderer_, *virtualCamera_);

  // The callbacks capture this and are all set before initialize() runs, so no event finds a
  // service half wired.
  usbBridge_->onConnected = [this](std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                   std::optional<std::int64_t> frameRate, std::optional<std::string> orientation) {
    handleUsbConnected(width, height, frameRate, std::move(orientation));
  };
  usbBridge_->onDisconnected = [this](std::string message) { handleUsbDisconnected(std::move(message)); };
  usbBridge_->onPairingRequested = [this](PairingInfo pairing) { handlePairingRequested(std::move(pairing)); };
  usbBridge_->onOrientationRequested = [this](const std::string& name) {
    // These callbacks cannot await, so the future is let go with ignore(). An unknown name changes
    // nothing.
    if (const std::optional<OrientationMode> mode = orientationModeNamed(name)) setOrientationMode(*mode).ignore();
  };
  usbBridge_->onSourceRotation = [this](std::int64_t degrees) { handleSourceRotation(degrees); };
  usbBridge_->onSenderFailed = [this](std::string message) { handleUsbSenderFailed(std::move(message)); };
  usbBridge_->onCapabilities = [this](std::int64_t mask) { handleUsbCapabilities(mask); };
  usbBridge_->onStopRequested = [this] { stop().ignore(); };
  signaling_->onEndpointLost = [this] { handleEndpointLost().ignore(); };
  signaling_->onSpentTokenPresented = [this] {
    // A spent code matters to the user only while this side is the receiver.
    if (status_.role == LinkRole::receiver) postNotice(kCodeAlreadyUsed, kCodeAlreadyUsedDuration);
  };

  // Comes last because initialize() uses the renderers created above.
  ready_ = initialize();
}

// A destructor cannot await, so it only marks the controller as gone for holders of its token. The
// asynchronous closing belongs to dispose().
SessionController::~SessionController() { liveness_.end(); }

// The reference points into session_, which shutdownMediaPipeline() replaces. Copy the value if it
// is needed after a stop or a new start.
const std::optional<PairingInfo>& SessionController::pairing() const { return session_->pairing; }

// The same limit applies as for pairing(): the reference ends with the current session.
const std::optional<std::string>& SessionController::streamQualityId() const { return session_->streamQualityId; }

// Starts both renderers before waiting for either, then waits for both even if the first fails,
// and keeps the first error. A renderer error goes into renderersReady_ and is not thrown, so the
// preferences are loaded in any case. startSender() runs this again after a failure.
Future<void> SessionController::initialize() {
  Future<void> local = callAsync([this] { return localRenderer_->initialize(); });
  Future<void> remote = callAsync([this] { return remoteRenderer_->initialize(); });
  std::exception_ptr error;
  try {
    co_await local;
  } catch (...) {
    error = std::current_exception();
  }
  try {
    co_await remote;
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (!error) {
    remoteRenderer_->onResize = [this] { handleRemoteRendererResize(); };
    // The check is needed because a completer can be completed once and this method can run more
    // than once.
    if (!renderersReady_.isCompleted()) renderersReady_.complete();
  } else if (!renderersReady_.isCompleted()) {
    renderersReady_.completeError(error);
    // Held for the camera start that waits for it; not a loose end.
    renderersReady_.future().ignore();
  }
  co_await loadPreferences();
}

bool SessionController::renderersInitialized() const {
  return localRenderer_->isInitialized() && remoteRenderer_->isInitialized();
}

void SessionController::handleRemoteRendererResize() {
  int width = remoteRenderer_->videoWidth();
  int height = remoteRenderer_->videoHeight();
  // An empty size does not overwrite the last known one, but the quality, the crop and the
  // listeners are still updated below.
  if (width > 0 && height > 0) {
    debugLog("Picture of " + std::to_string(width) + "\u00d7" + std::to_string(height) + " decoded " + sinceJoin());
    videoWidth_ = width;
    videoHeight_ = height;
  }
  updateQualityFromDimensions(width, height, std::nullopt);
  pushVirtualCameraCrop().ignore();
  notify();
}

// Clearing the failed pairing means a retry after a deliberate stop has nothing to restart.
// startSender() also begins here, so it stores its own failed pairing only at its end.
Future<void> SessionController::stop() {
  co_await shutdownMediaPipeline();
  failedSenderPairing_.reset();
  setStatus(LinkStatus::idle());
}

void SessionController::dispose() {
  // Set before the teardown starts: from here on notify() is silent and the teardown leaves the
  // renderer's stream alone.
  disposed_ = true;
  // The controller is a parameter and not a capture. A coroutine keeps its parameters, while the
  // captures would vanish with this temporary lambda at the first suspension. The future is held
  // in disposal_, and the renderers go after the services that may still use them.
  disposal_ = [](SessionController* self) -> Future<void> {
    co_await self->shutdownMediaPipeline();
    co_await runTeardownStep([self] { return self->localRenderer_->dispose(); });
    co_await runTeardownStep([self] { return self->remoteRenderer_->dispose(); });
  }(this);
}

std::optional<PairingInfo> SessionController::takePendingPairing() {
  auto pairing = std::move(pendingPairing_);
  // A moved-from optional still counts as holding a value, so without the reset the same request
  // would be handed out twice.
  pendingPairing_.reset();
  return pairing;
}

// Hands out one notice per call, oldest first, and nothing once the queue is empty.
std::optional<SessionNotice> SessionController::takeNotice() {
  if (notices_.empty()) return std::nullopt;
  SessionNotice notice = std::move(notices_.front());
  notices_.pop_front();
  return notice;
}

void SessionController::postNotice(std::string sentence, std::optional<std::chrono::milliseconds> duration) {
  // Queued, so two notices posted before a listener reads them are both kept.
  notices_.push_back(SessionNotice{std::move(sentence), duration});
  notify();
}

void SessionController::notify() {
  if (!disposed_) notifyListeners();
}

void SessionController::setStatus(LinkStatus status) {
  // Each change of the link, in the debug log, to follow a session without a debugger.
  if (status != status_) {
    std::ostringstream text;
    text << "Status: " << status;
    debugLog(text.str());
  }
  // An equal status is left out of the log but still reaches the listeners.
  status_ = std::move(status);
  notify();
}

// Keeps the role of the current status, so it must be called before the status is reset. The
// message is for the user and the error's text goes beside it as detail.
void SessionController::fail(std::string message, std::exception_ptr error) {
  setStatus(LinkStatus{status_.role, LinkPhase::failed, std::move(message), errorText(error)});
}

std::string SessionController::errorText(std::exception_ptr error) {
  // Rethrowing a null pointer is undefined behaviour, so it is handled first. A fallback chain
  // without any profile would arrive here with one.
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Gives the wording for the user, without the type prefix a full description may carry. Unlike
// errorText() it needs a non-null error.
std::string SessionController::describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    return e.message().empty() ? "The camera could not start." : e.message();
  } catch (const StateError& e) {
    return e.what();
  } catch (...) {
    return errorText(std::current_exception());
  }
}

void SessionController::handlePairingRequested(PairingInfo pairing) {
  // A newer request replaces one that nobody has taken yet.
  pendingPairing_ = std::move(pairing);
  notify();
}

// Awaiting inside the try catches both a throw at the call and a failed future. The step is taken
// by value, so it lives in the coroutine until it is done.
Future<void> SessionController::runTeardownStep(std::function<Future<void>()> step) {
  try {
    co_await step();
  } catch (...) {
    // A half-closed service never stops the rest of the teardown.
    debugLog("Teardown step failed: " + errorText(std::current_exception()));
  }
}

Future<void> SessionController::setWakeLock(bool enabled) { return dependencies_.wakeLock(enabled); }

// Ends the current run and closes every service, but leaves status_ alone: stop() then sets idle,
// while a failed start keeps its failure on view. It also runs when nothing is open, since each
// camera start begins with stop().
Future<void> SessionController::shutdownMediaPipeline() {
  // The view goes empty and the virtual camera falls back to its idle picture at once.
  receivedVideo_->clear();
  // The run ends here: its timers stop, and events of the peer being closed find it gone.
  session_ = std::make_unique<LinkSession>();
  // Each step has its own wrapper, so a failure in one still lets the next run.
  co_await runTeardownStep([this] { return setWakeLock(false); });
  co_await runTeardownStep([this] { return signaling_->close(); });
  co_await runTeardownStep([this] { return webRtc_->close(); });
  co_await runTeardownStep([this] { return usbBridge_->disconnect(); });
  // Only a disposed renderer refuses a stream, and disposal comes after this teardown.
  if (renderersInitialized() && !disposed_) localRenderer_->setSrcObject(nullptr);
  // A waiting request is lost here, so takePendingPairing() must be called before a start that
  // uses it.
  pendingPairing_.reset();
  cleanPreview_ = false;
}

std::string SessionController::sinceJoin() const {
  // Zero marks a session that has not joined yet.
  if (session_->joinedAtUs == 0) return "(before any join)";
  // Microseconds become whole milliseconds, rounded down: 2345678 gives "(2345 ms after the
  // join)".
  return "(" + std::to_string((g_get_monotonic_time() - session_->joinedAtUs) / 1000) + " ms after the join)";
}

}  // namespace tessaron
