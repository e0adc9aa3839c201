// Finding the v4l2loopback device that carries "Tessaron Camera", and whether the system can
// offer one.
#pragma once

#include <optional>
#include <string>

namespace tessaron::virtual_camera {

inline constexpr const char* kCameraName = "Tessaron Camera";

// The roots the lookups read; tests point them at scratch trees.
struct SystemPaths {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev";
  std::string modulesRoot = "/lib/modules";
  // Empty: the running kernel's release.
  std::string kernelRelease;
};

struct LoopbackDevice {
  std::string node;  // /dev/videoN
  std::string name;
};

// The video device whose name is name: the sysfs "name" attribute, or the card that
// VIDIOC_QUERYCAP reports when sysfs does not say.
std::optional<LoopbackDevice> findLoopbackDevice(const SystemPaths& paths, const std::string& name = kCameraName);

// The v4l2loopback module is loaded, or installed for the running kernel.
bool loopbackModuleAvailable(const SystemPaths& paths);

// A PipeWire daemon accepts connections on the socket libpipewire would use.
bool pipewireDaemonRunning();

}  // namespace tessaron::virtual_camera
