/*
 * Puts the feeder's pictures on up to two routes, the v4l2loopback device and a PipeWire node, and
 * publishes a virtual microphone beside them. Channel calls arrive through CallHandler; enable()
 * sets wanted_, and from then on status requests and a periodic timer run reconcile(), which
 * compares what exists on the system with what is attached and attaches or detaches the
 * difference. A route is attached while its id is not 0, and its problem text both informs the
 * user and holds back further attempts. The feeder stops once neither route is left. Callbacks
 * that may come late check alive_ first.
 */
#include "tessaron/virtual_camera/virtual_camera_side.h"

#include "pipewire_camera.h"
#include "tessaron/platform/errors.h"
#include "tessaron/platform/text.h"
#include "tessaron/webrtc/audio_output.h"

namespace tessaron::virtual_camera {
namespace {

namespace calls = channels::virtual_camera;

// Returns null when GStreamer has no v4l2sink, which attach() turns into the route's problem text.
GstElement* makeV4l2Sink(const std::string& node) {
  GstElement* sink = gst_element_factory_make("v4l2sink", nullptr);
  if (!sink) return nullptr;
  // The feeder already paces the stream.
  g_object_set(sink, "device", node.c_str(), "sync", FALSE, nullptr);
  return sink;
}

}  // namespace

VirtualCameraSide::VirtualCameraSide(engine::ChannelRegistry& registry) : VirtualCameraSide(registry, Options{}) {}

VirtualCameraSide::VirtualCameraSide(engine::ChannelRegistry& registry, Options options,
                                     engine::VideoSinkRegistry& sinks)
    : registry_(registry), sinks_(sinks), options_(std::move(options)), feeder_(options_.format, options_.idleAfter) {
  // Each function the caller left empty gets its real implementation, so the other methods call
  // them without a check.
  if (!options_.pipewireRunning) options_.pipewireRunning = pipewireDaemonRunning;
  if (!options_.makeDeviceSink) options_.makeDeviceSink = makeV4l2Sink;
  if (!options_.publishMicrophone) options_.publishMicrophone = [] { return VirtualMicrophone::publish(); };
  if (!options_.makeLocalAudioOutput) options_.makeLocalAudioOutput = webrtc::createDefaultAudioOutputSink;
  if (!options_.makePipeWireSink) {
    const OutputFormat format = options_.format;
    // Captures a copy of the format, so the function does not depend on this object.
    options_.makePipeWireSink = [format](std::shared_ptr<RouteDemand> demand) {
      return makePipeWireCameraSink(kCameraName, format.width, format.height, format.framesPerSecond,
                                    std::move(demand));
    };
  }
}

// The flag is cleared first, so timer and route callbacks do nothing during the teardown. Frames
// and calls are then cut off before the microphone and the feeder go.
VirtualCameraSide::~VirtualCameraSide() {
  *alive_ = false;
  if (installed_) {
    sinks_.unregisterSink(kChannelName);
    registry_.removeHandler(engine::ChannelSide::native, kChannelName);
  }
  dropMicrophone();
  feeder_.stop();
}

struct VirtualCameraSide::CallHandler {
  VirtualCameraSide* side;

