// Runtime permissions for the camera and the microphone.
//
// A Linux desktop has no prompt: a permission counts as refused only when the system really refuses
// access (the device is there but cannot be opened for lack of rights), and as granted otherwise.
#pragma once

#include <string>
#include <vector>

#include "tessaron/platform/future.h"

namespace tessaron {

enum class Permission { camera, microphone };
enum class PermissionStatus { granted, denied };

class PermissionService {
 public:
  struct Options {
    // Where capture devices live; tests point these at their own files.
    std::string videoDeviceDirectory = "/dev";
    std::string soundDeviceDirectory = "/dev/snd";
    // The user's runtime directory, where a sound server's socket would be; empty means the system's.
    std::string runtimeDirectory;
    // Settings programs tried in order by openAppSettings.
    std::vector<std::vector<std::string>> settingsCommands = {
        {"gnome-control-center", "privacy"}, {"systemsettings"}, {"xfce4-settings-manager"}};
  };

  PermissionService();
  explicit PermissionService(Options options);
  virtual ~PermissionService() = default;

  virtual Future<PermissionStatus> request(Permission permission);
  // Opens the desktop's settings where device access is managed; false when there is none. Never fails.
  virtual Future<bool> openAppSettings();

 private:
  PermissionStatus cameraStatus() const;
  PermissionStatus microphoneStatus() const;

  Options options_;
};

}  // namespace tessaron
