// Which apps on this computer will see Tessaron Camera and Tessaron Microphone, and what to do for
// those that will not. Only reads: files of the system and the user's browser profiles, the portal's
// D-Bus interface and the PulseAudio service's list of sources; it changes nothing and needs no root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaron/platform/future.h"
#include "tessaron/virtual_camera/loopback_device.h"

namespace tessaron::virtual_camera {

struct VideoAppsPaths {
  SystemPaths system;
  // Prefix of /usr and /etc (the portal back ends, the xdg-desktop-portal program, WirePlumber's rules).
  std::string systemRoot;
  // Empty: the user's home directory.
  std::string home;
};

struct VideoAppsFacts {
  enum class Driver { missing, installed, loaded };
  Driver driver = Driver::missing;
  // The loaded driver's exclusive_caps for its first device; none when it cannot be read.
  std::optional<bool> exclusiveCaps;
  bool secureBoot = false;
  // The device named "Tessaron Camera"; empty when there is none.
  std::string device;
  // The set-up's WirePlumber rule that keeps PipeWire from offering the device a second time.
  bool duplicateRule = false;
  // Where the set-up helper lies, for a command the user can run when the settings no longer offer
  // the set-up (the device exists); empty when unknown.
  std::string setupHelper;

  bool pipewireRunning = false;
  bool cameraNode = false;
  bool microphoneNode = false;

  bool portalInstalled = false;
  // An installed portal back end that asks the user for camera access (without one the portal
  // offers no camera).
  bool portalAccessBackEnd = false;
  bool cameraPortal = false;
  // The portal's IsCameraPresent: it counts only the cameras that existed when it started.
  bool portalCountsCamera = false;

  // Each browser's PipeWire camera switch; none when no profile of it can be read.
  std::optional<bool> firefoxPipeWireCamera;
  std::optional<bool> chromiumPipeWireCamera;

  // The PulseAudio service lists Tessaron Microphone as a source of its own; none when no service answers.
  std::optional<bool> microphoneInPulse;
};

// What the files say (the driver, Secure Boot, the device, the rule, the portal's parts, the
// browsers' profiles); the live parts (PipeWire, the portal's answer, the sound service) stay unset.
VideoAppsFacts readVideoAppsFacts(const VideoAppsPaths& paths);

// The camera portal's IsCameraPresent; none when the portal does not answer with its Camera interface.
Future<std::optional<bool>> cameraPortalSeesACamera();

// "Tessaron Microphone" among the sources `pactl list short sources` prints, and not a monitor;
// none when pactl is missing or no service answers.
Future<std::optional<bool>> pulseListsMicrophone();

// The check's result: plain sentences, one per kind of app or part, in a fixed order.
std::vector<std::string> describeVideoApps(const VideoAppsFacts& facts);

}  // namespace tessaron::virtual_camera