  std::optional<VirtualCameraStatus> handle(calls::GetStatus) { return side->status(); }
  std::optional<VirtualCameraStatus> handle(calls::Enable) { return side->enable(); }
  std::optional<VirtualCameraStatus> handle(calls::Disable) { return side->disable(); }
  // Whole turns are dropped: 450 becomes 90. The remainder keeps its sign, so -90 stays -90.
  void handle(calls::SetRotation call) { side->setRotation(static_cast<int>(call.rotation % 360)); }
  void handle(calls::SetMirror call) { side->setMirror(call.mirror); }
  void handle(calls::SetCrop call) { side->setCrop(PictureRegion{call.left, call.top, call.right, call.bottom}); }
  Future<std::vector<std::string>> handle(const calls::CheckVideoApps& call) {
    return side->checkVideoApps(call.setupHelper.value_or(std::string()));
  }
  Future<engine::Value> unknown(const engine::MethodCall& call) {
    throw PlatformException("unknown_method", "The virtual camera has no method " + call.method + ".");
  }
};

void VirtualCameraSide::install() {
  registry_.setHandler(engine::ChannelSide::native, kChannelName,
                       engine::serveMethods<calls::Calls>(CallHandler{this}));
  // Runs on the source's streaming thread, possibly just after this side is gone; the feeder only
  // keeps the frame for its next output.
  sinks_.registerSink(kChannelName, feeder_.frameInput());
  installed_ = true;
}

// More than a query: while the camera is wanted, each request also repairs the routes. The text is
// composed afterwards, so it describes the result of that repair.
VirtualCameraStatus VirtualCameraSide::status() {
  auto device = findLoopbackDevice(options_.paths);
  const bool moduleAvailable = device || loopbackModuleAvailable(options_.paths);
  const bool pipewire = options_.pipewireRunning();
  if (wanted_) reconcile(device, pipewire);
  return composeStatus(device, moduleAvailable, pipewire);
}

// Clearing the problems is what gives failed routes another attempt, since reconcile() skips a
// route that still has one. The closing status() does the attaching.
VirtualCameraStatus VirtualCameraSide::enable() {
  wanted_ = true;
  device_.problem.clear();
  pipewire_.problem.clear();
  microphoneProblem_.clear();
  pipewireBackoff_ = 1;
  pipewireTicksToWait_ = 0;
  std::weak_ptr<bool> alive = alive_;
  pipewireWatch_ = Timer::periodic(options_.pipewireWatch, [this, alive] {
    if (auto flag = alive.lock(); flag && *flag) watchPipeWire();
  });
  return status();
}

VirtualCameraStatus VirtualCameraSide::disable() {
  // Must come before the closing status(), which would otherwise attach everything again.
  wanted_ = false;
  pipewireWatch_.cancel();
  detach(device_);
  detach(pipewire_);
  dropMicrophone();
  device_.problem.clear();
  pipewire_.problem.clear();
  microphoneProblem_.clear();
  feeder_.stop();
  return status();
}

// Retries a refused node with growing pauses. The first tick after a failure tries at once and
// sets the wait to 2, so two ticks pass before the next try; then the wait is 4, then 8, up to 32.
// A live node or an absent daemon puts the pauses back to the start.
void VirtualCameraSide::watchPipeWire() {
  if (pipewire_.id) {
    pipewireBackoff_ = 1;
    pipewireTicksToWait_ = 0;
    return;
  }
  if (!options_.pipewireRunning()) {
    // What failed with the daemon is no fault of the node: it is offered again once the daemon is back.
    pipewire_.problem.clear();
    pipewireBackoff_ = 1;
    pipewireTicksToWait_ = 0;
    return;
  }
  if (!pipewire_.problem.empty()) {
    // A node the running daemon refused is tried again, less and less often.
    if (pipewireTicksToWait_ > 0) {
      --pipewireTicksToWait_;
      return;
    }
    pipewire_.problem.clear();
    pipewireBackoff_ = std::min(pipewireBackoff_ * 2, 32);
    pipewireTicksToWait_ = pipewireBackoff_;
  }
  reconcile(findLoopbackDevice(options_.paths), true);
}

void VirtualCameraSide::setRotation(int degrees) {
  // The feeder takes rotation and mirroring together, so each setter stores its value and sends
  // the other one along unchanged.
  rotation_ = degrees;
  feeder_.setOrientation(rotation_, mirror_);
}

void VirtualCameraSide::setMirror(bool mirror) {
  mirror_ = mirror;
  feeder_.setOrientation(rotation_, mirror_);
}

void VirtualCameraSide::setCrop(PictureRegion region) { feeder_.setCrop(region); }

Future<std::vector<std::string>> VirtualCameraSide::checkVideoApps(std::string setupHelper) {
  // Everything that depends on this object is read before the first co_await, because the object
  // may be gone when the coroutine resumes.
  VideoAppsFacts facts = readVideoAppsFacts({options_.paths, options_.systemRoot, options_.home});
  facts.setupHelper = std::move(setupHelper);
  facts.pipewireRunning = options_.pipewireRunning();
  facts.cameraNode = pipewire_.id != 0;
  facts.microphoneNode = microphone_ != nullptr;
  // Nothing of this object is touched after the waits.
  const std::optional<bool> portalSeesACamera = co_await cameraPortalSeesACamera();
  // Having a value means the portal answered; the value itself says whether it counts a camera.
  facts.cameraPortal = portalSeesACamera.has_value();
  facts.portalCountsCamera = portalSeesACamera.value_or(false);
  facts.microphoneInPulse = co_await pulseListsMicrophone();
  co_return describeVideoApps(facts);
}

// Detaches what has vanished first, then attaches what is missing. While PipeWire is away its
// problems are cleared, so the camera node and the microphone get a new attempt when it returns.
void VirtualCameraSide::reconcile(const std::optional<LoopbackDevice>& device, bool pipewire) {
  // A device that went away, or one that came back under another number, is fed anew.
  if (device_.id && (!device || device->node != device_.target)) detach(device_);
  if (pipewire_.id && !pipewire) detach(pipewire_);
  if (!device) device_.problem.clear();
  if (!pipewire) {
    pipewire_.problem.clear();
    microphoneProblem_.clear();
    dropMicrophone();
  } else if (!microphone_ && microphoneProblem_.empty()) {
    publishMicrophone();
  }

  // A route that failed is tried again when the user enables the camera again, not on every
  // status request; a device under a new number is a new attempt.
  const bool needDevice = device && !device_.id && (device_.problem.empty() || device_.target != device->node);
  // Unlike the device, the node has a fixed name, so a recorded problem holds it back until
  // something clears it.
  const bool needPipeWire = pipewire && !pipewire_.id && pipewire_.problem.empty();
  // Both routes share one feeder, which must run before a route is added.
  if ((needDevice || needPipeWire) && !feeder_.isRunning()) {
    try {
      feeder_.start();
    } catch (const Exception& e) {
      device_.problem = e.message();
      return;
    }
  }
  if (needDevice) attach(RouteKind::device, device->node);
  if (needPipeWire) attach(RouteKind::pipewire, kCameraName);
  if (!device_.id && !pipewire_.id) feeder_.stop();
}

void VirtualCameraSide::attach(RouteKind kind, const std::string& target) {
  RouteState& route = kind == RouteKind::device ? device_ : pipewire_;
  // Stored before anything can fail, so that the problem text names the device and reconcile() can
  // tell a new number: a failure on /dev/video2 does not hold back /dev/video3.
  route.target = target;
  // The device is fed while the phone's video arrives or another program has it open; the PipeWire
  // node while a consumer streams from it.
  route.demand = std::make_shared<RouteDemand>(false, kind == RouteKind::device);
  if (kind == RouteKind::device) {
    // The callback shares ownership of the demand and does not touch this object.
    route.readers =
        std::make_unique<DeviceReaders>(target, [demand = route.demand](int others) { demand->set(others > 0); });
    // Without a watch nobody can tell when a reader comes, so the device is always fed.
    route.demand->set(!route.readers->watching() || route.readers->others() > 0);
  }
  GstElement* sink = nullptr;
  try {
    sink = kind == RouteKind::device ? options_.makeDeviceSink(target) : options_.makePipeWireSink(route.demand);
  } catch (const RouteException& error) {
    // No route id exists yet, and 0 passes the check for outdated failures in onRouteFailed().
    onRouteFailed(kind, 0, error);
    return;
  }
  if (!sink) {
    route.readers.reset();
    route.demand.reset();
    route.problem = kind == RouteKind::device
                        ? "GStreamer's v4l2sink is missing, so Tessaron Camera cannot feed " + target + "."
                        : std::string("Tessaron Camera cannot appear in PipeWire on this system.");
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  try {
    route.id = feeder_.addRoute(
        sink,
        [this, alive, kind](int id, const RouteException& error) {
          if (auto flag = alive.lock(); flag && *flag) onRouteFailed(kind, id, error);
        },
        route.demand);
    route.problem.clear();
  } catch (const RouteException& error) {
    route.id = 0;
    onRouteFailed(kind, 0, error);
  }
}

// Harmless on a route that is not attached. The target and the problem text stay; callers clear
// the problem where they want a new attempt.
void VirtualCameraSide::detach(RouteState& route) {
  if (route.id) feeder_.removeRoute(route.id);
  route.id = 0;
  route.readers.reset();
  route.demand.reset();
}

void VirtualCameraSide::onRouteFailed(RouteKind kind, int id, const RouteException& error) {
  RouteState& route = kind == RouteKind::device ? device_ : pipewire_;
  // Ignores a late report about a route already replaced: a failure of route 3 must not take down
  // route 4.
  if (id && route.id != id) return;
  route.id = 0;
  route.readers.reset();
  route.demand.reset();
  if (kind == RouteKind::device) {
    route.problem = error.busy()
                        ? route.target +
                              " is in use by another program. Close that program, then enable "
                              "Tessaron Camera again."
                        : withFullStop("Tessaron Camera could not feed " + route.target + ": " + error.message());
  } else {
    route.problem = withFullStop("Tessaron Camera could not appear in PipeWire: " + error.message());
  }
  // The other route may still be live, so the feeder stops only when both are gone.
  if (!device_.id && !pipewire_.id) feeder_.stop();
}

void VirtualCameraSide::publishMicrophone() {
  try {
    microphone_ = options_.publishMicrophone();
  } catch (const RouteException& error) {
    microphoneProblem_ = withFullStop("Tessaron Microphone could not appear in PipeWire: " + error.message());
    return;
  }
  // A null result without an exception leaves no problem text, so the next reconcile() tries
  // again.
  if (!microphone_) return;
  // Both receivers (WebRTC and USB) make their sound output here, so the node gets the live
  // session's sound whichever way the phone is connected.
  std::weak_ptr<VirtualMicrophone> microphone = microphone_;
  // The factory holds only a weak reference, so it does not keep the node alive after
  // dropMicrophone().
  webrtc::setAudioOutputFactory([microphone, makeLocal = options_.makeLocalAudioOutput] {
    return makeMicrophoneOutput(microphone, makeLocal());
  });
}

void VirtualCameraSide::dropMicrophone() {
  if (!microphone_) return;
  // The factory is taken back before the node is released, so new outputs are no longer made for
  // it.
  webrtc::setAudioOutputFactory({});
  microphone_.reset();
}

// Joins the live routes, the microphone and any problems into one message, so one route can be
// reported live beside the other's failure.
VirtualCameraStatus VirtualCameraSide::composeStatus(const std::optional<LoopbackDevice>& device, bool moduleAvailable,
                                                     bool pipewire) {
  const bool onDevice = device_.id != 0;
  const bool onPipeWire = pipewire_.id != 0;
  const bool enabled = onDevice || onPipeWire;
  std::string message;
  auto add = [&message](const std::string& sentence) {
    if (sentence.empty()) return;
    if (!message.empty()) message += " ";
    message += sentence;
  };
  if (onDevice && onPipeWire) {
    add("Tessaron Camera is live on " + device_.target + " and in PipeWire.");
  } else if (onDevice) {
    add("Tessaron Camera is live on " + device_.target + ".");
  } else if (onPipeWire) {
    add("Tessaron Camera is live in PipeWire.");
  }
  if (microphone_) add("Tessaron Microphone is ready in PipeWire.");
  if (wanted_) {
    add(device_.problem);
    add(pipewire_.problem);
    add(microphoneProblem_);
  }
  // Reached only when nothing is live and nothing has been said. With the driver available but no
  // device and no PipeWire, no sentence applies and the message stays unset.
  if (!enabled && message.empty()) {
    if (device) {
      add("Tessaron Camera is set up on " + device->node + " and switched off.");
    } else if (pipewire) {
      add("Tessaron Camera is switched off. It can appear in PipeWire now; apps that need a video device see it after "
          "the one-time setup.");
    } else if (!moduleAvailable) {
      add("Tessaron Camera needs the v4l2loopback driver, and PipeWire is not running. Set up Tessaron Camera to "
          "install the driver.");
    }
  }
  VirtualCameraStatus status;
  // Available means that some way to publish exists, installed that the loopback device itself
  // does.
  status.available = static_cast<bool>(device) || moduleAvailable || pipewire;
  status.installed = static_cast<bool>(device);
  status.enabled = enabled;
  if (!message.empty()) status.message = message;
  return status;
}

}  // namespace tessaron::virtual_camera
