// The application's client of the virtual camera: the native side that publishes "Tessaron Camera"
// and the privileged helper that sets it up once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessaron/channels/virtual_camera_channel.h"
#include "tessaron/engine/method_channel.h"
#include "tessaron/engine/video_source.h"
#include "tessaron/platform/future.h"

namespace tessaron {

using VirtualCameraStatus = channels::virtual_camera::Status;

class VirtualCameraService {
 public:
  static constexpr const char* kChannelName = channels::virtual_camera::kName;

  // Where the running executable lies; by default the resolved /proc/self/exe.
  using ExecutablePathProvider = std::function<std::string()>;

  VirtualCameraService();
  // Tests inject the executable's path, the pkexec program and the channel registry.
  VirtualCameraService(ExecutablePathProvider executablePath, std::string pkexecProgram,
                       engine::ChannelRegistry& registry = engine::ChannelRegistry::shared());
  virtual ~VirtualCameraService() = default;

  virtual Future<bool> isSupported();
  virtual Future<VirtualCameraStatus> getStatus();
  virtual Future<bool> setEnabled(bool enabled);
  virtual Future<void> setRotation(int rotation);
  virtual Future<void> setMirror(bool mirror);
  // The part of the turned, mirrored picture that other programs get, in fractions 0..1.
  virtual Future<void> setCrop(double left, double top, double right, double bottom);
  virtual Future<std::string> setupLinuxHost();
  // Which video apps on this computer will see Tessaron Camera and Tessaron Microphone, in plain
  // sentences; reads only. An error reply of the native side becomes one sentence.
  virtual Future<std::vector<std::string>> checkVideoApps();
  // The native side's picture input, which the received video is connected to; none while the
  // native side is not installed.
  virtual std::optional<engine::VideoSink> frameSink();

  // The helper's path for an executable at executablePath, or empty when neither place has one.
  static std::string findHelper(const std::string& executablePath);

 private:
  ExecutablePathProvider executablePath_;
  std::string pkexecProgram_;
  engine::ChannelClient<channels::virtual_camera::Calls> channel_;
};

}  // namespace tessaron
