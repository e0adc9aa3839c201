// The native side of "com.vantrelo.tessaron/virtual_camera": publishes "Tessaron Camera" on the
// v4l2loopback device and as a PipeWire video source, fed with the picture the application routes
// to it.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessaron/channels/virtual_camera_channel.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/video_sink_registry.h"
#include "tessaron/platform/timer.h"
#include "tessaron/virtual_camera/camera_feeder.h"
#include "tessaron/virtual_camera/device_readers.h"
#include "tessaron/virtual_camera/loopback_device.h"
#include "tessaron/virtual_camera/video_apps_check.h"
#include "tessaron/virtual_camera/virtual_microphone.h"

namespace tessaron::virtual_camera {

inline constexpr const char* kChannelName = channels::virtual_camera::kName;

using VirtualCameraStatus = channels::virtual_camera::Status;

class VirtualCameraSide {
 public:
  struct Options {
    SystemPaths paths;
    // Where "checkVideoApps" looks beyond paths: the prefix of /usr and /etc, the user's home.
    std::string systemRoot;
    std::string home;
    // Defaults: pipewireDaemonRunning, a v4l2sink on the device, a sink offering the PipeWire node
    // that sets the demand while a consumer streams from it.
    std::function<bool()> pipewireRunning;
    std::function<GstElement*(const std::string& deviceNode)> makeDeviceSink;
    std::function<GstElement*(std::shared_ptr<RouteDemand> demand)> makePipeWireSink;
    // Defaults: "Tessaron Microphone" in PipeWire (null: none), and the desktop's default output for
    // the sound played here.
    std::function<std::shared_ptr<VirtualMicrophone>()> publishMicrophone;
    std::function<GstElement*()> makeLocalAudioOutput;
    OutputFormat format;
    std::chrono::milliseconds idleAfter = std::chrono::seconds(1);
    // While the camera is on and not live in PipeWire, how often the side looks for the daemon
    // (which may restart: a crash, a log-out and in) and tries the node again.
    std::chrono::milliseconds pipewireWatch = std::chrono::seconds(1);
  };

  explicit VirtualCameraSide(engine::ChannelRegistry& registry = engine::ChannelRegistry::shared());
  VirtualCameraSide(engine::ChannelRegistry& registry, Options options,
                    engine::VideoSinkRegistry& sinks = engine::VideoSinkRegistry::shared());
  ~VirtualCameraSide();
  VirtualCameraSide(const VirtualCameraSide&) = delete;
  VirtualCameraSide& operator=(const VirtualCameraSide&) = delete;

  // Answers the channel, and offers the feeder's input as the video sink of the channel's name, which
  // the application connects the received video to.
  void install();

  // Every status has "available", "installed" and "enabled"; "message" when there is something to say.
  VirtualCameraStatus status();
  VirtualCameraStatus enable();
  VirtualCameraStatus disable();
  void setRotation(int degrees);
  void setMirror(bool mirror);
  void setCrop(PictureRegion region);
  // Which video apps will see the camera and the microphone, as sentences; changes nothing.
  // setupHelper: where the application found the set-up helper, for the sentence that names it.
  Future<std::vector<std::string>> checkVideoApps(std::string setupHelper = {});

  CameraFeeder& feeder() { return feeder_; }
  std::shared_ptr<VirtualMicrophone> microphone() const { return microphone_; }

 private:
  enum class RouteKind { device, pipewire };
  struct RouteState {
    int id = 0;
    std::string target;   // the device node, or the PipeWire node's name
    std::string problem;  // why it is not live, as a sentence
    std::shared_ptr<RouteDemand> demand;
    std::unique_ptr<DeviceReaders> readers;  // the device route's other openers
  };

  // Answers the channel's calls (the table in tessaron/channels/virtual_camera_channel.h).
  struct CallHandler;
  // Brings the routes in line with what the system offers now.
  void reconcile(const std::optional<LoopbackDevice>& device, bool pipewire);
  void attach(RouteKind kind, const std::string& target);
  void detach(RouteState& route);
  void onRouteFailed(RouteKind kind, int id, const RouteException& error);
  // While it exists every receiver plays its sound through it (the engine's audio output).
  void publishMicrophone();
  void dropMicrophone();
  // Brings the PipeWire node back after the daemon went away and returned.
  void watchPipeWire();
  VirtualCameraStatus composeStatus(const std::optional<LoopbackDevice>& device, bool moduleAvailable, bool pipewire);

  engine::ChannelRegistry& registry_;
  engine::VideoSinkRegistry& sinks_;
  Options options_;
  CameraFeeder feeder_;
  bool wanted_ = false;
  int rotation_ = 0;
  bool mirror_ = false;
  RouteState device_;
  RouteState pipewire_;
  std::shared_ptr<VirtualMicrophone> microphone_;
  std::string microphoneProblem_;
  bool installed_ = false;
  Timer pipewireWatch_;
  // Ticks of the watch to let pass before the next attempt at a node that failed (doubles each time).
  int pipewireBackoff_ = 1;
  int pipewireTicksToWait_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaron::virtual_camera
